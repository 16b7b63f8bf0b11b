// Checking a statement's PDF that someone brings to the counter: uploaded
// (or dropped on the page) and checked by `qelba verify` itself, in a child
// process with the limits of a statement's PDF: a file built to keep a PDF
// reader busy or to fill the memory ends the child, never the server, and
// the office's other pages and statement runs go on meanwhile. The upload
// is written only to a private temporary file (never under a name the
// browser chose) and removed after.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/verify_input.h"
#include "platform/messages.h"
#include "platform/temp_files.h"
#include "web/actions_common.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/site.h"
#include "web/verify_child.h"

namespace qelba::web {
namespace {

std::string Form(const Request& request) {
  return "<form id=\"verify-form\" method=\"post\" action=\"/verify\" enctype=\"multipart/form-data\">\n" +
         CsrfField(request) + "\n<div id=\"verify-drop\">" + Escape(_("Drop a statement's PDF here, or choose it:")) +
         "\n<input type=\"file\" name=\"pdf\" accept=\"application/pdf,.pdf\" required></div>\n"
         "<button type=\"submit\" id=\"verify-submit\">" + Escape(_("Check")) + "</button>\n</form>\n";
}

Response Answer(const Request& request, int status, const std::string& result) {
  return ActionPage(request, status, _("Check a statement's PDF"), Form(request) + result);
}

Response Refused(const Request& request, int status, const std::string& why) {
  return Answer(request, status,
                "<div id=\"verify-result\" data-verdict=\"refused\"><p class=\"error\">" + Escape(why) + "</p></div>\n");
}

// The upload's name as the texts show it: its last part, without control
// characters, not too long. Only ever shown, never used as a path.
std::string ShownName(const std::string& filename) {
  std::string name = filename.substr(filename.find_last_of("/\\") + 1);
  std::string out;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  if (out.size() > 100) out = out.substr(0, 100);
  return out.empty() ? std::string(_("the uploaded file")) : out;
}

// The command's lines without its name in front.
std::string Said(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("qelba verify: ")) line = line.substr(14);
    out += (out.empty() ? "" : "\n") + line;
  }
  return out;
}

// The `qelba` command beside the server's own program, unless the site
// names one.
std::string QelbaProgram(const Site& site) {
  if (!site.qelba_program.empty()) return site.qelba_program;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (self.parent_path() / "qelba").string();
}

// Writes `bytes` to a file only this user can read, in a private folder.
bool WriteUpload(const std::string& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// What the child answered, as the command's own check would have.
struct Checked {
  int exit_code = cli::kExitError;
  std::vector<std::string> differences;
  std::string out, err;
};

std::optional<Checked> ReadAnswer(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("exit") || !j["exit"].is_number_integer()) return std::nullopt;
  Checked c;
  c.exit_code = j["exit"].get<int>();
  c.out = j.value("out", std::string());
  c.err = j.value("err", std::string());
  if (j.contains("differences") && j["differences"].is_array()) {
    for (const auto& d : j["differences"]) {
      if (d.is_string()) c.differences.push_back(d.get<std::string>());
    }
  }
  return c;
}

}  // namespace

Response VerifyForm(const Request& request) { return Answer(request, 200, "<div id=\"verify-result\"></div>\n"); }

Response VerifySubmit(const Request& request) {
  if (request.site == nullptr) return ErrorPage(request, 500, _("The office is not set up."));
  const Upload* upload = nullptr;
  for (const Upload& u : request.uploads) {
    if (u.field == "pdf") {
      upload = &u;
      break;
    }
  }
  if (upload == nullptr) return Refused(request, 400, _("Choose a statement's PDF to check."));
  if (upload->bytes.empty()) return Refused(request, 400, _("The file sent is empty."));
  // The command's own limit: no statement's PDF is larger.
  if (upload->bytes.size() > cli::kMaxStatementPdfBytes) {
    return Refused(request, 413,
                   fmt::format(fmt::runtime(_("The file sent is larger than the {} bytes that the PDF of the longest "
                                              "statement can take.")),
                               cli::kMaxStatementPdfBytes));
  }
  const std::string program = QelbaProgram(*request.site);
  const temp::ScratchFolder folder("qelba-upload-");
  const std::string file = folder.path() + "/upload.pdf";
  if (program.empty() || folder.path().empty() || !WriteUpload(file, upload->bytes)) {
    return Refused(request, 503, _("The file could not be checked now; try again in a moment."));
  }
  const VerifyChildEnd end =
      RunVerifyChild({program, file, ShownName(upload->filename), request.site->db, request.language},
                     request.site->reader_limits);
  if (!end.started) return Refused(request, 503, _("The file could not be checked now; try again in a moment."));
  if (end.exhausted) {
    return Refused(request, 422, _("The file could not be checked in the time or memory a statement's PDF needs."));
  }
  const std::optional<Checked> answer = ReadAnswer(end.out);
  if (!answer) {
    const std::string said = Said(end.said);
    return Refused(request, 422, said.empty() ? std::string(_("The file could not be checked.")) : said);
  }
  const Checked& outcome = *answer;
  if (outcome.exit_code == cli::kExitOk) {
    return Answer(request, 200,
                  "<div id=\"verify-result\" data-verdict=\"matches\"><p class=\"verdict\">" + Escape(_("matches")) +
                      "</p>\n<p>" + Escape(Said(outcome.out)) + "</p></div>\n");
  }
  if (outcome.exit_code == cli::kExitMismatch) {
    std::string result = "<div id=\"verify-result\" data-verdict=\"differs\"><p class=\"verdict\">" +
                         Escape(_("does not match")) + "</p>\n<p>" +
                         Escape(Said(outcome.out).substr(0, outcome.out.find('\n'))) + "</p>\n";
    result += "<table id=\"differences\">\n<caption>" + Escape(_("What differs")) + "</caption>\n<tbody>\n";
    for (const std::string& d : outcome.differences) result += "<tr><td>" + Escape(d) + "</td></tr>\n";
    result += "</tbody>\n</table>\n</div>\n";
    return Answer(request, 200, result);
  }
  // Damaged, not a statement's PDF, or a statement that cannot be made
  // again: the command's reason.
  return Refused(request, 422, Said(outcome.err + outcome.out));
}

}  // namespace qelba::web

// Checking a statement's PDF that someone brings to the counter: uploaded
// (or dropped on the page) and checked as `qelba verify` checks a file.
// The upload is checked from memory: it is never written anywhere, least of
// all under a name the browser chose.
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/verify_check.h"
#include "cli/verify_input.h"
#include "platform/messages.h"
#include "web/actions_common.h"
#include "web/statement_runs.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/site.h"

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
  std::ostringstream out, err;
  cli::VerifyOutcome outcome;
  {
    const RunAlone alone;
    outcome = cli::VerifyStatementPdf(request.site->db, ShownName(upload->filename), upload->bytes, out, err);
  }
  if (outcome.exit_code == cli::kExitOk) {
    return Answer(request, 200,
                  "<div id=\"verify-result\" data-verdict=\"matches\"><p class=\"verdict\">" + Escape(_("matches")) +
                      "</p>\n<p>" + Escape(Said(out.str())) + "</p></div>\n");
  }
  if (outcome.exit_code == cli::kExitMismatch) {
    std::string result = "<div id=\"verify-result\" data-verdict=\"differs\"><p class=\"verdict\">" +
                         Escape(_("does not match")) + "</p>\n<p>" +
                         Escape(Said(out.str()).substr(0, out.str().find('\n'))) + "</p>\n";
    result += "<table id=\"differences\">\n<caption>" + Escape(_("What differs")) + "</caption>\n<tbody>\n";
    for (const std::string& d : outcome.differences) result += "<tr><td>" + Escape(d) + "</td></tr>\n";
    result += "</tbody>\n</table>\n</div>\n";
    return Answer(request, 200, result);
  }
  // Damaged, not a statement's PDF, or a statement that cannot be made
  // again: the command's reason.
  return Refused(request, 422, Said(err.str() + out.str()));
}

}  // namespace qelba::web

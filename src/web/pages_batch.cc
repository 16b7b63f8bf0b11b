// The period's batch, for the administrator: started for a selection into
// a folder below the server's batch root, run as a `qelba batch` child
// process, watched live, and its manifest shown at the end with the loans
// that were not printed, which can be tried again.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/messages.h"
#include "platform/temp_files.h"
#include "web/actions_common.h"
#include "web/batch_jobs.h"
#include "web/batch_view.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/site.h"

namespace qelba::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The form in BatchForm repeats this limit as max="16" in its markup; change the two together.
constexpr int kMostJobs = 16;

// The `qelba` command beside the server's own program, unless the site
// names one.
std::string QelbaProgram(const Site& site) {
  if (!site.qelba_program.empty()) return site.qelba_program;
  std::error_code ec;
  // The link names the running program: for /opt/q/qelba-serve the result is /opt/q/qelba. When it
  // cannot be read the result is empty, which Start answers with a 500.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (self.parent_path() / "qelba").string();
}

// A selection value as the command takes it: no control characters, not
// endless.
bool PlainValue(const std::string& v) {
  // The limit is 200 bytes, not characters. The cast keeps the bytes of accented UTF-8 letters,
  // 0x80 and above, from counting as negative, and so as control characters, where char is signed.
  return v.size() <= 200 &&
         std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The command's messages as a page shows them: its 13-character prefix goes from each line and
// empty lines are dropped. "qelba batch: a\n\nqelba batch: b\n" becomes "a\nb". The result is not
// escaped; a caller that puts it in markup does that.
std::string Said(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.starts_with("qelba batch: ")) line = line.substr(13);
    if (!line.empty()) out += (out.empty() ? "" : "\n") + line;
    at = end + 1;
  }
  return out;
}

// Whether process `pid` is gone (a batch another program started may run
// as another user: only "no such process" says it is gone).
bool ProcessGone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A 303 makes the browser fetch the new address with GET, so reloading the batch's page does not
// post the form again. The body is a plain link for a client that does not follow.
Response Redirect(const std::string& to) {
  Response r;
  r.status = 303;
  r.headers.emplace_back("Location", to);
  r.body = "<!DOCTYPE html>\n<a href=\"" + Escape(to) + "\">" + Escape(to) + "</a>\n";
  return r;
}

// The checks every batch address makes: batches set up, a plain name.
// Empty when the request may go on; else the refusal.
std::optional<Response> Refused(const Request& request, const std::string& name) {
  // Once this check passes, the callers use request.site without testing it again.
  if (request.site == nullptr || request.site->batch_root.empty()) {
    return ErrorPage(request, 403, _("This office runs no batches: it was started without a batch folder."));
  }
  // The name is checked before BatchFolder makes a path of it; keep this order.
  if (!ValidBatchName(name)) {
    return ErrorPage(request, 400,
                     _("A batch folder's name is one plain name of letters, digits, \"-\", \"_\" and \".\" (not "
                       "beginning with \".\"), at most 64 characters."));
  }
  // A link (or a file) planted below the root would lead the batch's
  // writing, or these pages' reading, out of it.
  struct stat st {};
  // lstat looks at the entry itself where stat would follow a link. A name that does not exist
  // passes, as it must: a new batch has no folder yet.
  if (lstat(BatchFolder(request, name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return ErrorPage(request, 400,
                     fmt::format(fmt::runtime(_("{} below the batch folder is a link or a file, not a folder: no "
                                                "batch is run or shown there.")),
                                 name));
  }
  return std::nullopt;
}

// Starts `args` (after "batch") for folder `name`, and answers with the
// batch's page, or with its refusal.
Response Start(const Request& request, const std::string& name, std::vector<std::string> args,
               const std::string& audit_action, const std::string& audit_what) {
  // The flag is looked at here for a clear answer, and handed to StartBatch as well, since the
  // office may begin to stop between the two.
  if (request.site->stopping != nullptr && *request.site->stopping) {
    return ErrorPage(request, 503, _("The office is stopping: no batch is started now."));
  }
  const std::string folder = BatchFolder(request, name);
  BatchChild child;
  child.program = QelbaProgram(*request.site);
  // An empty path comes from QelbaProgram when it could not find itself.
  if (child.program.empty() || access(child.program.c_str(), X_OK) != 0) {
    return ErrorPage(request, 500, _("The qelba command is not beside the server's program."));
  }
  child.progress_file = ProgressFileOf(folder);
  // The output folder and the progress file are set here for new batches and retries alike; the
  // caller's own options follow. The status page and the live stream find the same progress file
  // through ProgressFileOf.
  child.args = {"batch", "--out", folder, "--progress-file", child.progress_file};
  child.args.insert(child.args.end(), args.begin(), args.end());
  child.db = request.site->db;
  child.language = request.language;
  const BatchStarted started = StartBatch(folder, child, request.site->stopping);
  // Written before the outcome is told apart, so that a refused start is in the audit log too.
  if (request.site->audit) {
    request.site->audit(request, audit_action,
                        fmt::format("{}: {}", audit_what, started.started ? "started" : "refused: " + Said(started.said)));
  }
  if (!started.started) {
    return ActionPage(request, 409, _("The batch did not start"),
                      "<p class=\"error\" id=\"batch-refusal\">" + Escape(Said(started.said)) + "</p>\n");
  }
  return Redirect("/batch/" + UrlEncode(name));
}

// Only the label is escaped. `name`, `type` and `more` go into the markup as they stand, so pass
// literals there, never text from a request or the database.
std::string Field(const char* name, const std::string& label, const char* type = "text", const char* more = "") {
  return "<label>" + Escape(label) + " <input name=\"" + name + "\" type=\"" + type + "\"" + more + "></label>\n";
}

}  // namespace

// The root is tested here directly because Refused also wants a batch name, and the form has none
// yet.
Response BatchForm(const Request& request) {
  if (request.site == nullptr || request.site->batch_root.empty()) {
    return ErrorPage(request, 403, _("This office runs no batches: it was started without a batch folder."));
  }
  std::string body = "<form id=\"batch-form\" method=\"post\" action=\"/batch\">\n" + CsrfField(request) + "\n";
  // The pattern only helps the person typing; BatchStart checks the name again through Refused,
  // whatever the browser let through.
  body += Field("folder", _("Output folder"), "text", " required pattern=\"[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]*\"");
  body += "<fieldset><legend>" + Escape(_("Selection (as for loans)")) + "</legend>\n";
  body += Field("class", _("Loan class"));
  body += Field("employee", _("Employee"));
  body += Field("match", _("Text in the employee, name, loan number or description"));
  body += "</fieldset>\n";
  body += Field("as-of", _("Date and time of the statements (YYYY-MM-DD HH:MM:SS; empty: now)"));
  body += Field("jobs", _("Worker processes"), "number", " min=\"1\" max=\"16\" value=\"1\"");
  body += "<button type=\"submit\" id=\"batch-start\">" + Escape(_("Start the batch")) + "</button>\n</form>\n";
  // The folders of earlier batches.
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a root that cannot be opened yields no entries instead of throwing,
  // and the form is shown without the list.
  for (const auto& e : fs::directory_iterator(BatchFolder(request, ""), ec)) {
    const std::string n = e.path().filename().string();
    // A folder counts as a batch once it has a manifest or a progress file. Links are left out
    // because Refused would turn their pages down.
    if (ValidBatchName(n) && !e.is_symlink(ec) &&
        (fs::exists(e.path() / "manifest.tsv", ec) || fs::exists(ProgressFileOf(e.path()), ec))) {
      names.push_back(n);
    }
  }
  // A directory is read in no particular order.
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    body += "<h2>" + Escape(_("Batches")) + "</h2>\n<ul id=\"batches\">\n";
    for (const std::string& n : names) {
      body += "<li><a href=\"/batch/" + Escape(UrlEncode(n)) + "\">" + Escape(n) + "</a></li>\n";
    }
    body += "</ul>\n";
  }
  return ActionPage(request, 200, _("The period's batch"), body);
}

Response BatchStart(const Request& request) {
  const std::string name = request.Form("folder");
  if (auto refused = Refused(request, name)) return *refused;
  std::vector<std::string> args;
  std::string what = "folder " + name;
  for (const char* field : {"class", "employee", "match", "as-of"}) {
    const std::string v = request.Form(field);
    // A bad value refuses the whole request instead of being dropped: a batch without one of its
    // filters would take in more loans than were asked for.
    if (!PlainValue(v)) return ErrorPage(request, 400, _("A selection field holds a control character or is too long."));
    if (v.empty()) continue;
    // Name and value travel as one argument, so a value that begins with "-" stays a value: the
    // text "--resume" becomes "--match=--resume".
    args.push_back("--" + std::string(field) + "=" + v);
    what += fmt::format(", {} {}", field, v);
  }
  if (const std::string jobs = request.Form("jobs"); !jobs.empty()) {
    // The order of the tests protects std::stoi, which throws on text without digits or on a
    // number too large: by then there are one or two digits. "16" and "04" pass, "0", "17" and
    // "1a" do not.
    if (jobs.size() > 2 || !std::all_of(jobs.begin(), jobs.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(jobs) < 1 || std::stoi(jobs) > kMostJobs) {
      return ErrorPage(request, 400,
                       fmt::format(fmt::runtime(_("The worker processes must be a whole number from 1 to {}.")),
                                   kMostJobs));
    }
    args.push_back("--jobs=" + jobs);
  }
  return Start(request, name, args, "batch-start", what);
}

Response BatchStatus(const Request& request) {
  const std::string name = request.params.empty() ? std::string() : request.params[0];
  if (auto refused = Refused(request, name)) return *refused;
  const std::string folder = BatchFolder(request, name);
  // Either source is enough for a page: a batch just started may have only its progress file, an
  // older one only its manifest.
  const BatchProgress progress = ReadBatchProgress(ProgressFileOf(folder));
  bool has_manifest = false;
  const std::vector<cli::batch::Outcome> manifest = ReadManifest(folder, &has_manifest);
  if (!progress.found && !has_manifest) {
    return ErrorPage(request, 404, fmt::format(fmt::runtime(_("There is no batch in folder {}.")), name));
  }
  // The progress file's word that the batch ended counts even while its process is still listed as
  // running. Without a progress file there is no process number to ask about, so the batch counts
  // as over unless this server is running it.
  const bool running = BatchRunning(folder) && !progress.ended;
  // A batch another program started, or one whose server has ended, is
  // over when its process is gone.
  const bool ended = progress.found ? progress.ended || (!running && ProcessGone(progress.pid))
                                    : !running;
  std::string body = "<div id=\"batch\" data-events=\"/batch/" + Escape(UrlEncode(name)) + "/events\">\n";
  // data-state stays the same in every language, while the text beside it is translated; a script
  // should read the attribute.
  body += "<p id=\"batch-state\" data-state=\"" + std::string(ended ? "ended" : "running") + "\">" +
          Escape(ended ? _("ended") : _("running")) + "</p>\n";
  body += "<p id=\"batch-progress\" data-done=\"" + std::to_string(progress.done) + "\" data-total=\"" +
          std::to_string(progress.total) + "\" data-failed=\"" + std::to_string(progress.failed) + "\">" +
          Escape(progress.found ? ProgressText(progress) : "") + "</p>\n";
  // HTML wants a progress bar's max above zero, so a total of 0 is given as 1.
  body += "<progress id=\"batch-bar\" max=\"" + std::to_string(std::max<std::int64_t>(progress.total, 1)) +
          "\" value=\"" + std::to_string(progress.done) + "\"></progress>\n</div>\n";
  if (ended) {
    // What the command said is shown only if LastBatch has a record of an ended run for this
    // folder.
    if (const auto last = LastBatch(folder); last && last->ended && !last->said.empty()) {
      body += "<pre id=\"batch-said\">" + Escape(Said(last->said)) + "</pre>\n";
    }
    if (has_manifest) body += ManifestTables(request, name, manifest);
  }
  return ActionPage(request, 200, fmt::format(fmt::runtime(_("Batch {}")), name), body);
}

// The body goes first and `stream` supplies the rest: each call returns one piece to send, or
// nullopt to close. A call blocks its thread until there is something to send, the batch ends or
// the office stops.
Response BatchEvents(const Request& request) {
  const std::string name = request.params.empty() ? std::string() : request.params[0];
  if (auto refused = Refused(request, name)) return *refused;
  const std::string folder = BatchFolder(request, name);
  if (!ReadBatchProgress(ProgressFileOf(folder)).found) {
    return ErrorPage(request, 404, fmt::format(fmt::runtime(_("There is no batch in folder {}.")), name));
  }
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-store");
  // Asks the browser to wait 3000 ms before it connects again after a lost connection.
  r.body = "retry: 3000\n\n";
  struct State {
    std::string last;
    bool over = false;
    std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  };
  // What must be remembered from one call of the stream to the next. It is shared because the
  // calls come after this function has returned; for the same reason the lambda takes copies of
  // the folder and the language and does not hold the request.
  auto state = std::make_shared<State>();
  const std::atomic<bool>* stopping = request.site->stopping;
  const std::string language = request.language;
  r.stream = [state, folder, stopping, language]() -> std::optional<std::string> {
    // The "ended" event went out on the call before; this one closes the stream.
    if (state->over) return std::nullopt;
    const messages::ThreadLanguage speaks(language);
    while (true) {
      const BatchProgress p = ReadBatchProgress(ProgressFileOf(folder));
      // Over in one of three ways: the progress file says so, there is neither a file nor a child
      // running here, or no child runs here and the process named in the file is gone.
      const bool ended = p.ended || (!p.found && !BatchRunning(folder)) || (!BatchRunning(folder) && ProcessGone(p.pid));
      const std::string data = ProgressData(p, ended);
      if (ended) {
        state->over = true;
        return "event: ended\ndata: " + data + "\n\n";
      }
      // Only a change is sent. `last` starts empty, so a browser that connects in the middle of a
      // batch gets the present figures at once.
      if (data != state->last) {
        state->last = data;
        state->sent = std::chrono::steady_clock::now();
        return "event: progress\ndata: " + data + "\n\n";
      }
      // The requests in flight finish when the server stops.
      if (stopping != nullptr && *stopping) return std::nullopt;
      // Now and then a comment, so that a browser that left is noticed.
      if (std::chrono::steady_clock::now() - state->sent > 15s) {
        state->sent = std::chrono::steady_clock::now();
        return std::string(":\n\n");
      }
      // The progress file is read again about five times a second.
      std::this_thread::sleep_for(200ms);
    }
  };
  return r;
}

Response BatchRetry(const Request& request) {
  const std::string name = request.params.empty() ? std::string() : request.params[0];
  if (auto refused = Refused(request, name)) return *refused;
  const std::string folder = BatchFolder(request, name);
  const std::string employee = request.Form("employee"), loan = request.Form("loan");
  bool has_manifest = false;
  const std::vector<cli::batch::Outcome> manifest = ReadManifest(folder, &has_manifest);
  // The loan asked for must be one the manifest marks as failed or not done. It serves as the
  // check and goes into the audit text; the run itself covers the whole list written below. An
  // empty manifest matches nothing and is refused here as well.
  const auto asked = std::find_if(manifest.begin(), manifest.end(), [&](const cli::batch::Outcome& o) {
    return o.loan.employee == employee && o.loan.loan == loan &&
           (o.state == cli::batch::State::kFailed || o.state == cli::batch::State::kNotDone);
  });
  if (asked == manifest.end()) {
    return ErrorPage(request, 400,
                     fmt::format(fmt::runtime(_("Loan {} of employee {} is not a loan that batch {} left unprinted.")),
                                 loan, employee, name));
  }
  // The batch again over the loans of its manifest, with --resume: the
  // folders printed are kept (skipped), the others printed again as of the
  // batch's own moment, and the manifest stays whole.
  const temp::ScratchFolder scratch("qelba-retry-");
  if (scratch.path().empty()) return ErrorPage(request, 500, _("No temporary folder could be made."));
  const std::string list = scratch.path() + "/loans.tsv";
  {
    std::ofstream out(list);
    for (const cli::batch::Outcome& o : manifest) {
      // Printed loans are listed too, one "employee, tab, loan" to a line; --resume is what skips
      // them.
      if (o.state == cli::batch::State::kNotFound) continue;
      out << o.loan.employee << '\t' << o.loan.loan << '\n';
    }
    // The stream buffers, so a full disk may show only at the flush. Tested here, it stops the
    // retry before the command is given a list cut short.
    if (!out.flush()) return ErrorPage(request, 500, _("No temporary folder could be made."));
  }
  // The list is read before the batch says it started; the scratch folder
  // goes when this returns.
  return Start(request, name, {"--resume", "--loan-list", list}, "batch-retry",
               fmt::format("folder {}, loan {} of employee {}", name, loan, employee));
}

}  // namespace qelba::web

// qelba verify: whether a statement's PDF on file is still the statement
// the data gives for its loan and moment, and if not which rows differ.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/verify_check.h"
#include "cli/verify_input.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

struct VerifyArgs {
  std::string db, pdf, name;
  bool json = false;
};

// The processor time a statement's PDF takes to read is a second or two; a
// file built to keep a PDF reader busy (forms drawing forms a billion times)
// would take forever. Every check gets this limit (QELBA_VERIFY_CPU_SECONDS
// may lower or raise it), so that no file keeps the command, or a caller
// that runs it, busy without end.
constexpr rlim_t kVerifyCpuSeconds = 60;
bool limit_process = false;

// What the command says when the limit is reached: written by the signal's
// handler, so made before the file is read.
char out_of_time[512];
std::size_t out_of_time_size = 0;

// Ends the command by the signal itself, so that whoever ran it (the web
// office) knows it from a file that was refused.
extern "C" void OutOfTime(int sig) {
  if (out_of_time_size > 0) {
    [[maybe_unused]] const ssize_t n = write(2, out_of_time, out_of_time_size);
  }
  raise(sig);  // the default action again (SA_RESETHAND), not held back (SA_NODEFER)
  _exit(kExitError);
}

// Lowers the process's processor-time limit to the check's (never raises
// one its caller set lower), and no core file is left by a file that
// exhausts it.
void LimitReading(const std::string& name) {
  rlim_t seconds = kVerifyCpuSeconds;
  if (const char* v = std::getenv("QELBA_VERIFY_CPU_SECONDS"); v != nullptr && std::atol(v) > 0) {
    seconds = static_cast<rlim_t>(std::atol(v));
  }
  const std::string said =
      "qelba verify: " +
      fmt::format(fmt::runtime(_("{} could not be checked in the time a statement's PDF needs")), name) + "\n";
  out_of_time_size = std::min(said.size(), sizeof out_of_time);
  std::memcpy(out_of_time, said.data(), out_of_time_size);
  struct sigaction action {};
  action.sa_handler = OutOfTime;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXCPU, &action, nullptr);
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const rlim_t limit = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + seconds;
    if (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur > limit) cpu.rlim_cur = limit;
    // The kernel's own end (SIGKILL) a second after the warning.
    if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > cpu.rlim_cur + 1) cpu.rlim_max = cpu.rlim_cur + 1;
    setrlimit(RLIMIT_CPU, &cpu);
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// The check's answer for a program to read: the exit status, what differs,
// and the texts the command would have written.
void WriteJson(int exit_code, const VerifyOutcome& outcome, const std::string& out, const std::string& err,
               std::ostream& to) {
  const nlohmann::json answer{{"exit", exit_code}, {"differences", outcome.differences}, {"out", out}, {"err", err}};
  to << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

OptionTable VerifyOptions(VerifyArgs& a, std::ostream& err) {
  OptionTable t;
  t.command = "verify";
  t.options = {
      DbOption(a.db),
      {"--json", "", _("write the answer as one JSON object (exit, differences, out, err)\ninstead of the texts"),
       [&a](const std::string&) {
         a.json = true;
         return true;
       }},
      {"--name", "NAME", _("the name the texts give the file (default: FILE.pdf as given)"),
       [&a](const std::string& v) {
         a.name = v;
         return true;
       }},
  };
  t.positional = [&a, &err](const std::string& v) {
    if (!a.pdf.empty()) {
      err << "qelba verify: " << _("only one FILE.pdf may be given") << "\n";
      return false;
    }
    a.pdf = v;
    return true;
  };
  return t;
}

}  // namespace

void LimitVerifyProcess() { limit_process = true; }

std::string VerifyUsage() {
  VerifyArgs a;
  std::ostringstream sink;
  return "  qelba verify FILE.pdf [--db DB] [--json] [--name NAME]\n      " +
         fmt::format(fmt::runtime(_("Make the statement again for the loan and moment FILE.pdf was made for,\n"
                                    "      with the user, company name and font recorded in it, and say whether\n"
                                    "      its pages and content still match (exit {}) or which rows differ (exit {}),\n"
                                    "      naming the rows and lines. A damaged file, or one that is not a\n"
                                    "      statement's PDF, is named as such (exit {}).")),
                     kExitOk, kExitMismatch, kExitError) +
         "\n\n" + OptionsUsage(VerifyOptions(a, sink));
}

int VerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  VerifyArgs a;
  if (!ParseOptions(VerifyOptions(a, err), args, err)) return kExitError;
  if (a.pdf.empty()) {
    err << "qelba verify: " << _("FILE.pdf is required (see qelba verify --help)") << "\n";
    return kExitError;
  }
  const std::string name = a.name.empty() ? a.pdf : a.name;
  if (limit_process) LimitReading(name);
  std::ostringstream said, complained;
  std::ostream& to = a.json ? said : out;
  std::ostream& to_err = a.json ? complained : err;
  std::string problem;
  VerifyOutcome outcome;
  if (const std::optional<std::string> bytes = ReadStatementPdf(a.pdf, &problem)) {
    outcome = VerifyStatementPdf(a.db, name, *bytes, to, to_err);
  } else {
    to_err << "qelba verify: " << problem << "\n";
    outcome.exit_code = kExitError;
  }
  if (a.json) WriteJson(outcome.exit_code, outcome, said.str(), complained.str(), out);
  return outcome.exit_code;
}

}  // namespace qelba::cli

/*
 * Turns the command line into one subcommand call and its exit code. Main copies the arguments,
 * masks secrets in argv, applies process-wide settings and hands the copy to Run, which answers
 * help and version requests itself or looks the command up in the table. That table also feeds
 * both usage texts and the suggestions for a mistyped command, so a new row reaches all of them.
 */
#include "cli/cli.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/heap_start.h"
#include "cli/options.h"
#include "platform/messages.h"
#include "platform/dict/database.h"

namespace qelba::cli {
namespace {

constexpr const char* kVersion = "qelba 1.0.0";

std::string Usage() {
  std::string text = std::string(_("Usage:")) + "\n";
  for (const Command& c : Commands()) text += c.usage() + "\n";
  text += "  qelba --help | --version\n  qelba COMMAND --help\n\n";
  return text + ExitStatusHelp();
}

// What `qelba` alone says: the commands by name, and where the rest is.
std::string ShortUsage() {
  std::string names;
  for (const Command& c : Commands()) names += std::string(names.empty() ? "" : ", ") + c.name;
  // The pattern comes from _() at run time, hence fmt::runtime; a translation with more
  // placeholders than arguments would make fmt throw.
  return std::string(_("Usage:")) + " qelba COMMAND [options]\n" +
         fmt::format(fmt::runtime(_("Commands: {}.")), names) + "\n" +
         _("See qelba --help for every command, or qelba COMMAND --help for one.") + "\n";
}

bool AsksForHelp(const std::vector<std::string>& args) {
  // Skips args[0], so args must not be empty; Run has returned by then if it is. A match anywhere
  // counts, even where an option's value would stand.
  return std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> table{
      {"init-db", InitDbCommand, InitDbUsage},
      {"statement", StatementCommand, StatementUsage},
      {"loans", LoansCommand, LoansUsage},
      {"batch", BatchCommand, BatchUsage},
      {"explain", ExplainCommand, ExplainUsage},
      {"verify", VerifyCommand, VerifyUsage},
      {"reconcile", ReconcileCommand, ReconcileUsage},
      {"serve", ServeCommand, ServeUsage},
  };
  return table;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << ShortUsage();
    return kExitError;
  }
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    out << Usage();
    return kExitOk;
  }
  if (cmd == "--version") {
    out << kVersion << "\n";
    return kExitOk;
  }
  for (const Command& c : Commands()) {
    if (cmd != c.name) continue;
    // Checked before the entry runs, so asking for help never starts the command's work.
    if (AsksForHelp(args)) {
      out << _("Usage:") << "\n" << c.usage();
      return kExitOk;
    }
    return c.entry(args, out, err);
  }
  // The two options are candidates too, so a mistyped one can also get a suggestion.
  std::vector<std::string> names{"--help", "--version"};
  for (const Command& c : Commands()) names.push_back(c.name);
  const std::string near = Nearest(cmd, names);
  err << "qelba: "
      << (near.empty() ? fmt::format(fmt::runtime(_("unknown command {} (see qelba --help)")), cmd)
                       : fmt::format(fmt::runtime(_("unknown command {}: did you mean {}? (see qelba --help)")), cmd,
                                     near))
      << "\n";
  return kExitError;
}

void MaskArguments(int argc, char** argv) {
  const bool init_db = argc > 1 && std::string_view(argv[1]) == "init-db";
  // Starts at 2 because argv[1] is the command, which also keeps argv[i - 1] valid. In "qelba
  // loans --db X", X is masked at i = 3 because argv[2] is "--db".
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Where a database text goes, a bad one is masked whole too; elsewhere
    // only a connection text libpq reads (an employee code may hold "=").
    const bool database = std::string_view(argv[i - 1]) == "--db" || arg.starts_with("--db=") ||
                          (init_db && !arg.starts_with("-"));
    if (database || (!arg.starts_with("-") && dict::IsServerText(arg))) dict::MaskPassword(argv[i]);
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The process listing shows argv: no password of a connection text stays
  // in it once the arguments are copied.
  MaskArguments(argc, argv);
  dict::ConfigureSqliteForProgram();
  // Process-wide steps stay here rather than in Run, which tests call inside their own process.
  if (!args.empty() && args[0] == "statement") StartHeap(kStatementHeap);
  if (!args.empty() && args[0] == "verify") LimitVerifyProcess();
  return Run(args, std::cout, std::cerr);
}

}  // namespace qelba::cli

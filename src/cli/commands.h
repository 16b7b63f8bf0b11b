// The subcommands of `qelba`. Each lives in its own file with one entry
// function; cli.cc holds the one table that names them. Adding a subcommand
// is its file plus one row of that table.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qelba::cli {

// args[0] is the subcommand's name. Returns the exit code.
using CommandEntry = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  CommandEntry entry;
  // Usage text of the subcommand: its synopsis lines and options.
  std::string (*usage)();
};

// The table, in the order the help lists them.
const std::vector<Command>& Commands();

int InitDbCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string InitDbUsage();
int StatementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string StatementUsage();
int LoansCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string LoansUsage();
int BatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string BatchUsage();
int ExplainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string ExplainUsage();
int VerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Said by the qelba program itself (never by a test or another program that
// calls Run in its own process): its verify limits the processor time of
// the whole process before it reads the file.
void LimitVerifyProcess();
std::string VerifyUsage();
int ReconcileCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string ReconcileUsage();
int ServeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string ServeUsage();

}  // namespace qelba::cli

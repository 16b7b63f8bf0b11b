// The command `qelba`, playing the host on Linux: it creates databases,
// selects a loan, loads the company header, sets the globals, calls the
// statement run and turns its response into an exit code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qelba::cli {

// Exit codes.
inline constexpr int kExitOk = 0;           // statement produced
inline constexpr int kExitError = 1;        // bad usage, database or file error
inline constexpr int kExitCancelled = 2;    // the run answered "cancelled"
inline constexpr int kExitNoLoan = 3;       // the loan is not in the database
inline constexpr int kExitNotPrinted = 4;   // produced, but the printing failed
inline constexpr int kExitMismatch = 5;     // verify: the data no longer gives the statement;
                                            // reconcile: some instalment is flagged

int Main(int argc, char** argv);
// What Main does first: overwrites in place every secret that argv[2..] hold
// (passwords of connection texts; a bad connection text given as the
// database, whole), since the process listing shows argv as the process
// title.
void MaskArguments(int argc, char** argv);
// The same with the arguments after the program name, for tests.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qelba::cli

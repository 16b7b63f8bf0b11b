// The check of an uploaded PDF, made by a `qelba verify` child process under
// limits: a hostile file (forms drawing forms a billion times, a small
// stream that inflates to gigabytes) exhausts the child's processor time or
// memory, never the server's, and the server's threads and its statement
// runs go on meanwhile.
#pragma once

#include <string>

namespace qelba::web {

struct ReaderLimits {
  int cpu_seconds = 20;                          // processor time (RLIMIT_CPU)
  unsigned long long memory_bytes = 1ULL << 30;  // address space (RLIMIT_AS)
  unsigned long long file_bytes = 64ULL << 20;   // any file it writes (RLIMIT_FSIZE)
  // Wall-clock time after which the child is killed: the processor time and
  // some for a database that is slow to answer.
  int wall_seconds = 90;
};

struct VerifyChild {
  std::string program;   // the qelba command
  std::string file;      // the PDF to check (a private temporary file)
  std::string name;      // the name its texts give the file
  std::string db;        // the connection text: given through QELBA_DB, never on the command line
  std::string language;  // "es" or "en"
};

struct VerifyChildEnd {
  bool started = false;    // false: the program could not be started (`said` says why)
  bool exhausted = false;  // ended by a limit: out of time, out of memory, killed
  int exit_code = 0;       // when it exited
  std::string out;         // its standard output (the --json answer)
  std::string said;        // its standard error
};

// Runs `qelba verify FILE --json --name NAME` and waits for its end, or
// kills it (SIGKILL) at the wall-clock limit; the child is always reaped.
VerifyChildEnd RunVerifyChild(const VerifyChild& child, const ReaderLimits& limits);

}  // namespace qelba::web

// A bare process that sends the statements a statement run sent, once, and
// does nothing else: what any program that has to send them costs from
// process start on this machine (a cold start, then the same SQL prepared
// once per text in one read transaction).
//
//   bare_replay DB STATEMENTS   (STATEMENTS as statement_bench saves them)
//
// It is linked like the command (SQLite from its static archive, the C++
// runtime inside), so that the two starts compare.
#include <cstdio>
#include <string>
#include <vector>

#include "sql_replay.h"

int main(int argc, char** argv) {
  using namespace qelba::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_replay DB STATEMENTS\n");
    return 2;
  }
  std::vector<SentStatement> statements;
  if (!LoadStatements(argv[2], &statements)) {
    std::fprintf(stderr, "bare_replay: %s: not a file of saved statements\n", argv[2]);
    return 2;
  }
  if (Replay(argv[1], statements, Prepare::kOncePerText, Transactions::kOneRead) < 0) {
    std::fprintf(stderr, "bare_replay: a statement does not replay on %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// The SQL floor of a statement run: the statements one run sent to SQLite,
// captured from a real run, replayed in a bare loop on the same database.
//
// Capture works below our own database layer: every connection opened while
// a Capture lives gets an SQLite trace that writes down each execution of a
// statement (its text, the values bound to it, the rows stepped). What the
// layer sends to open a database (the schema check) and the transaction
// statements are left out: the replay chooses its own transactions.
#pragma once

#include <string>
#include <vector>

#include "sql_replay.h"

namespace qelba::bench {

class Capture {
 public:
  // Captures statements sent to the database file `path` (other
  // connections are ignored). One Capture at a time.
  explicit Capture(std::string path);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<SentStatement>& statements() const;
};

// "n statements: a to T1, b to T2, ..." by the table named after FROM.
std::string Describe(const std::vector<SentStatement>& statements);

}  // namespace qelba::bench

// The SQL floor of a statement run: the statements one run sent to SQLite,
// captured from a real run, replayed in a bare loop on the same database.
//
// Capture works below our own database layer: every connection opened while
// a Capture lives gets an SQLite trace that writes down each execution of a
// statement (its text, the values bound to it, the rows stepped). What the
// layer sends to open a database (the schema check) and the transaction
// statements are left out: the replay chooses its own transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelba::bench {

struct SentStatement {
  std::string sql;  // as prepared, with its ?N parameters
  // Values bound to ?1, ?2, ...: a text, or nullopt for NULL.
  std::vector<std::optional<std::string>> params;
  std::int64_t rows = 0;  // rows the run fetched
};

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

enum class Prepare { kEachTime, kOncePerText };
enum class Transactions { kImplicit, kOneRead };

// Replays `statements` once on `path` and returns the seconds it took (the
// connection is opened before the clock starts). Every statement is stepped
// through as many rows as the run fetched, every column of those rows read.
// Negative when a statement fails.
double Replay(const std::string& path, const std::vector<SentStatement>& statements, Prepare prepare,
              Transactions transactions);

// "n statements: a to T1, b to T2, ..." by the table named after FROM.
std::string Describe(const std::vector<SentStatement>& statements);

}  // namespace qelba::bench

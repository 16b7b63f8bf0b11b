// The statements one statement run sent to SQLite, and their replay in a
// bare loop: the SQL floor that the run's time is measured against. Needs
// SQLite only, so that a bare program can replay them in a process of its
// own (bare_replay.cc).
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

enum class Prepare { kEachTime, kOncePerText };
enum class Transactions { kImplicit, kOneRead };

// Replays `statements` once on `path` and returns the seconds it took (the
// connection is opened before the clock starts). Every statement is stepped
// through as many rows as the run fetched, every column of those rows read.
// Negative when a statement fails.
double Replay(const std::string& path, const std::vector<SentStatement>& statements, Prepare prepare,
              Transactions transactions);

// The statements in a file, for a replay by another process: each text and
// value preceded by its length in bytes, so that any byte may stand in them.
bool SaveStatements(const std::string& file, const std::vector<SentStatement>& statements);
// False when the file cannot be read or is not one that SaveStatements wrote.
bool LoadStatements(const std::string& file, std::vector<SentStatement>* statements);

}  // namespace qelba::bench

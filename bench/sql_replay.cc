/*
 * Times a list of recorded statements against a database, and carries such a list between
 * processes in a file. Replay opens its own read-only connection, then prepares, binds and steps
 * each statement in the recorded order. SaveStatements and LoadStatements mirror each other field
 * by field, through PutText and GetText, so a change to one side needs the same change on the
 * other, and a new first line to tell the formats apart.
 */
#include "sql_replay.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>

namespace qelba::bench {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The newline belongs to it, because fgets keeps the newline in the line it is compared with.
constexpr const char* kMagic = "qelba-sent/1\n";

void PutText(std::FILE* f, std::string_view text) {
  std::fprintf(f, "%zu\n", text.size());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
}

// A length line and that many bytes; a negative length is a NULL.
bool GetText(std::FILE* f, std::optional<std::string>* text) {
  long long n = 0;
  // Takes exactly one newline; a space in the scan format would also swallow white space at the
  // start of the text.
  if (std::fscanf(f, "%lld", &n) != 1 || std::fgetc(f) != '\n') return false;
  // Refuses lengths above 1 GiB before memory is taken for them, as a damaged file could name any
  // number.
  if (n > (1LL << 30)) return false;
  if (n < 0) {
    *text = std::nullopt;
    return true;
  }
  std::string s(static_cast<std::size_t>(n), '\0');
  if (std::fread(s.data(), 1, s.size(), f) != s.size() || std::fgetc(f) != '\n') return false;
  *text = std::move(s);
  return true;
}

}  // namespace

double Replay(const std::string& path, const std::vector<SentStatement>& statements, Prepare prepare,
              Transactions transactions) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite can hand out a connection even when opening fails, and it still has to be closed.
    sqlite3_close_v2(raw);
    return -1;
  }
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  // The keys are views into the caller's statements, which outlive this map.
  std::map<std::string_view, sqlite3_stmt*> cache;
  bool failed = false;
  // Volatile, so that the compiler cannot drop the column reads whose cost is being measured.
  volatile double sink = 0;

  const auto start = std::chrono::steady_clock::now();
  if (transactions == Transactions::kOneRead) sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  for (const SentStatement& st : statements) {
    sqlite3_stmt* s = nullptr;
    if (prepare == Prepare::kOncePerText) {
      auto it = cache.find(st.sql);
      if (it == cache.end()) {
        if (sqlite3_prepare_v2(raw, st.sql.c_str(), static_cast<int>(st.sql.size()), &s, nullptr) != SQLITE_OK) {
          failed = true;
          break;
        }
        it = cache.emplace(st.sql, s).first;
      }
      s = it->second;
    } else if (sqlite3_prepare_v2(raw, st.sql.c_str(), static_cast<int>(st.sql.size()), &s, nullptr) != SQLITE_OK) {
      failed = true;
      break;
    }
    for (std::size_t i = 0; i < st.params.size(); ++i) {
      if (st.params[i]) {
        // Parameters count from 1. SQLite does not copy the text, which stays in the caller's list
        // while the statement runs.
        sqlite3_bind_text(s, static_cast<int>(i + 1), st.params[i]->data(), static_cast<int>(st.params[i]->size()),
                          SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, static_cast<int>(i + 1));
      }
    }
    // Steps at most max(rows, 1) times: 3 rows take three steps, without a fourth to see the end,
    // and 0 rows still take one. Running out of rows earlier is no failure.
    std::int64_t left = st.rows;
    do {
      const int rc = sqlite3_step(s);
      if (rc != SQLITE_ROW) {
        // A statement that fails while it runs makes the floor no floor.
        failed = rc != SQLITE_DONE;
        break;
      }
      const int n = sqlite3_column_count(s);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
          sink = sink + sqlite3_column_bytes(s, c) + (sqlite3_column_text(s, c) != nullptr);
        } else {
          sink = sink + sqlite3_column_double(s, c);
        }
      }
    } while (--left > 0);
    if (prepare == Prepare::kOncePerText) {
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(s);
    } else {
      sqlite3_finalize(s);
    }
    // Tested only after the reset or finalize above, so a failed statement is released too.
    if (failed) break;
  }
  if (transactions == Transactions::kOneRead) sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  // Releasing the cached statements falls within the measured time.
  for (auto& [text, s] : cache) sqlite3_finalize(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : seconds;
}

bool SaveStatements(const std::string& file, const std::vector<SentStatement>& statements) {
  File f(std::fopen(file.c_str(), "wb"));
  if (!f) return false;
  std::fputs(kMagic, f.get());
  std::fprintf(f.get(), "%zu\n", statements.size());
  for (const SentStatement& st : statements) {
    PutText(f.get(), st.sql);
    std::fprintf(f.get(), "%zu %lld\n", st.params.size(), static_cast<long long>(st.rows));
    for (const auto& p : st.params) {
      if (p) {
        PutText(f.get(), *p);
      } else {
        // A NULL is the length line alone, with no bytes or closing newline after it; GetText
        // returns at that point too.
        std::fputs("-1\n", f.get());
      }
    }
  }
  // Flushes first, so that an error in writing the buffered bytes shows in the result.
  return std::fflush(f.get()) == 0 && !std::ferror(f.get());
}

bool LoadStatements(const std::string& file, std::vector<SentStatement>* statements) {
  File f(std::fopen(file.c_str(), "rb"));
  if (!f) return false;
  char magic[32] = {};
  if (std::fgets(magic, sizeof magic, f.get()) == nullptr || std::string_view(magic) != kMagic) return false;
  std::size_t count = 0;
  if (std::fscanf(f.get(), "%zu", &count) != 1 || std::fgetc(f.get()) != '\n') return false;
  // Filled apart and moved out at the end, so on failure the caller's list stays as it was.
  std::vector<SentStatement> out;
  for (std::size_t i = 0; i < count; ++i) {
    SentStatement st;
    std::optional<std::string> sql;
    // A NULL is valid as a bound value but not as the statement's text.
    if (!GetText(f.get(), &sql) || !sql) return false;
    st.sql = std::move(*sql);
    std::size_t params = 0;
    long long rows = 0;
    if (std::fscanf(f.get(), "%zu %lld", &params, &rows) != 2 || std::fgetc(f.get()) != '\n') return false;
    st.rows = rows;
    st.params.resize(params);
    for (auto& p : st.params) {
      if (!GetText(f.get(), &p)) return false;
    }
    out.push_back(std::move(st));
  }
  *statements = std::move(out);
  return true;
}

}  // namespace qelba::bench

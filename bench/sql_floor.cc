/*
 * Records the statements that connections to one database file send to SQLite, and sums them up by
 * table. The Capture constructor empties a shared state and registers HookConnection, which SQLite
 * then calls for each new connection; if the file matches, it sets OnTrace on that connection.
 * OnTrace appends one entry per execution and counts its rows. Capture holds no data of its own,
 * so it must exist before the connection to be watched is opened.
 */
#include "sql_floor.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace qelba::bench {
namespace {

// The mutex guards the other fields, since trace callbacks run on whichever thread uses the
// connection.
struct CaptureState {
  std::mutex mu;
  std::string path;  // canonical
  std::vector<SentStatement> statements;
  // Holds an index, not a pointer, because the vector moves its elements as it grows.
  std::map<sqlite3_stmt*, std::size_t> current;  // statement -> its last execution
  bool active = false;
};

CaptureState& State() {
  static CaptureState s;
  return s;
}

// The leading keyword matches in either case, while the names searched for inside the text must
// match exactly.
bool LeftOut(std::string_view sql) {
  auto starts = [sql](std::string_view w) {
    return sql.size() >= w.size() && sqlite3_strnicmp(sql.data(), w.data(), static_cast<int>(w.size())) == 0;
  };
  return starts("PRAGMA") || starts("BEGIN") || starts("COMMIT") || starts("ROLLBACK") || starts("END") ||
         sql.find("sqlite_master") != std::string_view::npos || sql.find("sqlite_schema") != std::string_view::npos ||
         sql.find("pragma_") != std::string_view::npos;
}

// The value of the SQL literal at `e[*j]` as sqlite3_expanded_sql writes a
// bound value; advances *j past it.
std::optional<std::string> ReadLiteral(std::string_view e, std::size_t* j) {
  std::size_t k = *j;
  if (k < e.size() && e[k] == '\'') {
    std::string v;
    for (++k; k < e.size(); ++k) {
      if (e[k] == '\'') {
        // A doubled quote stands for one: 'O''Neil' gives O'Neil.
        if (k + 1 < e.size() && e[k + 1] == '\'') {
          v += '\'';
          ++k;
          continue;
        }
        ++k;
        break;
      }
      v += e[k];
    }
    *j = k;
    return v;
  }
  if (e.substr(k, 4) == "NULL") {
    *j = k + 4;
    return std::nullopt;
  }
  // A number keeps its written form, so 42 becomes the text "42".
  const std::size_t start = k;
  while (k < e.size() && std::string_view("0123456789+-.eE").find(e[k]) != std::string_view::npos) ++k;
  *j = k;
  return std::string(e.substr(start, k - start));
}

// The values bound to the ?N parameters of `sql`, read off its expanded text.
std::vector<std::optional<std::string>> BoundValues(std::string_view sql, std::string_view expanded) {
  // Walks both texts in step, i in the SQL and j in its expansion, which differ only at
  // parameters. With "A=?2 AND B=?1" and "A='x' AND B=7", the first stop stores x at index 1 and
  // the second stores 7 at index 0.
  std::vector<std::optional<std::string>> params;
  std::size_t i = 0, j = 0;
  while (i < sql.size() && j <= expanded.size()) {
    const char c = sql[i];
    // Skipped whole, so that a question mark inside a literal is not taken for a parameter.
    if (c == '\'') {  // a literal stands the same in both
      std::size_t end = sql.find('\'', i + 1);
      while (end != std::string_view::npos && end + 1 < sql.size() && sql[end + 1] == '\'') {
        end = sql.find('\'', end + 2);
      }
      const std::size_t n = (end == std::string_view::npos ? sql.size() : end + 1) - i;
      i += n;
      j += n;
      continue;
    }
    if (c == '?') {
      std::size_t k = i + 1;
      int number = 0;
      while (k < sql.size() && sql[k] >= '0' && sql[k] <= '9') number = number * 10 + (sql[k++] - '0');
      // A bare ? takes the number after the highest so far, as SQLite numbers it.
      if (number == 0) number = static_cast<int>(params.size()) + 1;
      auto v = ReadLiteral(expanded, &j);
      if (params.size() < static_cast<std::size_t>(number)) params.resize(static_cast<std::size_t>(number));
      params[static_cast<std::size_t>(number - 1)] = std::move(v);
      i = k;
      continue;
    }
    ++i;
    ++j;
  }
  return params;
}

int OnTrace(unsigned type, void*, void* p, void* x) {
  CaptureState& s = State();
  // For a close event p is the connection, so stmt must not be used in that branch.
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  std::lock_guard lock(s.mu);
  if (!s.active) return 0;
  if (type == SQLITE_TRACE_STMT) {
    const char* text = static_cast<const char*>(x);
    if (text == nullptr || std::string_view(text).substr(0, 2) == "--") return 0;  // a trigger
    const char* raw = sqlite3_sql(stmt);
    if (raw == nullptr || LeftOut(raw)) {
      // SQLite may reuse the address of a finalized statement; without this, rows of a left-out
      // statement could be counted on an older entry.
      s.current.erase(stmt);
      return 0;
    }
    SentStatement sent;
    sent.sql = raw;
    if (sqlite3_bind_parameter_count(stmt) > 0) {
      char* expanded = sqlite3_expanded_sql(stmt);
      if (expanded != nullptr) sent.params = BoundValues(sent.sql, expanded);
      // The expanded text belongs to the caller and must be freed by SQLite's own function, which
      // accepts null.
      sqlite3_free(expanded);
    }
    s.current[stmt] = s.statements.size();
    s.statements.push_back(std::move(sent));
  } else if (type == SQLITE_TRACE_ROW) {
    if (auto it = s.current.find(stmt); it != s.current.end()) ++s.statements[it->second].rows;
  } else if (type == SQLITE_TRACE_CLOSE) {
    s.current.clear();
  }
  return 0;
}

int HookConnection(sqlite3* db, const char**, const void*) {
  CaptureState& s = State();
  const char* file = sqlite3_db_filename(db, "main");
  std::lock_guard lock(s.mu);
  if (s.active && file != nullptr && s.path == file) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW | SQLITE_TRACE_CLOSE, OnTrace, nullptr);
  }
  // Any other result would make the opening of the connection fail.
  return SQLITE_OK;
}

using Entry = void (*)();

}  // namespace

Capture::Capture(std::string path) {
  CaptureState& s = State();
  std::lock_guard lock(s.mu);
  // Works even when the file does not exist yet, and gives the absolute form that HookConnection
  // compares with SQLite's file name.
  s.path = std::filesystem::weakly_canonical(path).string();
  s.statements.clear();
  s.current.clear();
  s.active = true;
  sqlite3_auto_extension(reinterpret_cast<Entry>(HookConnection));
}

Capture::~Capture() {
  // This stops new hooks only. Connections still open keep their trace, and the cleared flag makes
  // OnTrace ignore them.
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(HookConnection));
  CaptureState& s = State();
  std::lock_guard lock(s.mu);
  s.active = false;
}

// Refers to the shared list, which the next Capture empties; copy it to keep it longer.
const std::vector<SentStatement>& Capture::statements() const { return State().statements; }

std::string Describe(const std::vector<SentStatement>& statements) {
  std::map<std::string, int> by_table;
  for (const SentStatement& s : statements) {
    std::string table = "?";
    // Only the first FROM counts: FROM "MSP" WHERE gives MSP, and a text without FROM is counted
    // under "?".
    const auto from = s.sql.find("FROM ");
    if (from != std::string::npos) {
      const auto start = s.sql.find_first_not_of(" \"", from + 5);
      const auto end = s.sql.find_first_of(" \"", start);
      table = s.sql.substr(start, end - start);
    }
    ++by_table[table];
  }
  std::string out = fmt::format("{} statements:", statements.size());
  for (const auto& [t, n] : by_table) out += fmt::format(" {} {}", n, t);
  return out;
}

}  // namespace qelba::bench

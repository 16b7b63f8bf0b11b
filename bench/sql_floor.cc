#include "sql_floor.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace qelba::bench {
namespace {

struct CaptureState {
  std::mutex mu;
  std::string path;  // canonical
  std::vector<SentStatement> statements;
  std::map<sqlite3_stmt*, std::size_t> current;  // statement -> its last execution
  bool active = false;
};

CaptureState& State() {
  static CaptureState s;
  return s;
}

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
  const std::size_t start = k;
  while (k < e.size() && std::string_view("0123456789+-.eE").find(e[k]) != std::string_view::npos) ++k;
  *j = k;
  return std::string(e.substr(start, k - start));
}

// The values bound to the ?N parameters of `sql`, read off its expanded text.
std::vector<std::optional<std::string>> BoundValues(std::string_view sql, std::string_view expanded) {
  std::vector<std::optional<std::string>> params;
  std::size_t i = 0, j = 0;
  while (i < sql.size() && j <= expanded.size()) {
    const char c = sql[i];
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
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  std::lock_guard lock(s.mu);
  if (!s.active) return 0;
  if (type == SQLITE_TRACE_STMT) {
    const char* text = static_cast<const char*>(x);
    if (text == nullptr || std::string_view(text).substr(0, 2) == "--") return 0;  // a trigger
    const char* raw = sqlite3_sql(stmt);
    if (raw == nullptr || LeftOut(raw)) {
      s.current.erase(stmt);
      return 0;
    }
    SentStatement sent;
    sent.sql = raw;
    if (sqlite3_bind_parameter_count(stmt) > 0) {
      char* expanded = sqlite3_expanded_sql(stmt);
      if (expanded != nullptr) sent.params = BoundValues(sent.sql, expanded);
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
  return SQLITE_OK;
}

using Entry = void (*)();

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

Capture::Capture(std::string path) {
  CaptureState& s = State();
  std::lock_guard lock(s.mu);
  s.path = std::filesystem::weakly_canonical(path).string();
  s.statements.clear();
  s.current.clear();
  s.active = true;
  sqlite3_auto_extension(reinterpret_cast<Entry>(HookConnection));
}

Capture::~Capture() {
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(HookConnection));
  CaptureState& s = State();
  std::lock_guard lock(s.mu);
  s.active = false;
}

const std::vector<SentStatement>& Capture::statements() const { return State().statements; }

double Replay(const std::string& path, const std::vector<SentStatement>& statements, Prepare prepare,
              Transactions transactions) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(raw);
    return -1;
  }
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  std::map<std::string_view, sqlite3_stmt*> cache;
  bool failed = false;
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
        sqlite3_bind_text(s, static_cast<int>(i + 1), st.params[i]->data(), static_cast<int>(st.params[i]->size()),
                          SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, static_cast<int>(i + 1));
      }
    }
    std::int64_t left = st.rows;
    do {
      if (sqlite3_step(s) != SQLITE_ROW) break;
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
      sqlite3_reset(s);
    } else {
      sqlite3_finalize(s);
    }
  }
  if (transactions == Transactions::kOneRead) sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  for (auto& [text, s] : cache) sqlite3_finalize(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : seconds;
}

std::string Describe(const std::vector<SentStatement>& statements) {
  std::map<std::string, int> by_table;
  for (const SentStatement& s : statements) {
    std::string table = "?";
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

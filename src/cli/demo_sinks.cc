// Where the demo fund's rows go: prepared inserts on a raw SQLite handle, or
// INSERT texts through any database of the dictionary.
#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/demo_db.h"

namespace qelba::cli {
namespace {

using Value = DemoValue;

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class SqliteTable final : public TableSink {
 public:
  // Keeps one prepared INSERT for the life of the table, and each row only rebinds its parameters.
  // A constructor cannot return a Status, so a failed prepare is kept in prepare_error_ and comes
  // back from Insert and Finish.
  SqliteTable(sqlite3* db, std::string table, const std::vector<std::string_view>& columns)
      : db_(db), table_(std::move(table)) {
    std::string names;
    std::string marks;
    // Testing names alone keeps both lists in step: columns A and B give "A, B" and "?, ?". The
    // names go into the text as they are, because a parameter can stand only for a value.
    for (std::string_view c : columns) {
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += c;
      marks += '?';
    }
    const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table_, names, marks);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      // The message is read first, since a further call on the handle may replace it. After a
      // failed prepare raw is null, and finalizing null does nothing.
      prepare_error_ = Fail("prepare");
      sqlite3_finalize(raw);
      return;
    }
    statement_.reset(raw);
  }

  Status Insert(const std::vector<Value>& values) override {
    if (!prepare_error_.ok()) return prepare_error_;
    sqlite3_stmt* s = statement_.get();
    // The statement must be reset before it is bound again, because SQLite refuses to bind a
    // statement that has been stepped. Clearing sets the parameters to NULL, so a short row leaves
    // NULL in its last columns instead of the previous row's values. A row with too many values
    // fails at the bind.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    int index = 1;
    for (const Value& v : values) {
      int rc = SQLITE_OK;
      if (const auto* text = std::get_if<std::string_view>(&v)) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text need only live
        // through this call. The length is passed because a view need not end in a null character.
        rc = sqlite3_bind_text(s, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else if (const auto* real = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(s, index, *real);
      } else if (const auto* whole = std::get_if<long long>(&v)) {
        rc = sqlite3_bind_int64(s, index, *whole);
      } else {
        rc = sqlite3_bind_null(s, index);
      }
      if (rc != SQLITE_OK) return Fail("bind");
      ++index;
    }
    if (sqlite3_step(s) != SQLITE_DONE) return Fail("insert");
    return Status::Ok();
  }
  // Each row was already executed by Insert, so nothing is pending. This still reports a failed
  // prepare for a table that received no rows.
  Status Finish() override { return prepare_error_; }

 private:
  Status Fail(std::string_view step) {
    return Status::Database(fmt::format("demo data: {}: {}: {}", table_, step, sqlite3_errmsg(db_)));
  }

  sqlite3* db_;
  std::string table_;
  StatementPtr statement_;
  Status prepare_error_;
};

class SqliteSink final : public RowSink {
 public:
  explicit SqliteSink(sqlite3* db) : db_(db) {}
  std::unique_ptr<TableSink> Table(std::string_view table, const std::vector<std::string_view>& columns) override {
    return std::make_unique<SqliteTable>(db_, std::string(table), columns);
  }
  Status Run(std::string_view sql) override {
    // sqlite3_exec needs a null-terminated text, which a view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Status::Database(fmt::format("demo data: {}: {}", text, sqlite3_errmsg(db_)));
    }
    return Status::Ok();
  }

 private:
  sqlite3* db_;
};

// Rows become multi-row INSERT texts of a few hundred rows each.
class TextTable final : public TableSink {
 public:
  TextTable(dict::Database& db, std::string table, const std::vector<std::string_view>& columns)
      : db_(db), table_(std::move(table)) {
    for (std::string_view c : columns) names_ += (names_.empty() ? "" : ", ") + std::string(c);
  }
  Status Insert(const std::vector<Value>& values) override {
    // An empty pending_ is what marks the start of a batch. Two rows of columns A and B read
    // "INSERT INTO T (A, B) VALUES", then "(1, 'x')," and "(2, NULL)" on lines of their own.
    pending_ += pending_.empty() ? fmt::format("INSERT INTO {} ({}) VALUES\n", table_, names_) : ",\n";
    pending_ += '(';
    bool first = true;
    for (const Value& v : values) {
      if (!first) pending_ += ", ";
      first = false;
      pending_ += SqlLiteral(v);
    }
    pending_ += ')';
    // Rows are sent at every 500th, so an error of the database shows up only on the call that
    // fills a batch or in Finish. The caller must end with Finish: of 1200 rows, Insert sends 1000
    // and the last 200 wait for it.
    if (++rows_ >= 500) return Finish();
    return Status::Ok();
  }
  Status Finish() override {
    if (pending_.empty()) return Status::Ok();
    std::string sql;
    // The batch is taken out before it runs, so a failed one is not sent again and the next Insert
    // starts a new statement.
    sql.swap(pending_);
    rows_ = 0;
    if (Status st = db_.Execute(sql); !st.ok()) {
      return Status::Database(fmt::format("demo data: {}: insert: {}", table_, st.message()));
    }
    return Status::Ok();
  }

 private:
  dict::Database& db_;
  std::string table_;
  std::string names_;
  std::string pending_;
  int rows_ = 0;
};

class DatabaseSink final : public RowSink {
 public:
  explicit DatabaseSink(dict::Database& db) : db_(db) {}
  std::unique_ptr<TableSink> Table(std::string_view table, const std::vector<std::string_view>& columns) override {
    return std::make_unique<TextTable>(db_, std::string(table), columns);
  }
  Status Run(std::string_view sql) override {
    if (Status st = db_.Execute(sql); !st.ok()) {
      return Status::Database(fmt::format("demo data: {}: {}", sql, st.message()));
    }
    return Status::Ok();
  }

 private:
  dict::Database& db_;
};

}  // namespace

std::string SqlLiteral(const DemoValue& v) {
  if (const auto* text = std::get_if<std::string_view>(&v)) {
    std::string out = "'";
    for (const char c : *text) {
      out += c;
      // A quote inside the text is doubled: O'Neil becomes 'O''Neil'.
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  if (const auto* real = std::get_if<double>(&v)) {
    // Infinities and NaN have no portable SQL literal, so they are written as NULL.
    if (!std::isfinite(*real)) return "NULL";
    // The shortest text that reads back as the same double, always with a
    // point or an exponent so both backends take it as a real.
    std::string t = fmt::format("{}", *real);
    // 3.0 is formatted as "3" and becomes "3.0", while "0.25" and "1e+20" stay as they are.
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
  }
  if (const auto* whole = std::get_if<long long>(&v)) return std::to_string(*whole);
  return "NULL";
}

// Either sink only borrows the database, which must outlive the sink and the tables made from it.
std::unique_ptr<RowSink> SinkOf(dict::Database& db) { return std::make_unique<DatabaseSink>(db); }
std::unique_ptr<RowSink> SinkOf(sqlite3* db) { return std::make_unique<SqliteSink>(db); }


}  // namespace qelba::cli

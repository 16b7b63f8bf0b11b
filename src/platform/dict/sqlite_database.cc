// The dictionary's database on SQLite.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/dict/sqlite_files.h"
#include "platform/encoding.h"

namespace qelba::dict {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::string Quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

// Loads column `col` of the current row into field `f` of `buffer`. A date
// column that holds something other than a date (or nothing) is an error
// naming the table and column: read as "no date" it would print a wrong
// statement.
Status LoadColumn(sqlite3_stmt* s, int col, const Field& f, RecordBuffer& buffer) {
  const bool null = sqlite3_column_type(s, col) == SQLITE_NULL;
  switch (f.type) {
    case FieldType::kZText:
    case FieldType::kText: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      const int n = sqlite3_column_bytes(s, col);
      buffer.SetText(f, null || t == nullptr ? std::string() : Utf8ToCp1252(std::string_view(t, n)));
      break;
    }
    case FieldType::kReal:
      buffer.SetReal(f, null ? 0.0 : sqlite3_column_double(s, col));
      break;
    case FieldType::kLong:
    case FieldType::kShort:
    case FieldType::kByte:
      buffer.SetLong(f, null ? 0 : static_cast<std::int32_t>(sqlite3_column_int64(s, col)));
      break;
    case FieldType::kDate: {
      DayNumber d = 0;
      if (!null) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        const std::string_view text =
            t == nullptr ? std::string_view() : std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        d = ParseIsoDate(text);
        if (d < 0) {
          return Status::Database(fmt::format("column {}.{} holds \"{}\", which is not a date of 1801 to 9999",
                                              buffer.definition().prefix, f.name, text.substr(0, 40)));
        }
      }
      buffer.SetDate(f, d);
      break;
    }
  }
  return Status::Ok();
}

// Which field each result column fills (nullptr: no field of that name).
std::vector<const Field*> MapColumns(sqlite3_stmt* s, const RecordBuffer& buffer) {
  std::vector<const Field*> map(static_cast<std::size_t>(sqlite3_column_count(s)));
  for (std::size_t i = 0; i < map.size(); ++i) {
    const char* name = sqlite3_column_name(s, static_cast<int>(i));
    map[i] = name == nullptr ? nullptr : buffer.FindField(name);
  }
  return map;
}

Status LoadRow(sqlite3_stmt* s, const std::vector<const Field*>& map, RecordBuffer& buffer) {
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] == nullptr) continue;
    if (Status st = LoadColumn(s, static_cast<int>(i), *map[i], buffer); !st.ok()) return st;
  }
  return Status::Ok();
}

class SqliteCursor final : public SqlCursor {
 public:
  SqliteCursor(sqlite3* db, StmtPtr stmt) : db_(db), stmt_(std::move(stmt)) {}

  bool Fetch(RecordBuffer& buffer) override {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      if (mapped_for_ != &buffer.definition()) {
        map_ = MapColumns(stmt_.get(), buffer);
        mapped_for_ = &buffer.definition();
      }
      if (Status st = LoadRow(stmt_.get(), map_, buffer); !st.ok()) {
        error_ = std::move(st);
        stmt_.reset();
        return false;
      }
      return true;
    }
    if (rc != SQLITE_DONE) error_ = Status::Database(sqlite3_errmsg(db_));
    stmt_.reset();
    return false;
  }
  const Status& error() const override { return error_; }

 private:
  sqlite3* db_;
  StmtPtr stmt_;
  std::vector<const Field*> map_;
  const RecordDef* mapped_for_ = nullptr;  // the record map_ was made for
  Status error_;
};

bool OnlyBlanks(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') return false;
  }
  return true;
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(std::string path, DbPtr db) : path_(std::move(path)), db_(std::move(db)) {}
  ~SqliteDatabase() override {
    EndRead();
    key_reads_.clear();  // statements go before the connection
  }

  const std::string& name() const override { return path_; }

  Status ReadByKey(RecordBuffer& buffer) override {
    const RecordDef& def = buffer.definition();
    if (def.key_fields.empty()) {
      return Status::Invalid(fmt::format("{}: the record has no key", def.prefix));
    }
    sqlite3_stmt* s = nullptr;
    if (Status st = KeyRead(def, &s); !st.ok()) return st;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    int n = 1;
    for (std::string_view key : def.key_fields) {
      const Field* f = buffer.FindField(key);
      const std::string v = Cp1252ToUtf8(TrimRight(buffer.Text(*f)));
      sqlite3_bind_text(s, n++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(s);
      return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
    }
    if (rc != SQLITE_ROW) {
      Status err = Status::Database(fmt::format("{}: {}", def.prefix, sqlite3_errmsg(db_.get())));
      sqlite3_reset(s);
      return err;
    }
    // Loaded into a copy first, so that a row that cannot be read leaves the
    // buffer as it was.
    RecordBuffer row = buffer;
    Status loaded = LoadRow(s, key_maps_[def.prefix], row);
    sqlite3_reset(s);
    if (!loaded.ok()) return loaded;
    // Byte by byte: the host holds the buffer's address.
    std::copy(row.data(), row.data() + row.size(), buffer.data());
    return Status::Ok();
  }

  Status Send(std::string_view table, std::string_view sql,
              std::unique_ptr<SqlCursor>* cursor) override {
    *cursor = std::make_unique<SqliteCursor>(db_.get(), nullptr);
    const std::string text = Cp1252ToUtf8(sql);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), text.c_str(), static_cast<int>(text.size()), &raw, &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) return Status::Database(sqlite3_errmsg(db_.get()));
    if (!stmt) return Status::Database("empty statement");
    // One statement per send: anything after it would run unseen.
    if (!OnlyBlanks(tail)) return Status::Database("more than one statement in one text");
    if (!sqlite3_stmt_readonly(stmt.get())) {
      return Status::Database(fmt::format("only queries may be sent to {}", table));
    }
    *cursor = std::make_unique<SqliteCursor>(db_.get(), std::move(stmt));
    return Status::Ok();
  }

  std::int64_t CountRecords(std::string_view table) override {
    const auto v = QueryText(fmt::format("SELECT count(*) FROM {}", Quoted(table)), {});
    return v ? std::stoll(*v) : 0;
  }

  std::optional<std::string> QueryText(std::string_view sql,
                                       const std::vector<std::string>& params) override {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::nullopt;
    }
    StmtPtr stmt(raw);
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                        SQLITE_TRANSIENT);
    }
    if (sqlite3_step(raw) != SQLITE_ROW) return std::nullopt;
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return t == nullptr ? std::string() : std::string(t);
  }

  Status Execute(std::string_view sql) override {
    char* msg = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      Status st = Status::Database(fmt::format("{}: {}", path_, msg != nullptr ? msg : "error"));
      sqlite3_free(msg);
      return st;
    }
    return Status::Ok();
  }

  void BeginRead() override {
    if (!in_read_ && sqlite3_exec(db_.get(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) in_read_ = true;
  }
  void EndRead() override {
    if (in_read_) sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    in_read_ = false;
  }

 private:
  // The prepared keyed read of a record, made once per connection. The range
  // on the raw column lets an index serve it; rtrim does the exact match.
  Status KeyRead(const RecordDef& def, sqlite3_stmt** out) {
    auto it = key_reads_.find(def.prefix);
    if (it == key_reads_.end()) {
      std::string cols;
      for (const Field& f : def.fields) cols += (cols.empty() ? "" : ", ") + Quoted(f.name);
      std::string where;
      int n = 1;
      for (std::string_view key : def.key_fields) {
        const std::string c = Quoted(key);
        where += fmt::format("{}{} >= ?{} AND {} < ?{} || '!' AND rtrim({}, ' ') = ?{}",
                             where.empty() ? "" : " AND ", c, n, c, n, c, n);
        ++n;
      }
      const std::string sql = fmt::format("SELECT {} FROM {} WHERE {} ORDER BY rowid LIMIT 1", cols,
                                          Quoted(def.prefix), where);
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Status::Database(fmt::format("{}: {}", def.prefix, sqlite3_errmsg(db_.get())));
      }
      it = key_reads_.emplace(def.prefix, StmtPtr(raw)).first;
      RecordBuffer probe(def);
      key_maps_[def.prefix] = MapColumns(raw, probe);
    }
    *out = it->second.get();
    return Status::Ok();
  }

  std::string path_;
  DbPtr db_;
  std::map<std::string_view, StmtPtr> key_reads_;
  std::map<std::string_view, std::vector<const Field*>> key_maps_;
  bool in_read_ = false;
};

// Table name -> column names (upper case) of the reference schema.
using Columns = std::map<std::string, std::vector<std::string>>;

Columns TableColumns(sqlite3* db, const std::vector<std::string>& tables) {
  Columns out;
  for (const std::string& t : tables) {
    sqlite3_stmt* raw = nullptr;
    const std::string sql = fmt::format("PRAGMA table_info({})", Quoted(t));
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      continue;
    }
    StmtPtr s(raw);
    auto& cols = out[t];
    while (sqlite3_step(raw) == SQLITE_ROW) {
      cols.push_back(Upper(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1))));
    }
    if (cols.empty()) out.erase(t);
  }
  return out;
}

Status CheckSchema(sqlite3* db, const std::string& path) {
  sqlite3* ref_raw = nullptr;
  sqlite3_open(":memory:", &ref_raw);
  DbPtr ref(ref_raw);
  const std::string schema(ReferenceSchema());
  if (sqlite3_exec(ref.get(), schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Database("the built-in reference schema does not load");
  }
  std::vector<std::string> tables;
  {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(ref.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1, &raw,
                       nullptr);
    StmtPtr s(raw);
    while (sqlite3_step(raw) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
  }
  // A file that is not a database fails its first read.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Database(fmt::format("database {}: cannot be read: {}", path, sqlite3_errmsg(db)));
  }
  const Columns want = TableColumns(ref.get(), tables);
  const Columns have = TableColumns(db, tables);
  for (const std::string& t : tables) {
    const auto h = have.find(t);
    if (h == have.end()) return Status::Database(fmt::format("database {}: table {} is missing", path, t));
    const std::set<std::string> present(h->second.begin(), h->second.end());
    for (const std::string& c : want.at(t)) {
      if (!present.contains(c)) {
        return Status::Database(fmt::format("database {}: table {} has no column {}", path, t, c));
      }
    }
  }
  return Status::Ok();
}

}  // namespace

namespace {

// The first read of a file that opened. SQLite reads the header and rolls
// back a leftover journal here, so this is where such a file fails.
int ProbeRead(sqlite3* db) { return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr); }

Status OpenFile(const std::string& name, int flags, DbPtr* out) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    return Status::Database(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  *out = std::move(db);
  return Status::Ok();
}

}  // namespace

Status OpenSqlite(const std::string& path, OpenMode mode, std::unique_ptr<Database>* out) {
  struct stat st {};
  if (mode != OpenMode::kCreate && stat(path.c_str(), &st) != 0) {
    return Status::NotFound(fmt::format("database {}: no such file", path));
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::kReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::kReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::kCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  DbPtr db;
  if (Status s = OpenFile(path, flags, &db); !s.ok()) {
    return Status::Database(fmt::format("database {}: cannot be opened: {}", path, s.message()));
  }
  if (mode != OpenMode::kCreate) {
    const int rc = ProbeRead(db.get());
    if (rc == SQLITE_READONLY_ROLLBACK) {
      // A writer stopped part-way and left its journal: the file is not in a
      // state to be read until the journal is rolled back, which needs write
      // access this program does not take.
      return Status::Database(fmt::format(
          "database {}: a write to it was interrupted and left the journal {}-journal; the file cannot be read "
          "until that write is rolled back: open it once with write access (for example with the host "
          "application, or: sqlite3 {} \"PRAGMA integrity_check\"), then try again",
          path, path, path));
    }
    if (rc != SQLITE_OK && mode == OpenMode::kReadOnly && IsWalDatabase(path) && OnReadOnlyMedia(path)) {
      // A write-ahead-log file on read-only media: its shared-memory file
      // cannot be made. With no log content waiting, the main file is the
      // whole database and nothing can change it: read it as immutable.
      if (HasWalContent(path)) {
        return Status::Database(fmt::format(
            "database {}: it is on read-only media and its write-ahead log {}-wal holds changes not yet in the "
            "file; copy the database with its -wal file to writable media to read it",
            path, path));
      }
      if (Status s = OpenFile(ImmutableUri(path), flags | SQLITE_OPEN_URI, &db); !s.ok()) {
        return Status::Database(fmt::format("database {}: cannot be opened: {}", path, s.message()));
      }
    }
    if (Status s = CheckSchema(db.get(), path); !s.ok()) return s;
  }
  *out = std::make_unique<SqliteDatabase>(path, std::move(db));
  return Status::Ok();
}

}  // namespace qelba::dict

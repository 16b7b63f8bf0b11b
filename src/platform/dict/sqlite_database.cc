// The dictionary's database on SQLite.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "platform/dict/column_value.h"
#include "platform/dict/database.h"
#include "platform/dict/key_probe.h"
#include "platform/dict/sqlite_files.h"
#include "platform/dict/schema_text.h"
#include "platform/encoding.h"
#include "platform/messages.h"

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

// The text of column `col`; empty for a NULL (SQLite gives no pointer for it).
std::string_view ColumnText(sqlite3_stmt* s, int col) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return t == nullptr ? std::string_view() : std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

// Column `col` of the current row as the value for field `f`. Texts and
// dates are read as SQLite's text of the value (a julianday() number in a
// date column is then refused as the text it is); numbers as SQLite holds
// them, and a text SQLite kept in a numeric column (it keeps only what is
// not a well-formed number) as that text.
ColumnValue ValueOf(sqlite3_stmt* s, int col, const Field& f) {
  const bool numeric = f.type != FieldType::kZText && f.type != FieldType::kText && f.type != FieldType::kDate;
  // A text or a date field loads NULL as it loads an empty text (no text,
  // no date), so for those the text alone is asked for.
  if (!numeric) return ColumnValue::Text(ColumnText(s, col));
  const int type = sqlite3_column_type(s, col);
  if (type == SQLITE_NULL) return ColumnValue::Null();
  if (type == SQLITE_INTEGER) return ColumnValue::Integer(sqlite3_column_int64(s, col));
  if (type == SQLITE_FLOAT) return ColumnValue::Real(sqlite3_column_double(s, col));
  return ColumnValue::Text(ColumnText(s, col));
}

Status LoadColumn(sqlite3_stmt* s, int col, const Field& f, RecordBuffer& buffer) {
  return LoadColumnValue(ValueOf(s, col, f), f, buffer);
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

// A prepared statement of a connection, kept for its text and used again
// while no cursor holds it.
struct Prepared {
  StmtPtr stmt;
  bool busy = false;
  std::vector<const Field*> map;           // result columns -> fields of
  const RecordDef* mapped_for = nullptr;   //   this record
  std::vector<int> text_columns, other_columns;  // of `map`, in column order
};

class SqliteCursor final : public SqlCursor {
 public:
  SqliteCursor(sqlite3* db, std::shared_ptr<Prepared> p) : db_(db), p_(std::move(p)) {
    if (p_) p_->busy = true;
  }
  ~SqliteCursor() override { Release(); }

  bool Fetch(RecordBuffer& buffer) override {
    if (!p_) return false;
    // A row whose texts were kept is completed first, so that a row that
    // fails part-way leaves the buffer as a whole load would have.
    LoadKeptTexts();
    sqlite3_stmt* s = p_->stmt.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      Map(buffer);
      if (Status st = LoadRow(s, p_->map, buffer); !st.ok()) {
        error_ = std::move(st);
        Release();
        return false;
      }
      return true;
    }
    if (rc != SQLITE_DONE) error_ = Status::Database(sqlite3_errmsg(db_));
    Release();
    return false;
  }

  bool FetchKeepingTexts(RecordBuffer& buffer) override {
    if (!p_) return false;
    sqlite3_stmt* s = p_->stmt.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      Map(buffer);
      // The other columns in their order; the kept texts are still the
      // row before's, for a row that fails.
      for (const int col : p_->other_columns) {
        if (Status st = LoadColumn(s, col, *p_->map[static_cast<std::size_t>(col)], buffer); !st.ok()) {
          // As a whole load of this row would have failed: the row before
          // complete, then this one in column order up to the same column.
          LoadKeptTexts();
          (void)LoadRow(s, p_->map, buffer);
          error_ = std::move(st);
          Release();
          return false;
        }
      }
      // A text field takes NULL and an empty text alike (as no text). The
      // texts go end to end into one buffer, which keeps its room from row
      // to row.
      kept_.clear();
      kept_ends_.resize(p_->text_columns.size());
      for (std::size_t i = 0; i < kept_ends_.size(); ++i) {
        const std::string_view t = ColumnText(s, p_->text_columns[i]);
        kept_.append(t.data(), t.size());
        kept_ends_[i] = kept_.size();
      }
      kept_for_ = &buffer;
      return true;
    }
    if (rc != SQLITE_DONE) error_ = Status::Database(sqlite3_errmsg(db_));
    Release();
    return false;
  }

  void LoadKeptTexts() override {
    if (kept_for_ == nullptr || !p_) return;
    std::size_t start = 0;
    for (std::size_t i = 0; i < kept_ends_.size(); ++i) {
      const std::string_view t = std::string_view(kept_).substr(start, kept_ends_[i] - start);
      start = kept_ends_[i];
      (void)LoadColumnValue(ColumnValue::Text(t), *p_->map[static_cast<std::size_t>(p_->text_columns[i])],
                            *kept_for_);
    }
    kept_for_ = nullptr;
  }

  const Status& error() const override { return error_; }

 private:
  void Map(const RecordBuffer& buffer) {
    if (p_->mapped_for == &buffer.definition()) return;
    sqlite3_stmt* s = p_->stmt.get();
    p_->map = MapColumns(s, buffer);
    p_->mapped_for = &buffer.definition();
    p_->text_columns.clear();
    p_->other_columns.clear();
    for (std::size_t i = 0; i < p_->map.size(); ++i) {
      if (p_->map[i] == nullptr) continue;
      (IsTextField(*p_->map[i]) ? p_->text_columns : p_->other_columns).push_back(static_cast<int>(i));
    }
  }

  // The statement's rows end here: it is reset (which also ends its hold on
  // the database) and may serve the next send of its text. The last row
  // fetched is whole in the buffer.
  void Release() {
    if (!p_) return;
    LoadKeptTexts();
    sqlite3_reset(p_->stmt.get());
    p_->busy = false;
    p_.reset();
  }

  sqlite3* db_;
  std::shared_ptr<Prepared> p_;
  Status error_;
  // The texts of the row last fetched by FetchKeepingTexts, in the order of
  // p_->text_columns, while not yet in the buffer `kept_for_`: end to end
  // in `kept_`, text i ending at kept_ends_[i].
  std::string kept_;
  std::vector<std::size_t> kept_ends_;
  RecordBuffer* kept_for_ = nullptr;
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
    // Statements go before the connection (a cursor still out keeps its own,
    // which the connection outlives as a zombie until it is finalized).
    sent_.clear();
    queries_.clear();
    key_reads_.clear();
    exact_reads_.clear();
    padded_probes_.clear();
  }

  const std::string& name() const override { return path_; }

  Status ReadByKey(RecordBuffer& buffer) override {
    const RecordDef& def = buffer.definition();
    if (def.key_fields.empty()) {
      return Status::Invalid(fmt::format("{}: the record has no key", def.prefix));
    }
    std::vector<std::string> values;
    values.reserve(def.key_fields.size());
    for (std::string_view key : def.key_fields) {
      values.push_back(Cp1252ToUtf8(TrimRight(buffer.Text(*buffer.FindField(key)))));
    }
    sqlite3_stmt* s = nullptr;
    if (Status st = KeyRead(def, PaddedKeys(def, values), &s); !st.ok()) return st;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    Bind(s, values);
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

  // A text sent again is not prepared again: the statement is executed anew
  // on every send, only its compiled form is kept (until the read ends).
  Status Send(std::string_view table, std::string_view sql,
              std::unique_ptr<SqlCursor>* cursor) override {
    *cursor = std::make_unique<SqliteCursor>(db_.get(), nullptr);
    std::string text = Cp1252ToUtf8(sql);
    if (auto it = sent_.find(text); it != sent_.end() && !it->second->busy) {
      *cursor = std::make_unique<SqliteCursor>(db_.get(), it->second);
      return Status::Ok();
    }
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
    auto prepared = std::make_shared<Prepared>();
    prepared->stmt = std::move(stmt);
    if (!sent_.contains(text)) {
      // Full: the texts of loans gone by make room (a batch or a resident
      // host sends each loan's ledger text once, its calendar texts often).
      if (sent_.size() >= kMaxKept) std::erase_if(sent_, [](const auto& e) { return !e.second->busy; });
      if (sent_.size() < kMaxKept) sent_.emplace(std::move(text), prepared);
    }
    *cursor = std::make_unique<SqliteCursor>(db_.get(), std::move(prepared));
    return Status::Ok();
  }

  std::int64_t CountRecords(std::string_view table) override {
    const auto v = QueryText(fmt::format("SELECT count(*) FROM {}", Quoted(table)), {});
    return v ? std::stoll(*v) : 0;
  }

  std::optional<std::string> QueryText(std::string_view sql,
                                       const std::vector<std::string>& params) override {
    std::optional<std::string> value;
    (void)QueryValue(sql, params, &value);
    return value;
  }

  Status QueryValue(std::string_view sql, const std::vector<std::string>& params,
                    std::optional<std::string>* value) override {
    value->reset();
    auto it = queries_.find(sql);
    if (it == queries_.end()) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Status::Database(sqlite3_errmsg(db_.get()));
      }
      StmtPtr stmt(raw);
      if (queries_.size() >= kMaxKept) queries_.clear();
      it = queries_.emplace(std::string(sql), std::move(stmt)).first;
    }
    sqlite3_stmt* raw = it->second.get();
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                        SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(raw);
    Status st;
    if (rc == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
      *value = t == nullptr ? std::string() : std::string(t);
    } else if (rc != SQLITE_DONE) {
      st = Status::Database(sqlite3_errmsg(db_.get()));
    }
    sqlite3_reset(raw);
    return st;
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
    // The texts stay prepared for the next run on this connection: the
    // calendar texts of a payroll type come back loan after loan.
  }

 private:
  // The prepared keyed read of a record, made once per connection: the
  // trimmed form (a range on the raw column lets an index serve its first
  // column, rtrim does the exact match) or, when no stored key near the
  // values has trailing spaces, the plain form, which an index serves on
  // every key column and which then finds the same row.
  Status KeyRead(const RecordDef& def, bool trimmed, sqlite3_stmt** out) {
    auto& reads = trimmed ? key_reads_ : exact_reads_;
    auto it = reads.find(def.prefix);
    if (it == reads.end()) {
      std::string cols;
      for (const Field& f : def.fields) cols += (cols.empty() ? "" : ", ") + Quoted(f.name);
      std::string where;
      int n = 1;
      for (std::string_view key : def.key_fields) {
        const std::string c = Quoted(key);
        where += trimmed ? fmt::format("{}{} >= ?{} AND {} < ?{} || '!' AND rtrim({}, ' ') = ?{}",
                                       where.empty() ? "" : " AND ", c, n, c, n, c, n)
                         : fmt::format("{}{} = ?{}", where.empty() ? "" : " AND ", c, n);
        ++n;
      }
      const std::string sql = fmt::format("SELECT {} FROM {} WHERE {} ORDER BY rowid LIMIT 1", cols,
                                          Quoted(def.prefix), where);
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Status::Database(fmt::format("{}: {}", def.prefix, sqlite3_errmsg(db_.get())));
      }
      it = reads.emplace(def.prefix, StmtPtr(raw)).first;
      RecordBuffer probe(def);
      key_maps_[def.prefix] = MapColumns(raw, probe);
    }
    *out = it->second.get();
    return Status::Ok();
  }

  static void Bind(sqlite3_stmt* s, const std::vector<std::string>& values) {
    int n = 1;
    for (const std::string& v : values) {
      sqlite3_bind_text(s, n++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
  }

  // Whether a stored key near these values has trailing spaces (see
  // PaddedKeyProbe). A probe that cannot be made or run answers yes: the
  // trimmed read is always right.
  bool PaddedKeys(const RecordDef& def, const std::vector<std::string>& values) {
    auto it = padded_probes_.find(def.prefix);
    if (it == padded_probes_.end()) {
      const std::string sql = PaddedKeyProbe(def, SqlDialect::kSqlite);
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return true;
      }
      it = padded_probes_.emplace(def.prefix, StmtPtr(raw)).first;
    }
    sqlite3_stmt* probe = it->second.get();
    sqlite3_reset(probe);
    sqlite3_clear_bindings(probe);
    Bind(probe, values);
    const int rc = sqlite3_step(probe);
    sqlite3_reset(probe);
    return rc != SQLITE_DONE;
  }


  // Statement texts kept prepared at most, per kind.
  static constexpr std::size_t kMaxKept = 256;

  struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  };

  std::string path_;
  DbPtr db_;
  std::map<std::string, std::shared_ptr<Prepared>, Less> sent_;
  std::map<std::string, StmtPtr, Less> queries_;
  std::map<std::string_view, StmtPtr> key_reads_;
  std::map<std::string_view, StmtPtr> exact_reads_;
  std::map<std::string_view, StmtPtr> padded_probes_;
  std::map<std::string_view, std::vector<const Field*>> key_maps_;
  bool in_read_ = false;
};

// The tables of the reference schema, in its order, each with its column
// names (upper case), as read off the schema's text at build time.
const TableColumns& ReferenceTables() {
  static const TableColumns tables = ReferenceTableColumns();
  return tables;
}

// Every table and column of the reference schema, looked up in the schema
// SQLite has already read from the file (its first read, by the caller,
// succeeded). Names are matched regardless of letter case, as SQLite does;
// a view does not stand in for a table.
Status CheckSchema(sqlite3* db, const std::string& path) {
  for (const auto& [table, columns] : ReferenceTables()) {
    if (sqlite3_table_column_metadata(db, "main", table.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) != SQLITE_OK) {
      return Status::Database(fmt::format(fmt::runtime(_("database {}: table {} is missing")), path, table));
    }
    for (const std::string& c : columns) {
      if (sqlite3_table_column_metadata(db, "main", table.c_str(), c.c_str(), nullptr, nullptr, nullptr, nullptr,
                                        nullptr) != SQLITE_OK) {
        return Status::Database(fmt::format(fmt::runtime(_("database {}: table {} has no column {}")), path, table, c));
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

void ConfigureSqliteForProgram() {
  // Refused (and harmless) once SQLite has started.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

Status OpenSqlite(const std::string& path, OpenMode mode, std::unique_ptr<Database>* out) {
  struct stat st {};
  if (mode != OpenMode::kCreate && stat(path.c_str(), &st) != 0) {
    return Status::NotFound(fmt::format(fmt::runtime(_("database {}: no such file")), path));
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::kReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::kReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::kCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  DbPtr db;
  if (Status s = OpenFile(path, flags, &db); !s.ok()) {
    return Status::Database(fmt::format(fmt::runtime(_("database {}: cannot be opened: {}")), path, s.message()));
  }
  if (mode != OpenMode::kCreate) {
    int rc = ProbeRead(db.get());
    if (rc == SQLITE_READONLY_ROLLBACK) {
      // A writer stopped part-way and left its journal: the file is not in a
      // state to be read until the journal is rolled back, which needs write
      // access this program does not take.
      return Status::Database(fmt::format(
          fmt::runtime(
              _("database {}: a write to it was interrupted and left the journal {}-journal; the file cannot be read "
                "until that write is rolled back: open it once with write access (for example with the host "
                "application, or: sqlite3 {} \"PRAGMA integrity_check\"), then try again")),
          path, path, path));
    }
    if (rc != SQLITE_OK && mode == OpenMode::kReadOnly && IsWalDatabase(path) && OnReadOnlyMedia(path)) {
      // A write-ahead-log file on read-only media: its shared-memory file
      // cannot be made. With no log content waiting, the main file is the
      // whole database and nothing can change it: read it as immutable.
      if (HasWalContent(path)) {
        return Status::Database(fmt::format(
            fmt::runtime(
                _("database {}: it is on read-only media and its write-ahead log {}-wal holds changes not yet in the "
                  "file; copy the database with its -wal file to writable media to read it")),
            path, path));
      }
      if (Status s = OpenFile(ImmutableUri(path), flags | SQLITE_OPEN_URI, &db); !s.ok()) {
        return Status::Database(fmt::format(fmt::runtime(_("database {}: cannot be opened: {}")), path, s.message()));
      }
      rc = ProbeRead(db.get());
    }
    // A file that is not a database, or one that cannot be read now, fails
    // here (after a second try: a writer that held it may have finished);
    // the check of its tables then needs no further reads.
    if (rc != SQLITE_OK) rc = ProbeRead(db.get());
    if (rc != SQLITE_OK) {
      return Status::Database(
          fmt::format(fmt::runtime(_("database {}: cannot be read: {}")), path, sqlite3_errmsg(db.get())));
    }
    if (Status s = CheckSchema(db.get(), path); !s.ok()) return s;
  }
  *out = std::make_unique<SqliteDatabase>(path, std::move(db));
  return Status::Ok();
}

}  // namespace qelba::dict

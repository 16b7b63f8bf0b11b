// The dictionary's database on a PostgreSQL server, through libpq.
//
// Values travel as text: a DOUBLE PRECISION comes back in its shortest exact
// form (the same double the server holds), a DATE as "YYYY-MM-DD" (the
// session's DateStyle is set to ISO), texts in UTF-8 (the session's client
// encoding), so a record read here holds the same bytes as one read from
// SQLite.
//
// Keyed reads are prepared once per connection. Among rows whose key is
// equal once trailing spaces are cut, the one stored first in the table
// (lowest ctid) is taken: for rows that were never updated, that is the one
// inserted first.
//
// Statements sent to the SQL tables run inside a read-only transaction: the
// run's own (BeginRead), or one opened around the single statement.
//
// No message, and no name(), holds a password: the connection text is
// shown with its password replaced by "***", and every message of the server
// or of libpq is scrubbed of the password before it leaves this file.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/dict/column_value.h"
#include "platform/dict/database.h"
#include "platform/encoding.h"

namespace qelba::dict {
namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
struct OptionsFreer {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;
using OptionsPtr = std::unique_ptr<PQconninfoOption, OptionsFreer>;

std::string Quoted(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return fmt::format("\"{}\"", lower);
}

// The password of a connection text, when it holds one.
std::string PasswordOf(std::string_view text) {
  char* err = nullptr;
  OptionsPtr opts(PQconninfoParse(std::string(text).c_str(), &err));
  if (err != nullptr) PQfreemem(err);
  if (!opts) return {};
  for (const PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) return o->val;
  }
  return {};
}

// A message with every copy of the password cut out and its trailing
// newlines removed.
std::string Scrub(std::string_view message, const std::string& password) {
  std::string m(message);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (password.size() >= 3) {
    for (std::size_t at = m.find(password); at != std::string::npos; at = m.find(password, at)) {
      m.replace(at, password.size(), "***");
    }
  }
  return m;
}

// The server's one-line message for a failed result (libpq's own when the
// server sent none).
std::string ResultMessage(const PGresult* r, PGconn* conn) {
  if (r != nullptr) {
    if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY); primary != nullptr) {
      return primary;
    }
    if (const char* m = PQresultErrorMessage(r); m != nullptr && *m != '\0') return m;
  }
  return PQerrorMessage(conn);
}

// A query text written for SQLite, for PostgreSQL: "?N" parameters become
// "$N" and the word rowid becomes ctid, outside quoted texts and names.
std::string Translate(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = sql.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, stop - i));
      i = stop - 1;
    } else if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      out += '$';
    } else if ((c == 'r' || c == 'R') && (i == 0 || !word_char(sql[i - 1])) && sql.size() - i >= 5 &&
               Upper(sql.substr(i, 5)) == "ROWID" && (i + 5 == sql.size() || !word_char(sql[i + 5]))) {
      out += "ctid";
      i += 4;
    } else {
      out += c;
    }
  }
  return out;
}

// Every value arrives as the server's text of it (NaN and infinities of a
// float or numeric column as "NaN", "Infinity"), and is read by the same
// rule as on SQLite.
Status LoadColumn(const PGresult* r, int row, int col, const Field& f, RecordBuffer& buffer) {
  if (PQgetisnull(r, row, col) != 0) return LoadColumnValue(ColumnValue::Null(), f, buffer);
  return LoadColumnValue(
      ColumnValue::Text(std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)))),
      f, buffer);
}

class PgCursor final : public SqlCursor {
 public:
  explicit PgCursor(ResultPtr result) : result_(std::move(result)) {}

  bool Fetch(RecordBuffer& buffer) override {
    if (!result_ || row_ >= PQntuples(result_.get())) {
      result_.reset();
      return false;
    }
    if (mapped_for_ != &buffer.definition()) {
      map_.assign(static_cast<std::size_t>(PQnfields(result_.get())), nullptr);
      for (std::size_t i = 0; i < map_.size(); ++i) {
        const char* name = PQfname(result_.get(), static_cast<int>(i));
        map_[i] = name == nullptr ? nullptr : buffer.FindField(name);
      }
      mapped_for_ = &buffer.definition();
    }
    for (std::size_t i = 0; i < map_.size(); ++i) {
      if (map_[i] == nullptr) continue;
      if (Status st = LoadColumn(result_.get(), row_, static_cast<int>(i), *map_[i], buffer); !st.ok()) {
        error_ = std::move(st);
        result_.reset();
        return false;
      }
    }
    ++row_;
    return true;
  }
  const Status& error() const override { return error_; }

 private:
  ResultPtr result_;
  int row_ = 0;
  std::vector<const Field*> map_;
  const RecordDef* mapped_for_ = nullptr;
  Status error_;
};

constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1";
constexpr const char* kBeginStatement = "BEGIN READ ONLY; SELECT 1";

class PgDatabase final : public Database {
 public:
  PgDatabase(std::string name, ConnPtr conn, std::string password)
      : name_(std::move(name)), conn_(std::move(conn)), password_(std::move(password)) {}
  ~PgDatabase() override {
    if (in_read_ && PQstatus(conn_.get()) == CONNECTION_OK) ResultPtr(PQexec(conn_.get(), "COMMIT"));
  }

  const std::string& name() const override { return name_; }

  Status ReadByKey(RecordBuffer& buffer) override {
    const RecordDef& def = buffer.definition();
    if (def.key_fields.empty()) {
      return Status::Invalid(fmt::format("{}: the record has no key", def.prefix));
    }
    KeyReads* reads = nullptr;
    if (Status st = KeyRead(def, &reads); !st.ok()) return st;
    const std::string* statement = PaddedKeys(def, *reads) ? &reads->trimmed : &reads->exact;
    std::vector<std::string> values;
    for (std::string_view key : def.key_fields) {
      values.push_back(Cp1252ToUtf8(TrimRight(buffer.Text(*buffer.FindField(key)))));
    }
    std::vector<const char*> params;
    for (const std::string& v : values) params.push_back(v.c_str());
    ResultPtr r(PQexecPrepared(conn_.get(), statement->c_str(), static_cast<int>(params.size()), params.data(),
                               nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      return Failed(r.get(), std::string(def.prefix));
    }
    if (PQntuples(r.get()) == 0) {
      return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
    }
    // Loaded into a copy first, so that a row that cannot be read leaves the
    // buffer as it was (byte by byte: the host holds the buffer's address).
    RecordBuffer row = buffer;
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (Status st = LoadColumn(r.get(), 0, static_cast<int>(i), def.fields[i], row); !st.ok()) return st;
    }
    std::copy(row.data(), row.data() + row.size(), buffer.data());
    return Status::Ok();
  }

  Status Send(std::string_view table, std::string_view sql, std::unique_ptr<SqlCursor>* cursor) override {
    *cursor = std::make_unique<PgCursor>(nullptr);
    const std::string text = Cp1252ToUtf8(sql);
    const bool own_transaction = !in_read_;
    if (own_transaction) {
      ResultPtr b(PQexec(conn_.get(), kBeginStatement));
      if (PQresultStatus(b.get()) != PGRES_TUPLES_OK) return Failed(b.get(), std::string(table));
    }
    // One statement per send: the extended protocol refuses a second one.
    // Only inside the run's transaction: a refused preparation there starts
    // it again, where it would spoil the statement's own.
    ResultPtr r(Run(text, {}, own_transaction ? INT_MAX : 2));
    const ExecStatusType rs = PQresultStatus(r.get());
    Status st;
    if (rs == PGRES_TUPLES_OK) {
      *cursor = std::make_unique<PgCursor>(std::move(r));
    } else if (rs == PGRES_COMMAND_OK || rs == PGRES_EMPTY_QUERY) {
      st = Status::Database(rs == PGRES_EMPTY_QUERY ? std::string("empty statement")
                                                    : fmt::format("only queries may be sent to {}", table));
    } else {
      CheckConnection();
      st = Status::Database(Scrub(ResultMessage(r.get(), conn_.get()), password_));
    }
    if (own_transaction) {
      ResultPtr e(PQexec(conn_.get(), "ROLLBACK"));
      CheckConnection();
    } else if (!st.ok()) {
      RestartRead();
    }
    return st;
  }

  std::int64_t CountRecords(std::string_view table) override {
    const auto v = QueryText(fmt::format("SELECT count(*) FROM {}", Quoted(table)), {});
    return v ? std::atoll(v->c_str()) : 0;
  }

  std::optional<std::string> QueryText(std::string_view sql, const std::vector<std::string>& params) override {
    std::optional<std::string> value;
    (void)QueryValue(sql, params, &value);
    return value;
  }

  Status QueryValue(std::string_view sql, const std::vector<std::string>& params,
                    std::optional<std::string>* value) override {
    value->reset();
    const std::string text = Translate(sql);
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    ResultPtr r(Run(text, values, /*prepare_at=*/1));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), "query");
    if (PQntuples(r.get()) == 0 || PQnfields(r.get()) == 0) return Status::Ok();
    if (PQgetisnull(r.get(), 0, 0)) {
      *value = std::string();
    } else {
      *value = std::string(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
    }
    return Status::Ok();
  }


  Status Execute(std::string_view sql) override {
    ResultPtr r(PQexec(conn_.get(), std::string(sql).c_str()));
    const ExecStatusType rs = PQresultStatus(r.get());
    if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK || rs == PGRES_EMPTY_QUERY) return Status::Ok();
    CheckConnection();
    return Status::Database(fmt::format("{}: {}", name_, Scrub(ResultMessage(r.get(), conn_.get()), password_)));
  }

  void BeginRead() override {
    if (in_read_) return;
    ResultPtr r(PQexec(conn_.get(), kBeginRead));
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
      in_read_ = true;
      return;
    }
    CheckConnection();
    ResultPtr(PQexec(conn_.get(), "ROLLBACK"));
  }
  void EndRead() override {
    if (!in_read_) return;
    in_read_ = false;
    // Called where nothing may be thrown (a run's release): a lost
    // connection shows at the next use.
    ResultPtr r(PQexec(conn_.get(), "COMMIT"));
  }

 private:
  // Runs one statement. A text seen `prepare_at` times is prepared once and
  // executed by name from then on (the period statement of a loan comes back
  // with every instalment): the server parses and plans it once.
  PGresult* Run(const std::string& text, const std::vector<const char*>& values, int prepare_at) {
    auto it = prepared_.find(text);
    if (it == prepared_.end()) {
      if (prepared_.size() >= kMaxPrepared) Forget();
      it = prepared_.emplace(text, Prepared{}).first;
    }
    Prepared& p = it->second;
    if (p.name.empty() && ++p.seen >= prepare_at) {
      std::string name = fmt::format("qelba_q{}", ++statements_);
      ResultPtr r(PQprepare(conn_.get(), name.c_str(), text.c_str(), static_cast<int>(values.size()), nullptr));
      if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
        p.name = std::move(name);
      } else {
        // Not preparable (or refused): the plain form says why.
        prepared_.erase(it);
        if (in_read_) RestartRead();
        return PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                            nullptr, nullptr, 0);
      }
    }
    if (!p.name.empty()) {
      return PQexecPrepared(conn_.get(), p.name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0);
    }
    return PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0);
  }

  // Drops every prepared statement of the session (keyed reads included).
  void Forget() {
    ResultPtr(PQexec(conn_.get(), "DEALLOCATE ALL"));
    prepared_.clear();
    key_reads_.clear();
  }

  // A lost connection ends every use of this database.
  void CheckConnection() {
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      in_read_ = false;
      throw ConnectionLost(fmt::format("database {}: the connection to the server was lost: {}", name_,
                                       Scrub(PQerrorMessage(conn_.get()), password_)));
    }
  }

  // A statement that failed inside the run's transaction aborts it; a new
  // one lets the run go on as on a database where one refusal changes
  // nothing else.
  void RestartRead() {
    if (!in_read_) return;
    ResultPtr(PQexec(conn_.get(), "ROLLBACK"));
    in_read_ = false;
    CheckConnection();
    BeginRead();
  }

  Status Failed(const PGresult* r, const std::string& subject) {
    CheckConnection();
    Status st = Status::Database(fmt::format("{}: {}", subject, Scrub(ResultMessage(r, conn_.get()), password_)));
    RestartRead();
    return st;
  }

  // The two prepared keyed reads of a record. `exact` compares the key
  // columns as they are, so the key's index finds the row at once; it is the
  // whole answer while the table holds no key with trailing spaces. Else
  // `trimmed` looks at every row whose key differs only by them: the range
  // on the raw column lets the index narrow the search (a stored key may
  // carry up to 255 trailing spaces), rtrim does the exact match, and the
  // row stored first wins.
  struct KeyReads {
    std::string exact, trimmed, any_padded;
    std::chrono::steady_clock::time_point checked{};
    bool padded = false;
  };

  Status KeyRead(const RecordDef& def, KeyReads** out) {
    auto it = key_reads_.find(def.prefix);
    if (it == key_reads_.end()) {
      std::string cols;
      for (const Field& f : def.fields) cols += (cols.empty() ? "" : ", ") + Quoted(f.name);
      std::string exact, trimmed, padded;
      int n = 1;
      for (std::string_view key : def.key_fields) {
        const std::string c = Quoted(key);
        const char* joint = n == 1 ? "" : " AND ";
        exact += fmt::format("{}{} = ${}", joint, c, n);
        trimmed += fmt::format("{}{} >= ${} AND {} <= (${} || repeat(' ', 255)) AND rtrim({}, ' ') = ${}", joint, c,
                               n, c, n, c, n);
        padded += fmt::format("{}{} LIKE '% '", n == 1 ? "" : " OR ", c);
        ++n;
      }
      KeyReads reads;
      const std::string table = Quoted(def.prefix);
      const std::pair<std::string*, std::string> statements[] = {
          {&reads.exact, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY ctid LIMIT 1", cols, table, exact)},
          {&reads.trimmed, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY ctid LIMIT 1", cols, table, trimmed)},
      };
      int k = 0;
      for (const auto& [name, sql] : statements) {
        *name = fmt::format("qelba_key{}_{}", k++, def.prefix);
        std::vector<Oid> types(def.key_fields.size(), 25);  // text
        ResultPtr r(PQprepare(conn_.get(), name->c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get(), std::string(def.prefix));
      }
      reads.any_padded = fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {})", table, padded);
      it = key_reads_.emplace(def.prefix, std::move(reads)).first;
    }
    *out = &it->second;
    return Status::Ok();
  }

  // Whether the table holds a key with trailing spaces, asked again once a
  // minute (a long batch sees rows added meanwhile).
  bool PaddedKeys(const RecordDef& def, KeyReads& reads) {
    const auto now = std::chrono::steady_clock::now();
    if (reads.checked != std::chrono::steady_clock::time_point{} && now - reads.checked < std::chrono::minutes(1)) {
      return reads.padded;
    }
    ResultPtr r(PQexec(conn_.get(), reads.any_padded.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      (void)Failed(r.get(), std::string(def.prefix));
      return true;  // the general read then says what is wrong
    }
    reads.padded = std::string_view(PQgetvalue(r.get(), 0, 0)) != "f";
    reads.checked = now;
    return reads.padded;
  }

  std::string name_;
  ConnPtr conn_;
  std::string password_;
  std::map<std::string_view, KeyReads> key_reads_;
  struct Prepared {
    int seen = 0;
    std::string name;  // empty until prepared
  };
  static constexpr std::size_t kMaxPrepared = 256;
  std::map<std::string, Prepared> prepared_;
  int statements_ = 0;
  bool in_read_ = false;
};

// The tables of the reference schema and their columns (upper case), read
// from its text: "CREATE TABLE IF NOT EXISTS NAME (" then one column a line.
std::vector<std::pair<std::string, std::vector<std::string>>> ReferenceTables() {
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  const std::string_view schema = ReferenceSchema();
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  bool inside = false;
  for (std::size_t at = 0; at < schema.size();) {
    std::size_t end = schema.find('\n', at);
    if (end == std::string_view::npos) end = schema.size();
    std::string_view line = schema.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with(kCreate)) {
      line.remove_prefix(kCreate.size());
      tables.emplace_back(Upper(line.substr(0, line.find_first_of(" (")) ), std::vector<std::string>{});
      inside = true;
    } else if (inside) {
      if (line.starts_with(")")) {
        inside = false;
        continue;
      }
      const std::string word = Upper(line.substr(0, line.find_first_of(" ,")));
      if (word.empty() || word.starts_with("--") || word == "PRIMARY" || word == "UNIQUE") continue;
      tables.back().second.push_back(word);
    }
  }
  return tables;
}

Status CheckSchema(PGconn* conn, const std::string& name, const std::string& password) {
  ResultPtr r(PQexec(conn,
                     "SELECT upper(c.relname), upper(a.attname) FROM pg_catalog.pg_class c "
                     "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
                     "WHERE c.relkind IN ('r', 'v', 'p', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
                     "AND a.attnum > 0 AND NOT a.attisdropped"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    return Status::Database(fmt::format("database {}: cannot be read: {}", name,
                                        Scrub(ResultMessage(r.get(), conn), password)));
  }
  std::map<std::string, std::set<std::string>> have;
  for (int i = 0; i < PQntuples(r.get()); ++i) have[PQgetvalue(r.get(), i, 0)].insert(PQgetvalue(r.get(), i, 1));
  for (const auto& [table, columns] : ReferenceTables()) {
    const auto h = have.find(table);
    if (h == have.end()) return Status::Database(fmt::format("database {}: table {} is missing", name, table));
    for (const std::string& c : columns) {
      if (!h->second.contains(c)) {
        return Status::Database(fmt::format("database {}: table {} has no column {}", name, table, c));
      }
    }
  }
  return Status::Ok();
}

}  // namespace

Status OpenPostgres(const std::string& conninfo, OpenMode mode, std::unique_ptr<Database>* out) {
  const std::string name = RedactConnection(conninfo);
  const std::string password = PasswordOf(conninfo);
  {
    char* err = nullptr;
    OptionsPtr opts(PQconninfoParse(conninfo.c_str(), &err));
    if (!opts) {
      std::string m = err != nullptr ? Scrub(err, password) : std::string("not a connection text");
      if (err != nullptr) PQfreemem(err);
      return Status::Invalid(fmt::format("database {}: {}", name, m));
    }
  }
  // The caller's text may set any of these before the last two, which the
  // records' conversions need as they are.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"10", "qelba", conninfo.c_str(), "UTF8", nullptr};
  ConnPtr conn(PQconnectdbParams(keys, values, 1));
  if (!conn) return Status::Io(fmt::format("database {}: out of memory", name));
  // The server's notices (a table that was not there to drop) are not
  // messages of the statement.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Status::Io(fmt::format("database {}: cannot connect to the server: {}", name,
                                  Scrub(PQerrorMessage(conn.get()), password)));
  }
  {
    ResultPtr r(PQexec(conn.get(), "SET DateStyle = ISO; SET extra_float_digits = 3; SET TimeZone = 'UTC'"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      return Status::Database(fmt::format("database {}: cannot set up the session: {}", name,
                                          Scrub(ResultMessage(r.get(), conn.get()), password)));
    }
    if (mode == OpenMode::kReadOnly) {
      ResultPtr ro(PQexec(conn.get(), "SET default_transaction_read_only = on"));
    }
  }
  if (mode != OpenMode::kCreate) {
    if (Status s = CheckSchema(conn.get(), name, password); !s.ok()) return s;
  }
  *out = std::make_unique<PgDatabase>(name, std::move(conn), password);
  return Status::Ok();
}

}  // namespace qelba::dict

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
// shown with its secrets replaced by "***", and every message of the server
// or of libpq is scrubbed of them before it leaves this file.
//
// The statement texts carry their values as literals with quotes doubled,
// which is exact only with standard_conforming_strings on: every session
// sets it (with backslash_quote and the client encoding), reads it back, and
// sends no statement once the server reports it changed.
#include <libpq-fe.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/dict/column_value.h"
#include "platform/dict/database.h"
#include "platform/dict/key_probe.h"
#include "platform/encoding.h"

namespace qelba::dict {
namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

std::string Quoted(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return fmt::format("\"{}\"", lower);
}

// A message with every copy of the connection's secrets cut out.
std::string Scrub(std::string_view message, const std::vector<std::string>& secrets) {
  return ScrubSecrets(message, secrets);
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

// The settings under which the statement texts mean what the run wrote.
constexpr const char* kClientEncoding = "UTF8";
struct Quoting {
  const char* setting;
  const char* value;
  bool reported;  // the server tells libpq of every change (GUC_REPORT)
};
constexpr Quoting kQuoting[] = {
    {"standard_conforming_strings", "on", true},
    {"backslash_quote", "safe_encoding", false},
    {"client_encoding", kClientEncoding, true},
};

// Read back after they are set: a server (or a pool in front of it) that
// does not keep them gets no statement text.
Status CheckQuoting(PGconn* conn, const std::string& name, const std::vector<std::string>& secrets) {
  for (const auto& [setting, wanted, reported] : kQuoting) {
    const char* param[] = {setting};
    ResultPtr r(PQexecParams(conn, "SELECT current_setting($1)", 1, nullptr, param, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
      return Status::Database(fmt::format("database {}: cannot read the setting {}: {}", name, setting,
                                          Scrub(ResultMessage(r.get(), conn), secrets)));
    }
    const std::string_view have(PQgetvalue(r.get(), 0, 0));
    if (have != wanted) {
      return Status::Database(fmt::format("database {}: the server keeps {} = {} where the statements need {}; "
                                          "they are not sent under it",
                                          name, setting, have, wanted));
    }
  }
  return Status::Ok();
}

constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1";
constexpr const char* kBeginStatement = "BEGIN READ ONLY; SELECT 1";

class PgDatabase final : public Database {
 public:
  PgDatabase(std::string name, ConnPtr conn, std::vector<std::string> secrets)
      : name_(std::move(name)), conn_(std::move(conn)), secrets_(std::move(secrets)) {}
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
    std::vector<std::string> values;
    for (std::string_view key : def.key_fields) {
      values.push_back(Cp1252ToUtf8(TrimRight(buffer.Text(*buffer.FindField(key)))));
    }
    std::vector<const char*> params;
    for (const std::string& v : values) params.push_back(v.c_str());
    auto read = [&](const std::string& statement) {
      return ResultPtr(PQexecPrepared(conn_.get(), statement.c_str(), static_cast<int>(params.size()),
                                      params.data(), nullptr, nullptr, 0));
    };
    // One round trip in the usual case: the plain read with the probe for
    // keys near the values that carry trailing spaces; only when there is
    // one, the trimmed read.
    ResultPtr r = read(reads->exact);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), std::string(def.prefix));
    int first = 2;  // the plain read's columns follow the probe's answer and the found mark
    if (PQntuples(r.get()) != 1 || std::string_view(PQgetvalue(r.get(), 0, 0)) != "f") {
      r = read(reads->trimmed);
      if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), std::string(def.prefix));
      first = 0;
    } else if (PQgetisnull(r.get(), 0, 1)) {
      return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
    }
    if (PQntuples(r.get()) == 0) {
      return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
    }
    // Loaded into a copy first, so that a row that cannot be read leaves the
    // buffer as it was (byte by byte: the host holds the buffer's address).
    RecordBuffer row = buffer;
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (Status st = LoadColumn(r.get(), 0, first + static_cast<int>(i), def.fields[i], row); !st.ok()) return st;
    }
    std::copy(row.data(), row.data() + row.size(), buffer.data());
    return Status::Ok();
  }

  Status Send(std::string_view table, std::string_view sql, std::unique_ptr<SqlCursor>* cursor) override {
    *cursor = std::make_unique<PgCursor>(nullptr);
    CheckStillQuoting();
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
      st = Status::Database(Scrub(ResultMessage(r.get(), conn_.get()), secrets_));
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
    CheckStillQuoting();
    ResultPtr r(PQexec(conn_.get(), std::string(sql).c_str()));
    const ExecStatusType rs = PQresultStatus(r.get());
    if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK || rs == PGRES_EMPTY_QUERY) return Status::Ok();
    CheckConnection();
    return Status::Database(fmt::format("{}: {}", name_, Scrub(ResultMessage(r.get(), conn_.get()), secrets_)));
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

  // A session that no longer keeps the quoting settings (a statement or a
  // pool in front of the server changed them) gets no more statement texts:
  // the run stops as on a lost connection.
  void CheckStillQuoting() {
    for (const auto& [setting, wanted, reported] : kQuoting) {
      if (!reported) continue;
      const char* have = PQparameterStatus(conn_.get(), setting);
      if (have == nullptr || std::string_view(have) != wanted) {
        in_read_ = false;
        throw ConnectionLost(fmt::format("database {}: the session no longer keeps {} = {} (it is {}); no statement "
                                         "is sent under it",
                                         name_, setting, wanted, have == nullptr ? "unknown" : have));
      }
    }
  }

  // A lost connection ends every use of this database.
  void CheckConnection() {
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      in_read_ = false;
      throw ConnectionLost(fmt::format("database {}: the connection to the server was lost: {}", name_,
                                       Scrub(PQerrorMessage(conn_.get()), secrets_)));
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
    Status st = Status::Database(fmt::format("{}: {}", subject, Scrub(ResultMessage(r, conn_.get()), secrets_)));
    RestartRead();
    return st;
  }

  // The two prepared keyed reads of a record. `exact` compares the key
  // columns as they are, so the key's index finds the row at once; it is the
  // whole answer when no stored key near the values carries trailing spaces,
  // which the probe it comes with tells (see PaddedKeyProbe). Else `trimmed`
  // looks at every row whose key differs only by them: the range on the raw
  // column lets the index narrow the search (a stored key may carry up to
  // 255 trailing spaces), rtrim does the exact match, and the row stored
  // first wins.
  struct KeyReads {
    std::string exact, trimmed;
  };

  Status KeyRead(const RecordDef& def, KeyReads** out) {
    auto it = key_reads_.find(def.prefix);
    if (it == key_reads_.end()) {
      std::string cols;
      for (const Field& f : def.fields) cols += (cols.empty() ? "" : ", ") + Quoted(f.name);
      std::string exact, trimmed;
      int n = 1;
      for (std::string_view key : def.key_fields) {
        const std::string c = Quoted(key);
        const char* joint = n == 1 ? "" : " AND ";
        exact += fmt::format("{}{} = ${}", joint, c, n);
        trimmed += fmt::format("{}{} >= ${} AND {} <= (${} || repeat(' ', 255)) AND rtrim({}, ' ') = ${}", joint, c,
                               n, c, n, c, n);
        ++n;
      }
      KeyReads reads;
      const std::string table = Quoted(def.prefix);
      const std::pair<std::string*, std::string> statements[] = {
          {&reads.exact, fmt::format("SELECT ({}), t.* FROM (SELECT 1) AS one LEFT JOIN LATERAL (SELECT true, {} FROM "
                                     "{} WHERE {} ORDER BY ctid LIMIT 1) AS t ON true",
                                     PaddedKeyProbe(def, SqlDialect::kPostgres), cols, table, exact)},
          {&reads.trimmed, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY ctid LIMIT 1", cols, table, trimmed)},
      };
      int k = 0;
      for (const auto& [name, sql] : statements) {
        *name = fmt::format("qelba_key{}_{}", k++, def.prefix);
        std::vector<Oid> types(def.key_fields.size(), 25);  // text
        ResultPtr r(PQprepare(conn_.get(), name->c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get(), std::string(def.prefix));
      }
      it = key_reads_.emplace(def.prefix, std::move(reads)).first;
    }
    *out = &it->second;
    return Status::Ok();
  }

  std::string name_;
  ConnPtr conn_;
  std::vector<std::string> secrets_;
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

Status CheckSchema(PGconn* conn, const std::string& name, const std::vector<std::string>& secrets) {
  ResultPtr r(PQexec(conn,
                     "SELECT upper(c.relname), upper(a.attname) FROM pg_catalog.pg_class c "
                     "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
                     "WHERE c.relkind IN ('r', 'v', 'p', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
                     "AND a.attnum > 0 AND NOT a.attisdropped"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    return Status::Database(fmt::format("database {}: cannot be read: {}", name,
                                        Scrub(ResultMessage(r.get(), conn), secrets)));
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
  if (KindOfDatabaseText(conninfo) != DatabaseText::kServer) return RefuseConnectionText(conninfo);
  const std::string name = RedactConnection(conninfo);
  const std::vector<std::string> secrets = SecretsOf(conninfo);
  // The caller's text may set any of these before the last two, which the
  // records' conversions need as they are.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"10", "qelba", conninfo.c_str(), kClientEncoding, nullptr};
  ConnPtr conn(PQconnectdbParams(keys, values, 1));
  if (!conn) return Status::Io(fmt::format("database {}: out of memory", name));
  // The server's notices (a table that was not there to drop) are not
  // messages of the statement.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Status::Io(fmt::format("database {}: cannot connect to the server: {}", name,
                                  Scrub(PQerrorMessage(conn.get()), secrets)));
  }
  {
    // The statement texts are sent as the run writes them, quotes doubled:
    // exact only where a backslash is an ordinary character. A role or
    // database may set otherwise; the session sets them back.
    ResultPtr r(PQexec(conn.get(), fmt::format("SET DateStyle = ISO; SET extra_float_digits = 3; SET TimeZone = 'UTC'; "
                                               "SET standard_conforming_strings = on; "
                                               "SET backslash_quote = safe_encoding; SET client_encoding = '{}'",
                                               kClientEncoding)
                                       .c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      return Status::Database(fmt::format("database {}: cannot set up the session: {}", name,
                                          Scrub(ResultMessage(r.get(), conn.get()), secrets)));
    }
    if (Status st = CheckQuoting(conn.get(), name, secrets); !st.ok()) return st;
    if (mode == OpenMode::kReadOnly) {
      ResultPtr ro(PQexec(conn.get(), "SET default_transaction_read_only = on"));
    }
  }
  if (mode != OpenMode::kCreate) {
    if (Status s = CheckSchema(conn.get(), name, secrets); !s.ok()) return s;
  }
  *out = std::make_unique<PgDatabase>(name, std::move(conn), secrets);
  return Status::Ok();
}

}  // namespace qelba::dict

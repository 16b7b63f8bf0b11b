// The dictionary's database on a PostgreSQL server, through libpq.
//
// Values travel as text: a DOUBLE PRECISION comes back in its shortest exact
// form (the same double the server holds), a DATE as "YYYY-MM-DD" (the
// session's DateStyle is set to ISO), texts in UTF-8 (the session's client
// encoding), so a record read here holds the same bytes as one read from
// SQLite.
//
// Keyed reads (postgres_keyed.cc) are prepared once per connection. Among
// rows whose key is equal once trailing spaces are cut, the one stored
// first in the table (lowest ctid) is taken: for rows that were never
// updated, that is the one inserted first.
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

#include <fmt/format.h>

#include "platform/dict/column_value.h"
#include "platform/dict/postgres_session.h"
#include "platform/encoding.h"

namespace qelba::dict::pg {
namespace {

constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1";
constexpr const char* kBeginStatement = "BEGIN READ ONLY; SELECT 1";

}  // namespace

std::string Quoted(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return fmt::format("\"{}\"", lower);
}

std::string ResultMessage(const PGresult* r, PGconn* conn) {
  if (r != nullptr) {
    if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY); primary != nullptr) {
      return primary;
    }
    if (const char* m = PQresultErrorMessage(r); m != nullptr && *m != '\0') return m;
  }
  return PQerrorMessage(conn);
}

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

std::optional<std::string> FirstValue(const PGresult* r) {
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) == 0 || PQnfields(r) == 0) return std::nullopt;
  if (PQgetisnull(r, 0, 0)) return std::string();
  return std::string(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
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

void PgCursor::Map(const RecordBuffer& buffer) {
  if (mapped_for_ == &buffer.definition()) return;
  map_.assign(static_cast<std::size_t>(PQnfields(result_.get())), nullptr);
  all_columns_.clear();
  text_columns_.clear();
  other_columns_.clear();
  for (std::size_t i = 0; i < map_.size(); ++i) {
    const char* name = PQfname(result_.get(), static_cast<int>(i));
    map_[i] = name == nullptr ? nullptr : buffer.FindField(name);
    if (map_[i] == nullptr) continue;
    all_columns_.push_back(static_cast<int>(i));
    (IsTextField(*map_[i]) ? text_columns_ : other_columns_).push_back(static_cast<int>(i));
  }
  mapped_for_ = &buffer.definition();
}

bool PgCursor::Load(const std::vector<int>& columns, int row, RecordBuffer& buffer) {
  for (const int col : columns) {
    if (Status st = LoadColumn(result_.get(), row, col, *map_[static_cast<std::size_t>(col)], buffer); !st.ok()) {
      error_ = std::move(st);
      result_.reset();
      return false;
    }
  }
  return true;
}

// The rows end: the last row fetched is whole in the buffer.
void PgCursor::End() {
  LoadKeptTexts();
  result_.reset();
}

bool PgCursor::Fetch(RecordBuffer& buffer) {
  // A row whose texts were kept is completed first, so that a row that
  // fails part-way leaves the buffer as a whole load would have.
  LoadKeptTexts();
  if (!result_ || row_ >= PQntuples(result_.get())) {
    End();
    return false;
  }
  Map(buffer);
  if (!Load(all_columns_, row_, buffer)) return false;
  ++row_;
  return true;
}

bool PgCursor::FetchKeepingTexts(RecordBuffer& buffer) {
  if (!result_ || row_ >= PQntuples(result_.get())) {
    End();
    return false;
  }
  Map(buffer);
  // The other columns in their order; the kept texts are still the row
  // before's, for a row that fails.
  for (const int col : other_columns_) {
    if (Status st = LoadColumn(result_.get(), row_, col, *map_[static_cast<std::size_t>(col)], buffer); !st.ok()) {
      // As a whole load of this row would have failed: the row before
      // complete, then this one in column order up to the same column.
      LoadKeptTexts();
      (void)Load(all_columns_, row_, buffer);
      error_ = std::move(st);
      result_.reset();
      return false;
    }
  }
  kept_row_ = row_++;
  kept_for_ = &buffer;
  return true;
}

void PgCursor::LoadKeptTexts() {
  if (kept_for_ == nullptr || !result_) return;
  RecordBuffer& buffer = *kept_for_;
  kept_for_ = nullptr;
  // A text field takes any value: this load does not fail.
  (void)Load(text_columns_, kept_row_, buffer);
}

PgDatabase::~PgDatabase() {
  if (in_read_ && !begin_pending_ && PQstatus(conn_.get()) == CONNECTION_OK) ResultPtr(Exec("COMMIT"));
}

Status PgDatabase::Send(std::string_view table, std::string_view sql, std::unique_ptr<SqlCursor>* cursor) {
  *cursor = std::make_unique<PgCursor>(nullptr);
  CheckStillQuoting();
  Begun();
  const bool own_transaction = !in_read_;
  if (!own_transaction) {
    // Sent ahead only when the server answered it with rows.
    if (SharedResult r = Take(AheadKey(PlannedRead::Kind::kSend, table, {}), sql, {})) {
      *cursor = std::make_unique<PgCursor>(std::move(r));
      return Status::Ok();
    }
  }
  const std::string text = Cp1252ToUtf8(sql);
  if (own_transaction) {
    ResultPtr b(Exec(kBeginStatement));
    if (PQresultStatus(b.get()) != PGRES_TUPLES_OK) return Failed(b.get(), std::string(table));
  }
  // One statement per send: the extended protocol refuses a second one.
  // Only inside the run's transaction: a refused preparation there starts
  // it again, where it would spoil the statement's own.
  ResultPtr r(Run(text, {}, own_transaction ? INT_MAX : 2));
  const ExecStatusType rs = PQresultStatus(r.get());
  Status st;
  if (rs == PGRES_TUPLES_OK) {
    *cursor = std::make_unique<PgCursor>(Share(std::move(r)));
  } else if (rs == PGRES_COMMAND_OK || rs == PGRES_EMPTY_QUERY) {
    st = Status::Database(rs == PGRES_EMPTY_QUERY ? std::string("empty statement")
                                                  : fmt::format("only queries may be sent to {}", table));
  } else {
    CheckConnection();
    st = Status::Database(ScrubSecrets(ResultMessage(r.get(), conn_.get()), secrets_));
  }
  if (own_transaction) {
    ResultPtr e(Exec("ROLLBACK"));
    CheckConnection();
  } else if (!st.ok()) {
    RestartRead();
  }
  return st;
}

std::int64_t PgDatabase::CountRecords(std::string_view table) {
  const auto v = QueryText(fmt::format("SELECT count(*) FROM {}", Quoted(table)), {});
  return v ? std::atoll(v->c_str()) : 0;
}

std::optional<std::string> PgDatabase::QueryText(std::string_view sql, const std::vector<std::string>& params) {
  std::optional<std::string> value;
  (void)QueryValue(sql, params, &value);
  return value;
}

Status PgDatabase::QueryValue(std::string_view sql, const std::vector<std::string>& params,
                              std::optional<std::string>* value) {
  value->reset();
  Begun();
  SharedResult r;
  if (in_read_) r = Take(AheadKey(PlannedRead::Kind::kQuery, {}, sql), {}, params);
  if (!r) {
    const std::string text = Translate(sql);
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    r = Share(ResultPtr(Run(text, values, /*prepare_at=*/1)));
  }
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), "query");
  *value = FirstValue(r.get());
  return Status::Ok();
}

Status PgDatabase::Execute(std::string_view sql) {
  CheckStillQuoting();
  Begun();
  ResultPtr r(Exec(std::string(sql).c_str()));
  const ExecStatusType rs = PQresultStatus(r.get());
  if (rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK || rs == PGRES_EMPTY_QUERY) return Status::Ok();
  CheckConnection();
  return Status::Database(fmt::format("{}: {}", name_, ScrubSecrets(ResultMessage(r.get(), conn_.get()), secrets_)));
}

// The transaction starts with the read's first statement: BEGIN costs no
// round trip of its own (none at all when that statement is sent ahead),
// and a run that reads nothing sends neither it nor COMMIT.
void PgDatabase::BeginRead() {
  if (in_read_) return;
  in_read_ = true;
  clear_levels_.clear();
  begin_pending_ = true;
}

void PgDatabase::Begun() {
  if (!begin_pending_) return;
  begin_pending_ = false;
  ResultPtr r(Exec(kBeginRead));
  if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return;
  in_read_ = false;
  CheckConnection();
  ResultPtr(Exec("ROLLBACK"));
}

void PgDatabase::EndRead() {
  // What was sent ahead belongs to this read's snapshot.
  DropAhead();
  if (!in_read_) return;
  in_read_ = false;
  if (begin_pending_) {
    begin_pending_ = false;
    return;
  }
  // Called where nothing may be thrown (a run's release): a lost
  // connection shows at the next use.
  ResultPtr r(Exec("COMMIT"));
}

PGresult* PgDatabase::Exec(const char* sql) {
  ++counts_.round_trips;
  return PQexec(conn_.get(), sql);
}

// The bookkeeping of a text: how often it was sent, and its prepared name.
// Texts seen once and never prepared (a past loan's ledger statement) make
// room first; the prepared ones stay, across the loans of a batch and the
// calls of a host, while there is room for them.
PgDatabase::Prepared& PgDatabase::Sighting(const std::string& text) {
  auto it = prepared_.find(text);
  if (it == prepared_.end()) {
    if (prepared_.size() >= kMaxPrepared) {
      std::erase_if(prepared_, [](const auto& e) { return e.second.name.empty(); });
      if (prepared_.size() >= kMaxPrepared) Forget();
    }
    it = prepared_.emplace(text, Prepared{}).first;
  }
  return it->second;
}

// Runs one statement. A text seen `prepare_at` times is prepared once and
// executed by name from then on (the period statement of a loan comes back
// with every instalment): the server parses and plans it once.
PGresult* PgDatabase::Run(const std::string& text, const std::vector<const char*>& values, int prepare_at) {
  Prepared& p = Sighting(text);
  if (p.name.empty() && ++p.seen >= prepare_at) {
    std::string name = fmt::format("qelba_q{}", ++statements_);
    ++counts_.round_trips;
    ResultPtr r(PQprepare(conn_.get(), name.c_str(), text.c_str(), static_cast<int>(values.size()), nullptr));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
      p.name = std::move(name);
    } else {
      // Not preparable (or refused): the plain form says why.
      prepared_.erase(text);
      if (in_read_) RestartRead();
      ++counts_.round_trips;
      return PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0);
    }
  }
  ++counts_.round_trips;
  if (!p.name.empty()) {
    return PQexecPrepared(conn_.get(), p.name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                          nullptr, 0);
  }
  return PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                      nullptr, 0);
}

// Drops every prepared statement of the session (keyed reads included).
void PgDatabase::Forget() {
  ResultPtr(Exec("DEALLOCATE ALL"));
  prepared_.clear();
  key_reads_.clear();
}

bool PgDatabase::StillQuoting() const {
  for (const auto& [setting, wanted, reported] : kQuoting) {
    if (!reported) continue;
    const char* have = PQparameterStatus(conn_.get(), setting);
    if (have == nullptr || std::string_view(have) != wanted) return false;
  }
  return true;
}

// A session that no longer keeps the quoting settings (a statement or a
// pool in front of the server changed them) gets no more statement texts:
// the run stops as on a lost connection.
void PgDatabase::CheckStillQuoting() {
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
void PgDatabase::CheckConnection() {
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    in_read_ = false;
    const std::string detail = lost_detail_.empty() ? ScrubSecrets(PQerrorMessage(conn_.get()), secrets_) : lost_detail_;
    throw ConnectionLost(fmt::format("database {}: the connection to the server was lost: {}", name_, detail));
  }
}

// A statement that failed inside the run's transaction aborts it; a new
// one lets the run go on as on a database where one refusal changes
// nothing else.
void PgDatabase::RestartRead() {
  if (!in_read_) return;
  DropAhead();
  if (begin_pending_) return;
  ResultPtr(Exec("ROLLBACK"));
  in_read_ = false;
  CheckConnection();
  BeginRead();
}

Status PgDatabase::Failed(const PGresult* r, const std::string& subject) {
  CheckConnection();
  Status st = Status::Database(fmt::format("{}: {}", subject, ScrubSecrets(ResultMessage(r, conn_.get()), secrets_)));
  RestartRead();
  return st;
}

}  // namespace qelba::dict::pg

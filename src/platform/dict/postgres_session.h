// The PostgreSQL backend's connection object, shared by the files that make
// it up: postgres_database.cc (one statement at a time, the session's
// settings), postgres_keyed.cc (keyed reads), postgres_ahead.cc (reads sent
// ahead in pipeline mode, statements sent together) and postgres_open.cc
// (connecting). Not for use outside them.
#pragma once

#include <libpq-fe.h>

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dict/database.h"

namespace qelba::dict::pg {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;
// A result that a cursor and the reads sent ahead may both hold.
using SharedResult = std::shared_ptr<const PGresult>;
inline SharedResult Share(ResultPtr r) { return SharedResult(r.release(), [](const PGresult* p) { PQclear(const_cast<PGresult*>(p)); }); }

// A table or column name as the schema made it: quoted, in lower case.
std::string Quoted(std::string_view name);
// The server's one-line message for a failed result (libpq's own when the
// server sent none).
std::string ResultMessage(const PGresult* r, PGconn* conn);
// A query text written for SQLite, for PostgreSQL: "?N" parameters become
// "$N" and the word rowid becomes ctid, outside quoted texts and names.
std::string Translate(std::string_view sql);
// The first column of the first row of a query's answer (empty: no row; a
// NULL as an empty text).
std::optional<std::string> FirstValue(const PGresult* r);
// Whether a keyed read's answer says its probe found no stored key near the
// values with trailing spaces (then the exact read is the whole answer).
inline bool ProbeFoundNone(const PGresult* r) {
  return PQntuples(r) == 1 && std::string_view(PQgetvalue(r, 0, 0)) == "f";
}
// Loads column `col` of row `row` into field `f` by the one rule of every
// backend.
Status LoadColumn(const PGresult* r, int row, int col, const Field& f, RecordBuffer& buffer);

// The folder of this machine's socket that reaches the server the text
// names on "localhost" or "127.0.0.1" (postgres_socket.cc tells the rule),
// that host in *host; empty when the text's own way is taken.
std::string LocalSocketFolder(const std::string& conninfo, std::string* host);
// Whether the server of `conn` listens on `host` too.
bool ListensOn(PGconn* conn, const std::string& host);

class PgCursor final : public SqlCursor {
 public:
  explicit PgCursor(SharedResult result) : result_(std::move(result)) {}
  // Rows let go part-way leave the last one fetched whole in the buffer.
  ~PgCursor() override { LoadKeptTexts(); }
  bool Fetch(RecordBuffer& buffer) override;
  bool FetchKeepingTexts(RecordBuffer& buffer) override;
  void LoadKeptTexts() override;
  const Status& error() const override { return error_; }

 private:
  void Map(const RecordBuffer& buffer);
  // Loads `columns` of row `row`; false (with error_ set and the rows let
  // go) when one cannot be read.
  bool Load(const std::vector<int>& columns, int row, RecordBuffer& buffer);
  void End();

  SharedResult result_;
  int row_ = 0;
  std::vector<const Field*> map_;
  const RecordDef* mapped_for_ = nullptr;
  std::vector<int> all_columns_, text_columns_, other_columns_;  // mapped, in column order
  // The row fetched last by FetchKeepingTexts whose texts are not yet in
  // the buffer `kept_for_`.
  int kept_row_ = -1;
  RecordBuffer* kept_for_ = nullptr;
  Status error_;
};

// The settings under which the statement texts mean what the run wrote.
inline constexpr const char* kClientEncoding = "UTF8";
struct Quoting {
  const char* setting;
  const char* value;
  bool reported;  // the server tells libpq of every change (GUC_REPORT)
};
inline constexpr Quoting kQuoting[] = {
    {"standard_conforming_strings", "on", true},
    {"backslash_quote", "safe_encoding", false},
    {"client_encoding", kClientEncoding, true},
};

class PgDatabase final : public Database {
 public:
  PgDatabase(std::string name, ConnPtr conn, std::vector<std::string> secrets)
      : name_(std::move(name)), conn_(std::move(conn)), secrets_(std::move(secrets)) {}
  ~PgDatabase() override;

  const std::string& name() const override { return name_; }
  Status ReadByKey(RecordBuffer& buffer) override;
  Status Send(std::string_view table, std::string_view sql, std::unique_ptr<SqlCursor>* cursor) override;
  std::int64_t CountRecords(std::string_view table) override;
  std::optional<std::string> QueryText(std::string_view sql, const std::vector<std::string>& params) override;
  Status QueryValue(std::string_view sql, const std::vector<std::string>& params,
                    std::optional<std::string>* value) override;
  Status Execute(std::string_view sql) override;
  std::vector<TogetherAnswer> RunTogether(const std::vector<TogetherStatement>& statements) override;
  void BeginRead() override;
  void EndRead() override;

  bool Prefetches() const override { return true; }
  void Prefetch(std::vector<PlannedRead> reads) override;
  std::unique_ptr<SqlCursor> PeekAhead(std::string_view table, std::size_t n) override;
  ServerCounts server_counts() const override { return counts_; }

 private:
  // The prepared keyed reads of a record. An `exact` read compares the key
  // columns as they are, so the key's index finds the row at once; it comes
  // with the probe for stored keys near the values that carry trailing
  // spaces (see PaddedKeyProbe) and is the whole answer when that finds
  // none. Each form probes the key columns its levels mark: a level that
  // found nothing for the same values stays so for the snapshot, and is not
  // asked again within it (`clear_levels_`). Else `trimmed` looks at every
  // row whose key differs only by them: the range on the raw column lets
  // the index narrow the search (a stored key may carry up to 255 trailing
  // spaces), rtrim does the exact match, and the row stored first wins.
  struct KeyReads {
    std::map<std::string, std::string> exact;  // prepared name by levels probed
    std::string trimmed;                       // empty until prepared
  };
  // What the probe of one keyed read asks, and what it takes as known: the
  // levels (by LevelKey) it looks at and those it leaves to the snapshot.
  struct KeyProbe {
    std::string levels;  // '1' per key column probed
    std::vector<std::string> probed, relied;
  };
  struct Prepared {
    int seen = 0;
    std::string name;  // empty until prepared
  };
  // An announced read and, once it came back, its rows.
  struct Ahead {
    std::string sql;                  // kSend
    std::vector<std::string> values;  // kKeyed, kQuery
    SharedResult result;
  };

  // postgres_database.cc
  PGresult* Run(const std::string& text, const std::vector<const char*>& values, int prepare_at);
  PGresult* Exec(const char* sql);
  Prepared& Sighting(const std::string& text);
  void Forget();
  void CheckStillQuoting();
  bool StillQuoting() const;
  void CheckConnection();
  void RestartRead();
  void Begun();
  Status Failed(const PGresult* r, const std::string& subject);
  // The prepared name of the exact read probing `levels`, or with no
  // levels of the trimmed read, prepared now when it is not yet.
  Status PreparedKeyRead(const RecordDef& def, const std::string& levels, std::string* name);
  std::string KeyReadName(const RecordDef& def, const std::string& levels) const;
  std::string KeyReadText(const RecordDef& def, const std::string& levels) const;
  // The probe of the keyed read of `values`: every level not yet found clear
  // in this snapshot, nor asked by a read in `pending` (its LevelKeys).
  KeyProbe ProbeFor(const RecordDef& def, const std::vector<std::string>& values,
                    const std::set<std::string>* pending) const;
  static std::string LevelKey(std::string_view table, std::size_t level, const std::vector<std::string>& values);

  // postgres_ahead.cc
  // The name a text sent in a pipeline runs by: its prepared name, the one a
  // prepare sent earlier in the same pipeline gives it (`new_texts`), or,
  // once the text has come `prepare_at` times, a new one whose prepare is to
  // be sent first (*prepare); empty: the text is sent as it is.
  std::string PipelineName(const std::string& text, int prepare_at, std::map<std::string, std::string>& new_texts,
                           bool* prepare);
  // The rows of the read announced next under `key` when they equal the
  // ask (sql and values); a different ask drops every read sent ahead.
  SharedResult Take(const std::string& key, std::string_view sql, const std::vector<std::string>& values);
  void DropAhead();
  static std::string AheadKey(PlannedRead::Kind kind, std::string_view table, std::string_view sql);

  std::string name_;
  ConnPtr conn_;
  std::vector<std::string> secrets_;
  std::map<std::string_view, KeyReads> key_reads_;
  // The probe levels found clear in the snapshot of the read under way.
  std::set<std::string> clear_levels_;
  static constexpr std::size_t kMaxPrepared = 256;
  std::map<std::string, Prepared> prepared_;
  int statements_ = 0;
  bool in_read_ = false;
  // BeginRead was asked and BEGIN is not sent yet: it goes with the first
  // statement of the read (in the same round trip when that is sent ahead).
  bool begin_pending_ = false;
  // What libpq said when a connection was found lost while reads were sent
  // ahead: the next statement reports the loss with it, as it would have.
  std::string lost_detail_;
  std::map<std::string, std::deque<Ahead>> ahead_;
  ServerCounts counts_;
};

}  // namespace qelba::dict::pg

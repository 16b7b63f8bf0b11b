// The host database behind the record buffers. One object per connection;
// the dictionary keeps one connection for each thread that opened one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dict/record_buffer.h"
#include "platform/status.h"

namespace qelba::dict {

// The rows of one SQL statement sent to a table, fetched one by one into
// that table's record buffer. Columns map to fields by name; columns without
// a field are passed over.
class SqlCursor {
 public:
  virtual ~SqlCursor() = default;
  // True when a row was loaded into `buffer`; false at the end of the rows
  // or on an error (then error() tells).
  virtual bool Fetch(RecordBuffer& buffer) = 0;
  virtual const Status& error() const = 0;

  // Like Fetch, but the columns of text fields (whose load cannot fail) are
  // only kept aside, not put in the buffer, until LoadKeptTexts(): a caller
  // that looks at the other fields first, and at most rows no further,
  // saves their load. The buffer still ends as Fetch would leave it: the
  // end of the rows, an error and the end of the cursor load what was kept
  // of the last row first. By default the whole row is loaded.
  virtual bool FetchKeepingTexts(RecordBuffer& buffer) { return Fetch(buffer); }
  // Puts the kept texts of the row last fetched into the buffer.
  virtual void LoadKeptTexts() {}
};

// A read a run will ask for later, announced so that a server backend can
// send it ahead with others: many statements in one round trip. The run
// still asks for each one as before; the backend answers from what came
// back when the ask is the one announced next for its table or text, and
// otherwise sends it then.
struct PlannedRead {
  enum class Kind { kKeyed, kSend, kQuery };
  Kind kind = Kind::kQuery;
  std::string table;                // kKeyed, kSend: the record's prefix
  std::string sql;                  // kSend: as Send gets it; kQuery: as QueryValue gets it
  std::vector<std::string> values;  // kKeyed: KeyValues of the buffer; kQuery: the parameters

  // The keyed read of `buffer` as it stands (its key fields set).
  static PlannedRead Keyed(const RecordBuffer& buffer);
  static PlannedRead Sent(std::string_view table, std::string_view sql);
  static PlannedRead Query(std::string_view sql, std::vector<std::string> params);
};

// The key of a keyed read of `buffer`: each key field without its trailing
// spaces, in UTF-8.
std::vector<std::string> KeyValues(const RecordBuffer& buffer);

// One of the statements run together (Database::RunTogether).
struct TogetherStatement {
  std::string sql;                  // $1.. for the parameters
  std::vector<std::string> params;
  // The statements up to here form a group: after one fails, the rest of
  // its group does not run. Outside an explicit transaction a group is one
  // transaction. The last statement always ends a group.
  bool ends_group = true;
};
struct TogetherAnswer {
  bool ran = false;                  // false: an earlier one of its group failed
  Status status;                     // of the statement that ran
  std::optional<std::string> value;  // its first row's first column, if any
};

// What a server backend did on its connection, for the benchmarks and tests.
struct ServerCounts {
  std::int64_t round_trips = 0;  // waits for the server's answer
  std::int64_t sent_ahead = 0;   // announced reads sent ahead
  std::int64_t taken = 0;        // of those, answered from what came back
};

class Database {
 public:
  virtual ~Database() = default;

  // Where the database is (a file name or a connection text without secrets).
  // Every message of a backend names the database by this text only.
  virtual const std::string& name() const = 0;

  // Fills `buffer` from the row of its table whose key columns equal the key
  // fields in the buffer, trailing spaces removed on both sides, letter case
  // counting; among several, the one stored first (SQLite's lowest rowid,
  // PostgreSQL's lowest ctid: the first inserted, for rows never updated). NotFound when there is
  // none; Database for any other failure. The buffer is left alone on error.
  virtual Status ReadByKey(RecordBuffer& buffer) = 0;

  // Sends a statement to `table`. On refusal the Status's message is the
  // driver's own message and the cursor yields no rows.
  virtual Status Send(std::string_view table, std::string_view sql,
                      std::unique_ptr<SqlCursor>* cursor) = 0;

  // Number of records of a table; 0 when it cannot be counted.
  virtual std::int64_t CountRecords(std::string_view table) = 0;

  // The first column of the first row of a query with text parameters
  // (UTF-8), or empty when there is no row. The text is written as for
  // SQLite: parameters "?1", "?2"..., and "rowid" for the order in which rows
  // are stored; other backends translate these two.
  virtual std::optional<std::string> QueryText(std::string_view sql,
                                               const std::vector<std::string>& params) = 0;
  // The same, telling a failed read from "no row": a Database error, or Ok
  // with *value empty when there is no row. A backend that cannot tell
  // them apart answers as QueryText does.
  virtual Status QueryValue(std::string_view sql, const std::vector<std::string>& params,
                            std::optional<std::string>* value) {
    *value = QueryText(sql, params);
    return Status::Ok();
  }

  // Runs statements that change the database (schema, demo data).
  virtual Status Execute(std::string_view sql) = 0;

  // Runs `statements` in their order, in one round trip where the backend
  // can (PostgreSQL's pipeline mode), else one by one; a statement without
  // parameters as Execute runs it, one with them as QueryValue. A lost
  // connection is thrown as the statement alone would throw it.
  virtual std::vector<TogetherAnswer> RunTogether(const std::vector<TogetherStatement>& statements);

  // One read transaction around a run saves the per-statement locking.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;

  // Whether Prefetch sends anything: a run plans its reads ahead only then.
  virtual bool Prefetches() const { return false; }
  // Announces reads of the run's read transaction, in the order the run
  // will ask for them within each table (keyed reads, statements) or query
  // text. Never fails: whatever goes wrong leaves the reads to be sent one
  // by one when asked, where any error shows as it would have.
  virtual void Prefetch(std::vector<PlannedRead> reads) { (void)reads; }
  // The rows of the n-th announced statement to `table` not yet asked for
  // (0: the next one), without taking them; nullptr when they are not at
  // hand.
  virtual std::unique_ptr<SqlCursor> PeekAhead(std::string_view table, std::size_t n) {
    (void)table;
    (void)n;
    return nullptr;
  }
  virtual ServerCounts server_counts() const { return {}; }
};

// Raised by a backend on a server whose connection is lost (the server went
// down or dropped the session), or whose session no longer keeps the settings
// under which the statement texts mean what they say: no answer of the database can be trusted any
// more, so whoever drives the run stops it instead of reading on. The message
// names the database without secrets.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OpenMode { kReadOnly, kReadWrite, kCreate };

// Opens an SQLite database file. kReadOnly and kReadWrite never create a
// file: a missing file is an error naming it. Every table and column of the
// reference schema must be present (the error names the first one missing);
// kCreate makes the file and does not check (the caller loads the schema).
Status OpenSqlite(const std::string& path, OpenMode mode, std::unique_ptr<Database>* out);

// For a program of its own (not a library in a host's process): SQLite
// keeps no allocation statistics, which nothing reads and which take a
// lock around every allocation. Call before any database is opened; later
// it changes nothing.
void ConfigureSqliteForProgram();

// Connects to a PostgreSQL server: `conninfo` is a "postgresql://" URI or a
// "key=value" connection string (libpq's forms). The database must hold the
// reference schema unless the mode is kCreate (an existing database is
// used; the caller loads the schema). kReadOnly makes every transaction of
// the session read-only. A server that cannot be reached or refuses the
// login answers a Status of code kIo; a bad connection text or a database
// without the schema, kInvalid or kDatabase.
Status OpenPostgres(const std::string& conninfo, OpenMode mode, std::unique_ptr<Database>* out);

// What a database text names. A text that holds "=" or starts with
// "postgres:" / "postgresql:" is meant for a server: libpq's parser takes it
// (kServer) or it is a bad connection text, which is never tried as a file
// name (it would be echoed, password and all). Only an existing file whose
// name holds "=" but not the word "password" stays a file.
enum class DatabaseText { kFile, kServer, kBadServerText };
DatabaseText KindOfDatabaseText(std::string_view text);

// True for a text that names a PostgreSQL database rather than a file.
bool IsServerText(std::string_view text);

// The text fit for messages: a connection text with every secret libpq
// would read from it (password, sslpassword) replaced by "***"; a bad
// connection text not at all; a file name as it is.
std::string RedactConnection(std::string_view text);

// Overwrites, in place and with as many "*", the secrets of a connection
// text (or of "--db=TEXT"), and the whole of a bad connection text: the
// command calls it on its own arguments, so that no process listing shows a
// password given on the command line.
void MaskPassword(char* text);

// Every secret of a connection text as libpq reads it and as it is written
// (percent-encoded, quoted), for ScrubSecrets.
std::vector<std::string> SecretsOf(std::string_view text);

// A message (libpq's or the server's) with every copy of those secrets
// replaced by "***" and its trailing newlines removed.
std::string ScrubSecrets(std::string_view message, const std::vector<std::string>& secrets);

// The refusal of a kBadServerText: why libpq refuses it, with every part of
// the text it quotes masked; the text itself is not shown.
Status RefuseConnectionText(std::string_view text);

// Opens `text` as a PostgreSQL connection text when IsServerText, refuses
// it when it is a bad connection text, else opens it as an SQLite file name. An empty `text` takes the environment's QELBA_DB;
// when that is empty too, the Status says that a database is needed.
Status OpenDatabase(const std::string& text, OpenMode mode, std::unique_ptr<Database>* out);

// The reference schema (schema/schema.sql), built into the library.
std::string_view ReferenceSchema();

}  // namespace qelba::dict

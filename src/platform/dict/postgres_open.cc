// Connecting to a PostgreSQL server: the session's settings, read back, and
// the check that the database holds the reference schema.
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/dict/postgres_session.h"
#include "platform/fields.h"

namespace qelba::dict {
namespace {

using pg::ResultPtr;
using pg::ConnPtr;
using pg::ResultMessage;
using pg::kQuoting;
using pg::kClientEncoding;

std::string Scrub(std::string_view message, const std::vector<std::string>& secrets) {
  return ScrubSecrets(message, secrets);
}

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
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr, nullptr};
  const char* values[] = {"10", "qelba", conninfo.c_str(), kClientEncoding, nullptr, nullptr};
  ConnPtr conn;
  std::string host;
  if (const std::string folder = pg::LocalSocketFolder(conninfo, &host); !folder.empty()) {
    keys[4] = "host";
    values[4] = folder.c_str();
    conn.reset(PQconnectdbParams(keys, values, 1));
    if (PQstatus(conn.get()) != CONNECTION_OK || !pg::ListensOn(conn.get(), host)) conn.reset();
    keys[4] = values[4] = nullptr;
  }
  if (!conn) conn.reset(PQconnectdbParams(keys, values, 1));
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
    // A keyed read is an equality on the whole key, which the key's index
    // answers whatever the values: planning it for the values of each of its
    // first five executions, as the server does by default, only costs
    // (0.6 ms each for a posting). A server without the setting (before 12)
    // keeps its own way.
    ResultPtr generic(PQexec(conn.get(), "SET plan_cache_mode = force_generic_plan"));
  }
  if (mode != OpenMode::kCreate) {
    if (Status s = CheckSchema(conn.get(), name, secrets); !s.ok()) return s;
  }
  *out = std::make_unique<pg::PgDatabase>(name, std::move(conn), secrets);
  return Status::Ok();
}

}  // namespace qelba::dict

// A connection text that names this machine's loopback address goes over
// the server's Unix socket when that is sure to reach the same server: no
// TCP stack on either side for every statement and row.
//
// The rule: the text names one host, "localhost" or "127.0.0.1", and no
// hostaddr, service or demand for an encrypted channel (sslmode require or
// verify-*, gssencmode or channel_binding require), neither in the text nor
// in libpq's environment; the socket of its port (.s.PGSQL.PORT) exists in
// one of the folders where servers keep them (/var/run/postgresql, /tmp, or
// those of QELBA_PG_SOCKET_DIRS, separated by ':'); the server reached
// through it listens on that host (listen_addresses holds it, "localhost",
// "*" or the wildcard address of its family), so that the same port there
// is this server and no other. Anything else, and any failure on the way,
// connects as the text says. A text without a host is left to libpq, which
// takes its own socket.
#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dict/postgres_session.h"

namespace qelba::dict::pg {
namespace {

std::map<std::string, std::string> Options(const std::string& conninfo) {
  std::map<std::string, std::string> out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && *o->val != '\0') out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

// The text's value of `key`, else libpq's environment variable for it.
std::string Setting(const std::map<std::string, std::string>& options, const char* key, const char* env) {
  if (const auto it = options.find(key); it != options.end()) return it->second;
  const char* v = std::getenv(env);
  return v == nullptr ? std::string() : std::string(v);
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::vector<std::string> SocketFolders() {
  std::vector<std::string> dirs;
  if (const char* extra = std::getenv("QELBA_PG_SOCKET_DIRS"); extra != nullptr) {
    std::string_view rest = extra;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (std::string_view d = rest.substr(0, colon); !d.empty() && d.front() == '/') dirs.emplace_back(d);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  dirs.emplace_back("/var/run/postgresql");
  dirs.emplace_back("/tmp");
  return dirs;
}

}  // namespace

std::string LocalSocketFolder(const std::string& conninfo, std::string* host) {
  const auto options = Options(conninfo);
  if (options.empty()) return {};
  const auto h = options.find("host");
  if (h == options.end() || (h->second != "localhost" && h->second != "127.0.0.1")) return {};
  if (!Setting(options, "hostaddr", "PGHOSTADDR").empty() || !Setting(options, "service", "PGSERVICE").empty()) return {};
  const std::string ssl = Setting(options, "sslmode", "PGSSLMODE");
  if (ssl == "require" || ssl == "verify-ca" || ssl == "verify-full") return {};
  if (Setting(options, "gssencmode", "PGGSSENCMODE") == "require") return {};
  if (Setting(options, "channel_binding", "PGCHANNELBINDING") == "require") return {};
  std::string port = Setting(options, "port", "PGPORT");
  if (port.empty()) port = "5432";
  if (port.find_first_not_of("0123456789") != std::string::npos) return {};
  for (const std::string& dir : SocketFolders()) {
    if (IsSocket(dir + "/.s.PGSQL." + port)) {
      *host = h->second;
      return dir;
    }
  }
  return {};
}

bool ListensOn(PGconn* conn, const std::string& host) {
  ResultPtr r(PQexec(conn, "SELECT current_setting('listen_addresses')"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return false;
  std::string_view rest = PQgetvalue(r.get(), 0, 0);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view a = rest.substr(0, comma);
    while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    if (a == "*" || a == "0.0.0.0" || a == "localhost" || a == host || (host == "localhost" && (a == "127.0.0.1" || a == "::1" || a == "::"))) {
      return true;
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace qelba::dict::pg

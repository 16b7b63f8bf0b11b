// A connection text that names the loopback address goes over the server's
// Unix socket only when that reaches the same server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "support/test_support.h"

namespace qelba {
namespace {

struct Reached {
  bool socket = false;    // over a Unix socket (the server sees no address)
  std::string folder;     // the socket folder of the server reached
};

Reached Connect(const std::string& text) {
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(text, dict::OpenMode::kCreate, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  if (!st.ok()) return {};
  Reached r;
  r.socket = db->QueryText("SELECT coalesce(host(inet_server_addr()), '')", {}) == "";
  r.folder = db->QueryText("SELECT current_setting('unix_socket_directories')", {}).value_or("");
  return r;
}

TEST(PostgresSocket, TheLoopbackGoesOverTheSocketOnlyWhereItReachesTheSameServer) {
  const std::string server = testing::TestServer();
  if (server.empty()) GTEST_SKIP() << "no test server (QELBA_TEST_PG_DIR)";
  const std::string dir = std::getenv("QELBA_TEST_PG_DIR");
  const std::string port = testing::ReadFile(dir + "/port").substr(0, testing::ReadFile(dir + "/port").find('\n'));
  // A second server on the same port number that listens on its socket
  // alone, as a local server behind a tunnel to another machine's would.
  testing::TempDir other;
  const std::string script = std::string(QELBA_SOURCE_DIR) + "/tests/support/pg_server.sh";
  int status = 0;
  testing::Shell(fmt::format("PG_LISTEN= PG_PORT={} {} start {}/pg >/dev/null 2>&1", port, script, other.path()), &status);
  ASSERT_EQ(status, 0);
  const std::string base = fmt::format("port={} user=postgres dbname=qelba", port);
  const struct {
    const char* name;
    std::string text;
    std::string folders;  // QELBA_PG_SOCKET_DIRS
    bool socket;
  } cases[] = {
      {"127.0.0.1 with its socket found", "host=127.0.0.1 " + base, dir, true},
      {"localhost with its socket found", "host=localhost " + base, dir, true},
      {"a URI naming localhost", fmt::format("postgresql://postgres@localhost:{}/qelba", port), dir, true},
      {"no socket of that port where sockets are kept", "host=127.0.0.1 " + base, "", false},
      {"a hostaddr given", "host=localhost hostaddr=127.0.0.1 " + base, dir, false},
      {"an encrypted channel asked for if there is one", "host=127.0.0.1 sslmode=prefer " + base, dir, true},
      {"the socket found first is another server's", "host=127.0.0.1 " + base, other.path() + "/pg:" + dir, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("QELBA_PG_SOCKET_DIRS", c.folders.c_str(), 1);
    const Reached r = Connect(c.text);
    EXPECT_EQ(r.socket, c.socket);
    EXPECT_EQ(r.folder, dir);  // always the server the text names
  }
  unsetenv("QELBA_PG_SOCKET_DIRS");
  testing::Shell(fmt::format("{} stop {}/pg >/dev/null 2>&1", script, other.path()));
}

}  // namespace
}  // namespace qelba

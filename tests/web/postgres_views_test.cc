// The search and the statement page on PostgreSQL: the same loans found and
// the same files as the commands on that server.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/dict/database.h"
#include "web/pages.h"
#include "web/views_support.h"

namespace qelba::web {
namespace {

// The demo fund in a schema of its own on the test server; its connection
// text, or empty when there is no server.
std::string DemoOnServer() {
  const std::string server = qelba::testing::TestServer();
  if (server.empty()) return {};
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(server, dict::OpenMode::kCreate, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  // The EXPECT above does not leave the function, and ASSERT cannot be used in one that returns a
  // value, so a failed open has to return here before db is used.
  if (!st.ok()) return {};
  // The process id keeps two runs at the same time apart; a schema left by an earlier run with the
  // same id is dropped first, so init-db starts from an empty one.
  const std::string schema = fmt::format("web_views_{}", getpid());
  EXPECT_TRUE(db->Execute(fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}", schema)).ok());
  // The search path travels in the connection text, so whoever connects with it, be it init-db,
  // the pages or the commands, works in this schema without naming it. With process id 42 the path
  // is web_views_42.
  const std::string text = server + " options='-c search_path=" + schema + "'";
  const auto o = qelba::testing::Command({"init-db", "--demo", text});
  EXPECT_EQ(o.code, cli::kExitOk) << o.err;
  return text;
}

TEST(WebOnPostgres, SearchAndDownloadsAgreeWithTheCommands) {
  const std::string db = DemoOnServer();
  if (db.empty()) GTEST_SKIP() << "no test server (QELBA_TEST_PG_DIR)";
  Site site;
  site.db = db;
  ForgetKeptRuns();
  for (const char* q : {"munoz", "VIV", "p-2026-01"}) {
    const Response r = SearchResults(testing::Get(site, "/loans", {}, {{"q", q}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto o = qelba::testing::Command({"loans", "--db", db, "--json", "--match", q});
    ASSERT_EQ(o.code, cli::kExitOk) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    for (const auto& l : doc.at("loans")) {
      const std::string link = "href=\"/loans/" + l.at("employee").get<std::string>() + "/" +
                               l.at("loan").get<std::string>() + "\"";
      EXPECT_NE(r.body.find(link), std::string::npos) << q << " " << link;
    }
  }
  // The moment is fixed for page and command alike, with a T in the address and a space on the
  // command line. The downloads are compared byte for byte with the command's files, so a moment
  // that differed could make them differ.
  const Response page = StatementPage(
      testing::Get(site, "/loans/1001/P-2026-001", {"1001", "P-2026-001"}, {{"as-of", "2026-12-31T10:00:00"}}));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<tr data-row=\"035\">"), std::string::npos);
  qelba::testing::TempDir dir;
  const auto o = qelba::testing::Command({"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001",
                                          "--preview", "none", "--user", "clerk", "--as-of",
                                          "2026-12-31 10:00:00", "--pdf", dir.File("s.pdf"), "--export",
                                          dir.File("s.json")});
  ASSERT_NE(qelba::testing::ReadFile(dir.File("s.pdf")), "") << o.err;
  for (const auto& [name, file] : {std::pair{"statement.pdf", "s.pdf"}, std::pair{"statement.json", "s.json"}}) {
    const Response r = Download(testing::Get(site, "/loans/1001/P-2026-001", {"1001", "P-2026-001", name},
                                             {{"as-of", "2026-12-31T10:00:00"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared with == inside EXPECT_TRUE, so that a failure prints the name and not two whole
    // documents.
    EXPECT_TRUE(r.body == qelba::testing::ReadFile(dir.File(file))) << name;
  }
  DropThreadDatabase();
}

}  // namespace
}  // namespace qelba::web

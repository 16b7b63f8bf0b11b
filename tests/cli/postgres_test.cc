// The host database on a PostgreSQL server: the same statements as on
// SQLite, connection texts that never show a password, and a server that is
// down or drops the connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "platform/calendar.h"
#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "run/statement_run.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;

using testing::Command;
using testing::Outcome;

// An empty schema of its own on the test server; its connection text.
std::string EmptyServerSchema(const std::string& name) {
  const std::string server = testing::TestServer();
  if (server.empty()) return {};
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(server, dict::OpenMode::kCreate, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  if (!st.ok()) return {};
  const std::string schema = fmt::format("{}_{}", name, getpid());
  EXPECT_TRUE(db->Execute(fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}", schema)).ok());
  return server + " options='-c search_path=" + schema + "'";
}

#define REQUIRE_SERVER()                                                           \
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server (QELBA_TEST_PG_DIR)"

std::vector<std::pair<std::string, std::string>> Loans(const std::string& db_text) {
  std::unique_ptr<dict::Database> db;
  EXPECT_TRUE(dict::OpenDatabase(db_text, dict::OpenMode::kReadOnly, &db).ok());
  dict::CurrentThread().AttachDatabase(std::move(db));
  std::vector<std::pair<std::string, std::string>> loans;
  dict::ThreadSet& t = dict::CurrentThread();
  EXPECT_TRUE(t.Send(dict::RecordId::kMSP, "SELECT * FROM MSP ORDER BY EMPLEADO, N_PRESTAMO").ok());
  while (t.Next(dict::RecordId::kMSP)) {
    loans.emplace_back(t.Buffer(dict::RecordId::kMSP).Text(dict::msp::EMPLEADO),
                       t.Buffer(dict::RecordId::kMSP).Text(dict::msp::N_PRESTAMO));
  }
  t.AttachDatabase(nullptr);
  return loans;
}

// The files of a folder, name -> content.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = testing::ReadFile(e.path().string());
  }
  return files;
}

TEST(Postgres, EveryDemoLoanGivesTheSameExportAndPageFilesAsOnSqlite) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string file = dir.File("demo.db");
  const std::string server = EmptyServerSchema("same_statements");
  ASSERT_EQ(Command({"init-db", "--demo", file}).code, cli::kExitOk);
  const Outcome made = Command({"init-db", "--demo", server});
  ASSERT_EQ(made.code, cli::kExitOk) << made.err;
  // The tables are there now: a second fill is refused.
  EXPECT_NE(Command({"init-db", "--demo", server}).err.find("already holds"), std::string::npos);

  const auto loans = Loans(file);
  ASSERT_GE(loans.size(), 10u);
  EXPECT_EQ(Loans(server), loans);
  FixNow(DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15));
  const std::string stem_dir = dir.File("pages");
  for (const auto& [employee, loan] : loans) {
    SCOPED_TRACE(employee + "/" + loan);
    std::map<std::string, std::string> pages[2];
    std::string exports[2];
    int i = 0;
    for (const std::string& db : {file, server}) {
      fs::remove_all(stem_dir);
      fs::create_directories(stem_dir);
      const std::string out = dir.File("export.json");
      const Outcome o = Command({"statement", "--db", db, "--employee", employee, "--loan", loan, "--user", "u",
                                 "--destination", "MetaFile", "--stem", stem_dir + "/p", "--export", out});
      EXPECT_EQ(o.code, cli::kExitOk) << o.err;
      exports[i] = testing::ReadFile(out);
      pages[i] = Files(stem_dir);
      ++i;
    }
    EXPECT_FALSE(exports[0].empty());
    EXPECT_EQ(exports[0], exports[1]);
    EXPECT_GE(pages[0].size(), 2u);  // pages and index
    EXPECT_TRUE(pages[0] == pages[1]) << "page files differ";
  }
  FixNow(0, 0);
}

TEST(Postgres, ConnectionTextsNeverShowThePassword) {
  struct Case {
    const char* text;
    bool server;
    const char* shown;
  } cases[] = {
      {"postgresql://fund:S3cretPw@db.example:5432/payroll", true, "postgresql://fund:***@db.example:5432/payroll"},
      {"postgres://fund:S3cretPw@db/payroll?sslmode=require&password=S3cretPw", true,
       "postgres://fund:***@db/payroll?sslmode=require&password=***"},
      {"host=db user=fund password=S3cretPw dbname=payroll", true, "host=db user=fund password=*** dbname=payroll"},
      {"host=db password = 'S3cret Pw' dbname=payroll", true, "host=db password = *** dbname=payroll"},
      {"postgresql://db/payroll", true, "postgresql://db/payroll"},
      {"demo.db", false, "demo.db"},
      {"/var/lib/fund/payroll.db", false, "/var/lib/fund/payroll.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dict::IsServerText(c.text), c.server) << c.text;
    if (c.server) {
      EXPECT_EQ(dict::RedactConnection(c.text), c.shown);
    }
  }
  // The command's own arguments are masked in place, length kept.
  char arg[] = "--db=postgresql://fund:S3cretPw@db/payroll";
  dict::MaskPassword(arg);
  EXPECT_STREQ(arg, "--db=postgresql://fund:********@db/payroll");
  char kv[] = "host=db password=S3cretPw";
  dict::MaskPassword(kv);
  EXPECT_STREQ(kv, "host=db password=********");
}

TEST(Postgres, AServerThatIsDownOrRefusesGivesAClearMessageAndResponse2) {
  REQUIRE_SERVER();
  testing::Windows windows;
  // A port nobody listens on.
  const std::string down = "host=127.0.0.1 port=1 user=fund password=S3cretPw dbname=payroll connect_timeout=2";
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenDatabase(down, dict::OpenMode::kReadOnly, &db);
  EXPECT_EQ(st.code(), Status::Code::kIo);
  EXPECT_NE(st.message().find("cannot connect"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("S3cretPw"), std::string::npos) << st.message();

  Outcome o = Command({"statement", "--db", down, "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"});
  EXPECT_EQ(o.code, cli::kExitCancelled);
  ASSERT_EQ(windows->Stops().size(), 1u);
  EXPECT_NE(windows->Stops()[0].find("cannot connect"), std::string::npos);
  EXPECT_EQ(windows->Stops()[0].find("S3cretPw"), std::string::npos);

  // The server is up but has no such database (the login is refused).
  const std::string refused = testing::TestServer() + " dbname=no_such_db password=S3cretPw";
  st = dict::OpenDatabase(refused, dict::OpenMode::kReadOnly, &db);
  EXPECT_EQ(st.code(), Status::Code::kIo);
  EXPECT_NE(st.message().find("no_such_db"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("S3cretPw"), std::string::npos) << st.message();

  // QELBA_DB stands in for --db.
  setenv("QELBA_DB", down.c_str(), 1);
  o = Command({"statement", "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"});
  unsetenv("QELBA_DB");
  EXPECT_EQ(o.code, cli::kExitCancelled);
  EXPECT_EQ(windows->Stops().size(), 2u);
}

TEST(Postgres, AConnectionDroppedMidRunStopsTheRunWithNoPageFiles) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string server = EmptyServerSchema("dropped");
  ASSERT_EQ(Command({"init-db", "--demo", server}).code, cli::kExitOk);
  const std::string with_password = server + " password=S3cretPw";

  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenDatabase(with_password, dict::OpenMode::kReadOnly, &db).ok());
  EXPECT_EQ(db->name().find("S3cretPw"), std::string::npos) << db->name();
  const auto pid = db->QueryText("SELECT pg_backend_pid()", {});
  ASSERT_TRUE(pid.has_value());
  dict::CurrentThread().AttachDatabase(std::move(db));
  ASSERT_TRUE(testing::SelectLoan("1001", "P-2026-001"));

  // Another session ends this one, as a server restart would.
  std::unique_ptr<dict::Database> admin;
  ASSERT_TRUE(dict::OpenPostgres(testing::TestServer(), dict::OpenMode::kReadWrite, &admin).ok() ||
              dict::OpenPostgres(testing::TestServer(), dict::OpenMode::kCreate, &admin).ok());
  EXPECT_TRUE(admin->QueryText(fmt::format("SELECT pg_terminate_backend({})", *pid), {}).has_value());

  host::OutputChoice choice;
  choice.destination = "MetaFile";
  choice.stem = dir.File("p");
  testing::ChooseOutput(choice);
  dict::CurrentThread().global_request = 0;
  run::Qelba();
  EXPECT_EQ(dict::CurrentThread().global_response, 2);
  ASSERT_EQ(windows->Stops().size(), 1u);
  EXPECT_NE(windows->Stops()[0].find("connection to the server was lost"), std::string::npos)
      << windows->Stops()[0];
  EXPECT_EQ(windows->Stops()[0].find("S3cretPw"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.File("p.wsy")));
  EXPECT_FALSE(fs::exists(dir.File("p001.wmf")));

  // Every later use says the same, and nothing crashes.
  dict::ThreadSet& t = dict::CurrentThread();
  EXPECT_THROW((void)t.Read(dict::RecordId::kCMP), dict::ConnectionLost);
  t.AttachDatabase(nullptr);
}

}  // namespace
}  // namespace qelba

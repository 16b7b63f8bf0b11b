// The host database on a PostgreSQL server: the same statements as on
// SQLite, connection texts that never show a password, and a server that is
// down or drops the connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

  const auto loans = testing::LoanCodes(file);
  ASSERT_GE(loans.size(), 10u);
  EXPECT_EQ(testing::LoanCodes(server), loans);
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
  using K = dict::DatabaseText;
  testing::TempDir dir;
  const std::string file_with_equals = dir.File("run=1.db");
  std::ofstream(file_with_equals) << "";
  // A file made under a connection text by mistake does not make it a file.
  const std::string file_with_password = dir.File("x password=S3cretPw badkey=1");
  std::ofstream(file_with_password) << "";
  const struct Case {
    std::string text;
    K kind;
    std::string shown, title;  // title: the argument once masked in place
  } cases[] = {
      {"postgresql://fund:S3cretPw@db.example:5432/payroll", K::kServer, "postgresql://fund:***@db.example:5432/payroll",
       "postgresql://fund:********@db.example:5432/payroll"},
      {"postgres://fund:S3cretPw@db/payroll?sslmode=require&password=S3cretPw", K::kServer,
       "postgres://fund:***@db/payroll?sslmode=require&password=***",
       "postgres://fund:********@db/payroll?sslmode=require&password=********"},
      // libpq's user part runs to the first "@": "?" and "#" belong to it.
      {"postgresql://fund:S3c?ret#Pw@db/payroll", K::kServer, "postgresql://fund:***@db/payroll",
       "postgresql://fund:**********@db/payroll"},
      // An unencoded "/" ends libpq's user part; the password is masked still.
      {"postgresql://fund:S3c/ret+Pw@db/payroll", K::kServer, "postgresql://fund:***@db/payroll",
       "postgresql://fund:**********@db/payroll"},
      {"postgresql://db/payroll?pass%77ord=S3cretPw", K::kServer, "postgresql://db/payroll?pass%77ord=***",
       "postgresql://db/payroll?pass%77ord=********"},
      {"host=db user=fund password=S3cretPw dbname=payroll", K::kServer, "host=db user=fund password=*** dbname=payroll",
       "host=db user=fund password=******** dbname=payroll"},
      {"host=db password = 'S3cret Pw' dbname=payroll", K::kServer, "host=db password = *** dbname=payroll",
       "host=db password = *********** dbname=payroll"},
      {"host=db password=S3c\\ ret?Pw dbname=payroll", K::kServer, "host=db password=*** dbname=payroll",
       "host=db password=*********** dbname=payroll"},
      {"host=db sslpassword=S3cretPw", K::kServer, "host=db sslpassword=***", "host=db sslpassword=********"},
      {"host=db user=S3cretPw password=S3cretPw", K::kServer, "host=db user=*** password=***",
       "host=db user=******** password=********"},
      {"postgresql://db/payroll", K::kServer, "postgresql://db/payroll", "postgresql://db/payroll"},
      // A connection text given as the database name: its secrets are secrets.
      {"host=db dbname='postgresql://u:S3cretPw@h/db'", K::kServer, "host=db dbname='postgresql://u:***@h/db'",
       "host=db dbname='postgresql://u:********@h/db'"},
      {"host=db dbname='host=h password=S3cretPw badkey=1'", K::kServer, "host=db dbname='***'",
       "host=db dbname='" + std::string(33, '*') + "'"},
      // Meant for a server, refused by libpq: shown nowhere, masked whole.
      {"host=db password=S3cretPw badkey=1", K::kBadServerText, "(connection text not shown)",
       std::string(34, '*')},
      {"postgresql://fund:S3cretPw@[::1/payroll", K::kBadServerText, "(connection text not shown)",
       std::string(39, '*')},
      {"postgresql:/db/payroll", K::kBadServerText, "(connection text not shown)", std::string(22, '*')},
      {"run=2.db", K::kBadServerText, "(connection text not shown)", std::string(8, '*')},
      {file_with_equals, K::kFile, file_with_equals, file_with_equals},
      {file_with_password, K::kBadServerText, "(connection text not shown)",
       std::string(file_with_password.size(), '*')},
      {"postgres.db", K::kFile, "postgres.db", "postgres.db"},
      {"demo.db", K::kFile, "demo.db", "demo.db"},
      {"/var/lib/fund/payroll.db", K::kFile, "/var/lib/fund/payroll.db", "/var/lib/fund/payroll.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dict::KindOfDatabaseText(c.text), c.kind) << c.text;
    EXPECT_EQ(dict::IsServerText(c.text), c.kind == K::kServer) << c.text;
    EXPECT_EQ(dict::RedactConnection(c.text), c.shown) << c.text;
    std::string title = c.text;
    dict::MaskPassword(title.data());
    EXPECT_EQ(title, c.title) << c.text;
    std::string option = "--db=" + c.text;
    dict::MaskPassword(option.data());
    EXPECT_EQ(option, "--db=" + c.title) << c.text;
  }
  // libpq's own messages, when it refuses a text, keep only what is no part
  // of a value.
  const struct {
    const char* text;
    const char* says;
  } refusals[] = {
      {"host=db password=S3cretPw badkey=1", "(invalid connection option \"badkey\")"},
      {"host=db password='S3cretPw", "(unterminated quoted string in connection info string)"},
      {"host=db password=S3cret Pw", "(missing \"=\" after \"***\" in connection info string)"},
      {"postgresql://fund:S3cr%zzPw@db/payroll", "(invalid percent-encoded token: \"***\")"},
      {"postgresql://fund:S3cretPw@[::1/payroll",
       "(end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"***\")"},
  };
  for (const auto& r : refusals) {
    const std::string m = dict::RefuseConnectionText(r.text).message();
    EXPECT_NE(m.find(r.says), std::string::npos) << m;
    EXPECT_EQ(m.find("S3c"), std::string::npos) << m;
  }
}

// The demo loan P-2026-001 once more, under an employee code that would end
// its literal early where a backslash escapes a quote.
constexpr const char* kBackslashCode = "X\\' OR 1=1 --";

std::string StatementExport(const std::string& db, const std::string& employee, const std::string& file) {
  const Outcome o = Command({"statement", "--db", db, "--employee", employee, "--loan", "P-2026-001", "--user", "u",
                             "--as-of", "2026-12-22 10:30:15", "--destination", "MetaFile", "--stem",
                             file + ".p", "--export", file});
  EXPECT_EQ(o.code, cli::kExitOk) << o.err;
  return testing::ReadFile(file);
}

TEST(Postgres, ARoleWithoutStandardStringsGetsTheSameStatementAndNoForeignRows) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string server = EmptyServerSchema("quoting");
  ASSERT_EQ(Command({"init-db", "--demo", server}).code, cli::kExitOk);
  const std::string schema = fmt::format("quoting_{}", getpid());
  const std::string role = fmt::format("qelba_quoting_{}", getpid());
  std::unique_ptr<dict::Database> admin;
  ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kReadWrite, &admin).ok());
  // The admin's session has standard strings: the backslash is a character.
  ASSERT_TRUE(admin
                  ->Execute(fmt::format(
                      "INSERT INTO MSP SELECT '{0}', N_PRESTAMO, DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, "
                      "F_INICIO, VALOR, SALDO_REF, AJUSTE_REF, PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, "
                      "VLR_CUOTA, FACTOR, BASE_ANO, FORMAPAGO FROM MSP WHERE EMPLEADO = '1001' AND N_PRESTAMO = "
                      "'P-2026-001'; INSERT INTO EMP SELECT '{0}', APELLIDOS, NOMBRES, TIPO_NOM, CLASE_NOM FROM EMP "
                      "WHERE CODIGO = '1001'",
                      "X\\'' OR 1=1 --"))
                  .ok());
  ASSERT_TRUE(admin
                  ->Execute(fmt::format("DROP ROLE IF EXISTS {0}; CREATE ROLE {0} LOGIN; "
                                        "ALTER ROLE {0} SET standard_conforming_strings = off; "
                                        "GRANT USAGE ON SCHEMA {1} TO {0}; GRANT SELECT ON ALL TABLES IN SCHEMA {1} TO {0}",
                                        role, schema))
                  .ok());
  const std::string off = server + " user=" + role;
  // The code's own loan has no ledger rows: the statement is the projection
  // alone, the same as under a role with standard strings.
  const std::string under_off = StatementExport(off, kBackslashCode, dir.File("off.json"));
  const std::string under_on = StatementExport(server, kBackslashCode, dir.File("on.json"));
  EXPECT_FALSE(under_on.empty());
  EXPECT_TRUE(under_off == under_on) << "the statements differ: rows of other loans came in";

  // A session whose setting is changed under it sends no more statements.
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenDatabase(off, dict::OpenMode::kReadOnly, &db).ok());
  ASSERT_TRUE(db->QueryText("SELECT set_config('standard_conforming_strings', 'off', false)", {}).has_value());
  std::unique_ptr<dict::SqlCursor> cursor;
  try {
    (void)db->Send("LIB", "SELECT * FROM LIB", &cursor);
    ADD_FAILURE() << "sent under standard_conforming_strings = off";
  } catch (const dict::ConnectionLost& e) {
    EXPECT_NE(std::string(e.what()).find("standard_conforming_strings"), std::string::npos) << e.what();
  }
  db.reset();
  EXPECT_TRUE(admin->Execute(fmt::format("DROP OWNED BY {0}; DROP ROLE {0}", role)).ok());
}

// A batch on the server, its text holding a password (the test server takes
// any): no file of the batch and nothing it says shows it.
TEST(Postgres, ABatchsFilesAndMessagesHoldNoPassword) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  const std::string server = EmptyServerSchema("batch_secret");
  ASSERT_EQ(Command({"init-db", "--demo", server}).code, cli::kExitOk);
  const std::string schema = fmt::format("batch_secret_{}", getpid());
  const std::string base = testing::TestServer();
  const std::size_t at = base.find("port=") + 5;
  const std::string port = base.substr(at, base.find(' ', at) - at);
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  for (const std::string& text :
       {server + " password=Kq7?Xv9Zt",
        fmt::format("postgresql://postgres:Kq7?Xv9Zt@127.0.0.1:{}/qelba?options=-c%20search_path%3D{}", port,
                    schema),
        fmt::format("postgresql://postgres@127.0.0.1:{}/qelba?password=Kq7%3FXv9Zt&options=-c%20search_path%3D{}",
                    port, schema)}) {
    const std::string out = dir.File("out");
    fs::remove_all(out);
    const std::string said =
        testing::Shell(fmt::format("'{}' batch --db \"{}\" --out '{}' --jobs 2 2>&1; '{}' statement --db \"{}\" "
                                   "--employee 1001 --loan NO-SUCH --cancel-output 2>&1",
                                   qelba, text, out, qelba, text));
    EXPECT_NE(said.find("manifest"), std::string::npos) << said;
    EXPECT_NE(said.find("NO-SUCH"), std::string::npos) << said;
    EXPECT_EQ(said.find("Xv9Zt"), std::string::npos) << said;
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const std::string content = testing::ReadFile(e.path().string());
      EXPECT_EQ(content.find("Xv9Zt"), std::string::npos) << e.path();
      EXPECT_EQ(content.find("Kq7"), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 10);
  }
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

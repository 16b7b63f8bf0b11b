// The command against bad selections and bad database files: codes that do
// not fit their fields, damaged pages, an interrupted write, a database on
// read-only media, and one state of the data for the whole run.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "platform/dict/dictionary.h"
#include "support/statement_fixture.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;

using testing::Command;
using testing::Outcome;

void Sql(const std::string& file, const std::string& sql) {
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenSqlite(file, dict::OpenMode::kReadWrite, &db).ok());
  const Status st = db->Execute(sql);
  ASSERT_TRUE(st.ok()) << st.message();
}

std::vector<std::string> Statement(const std::string& db, const std::string& employee, const std::string& loan,
                                   std::vector<std::string> more = {}) {
  std::vector<std::string> args{"statement", "--db", db, "--employee", employee, "--loan", loan};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class BadData : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

// A code the host's field cannot hold unchanged would be cut or changed into
// another record's code; it selects nothing.
TEST_F(BadData, CodesThatDoNotFitTheirFieldSelectNothing) {
  // Loans whose numbers the cut or changed codes would reach.
  Sql(db_,
      "CREATE TEMP TABLE t AS SELECT * FROM MSP WHERE N_PRESTAMO = 'P-2026-001';"
      "UPDATE t SET N_PRESTAMO = 'P-2026-00012'; INSERT INTO MSP SELECT * FROM t;"
      "UPDATE t SET N_PRESTAMO = 'P-2026-00?'; INSERT INTO MSP SELECT * FROM t;");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {Statement(db_, "1001", "P-2026-000123"), cli::kExitNoLoan, "--loan P-2026-000123 is longer than the 12"},
      {Statement(db_, "1001", "P-2026-00\u03A9"), cli::kExitNoLoan, "code page (1252) cannot hold"},
      {Statement(db_, "1001", std::string("P-2026-00\xC3", 10)), cli::kExitNoLoan, "cannot hold"},
      {Statement(db_, std::string(21, '1'), "P-2026-001"), cli::kExitNoLoan, "longer than the 20"},
      {Statement(db_, "1001", "P-2026-001", {"--company", std::string(13, '0')}), cli::kExitError,
       "--company 0000000000000 is longer than the 12"},
      {Statement(db_, "1001", "P-2026-001", {"--company", "\u20AC\u03A9"}), cli::kExitError,
       "no company header"},
      // What fits is taken, trailing blanks and all, and code page 1252
      // characters outside ASCII convert.
      {Statement(db_, "1001", "P-2026-00012 ", {"--cancel-output"}), cli::kExitCancelled, "not produced"},
      {Statement(db_, "1001", "P-2026-00?", {"--cancel-output"}), cli::kExitCancelled, "not produced"},
  };
  for (const Case& c : cases) {
    const Outcome o = Command(c.args);
    EXPECT_EQ(o.code, c.code) << c.args[6] << "\n" << o.err;
    EXPECT_NE((o.out + o.err).find(c.says), std::string::npos) << o.out << o.err;
    EXPECT_EQ(o.out.find("produced:"), std::string::npos) << o.out;
  }
}

// The number of the page that holds a middle leaf of a table or index.
int MiddleLeaf(const std::string& file, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' "
                     "ORDER BY pageno LIMIT 1 OFFSET (SELECT count(*) / 2 FROM dbstat "
                     "WHERE name = ?1 AND pagetype = 'leaf')",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const int page = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return page;
}

// Writes over one 4096-byte page of a copy of the database.
void DamagePage(const std::string& file, int page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
  const std::string junk(4096, '\x5A');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A read that fails part-way (a damaged page of a table or of its index)
// stops the run: a statement from part of the ledger would look right.
TEST_F(BadData, ADamagedPageStopsTheRunAndNothingIsWritten) {
  testing::FundSpec f;
  f.cls.cpt_seg = "SEG";  // the insurance basis is read from VCG
  f.loan.factor = 1;
  f.seguro = "S";
  for (int i = 0; i < 400; ++i) {
    f.ledger.push_back({.fecha = IsoDateText(ParseIsoDate("2020-01-01") + i), .tipo = "I", .valor = 1,
                        .concepto = "INTE"});
  }
  f.extra_sql =
      "INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '2', '2026-01-16', '2026-01-31');"
      "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '2', 0, 0, 5);";
  const std::string good = dir_.File("fund.db");
  testing::MakeDatabase(good, testing::FundSql(f));
  struct Case {
    const char* object;  // table or index whose page is damaged
    const char* table;   // named in the message
  } cases[] = {
      {"LIB", "LIB"},       // ledger rows, part-way
      {"LIB_LOAN", "LIB"},  // the ledger's index, part-way
      {"CPR_PERIODS", "CPR"},  // the period statement, read off its index alone
      {"PCD", "PCD"},       // a keyed read during the projection
      {"CPT", "CPT"},       // a keyed read while printing
      {"VSV", "VSV"},       // the configured note
      {"VCG", "VCG"},       // the insurance basis
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string bad = dir_.File(std::string("bad-") + c.object + ".db");
    fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
    const int page = MiddleLeaf(bad, c.object);
    ASSERT_GT(page, 1);
    DamagePage(bad, page);
    const std::string out = dir_.File(std::string("out-") + c.object);
    fs::create_directory(out);
    windows_->events.clear();
    const Outcome o = Command(Statement(bad, "1001", "L1",
                                        {"--destination", "MetaFile", "--stem", out + "/s", "--pdf",
                                         out + "/s.pdf", "--export", out + "/s.json"}));
    EXPECT_EQ(o.code, cli::kExitCancelled) << o.out << o.err;
    const auto stops = windows_->Stops();
    ASSERT_EQ(stops.size(), 1u) << o.err;
    EXPECT_NE(stops[0].find(c.table), std::string::npos) << stops[0];
    EXPECT_NE(stops[0].find("malformed"), std::string::npos) << stops[0];
    EXPECT_NE(stops[0].find("1001/L1"), std::string::npos) << stops[0];
    EXPECT_TRUE(fs::is_empty(out)) << "nothing written";
  }
  // The command's own reads: the loan and the company header.
  for (const char* object : {"MSP", "MAM"}) {
    SCOPED_TRACE(object);
    const std::string bad = dir_.File(std::string("bad-") + object + ".db");
    fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
    DamagePage(bad, MiddleLeaf(bad, object));
    const Outcome o = Command(Statement(bad, "1001", "L1", {"--cancel-output"}));
    EXPECT_EQ(o.code, cli::kExitError) << o.out << o.err;
    EXPECT_NE(o.err.find("malformed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(object == std::string("MSP") ? "loan L1 of employee 1001" : "company header"),
              std::string::npos)
        << o.err;
  }
  // The undamaged file gives the statement.
  windows_->events.clear();
  const Outcome o = Command(Statement(good, "1001", "L1", {"--cancel-output"}));
  EXPECT_EQ(o.code, cli::kExitCancelled);
  EXPECT_TRUE(windows_->Stops().empty());
}

// The whole run sees one state of the data: a change committed between
// the command's look-up of the loan and the statement's own reads is not
// seen. The change is made when the command starts to read the company
// header, right after the loan.
struct Writer {
  sqlite3* db = nullptr;
  bool done = false;
};
Writer* writer = nullptr;

int OnStatement(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (writer != nullptr && !writer->done && sql != nullptr && std::string_view(sql).find("FROM MAM") != std::string_view::npos) {
    writer->done = true;
    EXPECT_EQ(sqlite3_exec(writer->db, "DELETE FROM LIB", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(writer->db);
  }
  return 0;
}

int TraceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnStatement, nullptr);
  return SQLITE_OK;
}

TEST_F(BadData, OneStateOfTheDataFromTheLoanToTheLastRow) {
  Writer w;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &w.db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(w.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  writer = &w;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceEveryConnection));
  const std::string json = dir_.File("s.json");
  const Outcome o = Command(Statement(db_, "1001", "P-2026-001", {"--export", json, "--destination", "Impresora"}));
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(TraceEveryConnection));
  writer = nullptr;
  sqlite3_close(w.db);
  EXPECT_TRUE(w.done) << "the change was made";
  ASSERT_EQ(o.code, cli::kExitOk) << o.err;
  // The ledger rows as they were when the loan was read.
  EXPECT_NE(testing::ReadFile(json).find("\"concepto\": \"0592\""), std::string::npos);
}

// A writer that stopped part-way leaves a hot journal: the file is refused
// with a message that says so, and neither file is touched.
TEST_F(BadData, AnInterruptedWriteIsNamed) {
  const std::string db = dir_.File("hot.db");
  fs::copy_file(db_, db);
  const pid_t child = fork();
  if (child == 0) {
    sqlite3* c = nullptr;
    sqlite3_open(db.c_str(), &c);
    sqlite3_exec(c, "PRAGMA cache_size=1; BEGIN; CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 200) INSERT INTO filler SELECT zeroblob(4000) FROM n;",
                 nullptr, nullptr, nullptr);
    _exit(0);  // no commit, no rollback: the journal stays
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(fs::exists(db + "-journal"));
  const std::string before = testing::ReadFile(db) + testing::ReadFile(db + "-journal");
  const Outcome o = Command(Statement(db, "1001", "P-2026-001", {"--cancel-output"}));
  EXPECT_EQ(o.code, cli::kExitError);
  EXPECT_NE(o.err.find("a write to it was interrupted"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("hot.db-journal"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("readonly"), std::string::npos) << o.err;
  EXPECT_EQ(testing::ReadFile(db) + testing::ReadFile(db + "-journal"), before);
}

// A database in WAL mode on read-only media: read as immutable. Needs a
// private mount namespace (root); skipped where there is none.
TEST_F(BadData, AWalDatabaseOnReadOnlyMediaIsRead) {
  Sql(db_, "PRAGMA journal_mode=WAL");
  int status = 0;
  testing::Shell("command -v unshare >/dev/null && unshare -m true 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "no private mount namespace here";
  fs::create_directory(dir_.File("ro"));
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  const std::string script = fmt::format(
      "unshare -m sh -c 'mount --bind {0} {1} && mount -o remount,ro,bind {1} && "
      "{2} statement --db {1}/demo.db --employee 1001 --loan P-2026-001 --destination Impresora "
      "--export {0}/x.json; echo rc=$?' 2>&1",
      dir_.path(), dir_.File("ro"), qelba);
  const std::string out = testing::Shell(script, &status);
  if (out.find("mount:") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_NE(out.find("produced: "), std::string::npos) << out;
  EXPECT_EQ(out.find("unable to open"), std::string::npos) << out;
}

}  // namespace
}  // namespace qelba

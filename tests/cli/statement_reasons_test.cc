// Reproducible statements, the reasons behind the numbers, the fingerprint a
// PDF carries and the reconciliation with payroll postings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "platform/dict/dictionary.h"
#include "support/statement_fixture.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::Command;
using testing::Outcome;

// Runs the statement, explain, verify and reconcile commands and holds their outputs against one
// another, against the database rows behind them and against sha256sum. SetUp gives each test a
// new demo database in its own temporary folder; the tests that need postings with known amounts
// build a second database, fund.db, from a FundSpec and some SQL rows. StatementFiles makes the
// statement twice and returns the bytes in memory, because its next call empties the folder the
// files were in. Exit codes carry much of the meaning here: a mismatch is an answer about the
// data, an error is a refusal to answer.
class StatementReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a database
    // that was not made.
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  // Every file a statement run writes, by name, with its bytes.
  std::map<std::string, std::string> StatementFiles(const std::vector<std::string>& extra) {
    // One run gives the page files, their index, the PDF and the JSON export, all under the same
    // folder, so that one listing finds them.
    std::vector<std::string> args{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001",
                                  "--destination", "MetaFile", "--stem", dir_.File("out/s"), "--pdf",
                                  dir_.File("out/s.pdf"), "--export", dir_.File("out/s.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    // Files of an earlier call must not count as output of this one. The folder is made again at
    // once because statement refuses to write into a folder that does not exist.
    fs::remove_all(dir_.File("out"));
    fs::create_directories(dir_.File("out"));
    const Outcome o = Command(args);
    EXPECT_EQ(o.code, cli::kExitOk) << o.err;
    // A second run with the same extra arguments adds the CSV export to the folder, so a moment
    // fixed by the caller has to hold for both formats.
    std::vector<std::string> csv{"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001",
                                 "--destination", "Impresora", "--export", dir_.File("out/s.csv")};
    csv.insert(csv.end(), extra.begin(), extra.end());
    EXPECT_EQ(Command(csv).code, cli::kExitOk);
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.File("out"))) {
      // The key is the bare file name, which lets two calls be compared name by name.
      files[e.path().filename().string()] = testing::ReadFile(e.path().string());
    }
    return files;
  }
  // Members are destroyed in reverse order, so the folder declared first outlives the members
  // after it.
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

TEST_F(StatementReasons, AFixedMomentGivesByteIdenticalFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Null means the case leaves the environment alone and fixes the moment by its arguments. The
    // other case's 1780000000 seconds are 20601 whole days and 73600 seconds after 1970-01-01,
    // which falls on 28 May 2026.
    const char* epoch;
    DayNumber day;
  } cases[] = {
      {"--as-of", {"--as-of", "2026-11-30 08:15:00"}, nullptr, DayNumberOf(11, 30, 2026)},
      {"SOURCE_DATE_EPOCH", {}, "1780000000", DayNumberOf(5, 28, 2026)},  // 2026-05-28 20:26:40 UTC
  };
  for (const Case& c : cases) {
    if (c.epoch != nullptr) setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    const auto first = StatementFiles(c.args);
    // The commands run in this process, so the day they worked with can still be read from the
    // shared globals. It shows that the fixed moment was really used, which two equal runs on the
    // same day would not.
    EXPECT_EQ(dict::SharedGlobals().fecha.load(), c.day) << c.name;
    const auto second = StatementFiles(c.args);
    // Unset before the first ASSERT below: a failing ASSERT leaves the function, and the variable
    // would then fix the moment for later tests too.
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(first.size(), second.size()) << c.name;
    // Five is the least a one-page statement can give: one page, the .wsy index, s.pdf, s.json and
    // s.csv.
    EXPECT_GE(first.size(), 5u) << c.name << ": pages, index, PDF and export";
    for (const auto& [name, bytes] : first) {
      // The name is looked up before at(), which throws for a missing key. With the equal sizes
      // checked above, finding each first name in the second run proves that both runs wrote the
      // same set of files.
      EXPECT_TRUE(second.count(name) != 0 && second.at(name) == bytes) << c.name << ": " << name << " differs";
    }
  }
  // A day that the calendar does not have is refused; it is not carried over into March.
  EXPECT_EQ(Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--as-of",
                     "2026-02-30 00:00:00"})
                .code,
            cli::kExitError);
}

TEST_F(StatementReasons, ExplainedRowsAddUpToTheTotalsOfEveryDemoLoan) {
  const std::string loans = testing::Shell("sqlite3 -separator ' ' " + db_ + " 'SELECT EMPLEADO, N_PRESTAMO FROM MSP'");
  std::istringstream lines(loans);
  int checked = 0;
  // The separator given to sqlite3 is a blank, so each line splits into employee and loan with two
  // extractions. The loop ends when a pair can no longer be read.
  for (std::string employee, loan; lines >> employee >> loan;) {
    const Outcome e = Command({"explain", "--db", db_, "--employee", employee, "--loan", loan, "--json"});
    const Outcome s = Command({"statement", "--db", db_, "--employee", employee, "--loan", loan, "--destination",
                               "Impresora", "--export", dir_.File("t.json")});
    // Some loans may have no statement. Explain must then fail as well, and the loan is not
    // counted in checked.
    if (s.code != cli::kExitOk) {
      EXPECT_NE(e.code, cli::kExitOk) << employee << "/" << loan << ": explain made what statement could not";
      continue;
    }
    ASSERT_EQ(e.code, cli::kExitOk) << employee << "/" << loan << e.err;
    const json doc = json::parse(e.out);
    // The export is written piece by piece; it reads exactly as the whole
    // document dumped at once.
    const std::string exported = testing::ReadFile(dir_.File("t.json"));
    // nlohmann's default json type keeps object keys sorted, so this also requires the export to
    // write its keys in alphabetical order, with an indent of two and one newline at the end.
    EXPECT_EQ(json::parse(exported).dump(2) + "\n", exported) << employee << "/" << loan;
    const json totals = json::parse(exported)["statement"]["totals"];
    double capital = 0, interest = 0, insurance = 0;
    for (const json& row : doc["rows"]) {
      // A row marked "P" is left out of the capital sum only; its interest and insurance still
      // count towards their totals.
      if (row["val_por"] != "P") capital += row["capital"].get<double>();
      interest += row["interest"].get<double>();
      insurance += row["insurance"].get<double>();
      // Each row has to name where it came from: a ledger entry, a projection pass or both.
      EXPECT_FALSE(row["ledger"].empty() && row["passes"].empty()) << loan << " row " << row["row"];
      // A row the projection made carries the pass's own figures.
      if (row["ledger"].empty() && row["passes"].size() == 1) {
        EXPECT_EQ(row["passes"][0]["capital"].get<double>(), row["capital"].get<double>()) << loan;
        EXPECT_EQ(row["passes"][0]["interest"]["interest"].get<double>(), row["interest"].get<double>()) << loan;
      }
    }
    // The three comparisons are exact, with no tolerance for rounding, so the explained rows must
    // add up to the very doubles the statement exports.
    EXPECT_EQ(capital, totals["v_kt"].get<double>()) << employee << "/" << loan;
    EXPECT_EQ(interest, totals["v_it"].get<double>()) << employee << "/" << loan;
    EXPECT_EQ(insurance, totals["v_st"].get<double>()) << employee << "/" << loan;
    ++checked;
  }
  // Without this floor the test would also pass if the query returned nothing or each loan were
  // skipped above.
  EXPECT_GE(checked, 10);
}

TEST_F(StatementReasons, VerifyFindsAOneUnitChangeOfALedgerAmount) {
  const std::string pdf = dir_.File("s.pdf");
  ASSERT_EQ(Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                     "Impresora", "--pdf", pdf})
                .code,
            cli::kExitOk);
  // The unchanged database has to match first; only then can the mismatch further down be put down
  // to the one changed amount.
  Outcome v = Command({"verify", pdf, "--db", db_});
  EXPECT_EQ(v.code, cli::kExitOk) << v.out << v.err;
  // The fingerprint is the SHA-256 of the JSON export, as sha256sum has it.
  ASSERT_EQ(Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                     "Impresora", "--export", dir_.File("s.json")})
                .code,
            cli::kExitOk);
  // SHA-256 has 256 bits, which are 64 hexadecimal digits. Cut drops the file name that sha256sum
  // prints, and substr below drops the newline.
  const std::string sum = testing::Shell("sha256sum " + dir_.File("s.json") + " | cut -c1-64");
  EXPECT_NE(v.out.find("sha256 " + sum.substr(0, 64)), std::string::npos) << v.out << " vs " << sum;
  EXPECT_NE(v.out.find("matches"), std::string::npos) << v.out;

  int status = 0;
  // sqlite3 also exits with 0 when an UPDATE touches no row, so the status proves only that the
  // statement ran. That a row changed is shown by the mismatch found afterwards.
  testing::Shell("sqlite3 " + db_ +
                     " \"UPDATE LIB SET VALOR = VALOR + 1 WHERE EMPLEADO = '1001' AND N_PRESTAMO = 'P-2026-001' "
                     "AND FECHA = '2027-02-15'\"",
                 &status);
  ASSERT_EQ(status, 0);
  v = Command({"verify", pdf, "--db", db_});
  EXPECT_EQ(v.code, cli::kExitMismatch) << v.out << v.err;
  EXPECT_NE(v.out.find("DOES NOT MATCH"), std::string::npos) << v.out;
  // The first differing row is the one dated like the changed ledger entry, 2027-02-15.
  EXPECT_NE(v.out.find("row 031 (15.02.2027)"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("row 030"), std::string::npos) << "rows before the change still match:\n" << v.out;

  EXPECT_EQ(Command({"verify", db_, "--db", db_}).code, cli::kExitError) << "not a fingerprinted PDF";
}

TEST_F(StatementReasons, ReconcileFlagsMissingAndDifferingPostings) {
  testing::FundSpec f;
  // 400 repaid at 100 an instalment makes four instalments, one for each flag expected below.
  f.loan.valor = 400;
  f.loan.vlr_cuota = 100;
  f.loan.plazo = 60;
  // Instalments 15.01, 30.01, 15.02, 28.02: the first posted as projected,
  // the second posted otherwise, the third's period has no posting, and no
  // period holds the fourth.
  f.extra_sql = R"SQL(
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '01', '2026-01-15', '2026-01-29');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '02', '2026-01-30', '2026-02-14');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '02', '01', '2026-02-15', '2026-02-27');
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '01', 0, 100, 0);
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '02', 100, 190, 0);
  )SQL";
  const std::string fund = dir_.File("fund.db");
  testing::MakeDatabase(fund, testing::FundSql(f));
  const Outcome r = Command({"reconcile", "--db", fund, "--employee", "1001", "--loan", "L1", "--json"});
  EXPECT_EQ(r.code, cli::kExitMismatch) << r.err;
  const json doc = json::parse(r.out);
  std::vector<std::string> flags;
  for (const json& l : doc["instalments"]) flags.push_back(l["flag"]);
  // The last period added ends on 27.02, so the fourth instalment of 28.02 falls one day outside
  // it. The third lies in a period that exists but has no PCD row, which is a different flag.
  EXPECT_EQ(flags, (std::vector<std::string>{"", "posted differs", "nothing posted",
                                             "no payroll period holds the date"}));
  // What was posted is the difference of the two amounts in the PCD row: 190 - 100 = 90, against
  // 100 projected. The first row gives 100 - 0 = 100 and therefore no flag.
  EXPECT_EQ(doc["instalments"][1]["capital_posted"], 90);

  const Outcome by_type = Command({"reconcile", "--db", fund, "--payroll-type", "QUI", "--csv"});
  EXPECT_EQ(by_type.code, cli::kExitMismatch);
  EXPECT_NE(by_type.out.find("1001,L1,2,30.01.2026,2026-01/02,100,0,90,0,posted differs"), std::string::npos)
      << by_type.out;
  // None of the rows added above is of type MEN, and asking for it ends as an error, not as a
  // successful report without lines.
  EXPECT_EQ(Command({"reconcile", "--db", fund, "--payroll-type", "MEN"}).code, cli::kExitError);
}

// The instalment that the end-of-February rule moves to 28.02 is matched to
// the period that holds 28.02, not to the one of the date before the move.
TEST_F(StatementReasons, ReconcileMatchesEachInstalmentToThePeriodOfItsPrintedDate) {
  testing::FundSpec f;
  f.loan.valor = 400;
  f.loan.vlr_cuota = 100;
  f.loan.plazo = 60;
  // Each PCD row differs by 100, the amount of an instalment, so a flag can only come from a wrong
  // match. The March period has no posting: an instalment matched to it would not pass unflagged.
  f.extra_sql = R"SQL(
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '01', '2026-01-01', '2026-01-15');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '02', '2026-01-16', '2026-01-31');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '02', '01', '2026-02-01', '2026-02-15');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '02', '02', '2026-02-16', '2026-02-28');
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '03', '01', '2026-03-01', '2026-03-15');
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '01', 0, 100, 0);
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '02', 100, 200, 0);
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '02', '01', 200, 300, 0);
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '02', '02', 300, 400, 0);
  )SQL";
  const std::string fund = dir_.File("fund.db");
  testing::MakeDatabase(fund, testing::FundSql(f));
  const Outcome r = Command({"reconcile", "--db", fund, "--employee", "1001", "--loan", "L1", "--json"});
  EXPECT_EQ(r.code, cli::kExitOk) << r.out << r.err;
  const json doc = json::parse(r.out);
  const std::pair<std::string, std::string> expected[] = {
      {"15.01.2026", "2026-01/01"}, {"30.01.2026", "2026-01/02"},
      {"15.02.2026", "2026-02/01"}, {"28.02.2026", "2026-02/02"}};
  // Fatal, because the loop below indexes the array and reading past the end of a const json array
  // is undefined.
  ASSERT_EQ(doc["instalments"].size(), std::size(expected)) << r.out;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& l = doc["instalments"][i];
    EXPECT_EQ(l["date"], expected[i].first);
    EXPECT_EQ(l["period"], expected[i].second) << l["date"];
    EXPECT_EQ(l["flag"], "") << l["date"];
  }
  // explain, which reads the same trace, names the same period.
  const Outcome e = Command({"explain", "--db", fund, "--employee", "1001", "--loan", "L1"});
  EXPECT_NE(e.out.find("payroll period: 2026-02 period 02"), std::string::npos) << e.out;
}

TEST_F(StatementReasons, ReconcileTakesThePayrollTypeInAnyLetterCase) {
  // The last spelling ends in a blank, which must not matter either.
  for (const char* type : {"QUI", "qui", "Qui", "qui "}) {
    SCOPED_TRACE(type);
    const Outcome r = Command({"reconcile", "--db", db_, "--payroll-type", type, "--csv"});
    // Flagged instalments are allowed here, since the test is about selecting by type. The line
    // looked for next proves that the type selected the loan.
    EXPECT_NE(r.code, cli::kExitError) << r.err;
    EXPECT_NE(r.out.find("1001,P-2026-001,1,"), std::string::npos);
  }
}

TEST_F(StatementReasons, TheDemoFundHoldsALoanWhosePostingsAgreeInFull) {
  const Outcome r = Command({"reconcile", "--db", db_, "--employee", "1022", "--loan", "P-2026-026"});
  EXPECT_EQ(r.code, cli::kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("10 instalment(s) of 1 loan(s), 0 flagged"), std::string::npos) << r.out;
}

// A posting that is no number (an infinity, once the difference of two:
// NaN) was shown as "nan nan", posted and unflagged; it is refused by name.
TEST_F(StatementReasons, ReconcileRefusesAPostingThatIsNoNumberByName) {
  testing::FundSpec f;
  // 1e999 is beyond the range of a double, and SQLite stores it as infinity. Both amounts are
  // infinite, so their difference would be NaN.
  f.extra_sql = R"SQL(
    INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '01', '2026-01-15', '2026-01-29');
    INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '01', 1e999, 1e999, 0);
  )SQL";
  const std::string fund = dir_.File("fund.db");
  testing::MakeDatabase(fund, testing::FundSql(f));
  const Outcome r = Command({"reconcile", "--db", fund, "--employee", "1001", "--loan", "L1", "--json"});
  EXPECT_NE(r.code, cli::kExitOk);
  // A mismatch would mean that the posting had been compared, which is impossible for a value that
  // is no number.
  EXPECT_NE(r.code, cli::kExitMismatch);
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("loan L1 of employee 1001"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("column PCD.VALOR1 holds \"inf\", which is not a finite number"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qelba

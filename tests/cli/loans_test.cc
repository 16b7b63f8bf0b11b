// qelba loans on the demo fund, and the hints of qelba statement when the
// loan asked for is not there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::Command;
using testing::Outcome;

// Each test runs on its own demo database, made by the command itself in a temporary folder.
// googletest builds a new fixture for every test, so a test may damage its database, as the
// unreadable-record one does, without touching the others.
class Loans : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  // Runs the JSON form of the listing with the given filters and returns the loan numbers in the
  // order printed, so callers check order as well as content. The exit code is checked with EXPECT
  // because ASSERT needs a function returning void; if the command fails and prints no JSON, the
  // parse throws and ends the test.
  std::vector<std::string> LoanNumbers(std::vector<std::string> filters) {
    std::vector<std::string> args{"loans", "--db", db_, "--json"};
    args.insert(args.end(), filters.begin(), filters.end());
    const Outcome o = Command(args);
    EXPECT_EQ(o.code, cli::kExitOk) << o.err;
    std::vector<std::string> numbers;
    const auto doc = nlohmann::json::parse(o.out);
    for (const auto& l : doc.at("loans")) numbers.push_back(l.at("loan"));
    return numbers;
  }
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

TEST_F(Loans, FiltersChooseTheLoans) {
  using V = std::vector<std::string>;
  // The rows fix how filters match: a trailing blank after the employee number and the letter case
  // of a class make no difference, and --match finds text in the name, the loan number or other
  // loan texts. "VIVIENDA" gives P-2026-004, which the class filter "viv" does not, so it is not a
  // class match. A quote is plain text to search for: that row expects no loans, not all 28.
  struct Case {
    V filters;
    V loans;
  } cases[] = {
      {{"--employee", "1001"}, {"P-2025-014", "P-2026-001"}},
      {{"--employee", "1001 "}, {"P-2025-014", "P-2026-001"}},
      {{"--employee", "9999"}, {}},
      {{"--class", "viv"}, {"P-2025-020", "P-2025-031", "P-2026-012", "P-2025-060"}},
      {{"--class", "VIV", "--employee", "1011"}, {"P-2026-012"}},
      {{"--match", "VIVIENDA"}, {"P-2026-004", "P-2025-031", "P-2026-012"}},
      {{"--match", "garcía"}, {"P-2025-014", "P-2026-001"}},
      {{"--match", "p-2026-00"}, {"P-2026-001", "P-2026-003", "P-2026-004", "P-2026-006", "P-2026-007",
                                  "P-2026-008"}},
      {{"--match", "' OR 1=1 --"}, {}},
  };
  // The failure message prints filters[1], the value of the first option, so every row needs at
  // least two entries. The run without filters is therefore checked on its own below.
  for (const Case& c : cases) EXPECT_EQ(LoanNumbers(c.filters), c.loans) << c.filters[1];
  EXPECT_EQ(LoanNumbers({}).size(), 28u);
}

TEST_F(Loans, TheTableAndTheMachineFormsCarryTheSameLoan) {
  const Outcome table = Command({"loans", "--db", db_, "--employee", "1001"});
  ASSERT_EQ(table.code, cli::kExitOk) << table.err;
  EXPECT_NE(table.out.find("Employee  Name"), std::string::npos) << table.out;
  // The table groups the digits and writes the date day first, 6,000,000 and 15.01.2026, where the
  // JSON below gives the same loan as 6000000.0 and 2026-01-15.
  EXPECT_NE(table.out.find("P-2026-001  LIB    6,000,000  15.01.2026           48"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("García López María Fernanda"), std::string::npos);
  EXPECT_NE(table.out.find("2 loans"), std::string::npos);

  const Outcome json = Command({"loans", "--db", db_, "--employee", "1001", "--json"});
  // Index 1 relies on the listing's order: P-2025-014 comes first for this employee, then
  // P-2026-001.
  const auto loan = nlohmann::json::parse(json.out).at("loans").at(1);
  EXPECT_EQ(loan.at("employee"), "1001");
  EXPECT_EQ(loan.at("name"), "García López María Fernanda");
  EXPECT_EQ(loan.at("class"), "LIB");
  EXPECT_EQ(loan.at("value"), 6000000.0);
  EXPECT_EQ(loan.at("start"), "2026-01-15");
  EXPECT_EQ(loan.at("instalments"), 48.0);
  EXPECT_EQ(loan.at("reference_balance"), 0.0);

  const Outcome csv = Command({"loans", "--db", db_, "--employee", "1011", "--csv"});
  // The whole output is compared, so the header, the CRLF line ends and the plain number 30000000
  // are all fixed for programs that read it.
  EXPECT_EQ(csv.out,
            "employee,name,loan,class,description,value,start,instalments,reference_balance\r\n"
            "1011,Rojas Quintero Sandra Milena,P-2026-012,VIV,Remodelación de vivienda,30000000,2026-01-30,36,"
            "2000000\r\n");

  const Outcome both = Command({"loans", "--db", db_, "--json", "--csv"});
  EXPECT_EQ(both.code, cli::kExitError);
  EXPECT_NE(both.err.find("cannot be given together"), std::string::npos);
  EXPECT_EQ(Command({"loans"}).code, cli::kExitError);
  EXPECT_NE(Command({"loans", "--db", dir_.File("none.db")}).err.find("none.db"), std::string::npos);
}

TEST_F(Loans, AWrongLoanNumberNamesTheEmployeesLoans) {
  // In the last row the loan exists, but under employee 1001: a loan is looked up together with
  // its employee, and the hint speaks of the employee asked for.
  struct Case {
    const char* employee;
    const char* loan;
    const char* hint;
  } cases[] = {
      {"1001", "NOPE", "the loans of employee 1001 are: P-2025-014, P-2026-001"},
      {"1001", "p-2026-001", "loan numbers count letter case: did you mean --loan P-2026-001?"},
      {"9999", "P-2026-001", "employee 9999 has no loans"},
  };
  for (const Case& c : cases) {
    const Outcome o = Command({"statement", "--db", db_, "--employee", c.employee, "--loan", c.loan,
                               "--destination", "Impresora"});
    EXPECT_EQ(o.code, cli::kExitNoLoan);
    EXPECT_NE(o.err.find(std::string("there is no loan ") + c.loan + " of employee " + c.employee),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(c.hint), std::string::npos) << o.err;
  }
}

// A loan record whose value SQLite kept as a text ("6,000,000" was read as
// 6 and printed "Valor Prestamo : 6") is named with its column and text by
// every command that reads it.
TEST_F(Loans, ALoanRecordThatCannotBeReadIsNamedWithItsColumn) {
  int status = -1;
  testing::Shell("sqlite3 " + db_ + " \"UPDATE MSP SET VALOR = '6,000,000' WHERE N_PRESTAMO = 'P-2026-001'\"",
                 &status);
  // Without this stop, a missing sqlite3 program would leave the record intact and the checks
  // below would fail for the wrong reason.
  ASSERT_EQ(status, 0);
  const std::string said = "column MSP.VALOR holds \"6,000,000\", which is not a number written in full";
  const Outcome statement = Command({"statement", "--db", db_, "--employee", "1001", "--loan", "P-2026-001",
                                     "--destination", "Impresora", "--preview", "none"});
  EXPECT_EQ(statement.code, cli::kExitError);
  EXPECT_NE(statement.err.find("loan P-2026-001 of employee 1001 could not be read from " + db_ + ": " + said),
            std::string::npos)
      << statement.err;
  EXPECT_EQ(statement.out.find("produced"), std::string::npos);
  // The listing has no filter here, so one unreadable record among the 28 is enough to end the
  // whole command with an error.
  const Outcome loans = Command({"loans", "--db", db_});
  EXPECT_EQ(loans.code, cli::kExitError);
  EXPECT_NE(loans.err.find(said), std::string::npos) << loans.err;
}

}  // namespace
}  // namespace qelba

namespace qelba {
namespace {

TEST(Manual, EverySubcommandHasItsSectionInTheManualPage) {
  const std::string page = testing::ReadFile(std::string(QELBA_SOURCE_DIR) + "/man/qelba.1");
  ASSERT_FALSE(page.empty());
  // The loop follows the command table itself, so a command added there without a ".SS qelba
  // <name>" heading in the manual page fails here.
  for (const cli::Command& c : cli::Commands()) {
    EXPECT_NE(page.find(std::string(".SS qelba ") + c.name), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace qelba

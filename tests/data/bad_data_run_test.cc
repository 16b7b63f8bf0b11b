// Whole runs on data that once gave a wrong statement without a word:
// codes with trailing blanks, dates in other forms, a posting too large for
// fields nothing reads, dates past the last the calendar holds, and the
// read that must be over before the pages go out.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/statement_fixture.h"

namespace qelba {
namespace {

using testing::FundSpec;
using testing::RunFund;
using testing::RunOutcome;

FundSpec LoanWithLedger() {
  FundSpec f;
  f.ledger = {{.fecha = "2026-01-01", .tipo = "I", .valor = 7, .concepto = "INTE"}};
  return f;
}

bool HasRowWithConcept(const RunOutcome& r, const std::string& concepto) {
  if (!r.statement) return false;
  return std::any_of(r.statement->rows.begin(), r.statement->rows.end(),
                     [&](const report::RowRecord& row) { return row.concepto == concepto; });
}

// "1001 " finds the employee (keyed reads ignore trailing blanks) and must
// find the ledger rows too.
TEST(BadDataRun, TrailingBlanksOfACodeSelectTheSameLedger) {
  const RunOutcome r = RunFund(LoanWithLedger(), [](testing::DatabaseLog&) {
    dict::CurrentThread().Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, "1001 ");
    dict::CurrentThread().Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, "L1  ");
  });
  EXPECT_EQ(r.response, 1);
  EXPECT_TRUE(HasRowWithConcept(r, "INTE"));
  const auto sent = r.db->SentTo("LIB");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("LIB.EMPLEADO = '1001' AND  LIB.N_PRESTAMO = 'L1' "), std::string::npos) << sent[0];
}

// Dates as SQLite's and PostgreSQL's own date functions write them are
// dates; anything else stops the run naming the table, column and loan.
TEST(BadDataRun, DateColumnsInOtherForms) {
  struct Case {
    const char* fecha;
    bool is_date;
  } cases[] = {
      {"2026-01-01", true},
      {"2026-01-01 00:00:00", true},          // datetime()
      {"2026-01-01T00:00:00.000Z", true},     // strftime('%Y-%m-%dT%H:%M:%fZ')
      {"2026-01-01 00:00:00+00", true},       // timestamptz
      {"2026-01-01 13:45:10.123456-05:00", true},
      {"01/01/2026", false},
      {"2026-01-01 noon", false},
      {"2461041.5", false},                   // julianday(): a number, not a date text
      {"9999-99-99", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fecha);
    FundSpec f = LoanWithLedger();
    f.ledger[0].fecha = c.fecha;
    const RunOutcome r = RunFund(f);
    if (c.is_date) {
      EXPECT_EQ(r.response, 1);
      ASSERT_TRUE(r.statement.has_value());
      const auto row = std::find_if(r.statement->rows.begin(), r.statement->rows.end(),
                                    [](const report::RowRecord& row) { return row.concepto == "INTE"; });
      ASSERT_NE(row, r.statement->rows.end());
      EXPECT_EQ(row->day_number, ParseIsoDate("2026-01-01"));
    } else {
      EXPECT_EQ(r.response, 2);
      EXPECT_EQ(r.observed, 0) << "nothing printed";
      ASSERT_EQ(r.stops.size(), 1u);
      EXPECT_NE(r.stops[0].find("LIB.FECHA"), std::string::npos) << r.stops[0];
      EXPECT_NE(r.stops[0].find(c.fecha), std::string::npos) << r.stops[0];
      EXPECT_NE(r.stops[0].find("1001/L1"), std::string::npos) << r.stops[0];
    }
  }
}

// An instalment dated after 31.12.9999 would print a five-digit year.
TEST(BadDataRun, AnInstalmentAfterTheLastDateStopsTheRun) {
  FundSpec f;
  f.loan.f_inicio = "9999-12-10";
  const RunOutcome r = RunFund(f);
  EXPECT_EQ(r.response, 2);
  EXPECT_EQ(r.observed, 0);
  ASSERT_EQ(r.stops.size(), 1u);
  EXPECT_NE(r.stops[0].find("after 31.12.9999"), std::string::npos) << r.stops[0];
  EXPECT_NE(r.stops[0].find("1001/L1"), std::string::npos) << r.stops[0];
  // The last date itself is fine.
  f.loan.f_inicio = "9999-12-31";
  f.loan.vlr_cuota = 1000;
  EXPECT_EQ(RunFund(f).response, 1);
}

// LOC:PAGINT and LOC:PAGCAP are not printed: a posting too large for them
// (but finite) leaves the statement as it is.
TEST(BadDataRun, APostingTooLargeForFieldsNothingPrintsIsNoFault) {
  FundSpec plain;
  const RunOutcome without = RunFund(plain);
  ASSERT_EQ(without.response, 1);
  FundSpec f;
  f.extra_sql = "INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '2', '2026-01-16', '2026-01-31');"
                "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '2', 0, 1e300, 0);";
  const RunOutcome r = RunFund(f);
  EXPECT_EQ(r.response, 1);
  EXPECT_TRUE(r.stops.empty());
  ASSERT_TRUE(r.statement.has_value());
  EXPECT_EQ(r.statement->rows.size(), without.statement->rows.size());
  EXPECT_EQ(r.statement->totals.vtotal.text, without.statement->totals.vtotal.text);
  EXPECT_EQ(r.db->ReadsOf("PCD"), 1) << "the posting was read";
}

// A value is read as it is stored or the run stops naming the table, the
// column, the loan and the value: SQLite keeps in a numeric column, as
// text, whatever is not a well-formed number ("6,000,000" once read as 6),
// and keeps 1e999 as an infinite real.
TEST(BadDataRun, StoredNumbersAreReadInFullOrRefusedByName) {
  const std::string period = "INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '01', '2', '2026-01-16', '2026-01-31');";
  struct Case {
    std::string sql;
    const char* column;  // nullptr: read as it is
    const char* shown;
  } cases[] = {
      {"UPDATE LIB SET VALOR = '6,000,000'", "LIB.VALOR", "\"6,000,000\", which is not a number written in full"},
      {"UPDATE LIB SET VALOR = '7 pesos'", "LIB.VALOR", "\"7 pesos\""},
      {"UPDATE LIB SET VALOR = ''", "LIB.VALOR", "\"\", which is not a number written in full"},
      {"UPDATE LIB SET VALOR = 'NaN'", "LIB.VALOR", "\"NaN\", which is not a finite number"},
      {"UPDATE LIB SET VALOR = 1e999", "LIB.VALOR", "which is not a finite number"},
      {"UPDATE LIB SET VALOR = ' 7 '", nullptr, ""},
      {"UPDATE LIB SET VALOR = '+0.7e1'", nullptr, ""},
      {"UPDATE TNM SET DIVISOR = '1;'", "TNM.DIVISOR", "\"1;\""},
      {period + "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '2', 0, 0, 1e999)", "PCD.VALOR3",
       "which is not a finite number"},
      {period + "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '01', '2', 1e999, 0, -1e999)",
       "PCD.VALOR1", "which is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    FundSpec f = LoanWithLedger();
    f.extra_sql = c.sql + ";";
    const RunOutcome r = RunFund(f);
    if (c.column == nullptr) {
      EXPECT_EQ(r.response, 1);
      ASSERT_TRUE(r.statement.has_value());
      const auto row = std::find_if(r.statement->rows.begin(), r.statement->rows.end(),
                                    [](const report::RowRecord& row) { return row.concepto == "INTE"; });
      ASSERT_NE(row, r.statement->rows.end());
      EXPECT_EQ(row->v_i, 7);
      continue;
    }
    EXPECT_EQ(r.response, 2);
    EXPECT_EQ(r.observed, 0) << "nothing printed";
    ASSERT_EQ(r.stops.size(), 1u);
    EXPECT_NE(r.stops[0].find(std::string("column ") + c.column + " holds "), std::string::npos) << r.stops[0];
    EXPECT_NE(r.stops[0].find(c.shown), std::string::npos) << r.stops[0];
    EXPECT_NE(r.stops[0].find("1001/L1"), std::string::npos) << r.stops[0];
  }
}

// The run's one read is over once the report is made: a writer that comes
// while the pages go out (or wait in a preview) is not held up.
TEST(BadDataRun, TheReadEndsBeforeThePagesGoOut) {
  struct TryWrite final : run::StatementObserver {
    std::string file;
    int rc = -1;
    void StatementProduced(const report::StatementRecord&) override {
      sqlite3* w = nullptr;
      sqlite3_open(file.c_str(), &w);
      rc = sqlite3_exec(w, "UPDATE VSV SET VALOR = 'OTRA'", nullptr, nullptr, nullptr);
      sqlite3_close(w);
    }
  };
  testing::TempDir dir;
  testing::MakeDatabase(dir.File("fund.db"), testing::FundSql(LoanWithLedger()));
  testing::AttachDatabase(dir.File("fund.db"));
  ASSERT_TRUE(testing::SelectLoan(testing::kEmployee, testing::kLoan));
  testing::ChooseOutput();
  testing::Windows windows;
  auto observer = std::make_shared<TryWrite>();
  observer->file = dir.File("fund.db");
  run::RunRequest request;
  request.observer = observer;
  const run::RunResult result = run::RunStatement(request);
  dict::CurrentThread().AttachDatabase(nullptr);
  EXPECT_EQ(result.response, run::Response::kCompleted);
  EXPECT_EQ(observer->rc, SQLITE_OK) << "the writer was held up by the run's read";
}

}  // namespace
}  // namespace qelba

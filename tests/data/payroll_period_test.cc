// The payroll period look-up on a small calendar: the statement it sends,
// which period it takes, the posting key it builds and what it leaves in the
// working group.
#include <gtest/gtest.h>

#include "data/payroll_period.h"
#include "support/watched_database.h"
#include "support/statement_model.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// A day number held as a real, as the projection holds its dates.
double Day(int y, int m, int d) { return model::Day(y, m, d); }

// The employee's payroll type QUI and class ADMIN (five characters: the
// posting key keeps four).
constexpr const char* kCalendar = R"SQL(
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2026', '01', '1',   '2026-01-06', '2026-01-15');
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2026', '01', '2',   '2026-01-16', '2026-01-31');
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2026', '02', '012', '2026-02-01', '2026-02-28');
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2025', '12', '2',   '2025-12-20', '2026-01-05');
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2026', '03', '1',   '2026-03-01', '2026-03-31');
  INSERT INTO CPR VALUES ('QUI', 'ADMIN', '2027', '01', '1',   '2026-03-01', '2026-03-31');
  INSERT INTO CPR VALUES ('QUI', 'OTRA',  '2026', '04', '1',   '2026-04-01', '2026-04-30');
  INSERT INTO CPR VALUES ('ZZZ', 'ADMIN', '2026', '05', '1',   '2026-05-01', '2026-05-31');
  INSERT INTO CPR VALUES ('QUI', 'ADMI',  '2026', '06', '1',   '2026-06-01', '2026-06-30');
  INSERT INTO PCD VALUES ('QUI', 'ADMI', '1001', 'L1', '2026', '01', '1',  500, 200, 45.5);
  INSERT INTO PCD VALUES ('QUI', 'ADMI', '1001', 'L1', '2026', '02', '01', 100, 350.4, 10);
  INSERT INTO PCD VALUES ('QUI', 'ADMI', '1001', 'L1', '2027', '01', '1',  0, 7, 3);
  INSERT INTO PCD VALUES ('QUI', 'ADMIN', '1001', 'L1', '2026', '03', '1', 0, 99, 99);
  INSERT INTO PCD VALUES ('QUI', 'ADMI', '1001', 'L2', '2026', '01', '2', 0, 99, 99);
)SQL";

// The look-up takes no arguments: it reads employee and loan from the thread's record buffers and
// the day from work_, where the tests also find its results. Members are built in declaration
// order, so work_ and windows_ stand before ctx_, which is built from them.
class PayrollPeriodTest : public ::testing::Test {
 protected:
  // The thread's buffers do not belong to the fixture, so EMP and MSP are cleared before the key
  // fields are set.
  void SetUp() override {
    testing::MakeDatabase(dir_.File("p.db"), kCalendar);
    log_ = testing::AttachWatched(dir_.File("p.db"));
    dict::ThreadSet& t = dict::CurrentThread();
    t.Clear(dict::RecordId::kEMP);
    t.Buffer(dict::RecordId::kEMP).SetText(dict::emp::CODIGO, "1001");
    t.Buffer(dict::RecordId::kEMP).SetText(dict::emp::TIPO_NOM, "QUI");
    t.Buffer(dict::RecordId::kEMP).SetText(dict::emp::CLASE_NOM, "ADMIN");
    t.Clear(dict::RecordId::kMSP);
    t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, "1001");
    t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, "L1");
  }
  // Runs before the fixture's members are destroyed, so the thread lets go of the database while
  // dir_ still exists.
  void TearDown() override { dict::CurrentThread().AttachDatabase(nullptr); }

  void LookUp(double day) {
    // What an earlier look-up left must not show through.
    work_.loc.conpag = 9;
    // No case expects 9 in these fields, so one that the look-up fails to write is caught even
    // where 0 is expected.
    work_.loc.pagint = WholeMoney::FromUnits(9);
    work_.loc.pagcap = WholeMoney::FromUnits(9);
    work_.loc.anopag = "XXXX";
    work_.pry.fecha = day;
    data::PayrollPeriod(ctx_).LookUpPayrollPeriod();
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::DatabaseLog> log_;
  window::RecordingServices windows_;
  data::WorkingData work_;
  data::RunContext ctx_{dict::CurrentThread(), dict::SharedGlobals(), work_, windows_};
};

// Text is given at its full field width: a day without a period expects four blanks for the year
// and two each for month and period.
struct PeriodCase {
  const char* name;
  double day;
  const char* ano;
  const char* mes;
  const char* prd;
  int conpag;
  // For the PCD row ending 500, 200, 45.5, pagcap is 200 - 500 = -300 and pagint is 45.5 rounded
  // to 46; for 100, 350.4, 10 they are 250 and 10.
  std::int64_t pagint, pagcap;
  int pcd_reads;
};

TEST_F(PayrollPeriodTest, TakesTheFirstPeriodThatHoldsTheDate) {
  // 10 March 2026 lies in two rows, 2026/03 and 2027/01; month order puts 01 first, so 2027 wins.
  // 2 January 2026 lies only in the row filed under 2025, which the year condition leaves out.
  // Half a day past 15 January falls between the end of one period and the start of the next on
  // the 16th.
  const PeriodCase cases[] = {
      {"first day of a period", Day(2026, 1, 6), "2026", "01", "1 ", 1, 46, -300, 1},
      {"last day of a period", Day(2026, 1, 15), "2026", "01", "1 ", 1, 46, -300, 1},
      {"a period with no posting of the loan", Day(2026, 1, 20), "2026", "01", "2 ", 0, 0, 0, 1},
      {"a three-character period keeps two", Day(2026, 2, 10), "2026", "02", "01", 1, 10, 250, 1},
      {"December filed under the year before is not asked for", Day(2026, 1, 2), "    ", "  ", "  ", 0, 0, 0, 0},
      {"month order first, whatever the year", Day(2026, 3, 10), "2027", "01", "1 ", 1, 3, 7, 1},
      {"another payroll class", Day(2026, 4, 10), "    ", "  ", "  ", 0, 0, 0, 0},
      {"another payroll type", Day(2026, 5, 10), "    ", "  ", "  ", 0, 0, 0, 0},
      {"the statement uses all five characters of the class", Day(2026, 6, 10), "    ", "  ", "  ", 0, 0, 0, 0},
      {"no period at all", Day(2026, 7, 10), "    ", "  ", "  ", 0, 0, 0, 0},
      {"dates compared as reals", Day(2026, 1, 15) + 0.5, "    ", "  ", "  ", 0, 0, 0, 0},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log's count runs on through the cases, so each is judged by the difference. A period
    // without a posting still costs one read.
    const int reads_before = log_->ReadsOf("PCD");
    LookUp(c.day);
    EXPECT_EQ(work_.loc.anopag, c.ano);
    EXPECT_EQ(work_.loc.mespag, c.mes);
    EXPECT_EQ(work_.loc.prdpag, c.prd);
    EXPECT_EQ(work_.loc.conpag, c.conpag);
    EXPECT_EQ(work_.loc.pagint.units(), c.pagint);
    EXPECT_EQ(work_.loc.pagcap.units(), c.pagcap);
    EXPECT_EQ(log_->ReadsOf("PCD") - reads_before, c.pcd_reads);
    // The year of the day asked for, not of the period found: 10 March 2026 gives 2026 here while
    // anopag holds 2027.
    EXPECT_EQ(work_.pry.ano, model::Year(static_cast<int>(c.day)));
  }
  EXPECT_TRUE(windows_.Stops().empty());
}

TEST_F(PayrollPeriodTest, SendsThePeriodStatementEveryTime) {
  // Both days fall in one period, yet two identical statements are expected: no result is reused.
  LookUp(Day(2026, 1, 6));
  LookUp(Day(2026, 1, 7));
  const std::string want =
      "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = 'QUI' AND  CPR.CLASE_NOM = 'ADMIN' AND  CPR.ANO >= '2026' "
      "ORDER BY CPR.MES,CPR.PERIODO";
  EXPECT_EQ(log_->SentTo("CPR"), std::vector<std::string>(2, want));
  EXPECT_EQ(work_.loc_sql, want);
}

TEST_F(PayrollPeriodTest, ThePostingKeyIsCutToItsFields) {
  // This day shows both cuts at once: ADMIN becomes ADMI, and period 012 becomes 01.
  LookUp(Day(2026, 2, 10));
  const dict::RecordBuffer& pcd = dict::CurrentThread().Buffer(dict::RecordId::kPCD);
  EXPECT_EQ(pcd.Text(dict::pcd::TIPO_NOM), "QUI");
  EXPECT_EQ(pcd.Text(dict::pcd::CLASE_NOM), "ADMI");
  EXPECT_EQ(pcd.Text(dict::pcd::EMPLEADO), "1001");
  EXPECT_EQ(pcd.Text(dict::pcd::N_PRESTAMO), "L1");
  EXPECT_EQ(pcd.Text(dict::pcd::ANO), "2026");
  EXPECT_EQ(pcd.Text(dict::pcd::MES), "02");
  EXPECT_EQ(pcd.Text(dict::pcd::PERIODO), "01");
}

TEST_F(PayrollPeriodTest, AQuoteInTheClassStaysInsideItsLiteral) {
  // SQL writes a quote inside a literal as two, so the statement still runs without a stop; it
  // finds no period because no calendar row has this class.
  dict::CurrentThread().Buffer(dict::RecordId::kEMP).SetText(dict::emp::CLASE_NOM, "A'B");
  LookUp(Day(2026, 1, 6));
  ASSERT_EQ(log_->SentTo("CPR").size(), 1u);
  EXPECT_NE(log_->SentTo("CPR")[0].find("CPR.CLASE_NOM = 'A''B' AND"), std::string::npos);
  EXPECT_TRUE(windows_.Stops().empty());
  EXPECT_EQ(work_.loc.anopag, "    ");
}

TEST_F(PayrollPeriodTest, ARefusedStatementFindsNoPeriodEvenWithRowsLeftFromTheLastOne) {
  LookUp(Day(2026, 1, 6));
  // Without a first hit there would be nothing left over for the refused look-up to show by
  // mistake.
  ASSERT_EQ(work_.loc.anopag, "2026");
  log_->refuse["CPR"] = {"calendar unavailable", 0};
  LookUp(Day(2026, 1, 6));
  EXPECT_EQ(windows_.Stops(), std::vector<std::string>{"Error de SQL en CPR: calendar unavailable"});
  EXPECT_EQ(work_.loc.anopag, "    ");
  EXPECT_EQ(work_.loc.prdpag, "  ");
  EXPECT_EQ(work_.loc.conpag, 0);
  EXPECT_EQ(work_.loc.pagcap.units(), 0);
  // The one read belongs to the first look-up.
  EXPECT_EQ(log_->ReadsOf("PCD"), 1) << "no posting read without a period";
}

}  // namespace
}  // namespace qelba

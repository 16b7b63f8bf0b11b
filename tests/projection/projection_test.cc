// The projected statement end to end: small funds in a database, a whole
// run, and the rows and totals it printed, against values worked out by hand
// and against the slow model of statement_model.h.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numeric>
#include <random>

#include "data/run_context.h"
#include "projection/projection.h"
#include "support/statement_fixture.h"
#include "support/statement_model.h"

namespace qelba {
namespace {

using model::Day;
using testing::FundSpec;
using testing::RunFund;
using testing::RunOutcome;

// A loan of whole instalments and no interest: 1000 in 10 instalments of
// 100, fortnightly on the commercial calendar from 15 January 2026.
FundSpec PlainLoan() { return FundSpec{}; }

// The statement of a run that must have completed.
const report::StatementRecord& Completed(const RunOutcome& r) {
  // The checks here are EXPECT and not ASSERT, since ASSERT returns without a value and this
  // function must give back a record. A run that failed is reported, and the test goes on with an
  // empty statement.
  EXPECT_EQ(r.response, 1);
  EXPECT_TRUE(r.stops.empty()) << (r.stops.empty() ? "" : r.stops[0]);
  EXPECT_EQ(r.observed, 1);
  // Static, so the reference outlives the call when there is no statement. In the other branch the
  // reference leads into r, so a caller keeps its RunOutcome in a named variable for as long as it
  // reads the record.
  static const report::StatementRecord kNone;
  return r.statement ? *r.statement : kNone;
}

// A row without a day number gives -1, which keeps its place in the list, so the later dates still
// line up with the expected ones.
std::vector<int> Days(const report::StatementRecord& s) {
  std::vector<int> out;
  for (const auto& r : s.rows) out.push_back(r.day_number.value_or(-1));
  return out;
}

// Pins the day count that the hand-written dates rest on. Day 4 is 1 January 1801; the 27 years to
// 1828 hold 9861 days and 135 more lead to 15 May, so 4 + 9861 + 135 = 10000.
TEST(StatementModel, CalendarMatchesTheDayNumbersOfTheHost) {
  EXPECT_EQ(Day(1801, 1, 1), 4);
  EXPECT_EQ(Day(1828, 5, 15), 10000);
  // The last day with five digits; KeysCompareAsTextSoSixDigitDaysComeFirst steps over this
  // border.
  EXPECT_EQ(Day(2074, 10, 11), 99999);
  EXPECT_EQ(model::MonthLength(Day(2024, 2, 10)), 29);
  // 2100 divides by 4 but is no leap year, as a century not divisible by 400.
  EXPECT_EQ(model::MonthLength(Day(2100, 2, 10)), 28);
}

// ---------------------------------------------------------------------------
// Instalment dates.

struct DateCase {
  const char* name;
  // Changes a plain loan in place; what it leaves alone keeps the values of PlainLoan.
  std::function<void(FundSpec&)> set;
  // One date per expected row, so the length of the list checks the number of instalments too.
  // With instalments of 100 the loan value of a case is 100 times this length: 700 for seven
  // dates.
  std::vector<int> dates;
};

// Each case runs twice over: its dates are checked against the list written by hand, then the
// whole statement against the model, so a mistake common to the program and the model still meets
// the hand-made dates.
TEST(ProjectedDates, FollowTheStepAndTheCalendarRules) {
  const DateCase cases[] = {
      {"commercial fortnights, common year",
       [](FundSpec& f) { f.loan.valor = 700; },
       {Day(2026, 1, 15), Day(2026, 1, 30), Day(2026, 2, 15), Day(2026, 2, 28), Day(2026, 3, 15), Day(2026, 3, 30),
        Day(2026, 4, 15)}},
      {"commercial fortnights, leap year",
       [](FundSpec& f) {
         // The same loan two years earlier: the date in late February is now the 29th, and the
         // dates after it stay on the 15th and the 30th.
         f.loan.valor = 700;
         f.loan.f_inicio = "2024-01-15";
       },
       {Day(2024, 1, 15), Day(2024, 1, 30), Day(2024, 2, 15), Day(2024, 2, 29), Day(2024, 3, 15), Day(2024, 3, 30),
        Day(2024, 4, 15)}},
      {"commercial month from 30 January: 31 days to 2 March, no February rule",
       [](FundSpec& f) {
         // The step is the length of the month it starts in: 31 days from 30 January lead to 2
         // March, 31 more to 2 April, 30 to 2 May. No instalment falls in February, so there is
         // nothing to move back.
         f.loan.valor = 500;
         f.loan.amortizacion = 30;
         f.loan.f_inicio = "2026-01-30";
       },
       {Day(2026, 1, 30), Day(2026, 3, 2), Day(2026, 4, 2), Day(2026, 5, 2), Day(2026, 6, 2)}},
      {"commercial month from the 15th",
       [](FundSpec& f) {
         // Steps of 31, 28 and 31 days keep the instalments on the 15th.
         f.loan.valor = 400;
         f.loan.amortizacion = 30;
       },
       {Day(2026, 1, 15), Day(2026, 2, 15), Day(2026, 3, 15), Day(2026, 4, 15)}},
      {"commercial fortnights from the 31st",
       [](FundSpec& f) {
         // The steps are 16, 13, 15 and 16 days: a second fortnight is the month length less 15,
         // so 31 - 15 = 16 in January and 28 - 15 = 13 in February.
         f.loan.valor = 500;
         f.loan.f_inicio = "2026-01-31";
       },
       {Day(2026, 1, 31), Day(2026, 2, 16), Day(2026, 3, 1), Day(2026, 3, 16), Day(2026, 4, 1)}},
      {"commercial fortnights over the new year",
       [](FundSpec& f) {
         // The 16 days from 30 December to 15 January show that the second fortnight takes the
         // length of December across the change of year.
         f.loan.valor = 600;
         f.loan.f_inicio = "2026-12-15";
       },
       {Day(2026, 12, 15), Day(2026, 12, 30), Day(2027, 1, 15), Day(2027, 1, 30), Day(2027, 2, 15),
        Day(2027, 2, 28)}},
      {"365.25 basis: plain 15-day steps",
       [](FundSpec& f) {
         // Without the commercial calendar the dates drift off the 15th and the 30th: 30 January +
         // 15 days is 14 February, then 1 March.
         f.loan.valor = 500;
         f.loan.base_ano = "J";
       },
       {Day(2026, 1, 15), Day(2026, 1, 30), Day(2026, 2, 14), Day(2026, 3, 1), Day(2026, 3, 16)}},
      {"360 basis (blank): plain 15-day steps",
       [](FundSpec& f) {
         // Gives the same dates as the 365.25 basis; the two differ in the interest rate, which
         // this loan does not have.
         f.loan.valor = 500;
         f.loan.base_ano = "";
       },
       {Day(2026, 1, 15), Day(2026, 1, 30), Day(2026, 2, 14), Day(2026, 3, 1), Day(2026, 3, 16)}},
      {"lower-case c: plain steps, yet the February rule applies",
       [](FundSpec& f) {
         // 15 February + 15 days is 2 March, which the rule brings back to 28 February. The row
         // after it stands on 17 March, 15 days after 2 March, so the rule moves that one row and
         // not the chain of steps.
         f.loan.valor = 400;
         f.loan.base_ano = "c";
         f.loan.f_inicio = "2026-02-15";
       },
       {Day(2026, 2, 15), Day(2026, 2, 28), Day(2026, 3, 17), Day(2026, 4, 1)}},
      {"a negative step takes its low 8 bits: -15 steps 241 days",
       [](FundSpec& f) {
         // 256 - 15 = 241. Day 15 of the year plus 241 is day 256, 13 September; 241 days more is
         // 12 May of the next year.
         f.loan.valor = 300;
         f.loan.base_ano = "J";
         f.loan.amortizacion = -15;
         // A reference of 0 would equal the balance of 0 that stands before the first pass and
         // stop the run without rows. The value 1 equals none of 0, 300, 200 and 100, so the three
         // rows are made.
         f.loan.saldo_ref = 1;  // the nominal end is passed at once
       },
       {Day(2026, 1, 15), Day(2026, 9, 13), Day(2027, 5, 12)}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    FundSpec f = PlainLoan();
    c.set(f);
    const RunOutcome r = RunFund(f);
    const auto& s = Completed(r);
    EXPECT_EQ(Days(s), c.dates);
    // No interest and loan values in whole hundreds, so no case has a last instalment cut to a
    // smaller balance.
    for (const auto& row : s.rows) EXPECT_EQ(row.v_k, 100);
    model::ExpectSame(s, model::Compute(f), c.name);
  }
}

TEST(ProjectedDates, KeysCompareAsTextSoSixDigitDaysComeFirst) {
  // 1 October 2074 is day 99989; the two instalments after it have six
  // digits and their keys sort before the five-digit one.
  FundSpec f = PlainLoan();
  f.loan.valor = 300;
  // Plain steps of 15 days: 99989, 100004, 100019.
  f.loan.base_ano = "J";
  f.loan.f_inicio = "2074-10-01";
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // The comparison goes character by character, and the leading 1 is less than the leading 9. The
  // list is in the order of the statement, not in that of the calendar.
  EXPECT_EQ(Days(s), (std::vector<int>{100004, 100019, 99989}));
  model::ExpectSame(s, model::Compute(f), "six-digit days");
}

// ---------------------------------------------------------------------------
// Interest.

struct InterestCase {
  const char* base;
  const char* mod;
  const char* cpt_int;
  double rate;
  // Interest and capital expected in the first row. They add up to the instalment of 2000 in each
  // case, since interest takes its part first and capital gets the rest.
  std::int64_t v_i, v_k;
};

// Varies basis, modality, concept and rate one against the other. The letters are compared with
// their case: "j" gets the 360 rate and not that of "J", and "a" or "v" gets no interest at all,
// the same as a blank modality, a blank concept or a rate of 0.
TEST(ProjectedInterest, FirstInstalmentByBasisAndModality) {
  // 10000 at 36 % a year, 30 interest days, instalment 2000.
  // 360 basis: rate 0.03, interest 300; 365.25 basis: 295.69 -> 296.
  // In arrears ("V"): less round((2000 - interest) x rate).
  const InterestCase cases[] = {
      {"", "A", "INT", 36, 300, 1700},  {"J", "A", "INT", 36, 296, 1704}, {"j", "A", "INT", 36, 300, 1700},
      {"C", "A", "INT", 36, 300, 1700}, {"", "V", "INT", 36, 249, 1751},  {"J", "V", "INT", 36, 246, 1754},
      {"", "a", "INT", 36, 0, 2000},    {"", "v", "INT", 36, 0, 2000},    {"", "", "INT", 36, 0, 2000},
      {"", "A", "", 36, 0, 2000},       {"", "V", "INT", 0, 0, 2000},     {"", "A", "INT", 0, 0, 2000},
  };
  // For "J" in arrears: 0.36 x 30 / 365.25 = 0.02957, interest 296, correction (2000 - 296) x
  // 0.02957 = 50.4, rounded to 50, which leaves 246.
  for (const InterestCase& c : cases) {
    SCOPED_TRACE(fmt::format("base '{}' modality '{}' concept '{}' rate {}", c.base, c.mod, c.cpt_int, c.rate));
    FundSpec f;
    f.loan.valor = 10000;
    f.loan.i = c.rate;
    // The days that bear interest are a field of their own, apart from the step between
    // instalments set on the next line; here both are 30.
    f.loan.dias_int = 30;
    f.loan.amortizacion = 30;
    f.loan.plazo = 150;
    f.loan.vlr_cuota = 2000;
    f.loan.base_ano = c.base;
    f.loan.mod_int = c.mod;
    f.cls.cpt_int = c.cpt_int;
    const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
    // Stops this test before rows[0] is read from an empty list.
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[0].v_i, c.v_i);
    EXPECT_EQ(s.rows[0].v_k, c.v_k);
    EXPECT_DOUBLE_EQ(s.rows[0].saldo, 10000.0 - static_cast<double>(c.v_k));
    EXPECT_EQ(s.rows[0].cuota, 2000);
    model::ExpectSame(s, model::Compute(f), "interest");
  }
}

// The rate and the amounts are exact in binary, so the halves are true ties. Rounding to the even
// number would give 126 and not 127 for 126.5, and 2 and not 3 for 2.5, so the cases tell the two
// ways of rounding apart.
TEST(ProjectedInterest, HalvesAreRoundedAwayFromZero) {
  // 150 % a year over 30 days on 360 is a rate of exactly 0.125; on 1012 the
  // interest is exactly 126.5.
  struct Case {
    const char* mod;
    double cuota;
    std::int64_t v_i, v_k;
    // What the interest has in excess of the instalment, which is added to the balance.
    double v_kc;
  } cases[] = {
      {"A", 300, 127, 173, 0},
      {"V", 147, 124, 23, 0},   // correction (147 - 127) x 0.125 = 2.5 -> 3
      {"V", 107, 130, 0, 23},   // correction -2.5 -> -3, the excess capitalised
      {"V", 131, 126, 5, 0},    // correction 0.5 -> 1
  };
  // The negative correction raises the interest: (107 - 127) x 0.125 = -2.5, rounded to -3, so 127
  // + 3 = 130. That is 23 above the instalment of 107; capital stays 0 and the 23 is capitalised.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.mod, c.cuota));
    FundSpec f;
    f.loan.valor = 1012;
    f.loan.i = 150;
    f.loan.dias_int = 30;
    f.loan.base_ano = "";
    f.loan.mod_int = c.mod;
    f.loan.vlr_cuota = c.cuota;
    f.cls.cpt_int = "INT";
    f.ledger = {{.fecha = "2026-02-20", .tipo = "C", .valor = 2000}};  // ends the capitalising one
    const RunOutcome run = RunFund(f);
    const auto& s = Completed(run);
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[0].v_i, c.v_i);
    EXPECT_EQ(s.rows[0].v_k, c.v_k);
    EXPECT_EQ(s.rows[0].v_kc, c.v_kc);
    model::ExpectSame(s, model::Compute(f), "halves");
  }
  // A capitalised half in the instalment column and in its total.
  const FundSpec f = [] {
    FundSpec g;
    // At 120 % over 30 days on 360 the rate is 0.1: interest 100.3, stored as 100.
    g.loan.valor = 1003;
    g.loan.i = 120;
    g.loan.dias_int = 30;
    g.loan.amortizacion = 30;
    g.loan.base_ano = "";
    g.loan.mod_int = "A";
    // The half in the instalment puts an exact half into both capitalised parts: 100 - 80.5 =
    // 19.5, then 102.25 stored as 102, less 80.5 = 21.5.
    g.loan.vlr_cuota = 80.5;
    g.cls.cpt_int = "INT";
    g.ledger = {{.fecha = "2026-03-01", .tipo = "C", .valor = 703}};
    return g;
  }();
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // Both capitalised rows are read by index below.
  ASSERT_GE(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].v_kc, 19.5);
  EXPECT_EQ(s.rows[0].cuota, 120);  // 100 + 19.5
  EXPECT_EQ(s.rows[1].v_kc, 21.5);
  EXPECT_EQ(s.rows[1].cuota, 124);  // 102 + 21.5
  EXPECT_EQ(s.totals.v_kc.value, 42) << "20, then 20 + 21.5 = 41.5 -> 42";
  // The printed instalments are whole numbers, so their sum in a double is exact and can be
  // compared with ==. It agrees with the total only if row and total round the capitalised half
  // the same way.
  double column = 0;
  for (const auto& r : s.rows) column += r.cuota;
  EXPECT_EQ(column, s.totals.vtotal.value);
  model::ExpectSame(s, model::Compute(f), "capitalised halves");
}

// One expected row, written by hand. Capital, interest and instalment are whole because they are
// stored rounded; the capitalised part and the balance keep their fractions.
struct HandRow {
  int day;
  std::int64_t v_k, v_i;
  double v_kc, saldo;
  std::int64_t cuota;
  const char* pagado;
};

// The ASSERT on the size leaves this helper and not the test that called it. A caller that goes on
// to index the rows needs a size check of its own.
void ExpectRows(const report::StatementRecord& s, const std::vector<HandRow>& want) {
  ASSERT_EQ(s.rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Counted from 1, so the first row is reported as row 1.
    SCOPED_TRACE(fmt::format("row {}", i + 1));
    const auto& g = s.rows[i];
    EXPECT_EQ(g.day_number.value_or(-1), want[i].day);
    EXPECT_EQ(g.v_k, want[i].v_k);
    EXPECT_EQ(g.v_i, want[i].v_i);
    // A tolerance, since values such as 100 - 80.6 have no exact binary form and depend on the
    // order of the arithmetic.
    EXPECT_NEAR(g.v_kc, want[i].v_kc, 1e-9);
    EXPECT_NEAR(g.saldo, want[i].saldo, 1e-9);
    EXPECT_EQ(g.cuota, static_cast<double>(want[i].cuota));
    EXPECT_EQ(g.pagado, want[i].pagado);
  }
}

// 10000 at 36 % (rate 0.03 per 30 days, 360 basis), instalment 2000, three
// nominal instalments; a ledger capital row of 1000 on 10 January falls due
// at the first instalment.
FundSpec DueValueLoan(const char* mod) {
  // Shared by the arrears and the advance test, so that the two differ in the modality alone and
  // their totals can be set side by side.
  FundSpec f;
  f.loan.valor = 10000;
  f.loan.i = 36;
  f.loan.dias_int = 30;
  f.loan.amortizacion = 30;
  // 90 / 30 gives three nominal instalments, yet the loan needs five. The run goes on past the
  // nominal end because no balance equals the reference of 0.
  f.loan.plazo = 90;
  f.loan.vlr_cuota = 2000;
  f.loan.base_ano = "";
  f.loan.mod_int = mod;
  f.cls.cpt_int = "INT";
  f.ledger = {{.fecha = "2026-01-10", .tipo = "C", .valor = 1000}};
  return f;
}

TEST(ProjectedInterest, InArrearsTheDueValueLowersTheBalanceAfterTheInterest) {
  // Pass 1: interest on 10000 = 300, correction round(1700 x 0.03) = 51;
  // then the balance drops by the due 1000. The last pass has interest 47
  // and correction round(1953 x 0.03) = 59: -12, which is not clamped.
  const FundSpec f = DueValueLoan("V");
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // Second projected row: 7249 x 0.03 = 217, correction (2000 - 217) x 0.03 = 53, interest 164,
  // capital 1836 and a balance of 5413. In the last row capital is cut to 1569, and with the
  // interest of -12 the instalment is 1557.
  ExpectRows(s, {
                    {Day(2026, 1, 10), 1000, 0, 0, 0, 1000, ""},
                    {Day(2026, 1, 15), 1751, 249, 0, 7249, 2000, "!"},
                    {Day(2026, 2, 14), 1836, 164, 0, 5413, 2000, "!"},
                    {Day(2026, 3, 16), 1893, 107, 0, 3520, 2000, "!"},
                    {Day(2026, 4, 15), 1951, 49, 0, 1569, 2000, "!"},
                    {Day(2026, 5, 15), 1569, -12, 0, 0, 1557, "!"},
                });
  EXPECT_EQ(s.rows[0].descripcion, "Abono a capital");
  // The ledger capital counts as well: 1000 + 1751 + 1836 + 1893 + 1951 + 1569 = 10000, the loan
  // value.
  EXPECT_EQ(s.totals.v_kt.value, 10000);
  // The negative interest of the last row is part of the sum: 249 + 164 + 107 + 49 - 12 = 557.
  EXPECT_EQ(s.totals.v_it.value, 557);
  EXPECT_EQ(s.totals.vtotal.value, 10557);
  EXPECT_EQ(s.totals.valor.value, 10557);
  model::ExpectSame(s, model::Compute(f), "V");
}

TEST(ProjectedInterest, InAdvanceTheDueValueLowersTheBalanceFirst) {
  // Pass 1: the balance drops to 9000 before the interest: 270.
  const FundSpec f = DueValueLoan("A");
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // 10000 - 1000 - 1730 leaves 7270, and 7270 x 0.03 = 218 starts the next row. No correction is
  // taken off in advance, so the interest comes to 816 against 557 in arrears.
  ExpectRows(s, {
                    {Day(2026, 1, 10), 1000, 0, 0, 0, 1000, ""},
                    {Day(2026, 1, 15), 1730, 270, 0, 7270, 2000, "!"},
                    {Day(2026, 2, 14), 1782, 218, 0, 5488, 2000, "!"},
                    {Day(2026, 3, 16), 1835, 165, 0, 3653, 2000, "!"},
                    {Day(2026, 4, 15), 1890, 110, 0, 1763, 2000, "!"},
                    {Day(2026, 5, 15), 1763, 53, 0, 0, 1816, "!"},
                });
  EXPECT_EQ(s.totals.v_kt.value, 10000);
  EXPECT_EQ(s.totals.v_it.value, 816);
  EXPECT_EQ(s.totals.vtotal.value, 10816);
  model::ExpectSame(s, model::Compute(f), "A");
}

// 1003 at 120 % (rate 0.1 per 30 days): the interest passes the instalment
// until a ledger payment of 703 on 1 March falls due.
FundSpec CapitalisingLoan(double cuota) {
  // The instalment is the parameter because its fraction decides the fraction of the capitalised
  // parts; the halves, the fractions and the endless growth are tested with different or no
  // payments around these same figures.
  FundSpec f;
  f.loan.valor = 1003;
  f.loan.i = 120;
  f.loan.dias_int = 30;
  f.loan.amortizacion = 30;
  // 240 / 30 = 8 nominal instalments, as many as the loan takes once the payment has come in.
  f.loan.plazo = 240;
  f.loan.vlr_cuota = cuota;
  f.loan.base_ano = "";
  f.loan.mod_int = "A";
  f.cls.cpt_int = "INT";
  // 1 March lies between the second instalment, 14 February, and the third, 16 March, so two
  // instalments capitalise before the payment counts.
  f.ledger = {{.fecha = "2026-03-01", .tipo = "C", .valor = 703}};
  return f;
}

TEST(ProjectedInterest, InterestAboveTheInstalmentIsCapitalised) {
  const FundSpec f = CapitalisingLoan(80);
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // Interest 100 less 80 gives 20 and a balance of 1023; then 102 less 80 gives 22 and 1045. With
  // 703 due the balance is 342, the interest 34 is below 80 again, and capital takes the other 46.
  ExpectRows(s, {
                    {Day(2026, 1, 15), 0, 100, 20, 1023, 120, "!"},
                    {Day(2026, 2, 14), 0, 102, 22, 1045, 124, "!"},
                    {Day(2026, 3, 1), 703, 0, 0, 0, 703, ""},
                    {Day(2026, 3, 16), 46, 34, 0, 296, 80, "!"},
                    {Day(2026, 4, 15), 50, 30, 0, 246, 80, "!"},
                    {Day(2026, 5, 15), 55, 25, 0, 191, 80, "!"},
                    {Day(2026, 6, 14), 61, 19, 0, 130, 80, "!"},
                    {Day(2026, 7, 14), 67, 13, 0, 63, 80, "!"},
                    {Day(2026, 8, 13), 63, 6, 0, 0, 69, "!"},
                });
  EXPECT_GT(s.rows[1].saldo, s.rows[0].saldo) << "the balance grows by the capitalised part";
  // The capital paid back is the loan value plus what was capitalised: 1003 + 42.
  EXPECT_EQ(s.totals.v_kt.value, 1045);
  EXPECT_EQ(s.totals.v_it.value, 329);
  EXPECT_EQ(s.totals.v_kc.value, 42);
  // The instalment total does include the capitalised part: 1045 + 329 + 42 = 1416.
  EXPECT_EQ(s.totals.vtotal.value, 1416);
  EXPECT_EQ(s.totals.valor.value, 1374) << "capitalised interest is not part of the amount to pay";
  model::ExpectSame(s, model::Compute(f), "capitalised");
}

TEST(ProjectedInterest, CapitalisedFractionsAreRoundedRowByRowInTheTotal) {
  // Instalment 80.6: the capitalised parts are 19.4 and 21.4. Rounded after
  // every row the total is 19 + 21 = 40 (the exact sum 40.8 would give 41).
  const FundSpec f = CapitalisingLoan(80.6);
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // The balance falls by the stored capital, not by the real one: after the payment 80.6 - 34 =
  // 46.6 is stored as 47, and 340.8 - 47 = 293.8. The last row stores 53 for a balance of 52.8,
  // which leaves -0.2.
  ExpectRows(s, {
                    {Day(2026, 1, 15), 0, 100, 100 - 80.6, 1003 + (100 - 80.6), 119, "!"},
                    {Day(2026, 2, 14), 0, 102, 102 - 80.6, 1003 + (100 - 80.6) + (102 - 80.6), 123, "!"},
                    {Day(2026, 3, 1), 703, 0, 0, 0, 703, ""},
                    {Day(2026, 3, 16), 47, 34, 0, 1043.8 - 750, 81, "!"},
                    {Day(2026, 4, 15), 52, 29, 0, 1043.8 - 802, 81, "!"},
                    {Day(2026, 5, 15), 57, 24, 0, 1043.8 - 859, 81, "!"},
                    {Day(2026, 6, 14), 63, 18, 0, 1043.8 - 922, 81, "!"},
                    {Day(2026, 7, 14), 69, 12, 0, 1043.8 - 991, 81, "!"},
                    {Day(2026, 8, 13), 53, 5, 0, 1043.8 - 1044, 58, "!"},
                });
  EXPECT_EQ(s.totals.v_kc.value, 40);
  EXPECT_EQ(s.totals.v_kt.value, 1044);
  EXPECT_EQ(s.totals.v_it.value, 324);
  // 1044 + 324 + 40. With the exact 40.8 rounded once it would be 1409 and no longer match the
  // column added up below.
  EXPECT_EQ(s.totals.vtotal.value, 1408);
  double column = 0;
  for (const auto& r : s.rows) column += r.cuota;
  EXPECT_EQ(column, s.totals.vtotal.value) << "the instalment column adds up to its total";
  model::ExpectSame(s, model::Compute(f), "capitalised fractions");
}

// ---------------------------------------------------------------------------
// How the projection ends.

struct EndCase {
  const char* name;
  std::function<void(FundSpec&)> set;
  // With 0 rows the two fields after this one are not looked at.
  std::size_t rows;
  std::int64_t last_v_k;
  double last_saldo;
  std::string pagado;  // marks of the rows, "." for none
};

// A run ends when the balance is paid, or when the nominal number of instalments is passed and the
// reference balance is met. The reference, less its adjustment, is matched against the balance the
// last pass began with. A row carries its mark while the balance before it is above that
// reference.
TEST(ProjectionEnd, StopTestsAndTheLastInstalment) {
  const EndCase cases[] = {
      {"balance paid: ten instalments", [](FundSpec&) {}, 10, 100, 0, "!!!!!!!!!!"},
      {"last instalment cut to the balance", [](FundSpec& f) { f.loan.valor = 1050; }, 11, 50, 0,
       "!!!!!!!!!!!"},
      {"reference balance met after the nominal four: the balance left by pass 4",
       [](FundSpec& f) {
         // 750 - 50 = 700. The passes begin with 1000, 900, 800 and 700, so the fourth row is the
         // last and leaves 600; 700 is not above 700, so that row has no mark.
         f.loan.saldo_ref = 750;
         f.loan.ajuste_ref = 50;
       },
       4, 100, 600, "!!!."},
      {"the adjustment is subtracted",
       [](FundSpec& f) {
         // 1700 - 1000 is again 700; added instead, the adjustment would give 2700, which no
         // balance meets.
         f.loan.saldo_ref = 1700;
         f.loan.ajuste_ref = 1000;
       },
       4, 100, 600, "!!!."},
      {"reference met one pass later", [](FundSpec& f) { f.loan.saldo_ref = 600; }, 5, 100, 500, "!!!!."},
      {"reference never met", [](FundSpec& f) { f.loan.saldo_ref = 650; }, 10, 100, 0, "!!!!......"},
      {"reference equal within the tolerance", [](FundSpec& f) { f.loan.saldo_ref = 700.0000001; }, 4, 100, 600,
       "!!!."},
      {"reference just outside the tolerance", [](FundSpec& f) { f.loan.saldo_ref = 700.00001; }, 10, 100, 0,
       "!!!......."},
      {"fractional number of instalments 365/15: the end is passed at 25",
       [](FundSpec& f) {
         // 365 / 15 = 24.33, so 25 is the first number past the end. Pass 24 began with 10000 - 23
         // x 100 = 7700, which meets the reference.
         f.loan.valor = 10000;
         f.loan.plazo = 365;
         f.loan.saldo_ref = 7700;
       },
       24, 100, 7600, std::string(23, '!') + "."},
      {"370/15 is not rounded up to 25",
       [](FundSpec& f) {
         // 370 / 15 = 24.67. Rounded up to 25, the end would be passed only at 26, pass 25 would
         // have begun with 7600, and the reference of 7700 would be missed.
         f.loan.valor = 10000;
         f.loan.plazo = 370;
         f.loan.saldo_ref = 7700;
       },
       24, 100, 7600, std::string(23, '!') + "."},
      {"a whole 360/15 = 24 is passed only at 25",
       [](FundSpec& f) {
         // Pass 23 begins with 300, but 24 is not past 24, so the match does not count. At 25 the
         // balance compared is 200, and the loan runs on until it is paid; the rows that begin
         // with 300, 200 and 100 have no mark.
         f.loan.valor = 2500;
         f.loan.plazo = 360;
         f.loan.saldo_ref = 300;
       },
       25, 100, 0, std::string(22, '!') + "..."},
      {"fewer days than one step: stops at once on a zero reference", [](FundSpec& f) { f.loan.plazo = 10; }, 0,
       0, 0, ""},
      {"instalment value 0: no rows", [](FundSpec& f) { f.loan.vlr_cuota = 0; }, 0, 0, 0, ""},
      {"loan value 0: no rows", [](FundSpec& f) { f.loan.valor = 0; }, 0, 0, 0, ""},
      {"negative loan value: no rows", [](FundSpec& f) { f.loan.valor = -5; }, 0, 0, 0, ""},
      {"loan value below one half: no rows", [](FundSpec& f) { f.loan.valor = 0.4; }, 0, 0, 0, ""},
      {"1000.3: a balance of 0.3 is nothing left, ten rows", [](FundSpec& f) { f.loan.valor = 1000.3; }, 10, 100,
       0.3, "!!!!!!!!!!"},
      {"1000.5: the half goes on and is stored as 1", [](FundSpec& f) { f.loan.valor = 1000.5; }, 11, 1, -0.5,
       "!!!!!!!!!!!"},
      {"a row is added on its real capital and interest, not on the stored ones",
       [](FundSpec& f) {
         // Balance 1.4, interest 0 less the arrears correction round(100 x
         // 0.01) = -1; capital cut to 1.4: stored 1 - 1 = 0, yet 0.4 > 0.
         f.loan.valor = 1.4;
         // 12 % over 30 days on 360 is a rate of 0.01, which makes the interest on 1.4 round to 0
         // and the correction on 100 exactly 1.
         f.loan.i = 12;
         f.loan.dias_int = 30;
         f.loan.base_ano = "";
         f.loan.mod_int = "V";
         f.cls.cpt_int = "INT";
       },
       1, 1, 0.4, "!"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    FundSpec f = PlainLoan();
    c.set(f);
    const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
    // The count must hold before back() is used below.
    ASSERT_EQ(s.rows.size(), c.rows);
    std::string marks;
    // A row without a mark adds a dot, so the string has one character per row and the place of
    // the first unmarked row can be read off.
    for (const auto& r : s.rows) marks += r.pagado.empty() ? "." : r.pagado;
    EXPECT_EQ(marks, c.pagado);
    if (c.rows > 0) {
      EXPECT_EQ(s.rows.back().v_k, c.last_v_k);
      // The fractions come from the rounding of the last capital: for 1000.5 the tenth row leaves
      // 0.5, the eleventh stores a capital of 1, and the balance ends at -0.5.
      EXPECT_NEAR(s.rows.back().saldo, c.last_saldo, 1e-9);
    } else {
      EXPECT_FALSE(s.opening.has_value());
    }
    model::ExpectSame(s, model::Compute(f), c.name);
  }
}

// ---------------------------------------------------------------------------
// Insurance.

struct InsuranceCase {
  const char* name;
  std::function<void(FundSpec&)> set;
  // Insurance of the five rows; its sum is the expected total as well.
  std::vector<std::int64_t> v_s;
};

TEST(ProjectedInsurance, OnLoanValueOrOnBalance) {
  // 10000 in five instalments of 2000; factor 2 %, payroll factors 5 and 3,
  // divisor 0.01: 10000 x 0.02 x 3 x 5 / 10 = 300 on the loan value, or 3 %
  // of the balance.
  const InsuranceCase cases[] = {
      {"no basis flag: on the loan value", [](FundSpec&) {}, {300, 300, 300, 300, 300}},
      {"flag S: on the balance", [](FundSpec& f) { f.seguro = "S"; }, {300, 240, 180, 120, 60}},
      {"flag Si: its first letter", [](FundSpec& f) { f.seguro = "Si"; }, {300, 240, 180, 120, 60}},
      {"flag s: letter case counts", [](FundSpec& f) { f.seguro = "s"; }, {300, 300, 300, 300, 300}},
      {"flag N", [](FundSpec& f) { f.seguro = "N"; }, {300, 300, 300, 300, 300}},
      {"threshold equal to the loan value: none", [](FundSpec& f) { f.cls.vlr_minseg = 10000; }, {0, 0, 0, 0, 0}},
      {"threshold above: none",
       [](FundSpec& f) {
         // The threshold is set together with the flag S, to show that it also stops insurance
         // worked out on the balance.
         f.cls.vlr_minseg = 20000;
         f.seguro = "S";
       },
       {0, 0, 0, 0, 0}},
      {"threshold just below: charged", [](FundSpec& f) { f.cls.vlr_minseg = 9999.99; }, {300, 300, 300, 300, 300}},
      {"factor 0: none", [](FundSpec& f) { f.loan.factor = 0; }, {0, 0, 0, 0, 0}},
      {"no insurance concept: none", [](FundSpec& f) { f.cls.cpt_seg = ""; }, {0, 0, 0, 0, 0}},
      {"fractions stored in whole units",
       [](FundSpec& f) {
         f.seguro = "S";
         // 0.02 x 3 x 5.25 / 10 = 0.0315: 315 on the first balance of 10000, 252 on the 8000 of
         // the second row.
         f.type.factor1 = 5.25;  // 3.15 % of the balance
       },
       {315, 252, 189, 126, 63}},
  };
  for (const InsuranceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FundSpec f;
    // No interest, so the balances before the rows are 10000, 8000, 6000, 4000 and 2000; 3 % of
    // them gives the falling series of the flag S.
    f.loan.valor = 10000;
    f.loan.vlr_cuota = 2000;
    f.loan.factor = 2;
    f.cls.cpt_seg = "SEG";
    f.type = {.divisor = 0.01, .factor1 = 5, .factor2 = 3};
    c.set(f);
    const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
    std::vector<std::int64_t> v_s;
    for (const auto& r : s.rows) v_s.push_back(r.v_s);
    EXPECT_EQ(v_s, c.v_s);
    // The start value has 64 bits because accumulate adds in the type of its start value; a plain
    // 0 would add in int.
    const std::int64_t total = std::accumulate(c.v_s.begin(), c.v_s.end(), std::int64_t{0});
    EXPECT_EQ(s.totals.v_st.value, static_cast<double>(total));
    EXPECT_EQ(s.totals.valor.value, 10000.0 + static_cast<double>(total)) << "insurance enters the amount to pay";
    EXPECT_EQ(s.totals.vtotal.value, 10000) << "but not the instalments";
    model::ExpectSame(s, model::Compute(f), c.name);
  }
}

TEST(ProjectedInsurance, NoneOnARowWhoseDueValuesLeaveNoBalance) {
  // In arrears the interest (100) is worked out before the due 1050 lowers
  // the balance of 1000 to -50; the correction round(400 x 0.1) = 40 leaves
  // 60, the capital is cut to -50 and the row (-50 + 60 > 0) is added, but
  // with no insurance on either basis.
  for (const char* flag : {"", "S"}) {
    // The blank flag puts insurance on the loan value and "S" on the balance; neither may charge
    // this row.
    SCOPED_TRACE(flag);
    FundSpec f;
    f.loan.valor = 1000;
    f.loan.vlr_cuota = 500;
    f.loan.i = 120;
    f.loan.dias_int = 30;
    f.loan.base_ano = "";
    f.loan.mod_int = "V";
    f.cls.cpt_int = "INT";
    f.cls.cpt_seg = "SEG";
    f.seguro = flag;
    f.loan.factor = 1;
    // These factors make 1 % of the base, 10 on a loan value of 1000, so a 0 in the row below
    // cannot come from rounding a small amount.
    f.type = {.divisor = 0.001, .factor1 = 1, .factor2 = 1};
    f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 1050}};
    const RunOutcome run = RunFund(f);
    const auto& s = Completed(run);
    // The projected row holds -50 + 60 = 10 as its instalment, and its balance is -50 less a
    // capital of -50, that is 0.
    ExpectRows(s, {{Day(2026, 1, 1), 1050, 0, 0, 0, 1050, ""}, {Day(2026, 1, 15), -50, 60, 0, 0, 10, ""}});
    // A failed size check inside ExpectRows ends that helper only, so it is repeated here before
    // rows[1] is read.
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[1].v_s, 0);
    model::ExpectSame(s, model::Compute(f), flag);
  }
}

TEST(ProjectedInsurance, NoneWhenTheDueValuesLeaveNoBalance) {
  // In advance, a due ledger value of 600 lowers the balance of the second
  // instalment (505) to -95: no interest, no insurance, and the row (capital
  // -95) is not added.
  FundSpec f;
  f.loan.valor = 1000;
  f.loan.vlr_cuota = 500;
  f.loan.i = 12;
  f.loan.mod_int = "A";
  f.cls.cpt_int = "INT";
  f.cls.cpt_seg = "SEG";
  f.loan.factor = 1;
  f.type = {.divisor = 0.001, .factor1 = 1, .factor2 = 1};
  // 20 January lies between the instalments of 15 and 30 January, so the 600 falls due at the
  // second one.
  f.ledger = {{.fecha = "2026-01-20", .tipo = "C", .valor = 600}};
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  // Compared before the ASSERT, so that a wrong number of rows still gets the full report of
  // differences.
  model::ExpectSame(s, model::Compute(f), "due values");
  // The instalment of 15 January and the ledger row of 20 January. The first row holds 495 + 5 =
  // 500 and leaves the 505 that the due value turns into -95.
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].v_k, 495);
  EXPECT_EQ(s.rows[0].v_i, 5);
  EXPECT_EQ(s.rows[0].v_s, 10);
  for (const auto& r : s.rows) {
    if (r.day_number == Day(2026, 1, 30)) ADD_FAILURE() << "a row whose capital and interest are not positive";
  }
}

// ---------------------------------------------------------------------------
// Rows of the ledger among the projected rows; totals.

TEST(StatementRows, ALedgerRowStandsBeforeAProjectedRowOfTheSameDate) {
  FundSpec f = PlainLoan();
  // Two instalments, on 15 and 30 January; the ledger row below takes the date of the first.
  f.loan.valor = 200;
  f.ledger = {{.fecha = "2026-01-15", .tipo = "I", .valor = 5, .concepto = "INTE"}};
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].day_number, Day(2026, 1, 15));
  EXPECT_EQ(s.rows[0].v_i, 5);
  EXPECT_EQ(s.rows[0].descripcion, "Intereses");
  EXPECT_EQ(s.rows[1].day_number, Day(2026, 1, 15));
  EXPECT_EQ(s.rows[1].v_k, 100);
  // The blank concept tells the projected row from the ledger row with the same day number.
  EXPECT_EQ(s.rows[1].concepto, "");
  model::ExpectSame(s, model::Compute(f), "same date");
}

TEST(StatementRows, DescriptionsOfTheConceptsAndTheFullName) {
  FundSpec f = PlainLoan();
  // One instalment, on 15 January, so the projected row comes fifth, after the four ledger rows.
  f.loan.valor = 100;
  // Four dates in a row keep the statement in the order of this list. The concepts go from found
  // to not found, to a long text and to found again, so a description left over from the row
  // before would show.
  f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 1, .concepto = "ABON"},
              {.fecha = "2026-01-02", .tipo = "C", .valor = 1, .concepto = "ZZZZ"},
              {.fecha = "2026-01-03", .tipo = "C", .valor = 1, .concepto = "LARG"},
              {.fecha = "2026-01-04", .tipo = "C", .valor = 1, .concepto = "INTE"}};
  f.extra_sql =
      "INSERT INTO CPT VALUES ('LARG', 'Una descripcion de cuarenta caracteres..');"
      "UPDATE EMP SET APELLIDOS = 'Apellidoslargos De Cuarenta Caracteres X', NOMBRES = 'Nombres Largos';";
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  ASSERT_EQ(s.rows.size(), 5u);
  EXPECT_EQ(s.rows[0].descripcion, "Abono a capital");
  EXPECT_EQ(s.rows[1].descripcion, "") << "a code the concept file does not hold";
  EXPECT_EQ(s.rows[2].descripcion, "Una descripcion de cuarenta ca") << "cut to 30";
  EXPECT_EQ(s.rows[3].descripcion, "Intereses") << "found again after a miss";
  EXPECT_EQ(s.rows[4].descripcion, "") << "a blank code is not looked up";
  // The surnames fill 40 characters and the blank between the names one, which leaves nine for
  // "Nombres L".
  EXPECT_EQ(s.apellnomb, "Apellidoslargos De Cuarenta Caracteres X Nombres L") << "cut to 50";
}

TEST(StatementTotals, CapitalOfPRowsCountsInTheInstalmentsOnly) {
  FundSpec f = PlainLoan();
  f.loan.valor = 200;
  // For a row marked "P" the capital printed is valor2, 300, and not valor, 500.
  f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 500, .val_por = "P", .valor2 = 300}};
  const RunOutcome run = RunFund(f);
  const auto& s = Completed(run);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].v_k, 300);
  EXPECT_EQ(s.rows[0].val_por, "P");
  EXPECT_EQ(s.rows[0].cuota, 300);
  // The two projected instalments of 100; the 300 of the "P" row is missing here and in the amount
  // to pay, but makes the instalment total 300 + 200 = 500.
  EXPECT_EQ(s.totals.v_kt.value, 200);
  EXPECT_EQ(s.totals.vtotal.value, 500);
  EXPECT_EQ(s.totals.valor.value, 200);
  ASSERT_TRUE(s.opening.has_value());
  EXPECT_EQ(s.opening->saldo, 200);
  // The opening line takes number 000, so the third row of the statement is 003.
  EXPECT_EQ(s.opening->periodo, "000");
  EXPECT_EQ(s.rows[2].periodo, "003");
  model::ExpectSame(s, model::Compute(f), "P row");
}

TEST(StatementTotals, AnEmptyStatementHasNoOpeningLineAndPaysZero) {
  FundSpec f = PlainLoan();
  // An instalment of 0 yields no projected row, and the plain loan has no ledger rows.
  f.loan.vlr_cuota = 0;
  f.loan.vlr_noexc = 250.4;
  const RunOutcome r = RunFund(f);
  const auto& s = Completed(r);
  EXPECT_FALSE(s.opening.has_value());
  EXPECT_TRUE(s.rows.empty());
  // The amount to pay is worked out even with no rows and prints a 0, while the totals that are
  // built up row by row stay blank.
  EXPECT_EQ(s.totals.valor.text, "          0");
  // 1000 less 250.4 is 749.6, in whole units 750.
  EXPECT_EQ(s.totals.vlr_exc.value, 750);
  EXPECT_EQ(s.totals.v_kt.text, std::string(12, ' '));
  EXPECT_EQ(s.totals.vtotal.text, std::string(12, ' '));
}

// ---------------------------------------------------------------------------
// Faults mended: each stops the run with a message and response 2.

TEST(ProjectionFaults, AZeroStepIsRefusedBeforeTheLedgerIsRead) {
  FundSpec f = PlainLoan();
  // The term is divided by this step to get the nominal number of instalments, so 0 has no meaning
  // here.
  f.loan.amortizacion = 0;
  const RunOutcome r = RunFund(f);
  EXPECT_EQ(r.response, 2);
  EXPECT_EQ(r.observed, 0);
  ASSERT_EQ(r.stops.size(), 1u);
  // The message names the employee and the loan as well as the field, so the record to correct can
  // be found.
  EXPECT_NE(r.stops[0].find("1001/L1"), std::string::npos) << r.stops[0];
  EXPECT_NE(r.stops[0].find("AMORTIZACION"), std::string::npos) << r.stops[0];
  // No statement went to the ledger, which places the refusal ahead of the reading.
  EXPECT_TRUE(r.db->SentTo("LIB").empty());
  EXPECT_TRUE(r.messages.empty());
}

TEST(ProjectionFaults, AProjectionThatCannotEndStopsAfter20000Passes) {
  // Interest 100 on a balance of 1000 takes the whole instalment of 100:
  // every pass adds a row and the balance never falls.
  FundSpec f = PlainLoan();
  // 1000 x 0.1 = 100, exactly the instalment: capital is 0 in each pass, nothing is capitalised,
  // and the balance stays at 1000.
  f.loan.i = 120;
  f.loan.dias_int = 30;
  f.loan.amortizacion = 30;
  f.loan.base_ano = "";
  f.loan.mod_int = "A";
  f.cls.cpt_int = "INT";
  const RunOutcome r = RunFund(f);
  EXPECT_EQ(r.response, 2);
  EXPECT_EQ(r.observed, 0);
  ASSERT_EQ(r.stops.size(), 1u);
  EXPECT_NE(r.stops[0].find("1001/L1"), std::string::npos) << r.stops[0];
  EXPECT_NE(r.stops[0].find("20000"), std::string::npos) << r.stops[0];
  // The count proves that the run went as far as the limit and did not stop earlier for another
  // reason.
  EXPECT_EQ(r.db->SentTo("CPR").size(), 20000u) << "one period look-up per pass";
}

TEST(ProjectionFaults, ABalanceThatGrowsWithoutBoundStopsWithTheFieldNamed) {
  const FundSpec f = [] {
    FundSpec g = CapitalisingLoan(80);
    // Without the payment of 703 nothing brings the balance down. Its excess over 800, where
    // interest equals the instalment, grows by a tenth per pass: 203, 223, 245 and so on.
    g.ledger.clear();
    return g;
  }();
  const RunOutcome r = RunFund(f);
  EXPECT_EQ(r.response, 2);
  EXPECT_EQ(r.observed, 0);
  ASSERT_EQ(r.stops.size(), 1u);
  EXPECT_NE(r.stops[0].find("QLI:V_I"), std::string::npos) << r.stops[0];
  // The model gives up on the same fund, so there is no statement to compare.
  EXPECT_TRUE(model::Compute(f).aborted);
}

TEST(ProjectionFaults, InsuranceOverAZeroDivisorNamesTheField) {
  // 1 / 0 is infinite and 0 / 0 is not a number; a check for infinity alone would let the second
  // one through.
  for (const double f1 : {1.0, 0.0}) {  // infinite, then not a number
    SCOPED_TRACE(f1);
    FundSpec f = PlainLoan();
    f.cls.cpt_seg = "SEG";
    f.loan.factor = 1;
    f.type = {.divisor = 0, .factor1 = f1, .factor2 = 1};
    const RunOutcome r = RunFund(f);
    EXPECT_EQ(r.response, 2);
    EXPECT_EQ(r.observed, 0) << "nothing printed";
    ASSERT_EQ(r.stops.size(), 1u);
    EXPECT_NE(r.stops[0].find("QLI:V_S"), std::string::npos) << r.stops[0];
  }
  // Not reached when the loan value is under the threshold.
  FundSpec f = PlainLoan();
  f.cls.cpt_seg = "SEG";
  // 5000 is above the loan value of 1000, so no insurance is worked out and the zero divisor does
  // no harm: the ten rows come out as usual.
  f.cls.vlr_minseg = 5000;
  f.loan.factor = 1;
  f.type = {.divisor = 0, .factor1 = 1, .factor2 = 1};
  const RunOutcome run = RunFund(f);
  EXPECT_EQ(Completed(run).rows.size(), 10u);
}

TEST(ProjectionFaults, AnInfiniteRealNamesTheFieldItWouldBeStoredIn) {
  // An infinite stored value is refused where it is read; the largest
  // finite one overflows to infinity in the arithmetic.
  struct Case {
    // The field name that the message must contain.
    const char* field;
    std::function<void(FundSpec&)> set;
  } cases[] = {
      {"QLI:V_K", [](FundSpec& f) { f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = DBL_MAX}}; }},
      {"QLI:V_I",
       [](FundSpec& f) {
         f.loan.mod_int = "A";
         f.cls.cpt_int = "INT";
         f.loan.i = DBL_MAX;
       }},
      {"QLI:V_S",
       [](FundSpec& f) {
         f.cls.cpt_seg = "SEG";
         // The largest finite number times the loan value of 1000 is beyond the range of a double
         // and becomes infinite.
         f.loan.factor = DBL_MAX;
       }},
      // RPT:VLR_EXC, LOC:PAGINT and LOC:PAGCAP take a stored value as it
      // is: an infinite one is refused where it is read (see the data
      // hardening tests).
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    FundSpec f = PlainLoan();
    c.set(f);
    // A directory of its own per case, declared before the run because the lambda below uses it by
    // reference.
    testing::TempDir out;
    const RunOutcome r = RunFund(f, [&out](testing::DatabaseLog&) {
      // Sends the pages to files, so that a run stopped too late would leave something in the
      // directory to be found.
      host::OutputChoice page_files;
      page_files.destination = "MetaFile";
      page_files.stem = out.File("pg");
      testing::ChooseOutput(page_files);
    });
    EXPECT_EQ(r.response, 2);
    EXPECT_EQ(r.observed, 0);
    ASSERT_EQ(r.stops.size(), 1u);
    EXPECT_NE(r.stops[0].find(c.field), std::string::npos) << r.stops[0];
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "no page files, no index";
  }
}

TEST(ProjectionFaults, RefusedStatementsAreShownAndTheRunGoesOn) {
  FundSpec f = PlainLoan();
  f.loan.valor = 300;
  f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 50}};
  {
    // The response stays 1: a refused statement is reported and the run completes, unlike the
    // faults above that end it with 2.
    const RunOutcome r = RunFund(f, [](testing::DatabaseLog& log) { log.refuse["LIB"] = {"ledger says no", 0}; });
    EXPECT_EQ(r.response, 1);
    EXPECT_EQ(r.stops, std::vector<std::string>{"Error de SQL en LIB: ledger says no"});
    ASSERT_TRUE(r.statement);
    EXPECT_EQ(Days(*r.statement), (std::vector<int>{Day(2026, 1, 15), Day(2026, 1, 30), Day(2026, 2, 15)}))
        << "the refused statement yields no rows";
  }
  {
    const RunOutcome r =
        RunFund(f, [](testing::DatabaseLog& log) { log.refuse["CPR"] = {"calendar says no", 0}; });
    EXPECT_EQ(r.response, 1);
    // The loan of 300 has three instalments, so the same message comes three times.
    EXPECT_EQ(r.stops, std::vector<std::string>(3, "Error de SQL en CPR: calendar says no"))
        << "one look-up per projected instalment";
    ASSERT_TRUE(r.statement);
    // The ledger row and the three projected rows: a failed look-up of the period does not cost
    // the row.
    EXPECT_EQ(r.statement->rows.size(), 4u);
  }
}

TEST(ProjectionPeriods, EachPassLooksUpTheNextDateBeforeTheFebruaryRuleMovesIt) {
  // Fortnightly periods of January to March, each with a posting of the
  // loan. The date after 15 February is 2 March until the February rule
  // brings it back to 28 February: its look-up finds the first March period.
  FundSpec f = PlainLoan();
  f.loan.valor = 400;
  std::string sql;
  for (int month = 1; month <= 3; ++month) {
    for (int half = 1; half <= 2; ++half) {
      // The first half runs from 1 to 15, the second from 16 to the end of the month, so the
      // periods leave no gap and 2 March falls into the first half of March.
      const int first = half == 1 ? 1 : 16, last = half == 1 ? 15 : model::MonthLength(Day(2026, month, 1));
      sql += fmt::format(
          "INSERT INTO CPR VALUES ('QUI', 'ADM', '2026', '{0:02}', '{1}', '2026-{0:02}-{2:02}', '2026-{0:02}-{3:02}');"
          "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '2026', '{0:02}', '{1}', 0, 0, 0);",
          month, half, first, last);
    }
  }
  f.extra_sql = sql;
  const RunOutcome r = RunFund(f);
  const auto& s = Completed(r);
  EXPECT_EQ(Days(s), (std::vector<int>{Day(2026, 1, 15), Day(2026, 1, 30), Day(2026, 2, 15), Day(2026, 2, 28)}));
  // The period text keeps the two characters of LOC:PRDPAG.
  EXPECT_EQ(r.db->KeysOf("PCD"),
            (std::vector<std::string>{"QUI|ADM|1001|L1|2026|01|2 ", "QUI|ADM|1001|L1|2026|02|1 ",
                                      "QUI|ADM|1001|L1|2026|03|1 ", "QUI|ADM|1001|L1|2026|03|1 "}));
  EXPECT_EQ(r.db->SentTo("CPR").size(), 4u) << "one look-up per pass that adds a row, none for the start date";
}

// The pass limit itself, without the report: 19,999 instalments end at the
// 20,000th pass; 20,000 instalments need one pass more.
TEST(ProjectionFaults, PassLimitBoundary) {
  // A loan of exactly the most instalments ends; one more is refused,
  // naming the cap.
  for (const double valor : {20000.0, 20001.0}) {
    SCOPED_TRACE(valor);
    testing::TempDir dir;
    FundSpec f = PlainLoan();
    f.loan.valor = valor;
    f.loan.vlr_cuota = 1;
    // Plain steps of one day. From 1900, 20000 of them reach the year 1954, so the day numbers
    // keep five digits throughout.
    f.loan.base_ano = "J";
    f.loan.amortizacion = 1;
    f.loan.f_inicio = "1900-01-01";
    testing::MakeDatabase(dir.File("f.db"), testing::FundSql(f));
    testing::AttachDatabase(dir.File("f.db"));
    ASSERT_TRUE(testing::SelectLoan(testing::kEmployee, testing::kLoan));
    // The projection is called directly here, so the test itself selects the loan and reads the
    // class and employee records. Each is read by key: clear the buffer, set the key field, then
    // read.
    dict::ThreadSet& t = dict::CurrentThread();
    t.Clear(dict::RecordId::kCMP);
    t.Buffer(dict::RecordId::kCMP).SetText(dict::cmp::CLASE, "K1");
    ASSERT_TRUE(t.Read(dict::RecordId::kCMP).ok());
    t.Clear(dict::RecordId::kEMP);
    t.Buffer(dict::RecordId::kEMP).SetText(dict::emp::CODIGO, "1001");
    ASSERT_TRUE(t.Read(dict::RecordId::kEMP).ok());
    window::RecordingServices windows;
    // Handed to the context below and read again after the projection, which leaves its rows in
    // work.qli.
    data::WorkingData work;
    data::RunContext ctx{t, dict::SharedGlobals(), work, windows};
    projection::Projection p(ctx);
    if (valor == 20000.0) {
      EXPECT_NO_THROW(p.ProjectCommitments());
      EXPECT_EQ(work.qli.Count(), 20000u);
    } else {
      // A try block instead of EXPECT_THROW, because the text of the message is checked too.
      try {
        p.ProjectCommitments();
        ADD_FAILURE() << "a loan of 20,001 instalments was projected";
      } catch (const RunStop& e) {
        EXPECT_NE(std::string(e.what()).find("not paid off within 20000 instalments, the most a statement holds"),
                  std::string::npos)
            << e.what();
      }
    }
    // The thread set outlives this pass of the loop, while the directory with the database does
    // not, so the database is detached first.
    t.AttachDatabase(nullptr);
  }
}

// ---------------------------------------------------------------------------
// The progress texts of the projection.

TEST(ProjectionProgress, EachPassShowsTheInstalmentAndTheBalanceBeforeIt) {
  FundSpec f = PlainLoan();
  f.loan.valor = 200;
  f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 50},
              {.fecha = "2026-01-02", .tipo = "C", .valor = 50, .indicador = ""}};
  const RunOutcome r = RunFund(f);
  // Sorted by kind, because the order is checked within each kind and not between them.
  std::vector<std::string> t2, t3, titles;
  for (const auto& e : r.events) {
    if (e.kind == window::Recorded::Kind::kText2) t2.push_back(e.text);
    if (e.kind == window::Recorded::Kind::kText3) t3.push_back(e.text);
    if (e.kind == window::Recorded::Kind::kTitle) titles.push_back(e.text);
  }
  // Opened, two ledger rows (one unused), three passes (the last one stops),
  // then one title per printed row (one ledger row and two projected rows).
  EXPECT_EQ(titles, (std::vector<std::string>{"Generando Reporte", "Buscando Libranza", "Buscando Libranza",
                                              "Generando Compromisos", "Generando Compromisos",
                                              "Generando Compromisos", "Generando Reporte", "Generando Reporte",
                                              "Generando Reporte"}));
  // The number shown is that of the instalments already made, so the first pass shows 0; 4 is the
  // nominal number. The first entry is the blank text from before the projection.
  EXPECT_EQ(t2, (std::vector<std::string>{"", " Cuota Nro 0 de 4", " Cuota Nro 1 de 4", " Cuota Nro 2 de 4"}));
  // The balance shown is the one the pass before began with: 0 at the first pass, 200 at the
  // second, 100 at the third, which stops.
  EXPECT_EQ(t3, (std::vector<std::string>{" Saldo 0", " Saldo 200", " Saldo 100"}));
  // Phase 1 counts against the one loan of the loan file: full at its first
  // unit. Phase 2 counts the three printed rows.
  std::vector<int> bars;
  for (const auto& e : r.events) {
    if (e.kind == window::Recorded::Kind::kBar) bars.push_back(e.value);
  }
  // The first two values belong to phase 1. Thirds are cut and not rounded: 66.7 shows as 66.
  EXPECT_EQ(bars, (std::vector<int>{0, 100, 33, 66, 100}));
}

TEST(ProjectionProgress, FourRowsShowAQuarterEach) {
  FundSpec f = PlainLoan();
  f.loan.valor = 300;
  f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 50}};
  const RunOutcome r = RunFund(f);
  std::vector<int> bars;
  for (const auto& e : r.events) {
    if (e.kind == window::Recorded::Kind::kBar) bars.push_back(e.value);
  }
  // One ledger row and three projected rows.
  EXPECT_EQ(bars, (std::vector<int>{0, 100, 25, 50, 75, 100}));
}

// ---------------------------------------------------------------------------
// Seeded random funds against the model.

FundSpec RandomFund(std::mt19937& g) {
  // Takes a non-empty list; for an empty one size() - 1 would wrap round. A value listed more than
  // once is drawn more often.
  auto pick = [&g](auto const& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(g)]; };
  // Both ends are included, so uni(0, 5) == 0 holds one time in six.
  auto uni = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  const std::vector<double> fractions = {0, 0, 0, 0.3, 0.5, 0.7};
  FundSpec f;
  auto& l = f.loan;
  const int y = uni(2020, 2030), m = uni(1, 12);
  const int d = pick(std::vector<int>{1, 15, 15, 28, 30, uni(1, 28)});
  // The lists can give 30 as the day; in February that becomes 28, so the date exists in each
  // year.
  l.f_inicio = fmt::format("{:04}-{:02}-{:02}", y, m, m == 2 && d > 28 ? 28 : d);
  l.valor = uni(0, 20000) + pick(fractions);
  l.vlr_cuota = pick(std::vector<double>{0, 50, 100, 250, 333, 1000, 2500, 80.6}) + (uni(0, 5) == 0 ? 0.4 : 0);
  // Keeps the number of instalments down: 20000 at 50 is 400 and stays, while anything above 400
  // gets an instalment of one hundredth of the loan value.
  if (l.vlr_cuota > 0 && l.valor / l.vlr_cuota > 400) l.vlr_cuota = l.valor / 100;
  // -15 brings in the step of 241 days checked by hand in ProjectedDates.
  l.amortizacion = pick(std::vector<int>{15, 15, 30, 30, 7, 10, 14, 31, -15, 45});
  l.plazo = uni(0, 720);
  l.base_ano = pick(std::vector<std::string>{"C", "C", "J", "", "c", "X"});
  l.mod_int = pick(std::vector<std::string>{"A", "V", "V", "", "a"});
  l.i = uni(0, 60) + pick(fractions);
  l.dias_int = pick(std::vector<int>{15, 30, 0, 31});
  l.saldo_ref = uni(0, 3) == 0 ? uni(0, 5000) : 0;
  l.ajuste_ref = uni(0, 5) == 0 ? uni(0, 100) : 0;
  l.vlr_noexc = uni(0, 1000) + pick(fractions);
  l.factor = pick(std::vector<double>{0, 0.5, 2});
  f.cls.cpt_int = pick(std::vector<std::string>{"INT", "INT", ""});
  f.cls.cpt_seg = pick(std::vector<std::string>{"SEG", ""});
  // The loan value itself and one less than it lie on either side of the threshold test.
  f.cls.vlr_minseg = pick(std::vector<double>{0, 0, l.valor, l.valor - 1});
  f.type = {.divisor = pick(std::vector<double>{1, 0.01, 3}), .factor1 = pick(std::vector<double>{1, 2.5}),
            .factor2 = pick(std::vector<double>{1, 3})};
  f.seguro = pick(std::vector<std::string>{"", "S", "N", "s"});
  const int rows = uni(0, 6);
  const int start = Day(l.f_inicio);
  for (int i = 0; i < rows; ++i) {
    // From 60 days before the start to 400 after it, so that some rows are due at the first
    // instalment, others later or after the loan has ended.
    const auto c = model::Civil(start + uni(-60, 400));
    testing::LedgerSpec r;
    r.fecha = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(c.year()), static_cast<unsigned>(c.month()),
                          static_cast<unsigned>(c.day()));
    r.tipo = pick(std::vector<std::string>{"C", "C", "M", "", "I", "S", "X", "c"});
    r.valor = uni(0, 2000) + pick(fractions);
    r.vlr_pagado = uni(0, 3) == 0 ? uni(-10, 1500) : 0;
    r.val_por = pick(std::vector<std::string>{"", "", "P"});
    r.valor2 = uni(0, 2000);
    r.indicador = pick(std::vector<std::string>{"X", "X", "X", ""});
    // Includes codes that are shorter and longer than the four letters used in the tests above.
    r.concepto = pick(std::vector<std::string>{"ABON", "INTE", "AB", "ABONOS", ""});
    r.other_loan = uni(0, 7) == 0;
    f.ledger.push_back(r);
  }
  return f;
}

TEST(StatementModelSweep, RandomFundsMatchTheModel) {
  // QELBA_SEED=n replays a sweep.
  const char* fixed = std::getenv("QELBA_SEED");
  // A text that is not a number makes stoul throw and fails the test, so a mistyped seed does not
  // pass for a random one.
  const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::stoul(fixed)) : std::random_device{}();
  std::cout << "sweep seed " << seed << "\n";
  std::mt19937 g(seed);
  int compared = 0, aborted = 0;
  for (int n = 0; n < 150; ++n) {
    FundSpec f = RandomFund(g);
    // The model comes first because its number of passes decides whether the run is worth doing.
    // The fund is already drawn by then, so a skipped one does not shift the funds after it.
    const model::Statement want = model::Compute(f);
    if (want.passes > 3000) continue;  // long ones cost time and teach nothing more
    const std::string what = fmt::format("seed {} fund {}", seed, n);
    const RunOutcome r = RunFund(f);
    // An aborted fund has no statement to compare; what counts is that the run stops too, with one
    // message and nothing printed.
    if (want.aborted) {
      ++aborted;
      EXPECT_EQ(r.response, 2) << what;
      EXPECT_EQ(r.observed, 0) << what;
      EXPECT_EQ(r.stops.size(), 1u) << what;
      continue;
    }
    ++compared;
    ASSERT_EQ(r.response, 1) << what << (r.stops.empty() ? "" : ": " + r.stops[0]);
    ASSERT_TRUE(r.statement) << what;
    model::ExpectSame(*r.statement, want, what);
    // Ends the sweep at the first fund that differs, so its report is not buried under those of
    // later ones.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "replay with seed " << seed;
      break;
    }
  }
  std::cout << "sweep: " << compared << " compared, " << aborted << " aborted as the model says\n";
  RecordProperty("compared", compared);
  RecordProperty("aborted", aborted);
  // Guards against a sweep that passes because nearly all its 150 funds were skipped or aborted.
  EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace qelba

// The ledger load on small ledgers: what each date's rows leave in the
// statement rows (QLI) and in the due values (QCP), what it counts for the
// progress display, and the statement it sends.
#include <gtest/gtest.h>

#include "data/ledger_load.h"
#include "support/watched_database.h"
#include "support/statement_fixture.h"
#include "support/statement_model.h"

namespace qelba {
namespace {

using testing::LedgerSpec;

// Runs the ledger loader on small databases and compares the two lists it fills with hand-written
// ones. Load turns row specs into a new database file, attaches it with a log of the statements
// sent, selects the loan and runs the loader; ExpectLists then reads the results from work_.
// Within a test, work_, progress_ and windows_ carry over from one Load to the next, so a test
// that loads repeatedly has to empty the lists itself. The plain tests at the end use the lists,
// the money rounding and the pictured fields without a database.
struct CountingProgress final : data::ProgressSink {
  void SetText(int control, const std::string& text) override {
    // Texts for other controls are dropped, so `titles` can be compared whole.
    if (control == 0) titles.push_back(text);
  }
  void Advance() override { ++advances; }
  std::vector<std::string> titles;
  int advances = 0;
};

struct Entry {
  std::string date;  // YYYY-MM-DD
  std::int64_t v_k, v_i, v_s;
  std::string concepto;
  char val_por, pagado;
};
// One entry for each date, taken from its first used row: the paid amount if above 0, else VALOR,
// even where VALOR2 counts as the capital. Capital 100 followed by interest 20 leaves 100, not
// 120.
struct Due {
  std::string date;
  std::int64_t value;
};

std::string Key(const std::string& iso) { return model::Key(model::Day(iso)); }

class LedgerLoadTest : public ::testing::Test {
 protected:
  // Each call writes a new file and replaces log_, so the log holds only the statements of the
  // latest load.
  void Load(const std::vector<LedgerSpec>& rows, const std::string& employee = "1001") {
    testing::FundSpec f;
    f.ledger = rows;
    std::string sql = testing::FundSql(f);
    if (employee != "1001") {
      // The code is changed in the loan and in its ledger rows alike, or the load would find no
      // rows. Lit makes it an SQL literal, which a code with a quote in it needs.
      sql += fmt::format("UPDATE MSP SET EMPLEADO = {0}; UPDATE LIB SET EMPLEADO = {0};", testing::Lit(employee));
    }
    const std::string file = dir_.File(fmt::format("l{}.db", files_++));
    testing::MakeDatabase(file, sql);
    log_ = testing::AttachWatched(file);
    // The loader is not handed any codes, so the loan must be selected before it runs. A failure
    // here leaves only Load, and the caller goes on to its own checks.
    ASSERT_TRUE(testing::SelectLoan(employee, "L1"));
    work_.progress = &progress_;
    data::LedgerLoad(ctx_).LoadLedger();
  }
  // The thread's dictionary outlives the fixture, so the database is detached before the members,
  // the temporary folder among them, are destroyed.
  void TearDown() override { dict::CurrentThread().AttachDatabase(nullptr); }

  void ExpectLists(const std::vector<Entry>& qli, const std::vector<Due>& qcp) {
    const auto& got = work_.qli.entries();
    // Stops on a different count, as the loop below indexes both lists by position.
    ASSERT_EQ(got.size(), qli.size());
    for (std::size_t i = 0; i < qli.size(); ++i) {
      SCOPED_TRACE(fmt::format("QLI entry {}", i + 1));
      EXPECT_EQ(got[i].fecha, Key(qli[i].date));
      EXPECT_EQ(got[i].v_k.units(), qli[i].v_k);
      EXPECT_EQ(got[i].v_i.units(), qli[i].v_i);
      EXPECT_EQ(got[i].v_s.units(), qli[i].v_s);
      // The load leaves v_m, v_kc and saldo at zero whatever the rows hold.
      EXPECT_EQ(got[i].v_m.units(), 0);
      EXPECT_EQ(got[i].v_kc, 0);
      EXPECT_EQ(got[i].saldo, 0);
      EXPECT_EQ(got[i].concepto, qli[i].concepto);
      EXPECT_EQ(got[i].val_por, qli[i].val_por);
      EXPECT_EQ(got[i].pagado, qli[i].pagado);
    }
    const auto& due = work_.qcp.entries();
    ASSERT_EQ(due.size(), qcp.size());
    for (std::size_t i = 0; i < qcp.size(); ++i) {
      SCOPED_TRACE(fmt::format("QCP entry {}", i + 1));
      EXPECT_EQ(due[i].fecha, Key(qcp[i].date));
      EXPECT_EQ(due[i].vlrfut.units(), qcp[i].value);
    }
  }

  testing::TempDir dir_;
  int files_ = 0;
  std::shared_ptr<testing::DatabaseLog> log_;
  CountingProgress progress_;
  window::RecordingServices windows_;
  data::WorkingData work_;
  // Built from work_ and windows_, so it must stay declared after them: members are initialised in
  // the order of declaration.
  data::RunContext ctx_{dict::CurrentThread(), dict::SharedGlobals(), work_, windows_};
};

constexpr const char* kD1 = "2026-01-10";
constexpr const char* kD2 = "2026-02-10";

// A plain row is used and unpaid. The helpers below take a row by value and return it changed, so
// they nest: Paid(ByValue2(Row(kD1, "C", 100), 80), 90).
LedgerSpec Row(const char* fecha, const char* tipo, double valor, const char* concepto = "ABON") {
  LedgerSpec r;
  r.fecha = fecha;
  r.tipo = tipo;
  r.valor = valor;
  r.concepto = concepto;
  return r;
}
LedgerSpec Paid(LedgerSpec r, double paid) {
  r.vlr_pagado = paid;
  return r;
}
// With VAL_POR 'P' the capital column takes VALOR2 while the due value still comes from VALOR: 100
// with a VALOR2 of 80 gives capital 80 and 100 due.
LedgerSpec ByValue2(LedgerSpec r, double valor2) {
  r.val_por = "P";
  r.valor2 = valor2;
  return r;
}
// A blank indicator, empty or of spaces, makes the loader pass over the row. The row still counts
// for the progress display.
LedgerSpec Unused(LedgerSpec r, const char* indicador = "") {
  r.indicador = indicador;
  return r;
}

struct MergeCase {
  const char* name;
  std::vector<LedgerSpec> rows;
  std::vector<Entry> qli;
  std::vector<Due> qcp;
};

// Each class writes its own column, and a later row of the same class replaces the amount instead
// of adding to it: capital 100 then 40 leaves 40. The concept and the paid mark follow the date's
// last used row, whereas the due value stays with the first.
TEST_F(LedgerLoadTest, RowsOfOneDateMergeColumnByColumn) {
  const std::vector<MergeCase> cases = {
      {"capital 100 then interest 20",
       {Row(kD1, "C", 100), Row(kD1, "I", 20, "INTE")},
       {{kD1, 100, 20, 0, "INTE", ' ', ' '}},
       {{kD1, 100}}},
      {"interest 20 then capital 100",
       {Row(kD1, "I", 20, "INTE"), Row(kD1, "C", 100)},
       {{kD1, 100, 20, 0, "ABON", ' ', ' '}},
       {{kD1, 20}}},
      {"two capital rows: the last wins, the first is due",
       {Row(kD1, "C", 100), Row(kD1, "C", 40)},
       {{kD1, 40, 0, 0, "ABON", ' ', ' '}},
       {{kD1, 100}}},
      {"capital by VALOR2", {ByValue2(Row(kD1, "C", 100), 80)}, {{kD1, 80, 0, 0, "ABON", 'P', ' '}}, {{kD1, 100}}},
      {"capital by VALOR2, paid: the paid amount is due",
       {Paid(ByValue2(Row(kD1, "C", 100), 80), 90)},
       {{kD1, 80, 0, 0, "ABON", 'P', '!'}},
       {{kD1, 90}}},
      {"paid interest replaces the value", {Paid(Row(kD1, "I", 100), 60)}, {{kD1, 0, 60, 0, "ABON", ' ', '!'}},
       {{kD1, 60}}},
      {"a paid amount of 0 or below changes nothing",
       {Paid(Row(kD1, "I", 100), -5), Paid(Row(kD2, "S", 30), 0)},
       {{kD1, 0, 100, 0, "ABON", ' ', ' '}, {kD2, 0, 0, 30, "ABON", ' ', ' '}},
       {{kD1, 100}, {kD2, 30}}},
      {"the paid mark of the last used row: not paid",
       {Paid(Row(kD1, "C", 100), 50), Row(kD1, "I", 20)},
       {{kD1, 50, 20, 0, "ABON", ' ', ' '}},
       {{kD1, 50}}},
      {"the paid mark of the last used row: paid",
       {Row(kD1, "C", 100), Paid(Row(kD1, "I", 20), 30)},
       {{kD1, 100, 30, 0, "ABON", ' ', '!'}},
       {{kD1, 100}}},
      {"an unused row leaves nothing, even as the date's first",
       {Unused(Row(kD1, "C", 100)), Row(kD1, "I", 20, "INTE")},
       {{kD1, 0, 20, 0, "INTE", ' ', ' '}},
       {{kD1, 20}}},
      {"an indicator of spaces is blank",
       {Unused(Row(kD1, "C", 100), " "), Row(kD2, "C", 50)},
       {{kD2, 50, 0, 0, "ABON", ' ', ' '}},
       {{kD2, 50}}},
      {"other classes, lower case included: concept and mark, no amount",
       {Row(kD1, "X", 70, "OTRO"), Row(kD2, "c", 71, "OTRO"), Paid(Row("2026-03-10", "i", 72, "OTRO"), 9),
        Row("2026-04-10", "s", 73, "OTRO")},
       {{kD1, 0, 0, 0, "OTRO", ' ', ' '},
        {kD2, 0, 0, 0, "OTRO", ' ', ' '},
        {"2026-03-10", 0, 0, 0, "OTRO", ' ', '!'},
        {"2026-04-10", 0, 0, 0, "OTRO", ' ', ' '}},
       {{kD1, 70}, {kD2, 71}, {"2026-03-10", 9}, {"2026-04-10", 73}}},
      {"another class after capital keeps the capital",
       {Row(kD1, "C", 100), Paid(Row(kD1, "X", 5, "OTRO"), 5)},
       {{kD1, 100, 0, 0, "OTRO", ' ', '!'}},
       {{kD1, 100}}},
      {"interest and insurance after capital keep its VAL_POR",
       {ByValue2(Row(kD1, "C", 100), 80), Row(kD1, "S", 7), Row(kD1, "I", 3)},
       {{kD1, 80, 3, 7, "ABON", 'P', ' '}},
       {{kD1, 100}}},
      {"interest without capital", {Row(kD1, "I", 20)}, {{kD1, 0, 20, 0, "ABON", ' ', ' '}}, {{kD1, 20}}},
      {"empty, blank and M classes are capital",
       {Row(kD1, "", 100), Row(kD2, " ", 101), Row("2026-03-10", "M", 102)},
       {{kD1, 100, 0, 0, "ABON", ' ', ' '}, {kD2, 101, 0, 0, "ABON", ' ', ' '}, {"2026-03-10", 102, 0, 0, "ABON", ' ', ' '}},
       {{kD1, 100}, {kD2, 101}, {"2026-03-10", 102}}},
      {"concept codes cut to 4 or padded",
       {Row(kD1, "C", 1, "ABCDEF"), Row(kD2, "C", 2, "AB"), Row("2026-03-10", "C", 3, "")},
       {{kD1, 1, 0, 0, "ABCD", ' ', ' '}, {kD2, 2, 0, 0, "AB  ", ' ', ' '}, {"2026-03-10", 3, 0, 0, "    ", ' ', ' '}},
       {{kD1, 1}, {kD2, 2}, {"2026-03-10", 3}}},
      {"amounts with fractions in whole units, halves away from zero",
       {Row(kD1, "C", 10.5), Row(kD1, "I", -10.5), Row(kD1, "S", 10.49), ByValue2(Row(kD2, "C", 0.4), 0.5)},
       {{kD1, 11, -11, 10, "ABON", ' ', ' '}, {kD2, 1, 0, 0, "ABON", 'P', ' '}},
       {{kD1, 11}, {kD2, 0}}},
      {"rows of another loan are not loaded",
       {[] {
          LedgerSpec r = Row(kD1, "C", 100);
          // The row is stored under another loan, so the statement does not fetch it and it is
          // left out of the progress count too.
          r.other_loan = true;
          return r;
        }(),
        Row(kD2, "C", 5)},
       {{kD2, 5, 0, 0, "ABON", ' ', ' '}},
       {{kD2, 5}}},
      {"dates in date order whatever the insertion order",
       {Row(kD2, "C", 2), Row(kD1, "C", 1)},
       {{kD1, 1, 0, 0, "ABON", ' ', ' '}, {kD2, 2, 0, 0, "ABON", ' ', ' '}},
       {{kD1, 1}, {kD2, 2}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one work_, so the lists and the QLI buffer are emptied, or entries of the
    // previous case would be counted in this one.
    work_.qli.Free();
    work_.qcp.Free();
    work_.qli.ClearBuffer();
    // Assigned in place, so the address that work_.progress holds stays valid.
    progress_ = CountingProgress();
    Load(c.rows);
    ExpectLists(c.qli, c.qcp);
    int mine = 0;
    for (const auto& r : c.rows) mine += r.other_loan ? 0 : 1;
    EXPECT_EQ(progress_.advances, mine) << "every fetched row counts, used or not";
    // One title for each fetched row, all alike, not one for the whole load.
    EXPECT_EQ(progress_.titles, std::vector<std::string>(mine, "Buscando Libranza"));
    // windows_ is not reset between cases, so a stop shown in one case also fails those after it.
    EXPECT_TRUE(windows_.Stops().empty());
    dict::CurrentThread().AttachDatabase(nullptr);
  }
}

TEST_F(LedgerLoadTest, NoRowsNoEntriesNoProgress) {
  Load({});
  EXPECT_EQ(work_.qli.Count(), 0u);
  EXPECT_EQ(work_.qcp.Count(), 0u);
  EXPECT_EQ(progress_.advances, 0);
  EXPECT_TRUE(progress_.titles.empty());
}

TEST_F(LedgerLoadTest, SendsTheLedgerStatementOnceAndKeepsItInSql) {
  Load({Row(kD1, "C", 100)});
  const std::string want =
      "SELECT * FROM LIB  WHERE  LIB.EMPLEADO = '1001' AND  LIB.N_PRESTAMO = 'L1' ORDER BY LIB.FECHA";
  // Comparing with a list of one checks the text, its double blanks included, and also that it was
  // sent only once.
  EXPECT_EQ(log_->SentTo("LIB"), std::vector<std::string>{want});
  EXPECT_EQ(work_.loc_sql, want);
}

TEST_F(LedgerLoadTest, AQuoteInTheEmployeeCodeStaysInsideItsLiteral) {
  Load({Row(kD1, "C", 100)}, "10'01");
  ASSERT_EQ(log_->SentTo("LIB").size(), 1u);
  EXPECT_EQ(log_->SentTo("LIB")[0],
            "SELECT * FROM LIB  WHERE  LIB.EMPLEADO = '10''01' AND  LIB.N_PRESTAMO = 'L1' ORDER BY LIB.FECHA");
  EXPECT_TRUE(windows_.Stops().empty());
  // The row was found, so the doubled quote reads back as the code 10'01.
  EXPECT_EQ(work_.qli.Count(), 1u);
}

TEST_F(LedgerLoadTest, ThePaidAmountStaysInTheLedgerBuffer) {
  Load({Row(kD1, "C", 100), Paid(Row(kD2, "I", 20), 15)});
  // The loader puts the paid 15 in place of the 20 in the record buffer itself, and the last row
  // stays there after the load ends.
  EXPECT_EQ(dict::CurrentThread().Buffer(dict::RecordId::kLIB).Real(dict::lib::VALOR), 15);
}

TEST_F(LedgerLoadTest, KeysAreDateTextsAndCompareAsText) {
  // 11 October 2074 is day 99999, the day after has six digits.
  Load({Row("2074-10-11", "C", 1), Row("2074-10-12", "C", 2), Row("2026-01-15", "C", 3)});
  const auto& q = work_.qli.entries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].fecha, "100000  ");
  EXPECT_EQ(q[1].fecha, model::Key(model::Day(2026, 1, 15)));
  EXPECT_EQ(q[1].fecha.size(), 8u);
  EXPECT_EQ(q[1].fecha.substr(5), "   ") << "five digits and three spaces";
  EXPECT_EQ(q[2].fecha, "99999   ");
  ASSERT_EQ(work_.qcp.Count(), 3u);
  EXPECT_EQ(work_.qcp.entries()[0].fecha, "100000  ");
  EXPECT_EQ(work_.qcp.entries()[2].fecha, "99999   ");
}

TEST_F(LedgerLoadTest, ARefusedStatementIsShownAndYieldsNoRows) {
  testing::FundSpec f;
  f.ledger = {Row(kD1, "C", 100)};
  testing::MakeDatabase(dir_.File("r.db"), testing::FundSql(f));
  log_ = testing::AttachWatched(dir_.File("r.db"));
  // The refusal has to be set after the database is attached, which creates the log, and before
  // the load. That is why this test repeats Load's steps instead of calling it.
  log_->refuse["LIB"] = {"the driver's own words", 0};
  ASSERT_TRUE(testing::SelectLoan("1001", "L1"));
  work_.progress = &progress_;
  data::LedgerLoad(ctx_).LoadLedger();
  EXPECT_EQ(windows_.Stops(), std::vector<std::string>{"Error de SQL en LIB: the driver's own words"});
  EXPECT_EQ(work_.qli.Count(), 0u);
  EXPECT_EQ(progress_.advances, 0);
}

// ---------------------------------------------------------------------------
// Sending statements and the lists themselves.

TEST_F(LedgerLoadTest, SendStatementDropsTrailingSpacesAndReportsTheDriversMessage) {
  testing::MakeDatabase(dir_.File("s.db"), "");
  log_ = testing::AttachWatched(dir_.File("s.db"));
  data::SendStatement(ctx_, dict::RecordId::kLIB, "SELECT * FROM NOPE   ");
  EXPECT_EQ(log_->SentTo("LIB"), std::vector<std::string>{"SELECT * FROM NOPE"});
  ASSERT_EQ(windows_.Stops().size(), 1u);
  const std::string stop = windows_.Stops()[0];
  // rfind with position 0 tests for a prefix. The driver's own message follows it and depends on
  // the database.
  EXPECT_EQ(stop.rfind("Error de SQL en LIB: ", 0), 0u) << stop;
  // PostgreSQL folds unquoted names to lower case, hence "nope".
  EXPECT_NE(stop.find(testing::OnPostgres() ? "relation \"nope\" does not exist" : "no such table: NOPE"),
            std::string::npos)
      << stop;
  EXPECT_FALSE(dict::CurrentThread().Next(dict::RecordId::kLIB));

  // LIB exists although no SQL was given for this database. The count of stops stays at 1 because
  // it still includes the one from the refused statement.
  data::SendStatement(ctx_, dict::RecordId::kLIB, "SELECT * FROM LIB");
  EXPECT_EQ(windows_.Stops().size(), 1u) << "an accepted statement shows nothing";
}

TEST(QliList, EqualKeysGoAfterEachOtherAndFindTakesTheFirst) {
  data::QliList q;
  auto add = [&q](const char* key, std::int64_t v_k) {
    // A fresh buffer keeps values of the previous entry out of the new one.
    q.buffer = data::QliEntry();
    q.buffer.fecha = key;
    q.buffer.v_k = WholeMoney::FromUnits(v_k);
    q.Add();
  };
  add("46000   ", 1);
  add("45000   ", 2);
  add("46000   ", 3);
  add("100000  ", 4);
  add("46000   ", 5);
  std::vector<std::int64_t> order;
  for (const auto& e : q.entries()) order.push_back(e.v_k.units());
  // "100000" sorts first as text, then "45000", and the three entries of "46000" keep the order
  // they were added in: 1, 3, 5.
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 2, 1, 3, 5}));

  // The buffer still holds the last entry added, with 5 in v_k. Clearing it shows that the 1 below
  // comes from Find.
  q.ClearBuffer();
  q.buffer.fecha = "46000   ";
  ASSERT_TRUE(q.Find());
  EXPECT_EQ(q.buffer.v_k.units(), 1);
  q.buffer.v_i = WholeMoney::FromUnits(9);
  // Rewrite changes the entry that Find reached, the third in the list. The next one has the same
  // key and must stay as it was.
  ASSERT_TRUE(q.Rewrite());
  EXPECT_EQ(q.entries()[2].v_i.units(), 9);
  EXPECT_EQ(q.entries()[3].v_i.units(), 0);

  q.buffer.fecha = "46001   ";
  EXPECT_FALSE(q.Find());
  // Positions count from 1, so with five entries both 0 and 6 are refused and 5 is the last.
  EXPECT_FALSE(q.Get(0));
  EXPECT_FALSE(q.Get(6));
  ASSERT_TRUE(q.Get(5));
  EXPECT_EQ(q.buffer.v_k.units(), 5);
}

TEST(QcpList, DueValuesAreTakenByDayNumberOnceEach) {
  // Text order puts the six-digit key first; due values follow the day.
  data::QcpList q;
  auto add = [&q](const char* key, std::int64_t v) {
    q.buffer.fecha = key;
    q.buffer.vlrfut = WholeMoney::FromUnits(v);
    q.Add();
  };
  add("99990   ", 7);
  add("100000  ", 5);
  add("99999   ", 3);
  EXPECT_EQ(q.entries()[0].fecha, "100000  ");
  EXPECT_EQ(q.TakeDue(99980), 0);
  // Takes what is due up to and including the day and sets it to zero: 7 of day 99990 and 3 of day
  // 99999 make 10. Day 100000 keeps its 5 although its key sorts first.
  EXPECT_EQ(q.TakeDue(99999), 10);
  EXPECT_EQ(q.TakeDue(99999), 0) << "taken once";
  EXPECT_EQ(q.entries()[2].vlrfut.units(), 0);
  EXPECT_EQ(q.entries()[0].vlrfut.units(), 5);
  // The day may carry a fraction; 100000.5 reaches day 100000.
  EXPECT_EQ(q.TakeDue(100000.5), 5);
  // A new entry is still found by later instalments.
  add("100010  ", 11);
  EXPECT_EQ(q.TakeDue(100009), 0);
  EXPECT_EQ(q.TakeDue(100010), 11);
  q.Free();
  EXPECT_EQ(q.TakeDue(200000), 0);
}

// ---------------------------------------------------------------------------
// Reals into whole units and into pictured fields.

TEST(StoreMoney, RoundsHalvesAwayFromZeroAndNamesTheFieldItRefuses) {
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and cutting off the fraction
  // would make it 1, so the expected 0 rules that shortcut out.
  struct Case {
    double value;
    std::int64_t units;
  } cases[] = {{2.5, 3},   {-2.5, -3}, {2.4999999, 2}, {0.49999999999999994, 0}, {-0.4, 0},
               {1e10, 10000000000}, {99999999999.4, 99999999999}};
  for (const Case& c : cases) {
    EXPECT_EQ(data::StoreMoney(c.value, data::kRowDigits, "QLI:V_K").units(), c.units) << c.value;
  }
  // 99999999999.5 is refused because it rounds up to 100000000000, one digit more than a row
  // holds; 99999999999.4 above still fits. The limit applies after rounding.
  for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 99999999999.5}) {
    // Caught by hand so that the message can be checked for the field's name. ADD_FAILURE is
    // reached only when nothing was thrown.
    try {
      (void)data::StoreMoney(bad, data::kRowDigits, "QLI:V_S");
      ADD_FAILURE() << "stored " << bad;
    } catch (const RunStop& e) {
      EXPECT_NE(std::string(e.what()).find("QLI:V_S"), std::string::npos) << e.what();
    }
  }
  // The same value is accepted for a field with more digits, so the limit comes from the digits
  // passed in.
  EXPECT_EQ(data::StoreMoney(99999999999.5, data::kWorkDigits, "LOC:PAGCAP").units(), 100000000000);
}

TEST(PicturedField, HoldsItsNumberRoundedInItsPicture) {
  data::RptFields rpt;
  EXPECT_EQ(rpt.v_kt.Read(), 0) << "blank reads as 0";
  // `back` is what the text still says, not what was written: 1234567.4 is shown as 1,234,567 and
  // reads back without its fraction. 0.4 rounds to 0, which this picture leaves blank, and blank
  // reads as 0.
  struct Case {
    double value;
    const char* text;
    double back;
  } cases[] = {{2.5, "           3", 3},
               {-2.5, "          -3", -3},
               {1234567.4, "   1,234,567", 1234567},
               {0.4, "            ", 0},
               {0, "            ", 0}};
  for (const Case& c : cases) {
    rpt.v_kt.Write(c.value);
    EXPECT_EQ(rpt.v_kt.text(), c.text) << c.value;
    EXPECT_EQ(rpt.v_kt.Read(), c.back) << c.value;
  }
  rpt.valor.Write(0);
  EXPECT_EQ(rpt.valor.text(), "          0") << "no b: zero shows";
  try {
    rpt.v_kc.Write(std::numeric_limits<double>::infinity());
    ADD_FAILURE() << "wrote an infinite number";
  } catch (const RunStop& e) {
    EXPECT_NE(std::string(e.what()).find("RPT:V_KC"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qelba

/*
 * Fills an empty SQLite database through WriteDemoData and checks what ends up in it. The fixture
 * gives each of its tests a new in-memory database, applies the schema read from the source tree
 * and only then runs the fill; the tests look at the result through Query and Count, which return
 * text rows and a single number. The calendar test near the end also feeds each loan and its
 * ledger rows to Model, a small schedule simulation, and looks up the resulting dates in the
 * payroll calendar. The failure tests work without the fixture, since they need a database with no
 * schema, with a table dropped, filled twice, or none at all.
 */
#include "cli/demo_db.h"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/calendar.h"
#include "platform/encoding.h"

namespace qelba::cli {
namespace {

struct DbCloser {
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so a Statement has to
  // be destroyed before the Db it was prepared on. Query keeps to this by holding its Statement as
  // a local.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
using Row = std::vector<std::string>;

// The loan whose instalment is below its first interest on purpose.
constexpr const char* kCapitalisingLoan = "P-2026-016";

// A file that cannot be opened gives an empty string here, not an error. SQLite runs empty text
// with success, so SetUp tests for it first; otherwise the fault would show up only later, as
// missing tables. QELBA_SOURCE_DIR has to be a string literal, because it is joined to the path at
// compile time.
std::string SchemaText() {
  std::ifstream in(QELBA_SOURCE_DIR "/schema/schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Db OpenMemory() {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  // Ownership passes to the Db whatever sqlite3_open returned, because SQLite usually hands back a
  // handle even on an error and that handle must be closed too. Each ":memory:" connection is a
  // database of its own, so tests share no rows.
  return Db(raw);
}

// Every column of every row as text ("" for NULL), with `args` bound in order.
std::vector<Row> Query(sqlite3* db, const std::string& sql, const std::vector<std::string>& args = {}) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    // ADD_FAILURE marks the test as failed but lets it go on, so callers must cope with the empty
    // result returned below.
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(raw);
    return {};
  }
  Statement s(raw);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers its parameters from 1, hence i + 1. Everything is bound as text: a comparison
    // such as AMORTIZACION = ? with "15" matches a stored number only through the numeric affinity
    // of the column.
    sqlite3_bind_text(raw, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  std::vector<Row> rows;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
      // The pointer belongs to SQLite and holds only until the next step, so the text is copied
      // into the row at once. A null pointer, SQLite's answer for NULL, must not reach the
      // std::string constructor.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
      row.emplace_back(text == nullptr ? "" : text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads the first column of the first row as a number. The -1 for a query that gave no rows fails
// both kinds of check used here, "equal to 0" and "at least n", so a broken query cannot pass for
// a count of zero.
long Count(sqlite3* db, const std::string& sql, const std::vector<std::string>& args = {}) {
  const std::vector<Row> rows = Query(db, sql, args);
  return rows.empty() ? -1 : std::stol(rows[0][0]);
}

// GoogleTest builds a new fixture object for each test, so the schema and the fill run again every
// time and no test sees changes made by another. A fatal failure in SetUp keeps the test body from
// running, which is why the steps there use ASSERT: every later query needs all of them.
class DemoDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenMemory();
    ASSERT_NE(db_, nullptr);
    const std::string schema = SchemaText();
    ASSERT_FALSE(schema.empty());
    ASSERT_EQ(sqlite3_exec(db_.get(), schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_.get());
    const Status s = WriteDemoData(db_.get());
    ASSERT_TRUE(s.ok()) << s.message();
  }
  sqlite3* db() { return db_.get(); }

  Db db_;
};

TEST_F(DemoDbTest, EmployeesOnBothPayrollTypes) {
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM EMP"), 20);
  for (const char* tipo : {"QUI", "MEN"}) {
    EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM EMP WHERE TIPO_NOM = ?", {tipo}), 5) << tipo;
  }
  // A full name beyond the 50 characters the report keeps (counted in the
  // host's one-byte code page, as the report counts it).
  bool long_name = false;
  for (const Row& r : Query(db(), "SELECT APELLIDOS, NOMBRES FROM EMP")) {
    // The space between surname and first name counts too. In UTF-8 an accented letter takes two
    // bytes: "García López" has 12 characters but 14 bytes, so without the conversion a name could
    // pass 50 by its accents alone.
    if (Utf8ToCp1252(r[0] + " " + r[1]).size() > 50) long_name = true;
  }
  EXPECT_TRUE(long_name);
}

TEST_F(DemoDbTest, LoansCoverEveryModalityAndDayCountBasis) {
  struct Case {
    const char* column;
    const char* value;  // nullptr: a value other than "A"/"V" or "J"/"C"
  };
  const Case cases[] = {{"MOD_INT", "A"},  {"MOD_INT", "V"},  {"MOD_INT", nullptr},
                        {"BASE_ANO", "J"}, {"BASE_ANO", "C"}, {"BASE_ANO", nullptr}};
  for (const Case& c : cases) {
    const std::string column = c.column;
    // A column name cannot be a bound parameter, so it is joined into the SQL, while the value is
    // bound. A NULL is not counted as "other", because NULL NOT IN (...) is itself NULL and the
    // WHERE clause drops the row.
    const long n =
        c.value != nullptr
            ? Count(db(), "SELECT COUNT(*) FROM MSP WHERE " + column + " = ?", {c.value})
            : Count(db(), "SELECT COUNT(*) FROM MSP WHERE " + column + " NOT IN (" +
                              (column == "MOD_INT" ? "'A','V'" : "'J','C'") + ")");
    EXPECT_GE(n, 1) << column << " " << (c.value ? c.value : "other");
  }
  for (const char* step : {"15", "30"}) {
    EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM MSP WHERE AMORTIZACION = ?", {step}), 3) << step;
  }
  // The halving is an integer division and rounds down: of 21 loans, 10 with a factor would be
  // enough.
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM MSP WHERE FACTOR > 0"),
            Count(db(), "SELECT COUNT(*) FROM MSP") / 2);
  // Several employees with two loans.
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM (SELECT EMPLEADO FROM MSP GROUP BY EMPLEADO "
                        "HAVING COUNT(*) >= 2)"),
            3);
}

TEST_F(DemoDbTest, EveryLoanFindsItsClassEmployeeAndPayrollType) {
  // The LEFT JOIN keeps loans without a partner and fills the other side with NULL, so the WHERE
  // clause leaves just the orphans. The checks on EMP, FPF, LIB and PCD rows work the same way.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP LEFT JOIN CMP ON CMP.CLASE = MSP.CLASE_PRE "
                        "WHERE CMP.CLASE IS NULL"),
            0);
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP LEFT JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO "
                        "WHERE EMP.CODIGO IS NULL"),
            0);
  // The inner join on EMP drops loans whose employee is missing; the check above has to catch
  // those.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO "
                        "LEFT JOIN TNM ON TNM.TIPO = EMP.TIPO_NOM WHERE TNM.TIPO IS NULL"),
            0);
  // Fortnightly payroll pays fortnightly instalments, monthly payroll monthly.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO "
                        "WHERE NOT ((EMP.TIPO_NOM = 'QUI' AND MSP.AMORTIZACION = 15) OR "
                        "(EMP.TIPO_NOM = 'MEN' AND MSP.AMORTIZACION = 30))"),
            0);
  // Exactly the one loan whose payment form has no row.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP LEFT JOIN FPF ON FPF.CODIGO = MSP.FORMAPAGO "
                        "WHERE FPF.CODIGO IS NULL"),
            1);
}

TEST_F(DemoDbTest, LoanFieldsAreConsistent) {
  for (const Row& r : Query(db(), "SELECT N_PRESTAMO, F_PRESTAMO, F_APROBADO, F_INICIO, VALOR, "
                                  "VLR_NOEXC, DIAS_INT, AMORTIZACION, I, PLAZO FROM MSP")) {
    SCOPED_TRACE(r[0]);
    const DayNumber lent = ParseIsoDate(r[1]);
    const DayNumber approved = ParseIsoDate(r[2]);
    const DayNumber start = ParseIsoDate(r[3]);
    // Fatal, so the first loan without a usable date ends the loop; the order and year checks
    // below would say nothing useful about it.
    ASSERT_GT(lent, 0);
    EXPECT_LE(lent, approved);
    EXPECT_LE(approved, start);
    EXPECT_GE(YearOf(start), 2025);
    EXPECT_LE(YearOf(start), 2026);
    EXPECT_LE(std::stod(r[5]), std::stod(r[4]));
    // Compared as text, so both columns must also print alike: "15" and "15.0" would differ.
    EXPECT_EQ(r[6], r[7]);  // a period's interest days are its step
    // The term is in days and has to be a whole number of steps: 720 days in steps of 15 make 48
    // instalments with nothing left over.
    EXPECT_EQ(std::stol(r[9]) % std::stol(r[7]), 0);
    const double rate = std::stod(r[8]);
    EXPECT_TRUE(rate == 0 || (rate >= 12 && rate <= 24)) << rate;
  }
  // Texts fit the fields the report reads them into.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MSP WHERE LENGTH(N_PRESTAMO) > 12 OR "
                        "LENGTH(DESCRIPCION) > 30 OR LENGTH(CLASE_PRE) > 4"),
            0);
}

TEST_F(DemoDbTest, FirstLoanIsTheDemoStatement) {
  // "First" means lowest rowid, which is why the order is stated: a join may otherwise return its
  // rows in any order. The inner joins also mean that a first loan without its employee or class
  // would drop out and the next one would be tested instead.
  const std::vector<Row> first = Query(
      db(), "SELECT MSP.EMPLEADO, N_PRESTAMO, TIPO_NOM, BASE_ANO, MOD_INT, F_INICIO, "
            "PLAZO / AMORTIZACION, FACTOR, VALOR > VLR_MINSEG, CPT_SEG FROM MSP "
            "JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO JOIN CMP ON CMP.CLASE = MSP.CLASE_PRE "
            "ORDER BY MSP.rowid LIMIT 1");
  ASSERT_EQ(first.size(), 1u);
  const Row& r = first[0];
  EXPECT_EQ(r[0], "1001");
  EXPECT_EQ(r[1], "P-2026-001");
  EXPECT_EQ(r[2], "QUI");
  EXPECT_EQ(r[3], "C");
  EXPECT_EQ(r[4], "V");
  EXPECT_EQ(r[5].substr(0, 7), "2026-01");
  EXPECT_GE(std::stol(r[6]), 24);
  EXPECT_LE(std::stol(r[6]), 48);
  EXPECT_GT(std::stod(r[7]), 0);
  // SQLite gives a comparison as 1 or 0, so "1" says that the loan value is above VLR_MINSEG.
  EXPECT_EQ(r[8], "1");
  EXPECT_FALSE(r[9].empty());
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM LIB WHERE EMPLEADO = '1001' AND "
                        "N_PRESTAMO = 'P-2026-001' AND INDICADOR <> ''"),
            3);
}

// An empty INDICADOR marks a ledger row that the statement leaves out, so each kind of row is
// looked for among the marked ones, and one case asks for an unmarked row.
TEST_F(DemoDbTest, LedgerShowsEveryKindOfRow) {
  struct Case {
    const char* what;
    const char* where;
  };
  const Case cases[] = {
      {"paid", "VLR_PAGADO > 0 AND INDICADOR <> ''"},
      {"capital from VALOR2", "VAL_POR = 'P' AND INDICADOR <> '' AND VALOR2 > 0"},
      {"not used", "INDICADOR = ''"},
      {"class M", "TIPO = 'M' AND INDICADOR <> ''"},
      {"blank class", "TIPO = '' AND INDICADOR <> ''"},
      {"interest", "TIPO = 'I' AND INDICADOR <> ''"},
      {"insurance", "TIPO = 'S' AND INDICADOR <> ''"},
  };
  for (const Case& c : cases) {
    EXPECT_GE(Count(db(), std::string("SELECT COUNT(*) FROM LIB WHERE ") + c.where), 1) << c.what;
  }
  // Dates that carry capital, interest and insurance of one loan together.
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM (SELECT 1 FROM LIB WHERE INDICADOR <> '' "
                        "GROUP BY EMPLEADO, N_PRESTAMO, FECHA HAVING "
                        "SUM(TIPO = 'C') >= 1 AND SUM(TIPO = 'I') >= 1 AND SUM(TIPO = 'S') >= 1)"),
            2);
  // Most loans have rows the statement uses.
  EXPECT_GE(Count(db(), "SELECT COUNT(DISTINCT EMPLEADO || '/' || N_PRESTAMO) FROM LIB "
                        "WHERE INDICADOR <> ''") * 2,
            Count(db(), "SELECT COUNT(*) FROM MSP"));
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM LIB LEFT JOIN MSP USING (EMPLEADO, N_PRESTAMO) "
                        "WHERE MSP.EMPLEADO IS NULL"),
            0);
}

TEST_F(DemoDbTest, EveryConceptCodeHasADescription) {
  const char* sources[] = {"SELECT CONCEPTO FROM LIB", "SELECT CPT_INT FROM CMP",
                           "SELECT CPT_SEG FROM CMP", "SELECT CODIGO FROM VCG"};
  for (const char* sql : sources) {
    for (const Row& r : Query(db(), sql)) {
      // A class without interest or insurance has an empty code, which needs no description.
      if (r[0].empty()) continue;
      EXPECT_EQ(r[0].size(), 4u) << r[0];
      // Exactly one match is asked for: none would leave the code without a text, and two would
      // double the rows of any join on CPT.
      EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM CPT WHERE CODIGO = ?", {r[0]}), 1) << r[0];
    }
  }
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM CPT WHERE LENGTH(DESCRIPCION) > 30"), 1);
  // A class without interest and one without insurance.
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM CMP WHERE CPT_INT = ''"), 1);
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM CMP WHERE CPT_SEG = ''"), 1);
  // Insurance on the balance for one concept, on the loan value for another.
  for (const char* basis : {"S", "N"}) {
    EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM VCG WHERE VARIABLE = 'Seguro' AND VALOR = ?",
                    {basis}),
              1)
        << basis;
  }
}

TEST_F(DemoDbTest, CompanyHeaderAndNote) {
  EXPECT_GE(Count(db(), "SELECT COUNT(*) FROM MAM"), 2);
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM MAM WHERE LENGTH(DESCRIPCION) > 20"), 0);
  const std::vector<Row> note = Query(db(), "SELECT VALOR FROM VSV WHERE CLAVE = 'QELBA:Nota'");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_FALSE(note[0][0].empty());
  // size() counts bytes, so an accented letter in the note takes two of the 15, unlike in the
  // LENGTH check above.
  EXPECT_LE(note[0][0].size(), 15u);
}

// The periods of each (type, class) that employees are paid under tile every
// year with no gap and no overlap, and their texts name the right month.
TEST_F(DemoDbTest, CalendarTilesEveryYearForEveryPayrollClass) {
  const std::vector<Row> pairs =
      Query(db(), "SELECT DISTINCT TIPO_NOM, CLASE_NOM FROM EMP ORDER BY 1, 2");
  ASSERT_GE(pairs.size(), 4u);
  for (const Row& pair : pairs) {
    const int per_month = pair[0] == "QUI" ? 2 : 1;
    for (int year = 2025; year <= 2030; ++year) {
      SCOPED_TRACE(pair[0] + "/" + pair[1] + " " + std::to_string(year));
      const std::vector<Row> periods =
          Query(db(), "SELECT MES, PERIODO, F_INICIAL, F_FINAL FROM CPR WHERE TIPO_NOM = ? AND "
                      "CLASE_NOM = ? AND ANO = ? ORDER BY F_INICIAL",
                {pair[0], pair[1], std::to_string(year)});
      ASSERT_EQ(periods.size(), static_cast<std::size_t>(12 * per_month));
      // Holds the day on which the next period must begin. It starts at 1 January and moves to the
      // day after each period's end, so a gap or an overlap shows up at the next period; after the
      // loop it must have reached 1 January of the following year.
      DayNumber expected_first = DayNumberOf(1, 1, year);
      for (std::size_t i = 0; i < periods.size(); ++i) {
        const Row& p = periods[i];
        const DayNumber first = ParseIsoDate(p[2]);
        const DayNumber last = ParseIsoDate(p[3]);
        EXPECT_EQ(first, expected_first) << p[2];
        EXPECT_LE(first, last);
        EXPECT_EQ(std::stoi(p[0]), MonthOf(first));
        EXPECT_EQ(MonthOf(first), MonthOf(last));
        // Numbers restart each month. With two periods a month, i = 3 gives 3 % 2 + 1 = 2, the
        // second half of February; with one a month the result is 1 throughout.
        EXPECT_EQ(std::stoi(p[1]), static_cast<int>(i) % per_month + 1);
        expected_first = last + 1;
      }
      EXPECT_EQ(expected_first, DayNumberOf(1, 1, year + 1));
    }
  }
}

TEST_F(DemoDbTest, PostingsBelongToLoansAndPeriods) {
  EXPECT_GE(Count(db(), "SELECT COUNT(DISTINCT EMPLEADO || '/' || N_PRESTAMO) FROM PCD"), 2);
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM PCD LEFT JOIN MSP USING (EMPLEADO, N_PRESTAMO) "
                        "WHERE MSP.EMPLEADO IS NULL"),
            0);
  // All five columns form the key of a period, so a posting that agrees on the month but not on
  // the payroll class counts as lost.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM PCD LEFT JOIN CPR USING "
                        "(TIPO_NOM, CLASE_NOM, ANO, MES, PERIODO) WHERE CPR.ANO IS NULL"),
            0);
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM PCD JOIN EMP ON EMP.CODIGO = PCD.EMPLEADO "
                        "WHERE EMP.TIPO_NOM <> PCD.TIPO_NOM OR EMP.CLASE_NOM <> PCD.CLASE_NOM"),
            0);
  // Capital and interest deducted are positive, capital below the instalment;
  // a loan without interest has its whole instalment deducted as capital.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM PCD JOIN MSP USING (EMPLEADO, N_PRESTAMO) "
                        "WHERE MSP.I > 0 AND (VALOR2 <= VALOR1 OR VALOR3 <= 0 OR VALOR2 - VALOR1 >= VLR_CUOTA)"),
            0);
  // VALOR2 - VALOR1 is the capital deducted and VALOR3 the interest. Without interest the capital
  // may equal the instalment, so only a larger one is an error here, while the check above rejects
  // equality as well.
  EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM PCD JOIN MSP USING (EMPLEADO, N_PRESTAMO) "
                        "WHERE MSP.I = 0 AND (VALOR3 <> 0 OR VALOR2 - VALOR1 <= 0 OR VALOR2 - VALOR1 > VLR_CUOTA)"),
            0);
}

// Insurance per instalment is a few hundred to a few thousand pesos, where a
// loan has it at all.
TEST_F(DemoDbTest, InsurancePremiumsAreSmall) {
  const std::vector<Row> rows = Query(
      db(), "SELECT N_PRESTAMO, VALOR * (FACTOR / 100) * FACTOR2 * FACTOR1 / (DIVISOR * 1000) "
            "FROM MSP JOIN CMP ON CMP.CLASE = MSP.CLASE_PRE JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO "
            "JOIN TNM ON TNM.TIPO = EMP.TIPO_NOM "
            "WHERE CPT_SEG <> '' AND FACTOR > 0 AND VALOR > VLR_MINSEG");
  // Without a minimum the loop below would pass on an empty result, for instance if the filter
  // matched no loan.
  EXPECT_GE(rows.size(), 10u);
  for (const Row& r : rows) {
    const double premium = std::stod(r[1]);
    EXPECT_GE(premium, 100) << r[0];
    EXPECT_LE(premium, 10000) << r[0];
  }
}

// Uses a 360-day year for every loan, whatever its BASE_ANO. A value of 6,000,000 at 12 percent
// over 15 days gives 6,000,000 * 12 / 100 / 360 * 15 = 30,000, which the instalment must exceed.
TEST_F(DemoDbTest, InstalmentExceedsFirstInterestExceptTheCapitalisingLoan) {
  const std::vector<Row> rows =
      Query(db(), "SELECT N_PRESTAMO, VLR_CUOTA > VALOR * I / 100 / 360 * DIAS_INT FROM MSP");
  ASSERT_FALSE(rows.empty());
  for (const Row& r : rows) {
    EXPECT_EQ(r[1], r[0] == kCapitalisingLoan ? "0" : "1") << r[0];
  }
}

// A plain model of the schedule, independent of the projection code: enough
// to tell whether a demo loan ends, whether it capitalises, and on which
// dates its instalments (and the period look-up after the last) fall.
struct LoanTerms {
  // The order of these six matters: the calendar test fills them by position from the first six
  // columns of its query.
  std::string empleado, n_prestamo, mod_int, base_ano, tipo_nom, clase_nom;
  bool has_interest = false;
  // saldo_ref holds SALDO_REF less AJUSTE_REF, the balance at which the loan counts as finished; i
  // is the yearly rate in percent.
  double valor = 0, saldo_ref = 0, i = 0, cuota = 0;
  int plazo = 0, step = 0, dias_int = 0;
  DayNumber start = 0;
};

struct Schedule {
  std::vector<DayNumber> dates;   // of the instalments
  std::vector<DayNumber> lookups; // dates the period look-up is asked for
  bool ends = false;
  bool capitalises = false;
};

// Takes the due values by copy because it sets each to zero once collected. Every pass of the loop
// is one instalment date: it gathers the due values, works out interest and capital, then moves
// the date on.
Schedule Model(const LoanTerms& t, std::map<DayNumber, double> due) {
  Schedule out;
  const double base = t.base_ano == "J" ? 365.25 : 360;
  // Interest per period as a fraction: 12 percent on a 360-day year over 15 days gives 0.005.
  const double rate = t.i / 100 / base * t.dias_int;
  const double instalments = static_cast<double>(t.plazo) / t.step;
  double running = t.valor;  // grows by capitalised interest
  double taken = 0;          // capital and due values taken so far
  double balance = 0;
  DayNumber date = t.start;
  int extra = 0;
  // The limit stops loans that never reach their end balance; those leave the loop with ends still
  // false, which the caller treats as a failure.
  for (int pass = 1; pass <= 400; ++pass) {
    // Looked at only after the nominal number of instalments, so from pass 49 on for a loan of 48.
    // The balance is still the one the previous pass worked with, before that pass's capital was
    // taken off.
    if (pass > instalments && std::fabs(balance - (t.saldo_ref)) < 0.5) {
      out.ends = true;
      return out;
    }
    double collected = 0;
    for (auto& [when, value] : due) {
      if (when <= date) {
        collected += value;
        // Cleared so that later passes, whose dates also lie after this entry, do not collect it
        // again.
        value = 0;
      }
    }
    balance = running - taken;
    if (balance <= 0) {
      out.ends = true;
      return out;
    }
    double interest = 0;
    // Without interest, or with another mod_int, the block below is skipped: interest stays 0, the
    // whole instalment goes to capital, and the collected values do not lower the balance.
    const bool modal = t.mod_int == "A" || t.mod_int == "V";
    if (t.has_interest && modal) {
      if (t.mod_int == "A") {
        balance -= collected;
        taken += collected;
      }
      interest = std::max(0.0, std::round(balance * rate));
      // For "A" the collected value came off before interest was worked out; here it comes off
      // afterwards, and the interest is then cut by the rate on the capital part. With a balance
      // of 6,000,000, a rate of 0.005 and an instalment of 200,000, interest is first 30,000, less
      // round(170,000 * 0.005) = 850, so 29,150.
      if (t.mod_int == "V") {
        balance -= collected;
        taken += collected;
        interest -= std::round((t.cuota - interest) * rate);
      }
    }
    double capital = t.cuota - interest;
    // The instalment does not cover the interest, so the shortfall joins the debt: interest of
    // 50,000 against an instalment of 40,000 raises running by 10,000 and takes no capital.
    if (capital < 0) {
      capital = 0;
      running += interest - t.cuota;
      out.capitalises = true;
    }
    // The last instalment takes no more than what is left, so with whole amounts the next pass
    // finds a balance of 0 and ends the loan.
    capital = std::min(capital, balance);
    out.dates.push_back(date);
    taken += std::round(capital);
    int days = t.step;
    // Basis "C" counts months of 30 days, so a step over the month's end is corrected by the real
    // length. From 30 January, 30 + 15 passes 30, so days = 15 - 30 + 31 = 16 and the next date is
    // 15 February.
    if (t.base_ano == "C" && DayOf(date) + days > 30) days = days - 30 + DaysInMonthOf(date);
    const DayNumber previous = date;
    date += days + extra;
    extra = 0;
    // Recorded before the February correction below, so a look-up date can differ from the
    // instalment date: after 15 February 2026 the look-up is for 2 March, while the instalment
    // falls on 28 February.
    out.lookups.push_back(date);
    // Day 30 does not exist in February, so the date is pulled back to the last day and the
    // missing days are kept in extra for the next step. From 28 February 2026 that step is 15 - 30
    // + 28 = 13 days plus 2 extra, which lands on 15 March.
    if (MonthOf(previous) == 2 && t.base_ano == "C" && DayOf(previous) + days == 30) {
      date = DayNumberOf(2, DaysInMonthOf(previous), YearOf(previous));
      extra = 30 - DaysInMonthOf(previous);
    }
  }
  return out;
}

TEST_F(DemoDbTest, EveryLoanEndsInsideThePayrollCalendar) {
  const std::vector<Row> loans = Query(
      db(), "SELECT MSP.EMPLEADO, N_PRESTAMO, MOD_INT, BASE_ANO, TIPO_NOM, CLASE_NOM, "
            "CPT_INT <> '', VALOR, SALDO_REF - AJUSTE_REF, I, VLR_CUOTA, PLAZO, AMORTIZACION, "
            "DIAS_INT, F_INICIO FROM MSP JOIN EMP ON EMP.CODIGO = MSP.EMPLEADO "
            "JOIN CMP ON CMP.CLASE = MSP.CLASE_PRE ORDER BY MSP.rowid");
  ASSERT_GE(loans.size(), 20u);
  for (const Row& r : loans) {
    SCOPED_TRACE(r[0] + "/" + r[1]);
    LoanTerms t{r[0], r[1], r[2], r[3], r[4], r[5]};
    t.has_interest = r[6] == "1";
    t.valor = std::stod(r[7]);
    t.saldo_ref = std::stod(r[8]);
    t.i = std::stod(r[9]);
    t.cuota = std::stod(r[10]);
    t.plazo = std::stoi(r[11]);
    t.step = std::stoi(r[12]);
    t.dias_int = std::stoi(r[13]);
    t.start = ParseIsoDate(r[14]);

    // The value of each date is that of its first used row, paid amount first.
    std::map<DayNumber, double> due;
    for (const Row& l : Query(db(), "SELECT FECHA, VALOR, VLR_PAGADO FROM LIB WHERE EMPLEADO = ? "
                                    "AND N_PRESTAMO = ? AND INDICADOR <> '' ORDER BY FECHA, rowid",
                              {t.empleado, t.n_prestamo})) {
      const double paid = std::stod(l[2]);
      // emplace leaves an existing key alone, so the order by date and rowid decides which row of
      // a date counts.
      due.emplace(ParseIsoDate(l[0]), paid > 0 ? paid : std::stod(l[1]));
    }

    const Schedule s = Model(t, due);
    ASSERT_TRUE(s.ends);
    EXPECT_EQ(s.capitalises, t.n_prestamo == kCapitalisingLoan);
    // No loan runs far past its nominal term.
    EXPECT_LE(s.dates.size(), static_cast<std::size_t>(t.plazo / t.step + 8));
    // Exactly one period must hold each date: 0 would be a gap or the end of the calendar, 2 an
    // overlap. The dates compare correctly as text because ISO dates sort in calendar order.
    for (const DayNumber d : s.lookups) {
      const std::string iso = IsoDateText(d);
      EXPECT_EQ(Count(db(), "SELECT COUNT(*) FROM CPR WHERE TIPO_NOM = ? AND CLASE_NOM = ? AND "
                            "ANO >= ? AND F_INICIAL <= ? AND F_FINAL >= ?",
                      {t.tipo_nom, t.clase_nom, std::to_string(YearOf(d)), iso, iso}),
                1)
          << iso;
    }
    if (t.n_prestamo == "P-2026-001") {
      EXPECT_GE(s.dates.size(), 24u);
      EXPECT_LE(s.dates.size(), 48u);
      // The end of February: 15 Feb, then 28 Feb, then 15 Mar.
      const std::set<DayNumber> dates(s.dates.begin(), s.dates.end());
      EXPECT_TRUE(dates.count(DayNumberOf(2, 28, 2026)));
      EXPECT_TRUE(dates.count(DayNumberOf(3, 15, 2026)));
    }
  }
}

// With no tables the fill stops at the first one it cannot use, and the message must name it.
TEST(DemoDbFailureTest, MissingSchemaNamesTheTable) {
  Db db = OpenMemory();
  const Status s = WriteDemoData(db.get());
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("MAM"), std::string::npos) << s.message();
}

TEST(DemoDbFailureTest, LateFailureRollsEverythingBack) {
  Db db = OpenMemory();
  ASSERT_EQ(sqlite3_exec(db.get(), SchemaText().c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // The postings go in last: by then every other table has its rows.
  ASSERT_EQ(sqlite3_exec(db.get(), "DROP TABLE PCD", nullptr, nullptr, nullptr), SQLITE_OK);
  const Status s = WriteDemoData(db.get());
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("PCD"), std::string::npos) << s.message();
  for (const char* table : {"MAM", "EMP", "MSP", "LIB", "CPR"}) {
    // The rows written before the failure have to be gone again, not just the failing insert.
    EXPECT_EQ(Count(db.get(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);  // no transaction left open
}

TEST(DemoDbFailureTest, SecondFillFailsAndKeepsTheFirst) {
  Db db = OpenMemory();
  ASSERT_EQ(sqlite3_exec(db.get(), SchemaText().c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(WriteDemoData(db.get()).ok());
  // Counted between the two fills, so that a second run which left some of its periods behind
  // would show as a difference.
  const long periods = Count(db.get(), "SELECT COUNT(*) FROM CPR");
  EXPECT_FALSE(WriteDemoData(db.get()).ok());
  EXPECT_EQ(Count(db.get(), "SELECT COUNT(*) FROM CPR"), periods);
}

// A null handle must come back as a failed Status, not as a crash.
TEST(DemoDbFailureTest, RefusesNoDatabase) { EXPECT_FALSE(WriteDemoData(nullptr).ok()); }

}  // namespace
}  // namespace qelba::cli

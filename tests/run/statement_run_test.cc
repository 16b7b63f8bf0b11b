/*
 * Runs the loan statement on small databases built from one SQL text and checks how each run ends:
 * completed, cancelled with a message, cancelled silently or stopped by a number out of range. The
 * loan picked decides which look-up fails. Most tests prepare the database and the output choice
 * in SetUp, preset the global codes, run, and then read the codes, record buffers and recorded
 * windows. The database is attached to the thread rather than to a test, so it has to be detached
 * at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "run/statement_run.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using dict::RecordId;

// Each loan but OK breaks exactly one link: NOCLASS has class XXX, absent from CMP; NOEMP has
// employee 9999, absent from EMP; NOTYPE belongs to 1002, whose payroll type ZZZ is absent from
// TNM; NOFORM has payment form "?", absent from FPF. A row added to one of those tables with such
// a key would make its test pass through the look-up.
constexpr const char* kFixture = R"SQL(
  INSERT INTO MAM VALUES ('01', 'Fondo de Prueba');
  INSERT INTO VSV VALUES ('QELBA:Nota', 'FONDOPRUEBA');
  INSERT INTO CMP (CLASE, DESCRIPCION, CPT_INT, CPT_SEG) VALUES ('LIB', 'Libre inversion', 'INT', '');
  INSERT INTO EMP VALUES ('1001', 'Perez Gomez', 'Ana Maria', 'QUI', 'ADM');
  INSERT INTO EMP VALUES ('1002', 'Ruiz', 'Luis', 'ZZZ', 'ADM');
  INSERT INTO TNM VALUES ('QUI', 1, 1, 1);
  INSERT INTO FPF VALUES ('N', 'Nomina');
  INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I,
                   DIAS_INT, VLR_CUOTA, BASE_ANO, FORMAPAGO) VALUES
    ('1001', 'OK', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1001', 'NOCLASS', 'XXX', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('9999', 'NOEMP', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1002', 'NOTYPE', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1001', 'NOFORM', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', '?');
)SQL";

class StatementRunChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDatabase(dir_.File("t.db"), kFixture);
    testing::AttachDatabase(dir_.File("t.db"));
    testing::ChooseOutput();
  }
  void TearDown() override { dict::CurrentThread().AttachDatabase(nullptr); }

  // Runs QELBA for a loan with the host's request code set to 9 and the
  // run's date stamp cleared.
  void RunLoan(const char* employee, const char* loan) {
    ASSERT_TRUE(testing::SelectLoan(employee, loan)) << loan;
    // The 9 is a marker: still 9 afterwards means the run left the request alone, and 0 means it
    // got as far as a chosen output.
    dict::CurrentThread().global_request = 9;
    dict::CurrentThread().global_response = 0;
    // Zeroed so that a value found later was stamped by this run and not by an earlier one.
    dict::SharedGlobals().fecha = 0;
    dict::SharedGlobals().hora = 0;
    run::Qelba();
  }

  testing::TempDir dir_;
  testing::Windows windows_;
};

TEST_F(StatementRunChecks, AMissingEssentialRecordShowsItsMessageOnceAndCancels) {
  struct Case {
    const char* employee;
    const char* loan;
    const char* message;
  } cases[] = {
      {"1001", "NOCLASS", "Clase de Prestamo no encontrado"},
      {"9999", "NOEMP", "Empleado no localizado"},
      {"1002", "NOTYPE", "Tipo de nomina no localizado"},
  };
  for (const Case& c : cases) {
    // Clearing the record lets the count of 1 below cover this loan alone.
    windows_->events.clear();
    RunLoan(c.employee, c.loan);
    EXPECT_EQ(windows_->Messages(), std::vector<std::string>{c.message}) << c.loan;
    EXPECT_EQ(windows_->events.size(), 1u) << "no progress window, nothing else: " << c.loan;
    EXPECT_EQ(windows_->events[0].value, window::kIconQuestion);
    EXPECT_EQ(dict::CurrentThread().global_response, 2) << c.loan;
    EXPECT_EQ(dict::CurrentThread().global_request, 9) << c.loan;
    EXPECT_EQ(dict::SharedGlobals().fecha, 0) << "stamped only after the look-ups";
  }
  // The employee check stops before the payroll type is read.
  dict::CurrentThread().Buffer(RecordId::kTNM).SetText(dict::tnm::TIPO, "MARK");
  // The marker put in the payroll type's buffer would be replaced by a look-up, so finding it
  // intact shows that none took place.
  RunLoan("9999", "NOEMP");
  EXPECT_EQ(dict::CurrentThread().Buffer(RecordId::kTNM).Text(dict::tnm::TIPO), "MARK");
}

TEST_F(StatementRunChecks, NoOutputChosenEndsSilentlyAfterTheDateStamp) {
  // Replaces the output chosen in SetUp. The stamp is set although the run is cancelled, which
  // places it after the look-ups and before the output choice; the request code keeps its 9.
  testing::CancelOutput();
  RunLoan("1001", "OK");
  EXPECT_TRUE(windows_->events.empty());
  EXPECT_EQ(dict::CurrentThread().global_response, 2);
  EXPECT_EQ(dict::CurrentThread().global_request, 9);
  EXPECT_EQ(dict::SharedGlobals().fecha, Today());
  EXPECT_GT(dict::SharedGlobals().hora, 0);
}

TEST_F(StatementRunChecks, AMissingPaymentFormGoesOnWithABlankOne) {
  // Unlike the class, employee and payroll type, this record is optional: no message appears and
  // the description is left empty.
  RunLoan("1001", "NOFORM");
  EXPECT_TRUE(windows_->Messages().empty());
  EXPECT_EQ(dict::CurrentThread().Buffer(RecordId::kFPF).Text(dict::fpf::DESCRIPCION), "");
  EXPECT_EQ(dict::CurrentThread().global_request, 0) << "the output was chosen";
}

}  // namespace
}  // namespace qelba

namespace qelba {
namespace {

// Both runs share one thread and its globals. Rows or totals left over from the first would show
// in the second, for instance as 8 rows instead of 4.
TEST(StatementRunTwice, TheSecondRunStartsFromFreshWorkingData) {
  testing::TempDir dir;
  testing::MakeDatabase(dir.File("t.db"), kFixture);
  testing::AttachDatabase(dir.File("t.db"));
  testing::Windows windows;
  testing::ChooseOutput();
  const testing::Produced first = testing::RunStatement("1001", "OK");
  const testing::Produced second = testing::RunStatement("1001", "OK");
  ASSERT_EQ(first.response, 1);
  ASSERT_EQ(second.response, 1);
  // Asserted before the optional statements are dereferenced below.
  ASSERT_TRUE(first.statement && second.statement);
  EXPECT_EQ(first.statement->rows.size(), 4u);
  EXPECT_EQ(second.statement->rows.size(), first.statement->rows.size());
  EXPECT_EQ(second.statement->totals.vtotal.value, first.statement->totals.vtotal.value);
  EXPECT_EQ(second.pages.size(), first.pages.size());
  EXPECT_EQ(dict::CurrentThread().global_request, 0);
  // No fixture stands behind this test, so it detaches the database itself.
  dict::CurrentThread().AttachDatabase(nullptr);
}

}  // namespace
}  // namespace qelba

#include "projection/projection.h"

namespace qelba {
namespace {

// The pairs bracket the tolerance: near zero 1e-10 passes and 1e-8 doesn't, and at 1e12 a gap of
// 100 passes and 1e4 doesn't. Infinity needs care, because a tolerance scaled by it is infinite
// too and would accept 0, while infinity minus itself is NaN and would fail a plain difference
// test.
TEST(RealEquality, ToleranceIsRelativeAndNeverMakesInfinityZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {
      {0, 0, true},          {0, 1e-10, true},        {0, 1e-8, false},       {1e12, 1e12 + 100, true},
      {1e12, 1e12 + 1e4, false}, {inf, 0, false},     {0, inf, false},        {inf, inf, true},
      {std::nan(""), 0, false},  {-5, 5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(projection::RealEquals(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// The "V" correction meets the infinite instalment first.
TEST_F(StatementRunChecks, AnInfiniteInstalmentStopsWithTheFieldNamed) {
  testing::TempDir dir;
  // The instalment is set to the largest finite double, so it can be stored, but scaling it up
  // overflows to infinity. This database takes the place of the one attached in SetUp.
  testing::MakeDatabase(dir.File("inf.db"), std::string(kFixture) +
                                                "UPDATE MSP SET VLR_CUOTA = 1.7976931348623157e308 WHERE N_PRESTAMO = 'OK';");
  testing::AttachDatabase(dir.File("inf.db"));
  const testing::Produced p = testing::RunStatement("1001", "OK");
  EXPECT_EQ(p.response, 2);
  EXPECT_FALSE(p.statement.has_value());
  ASSERT_EQ(windows_->Stops().size(), 1u);
  EXPECT_NE(windows_->Stops()[0].find("QLI:V_I"), std::string::npos) << windows_->Stops()[0];
}

}  // namespace
}  // namespace qelba

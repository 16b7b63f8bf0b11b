/*
 * Finds the payroll calendar period that contains the instalment date, then reads what was posted
 * for the loan in it. The search leaves year, month and period in the shared LOC group, blank when
 * no period fits; the lookup uses them both as its sign of success and as part of the posting's
 * key. The employee and loan records and the date in PRY must be set beforehand.
 */
#include "data/payroll_period.h"

#include <cmath>

#include "platform/host/utility.h"

namespace qelba::data {

std::string CalendarStatement(const dict::RecordBuffer& emp, double year) {
  return FitZText("SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = " + host::FNSQLFMT(emp.Text(dict::emp::TIPO_NOM)) +
                      " AND " + " CPR.CLASE_NOM = " + host::FNSQLFMT(emp.Text(dict::emp::CLASE_NOM)) + " AND " +
                      " CPR.ANO >= " + host::FNSQLFMT(year) + " ORDER BY CPR.MES,CPR.PERIODO",
                  kSqlCapacity);
}

void PayrollPeriod::LookUpPayrollPeriod() {
  LocGroup& loc = r_.work.loc;
  // Reset before the search because both early returns below leave these as they are: conpag stays
  // 0 unless a posting was read.
  loc.conpag = 0;
  loc.pagint = WholeMoney();
  loc.pagcap = WholeMoney();
  FindPayrollPeriod();
  PeriodTrace trace;
  RunTrace* const tracer = r_.work.trace;
  if (tracer != nullptr) {
    trace.date = static_cast<DayNumber>(std::trunc(r_.work.pry.fecha));
    trace.found = !IsBlank(loc.anopag);
    trace.ano = loc.anopag;
    trace.mes = loc.mespag;
    trace.periodo = loc.prdpag;
  }
  if (IsBlank(loc.anopag)) {
    if (tracer != nullptr) tracer->Period(trace);
    return;
  }

  dict::RecordBuffer& pcd = r_.pcd();
  r_.thread.Clear(dict::RecordId::kPCD);
  pcd.SetText(dict::pcd::TIPO_NOM, r_.emp().Text(dict::emp::TIPO_NOM));
  pcd.SetText(dict::pcd::CLASE_NOM, r_.emp().Text(dict::emp::CLASE_NOM));
  pcd.SetText(dict::pcd::EMPLEADO, r_.emp().Text(dict::emp::CODIGO));
  pcd.SetText(dict::pcd::N_PRESTAMO, r_.msp().Text(dict::msp::N_PRESTAMO));
  pcd.SetText(dict::pcd::ANO, loc.anopag);
  pcd.SetText(dict::pcd::MES, loc.mespag);
  pcd.SetText(dict::pcd::PERIODO, loc.prdpag);
  if (!ReadRecord(r_, dict::RecordId::kPCD)) {
    if (tracer != nullptr) tracer->Period(trace);
    return;
  }

  // Nothing prints or reads these two: a posting too large for them must
  // not stop the statement.
  loc.pagint = StoreMoneyUnread(pcd.Real(dict::pcd::VALOR3), kWorkDigits);
  // Capital is the difference of two posted values: VALOR2 900 and VALOR1 250 give 650.
  loc.pagcap = StoreMoneyUnread(pcd.Real(dict::pcd::VALOR2) - pcd.Real(dict::pcd::VALOR1), kWorkDigits);
  loc.conpag = 1;
  if (tracer != nullptr) {
    trace.posted = true;
    // The trace gets the reals as posted, whereas LOC holds them as whole units.
    trace.interest_posted = pcd.Real(dict::pcd::VALOR3);
    trace.capital_posted = pcd.Real(dict::pcd::VALOR2) - pcd.Real(dict::pcd::VALOR1);
    tracer->Period(trace);
  }
}

void PayrollPeriod::FindPayrollPeriod() {
  WorkingData& w = r_.work;
  LocGroup& loc = w.loc;
  loc.anopag = std::string(4, ' ');
  loc.mespag = std::string(2, ' ');
  loc.prdpag = std::string(2, ' ');

  const DayNumber day = static_cast<DayNumber>(std::trunc(w.pry.fecha));
  w.pry.ano = YearOf(day);
  w.loc_sql = CalendarStatement(r_.emp(), w.pry.ano);
  SendStatement(r_, dict::RecordId::kCPR, w.loc_sql);

  // Most rows are passed over on their dates alone: their texts reach the
  // buffer only for the row taken (and for the last row of a search that
  // takes none, which the buffer keeps as a whole fetch would).
  dict::RecordBuffer& cpr = r_.cpr();
  while (r_.thread.NextKeepingTexts(dict::RecordId::kCPR)) {
    // Both ends belong to the period: one running from day 100 to day 114 holds dates 100 and 114.
    // The first match in month and period order is taken.
    if (cpr.Date(dict::cpr::F_INICIAL) > w.pry.fecha) continue;
    if (cpr.Date(dict::cpr::F_FINAL) < w.pry.fecha) continue;
    r_.thread.LoadKeptTexts(dict::RecordId::kCPR);
    loc.anopag = FitText(cpr.Text(dict::cpr::ANO), 4);
    loc.mespag = FitText(cpr.Text(dict::cpr::MES), 2);
    loc.prdpag = FitText(cpr.Text(dict::cpr::PERIODO), 2);
    return;
  }
  // Reached only when no row matched; without this check a read error would pass for a date that
  // has no period.
  CheckEndOfRows(r_, dict::RecordId::kCPR);
}

}  // namespace qelba::data

// The payroll period that holds an instalment date (calendar table CPR) and
// what was posted for the loan in that period (PCD).
#pragma once

#include "data/run_context.h"

namespace qelba::data {

// The calendar statement of the payroll of the employee in `emp`, for the
// periods of `year` on, as sent.
std::string CalendarStatement(const dict::RecordBuffer& emp, double year);

class PayrollPeriod {
 public:
  explicit PayrollPeriod(RunContext& run) : r_(run) {}
  // For the date in PRY:FECHA: sets LOC:ANOPAG, LOC:MESPAG, LOC:PRDPAG,
  // LOC:CONPAG, LOC:PAGINT and LOC:PAGCAP.
  void LookUpPayrollPeriod();

 private:
  void FindPayrollPeriod();
  RunContext& r_;
};

}  // namespace qelba::data

// The reasons behind a statement's numbers. The routines of a run report
// what they took and what they made to a RunTrace when one is set in the
// working data; a run without one pays nothing. Readers of the trace (the
// explain and reconcile commands) therefore see the very values the
// statement was made from, not a second computation of them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/calendar.h"

namespace qelba::data {

// One row of the ledger as the ledger load used it.
struct LedgerRowTrace {
  DayNumber date = 0;
  std::string tipo, concepto, val_por, indicador;
  double valor = 0, valor2 = 0, vlr_pagado = 0;
  enum class Use {
    kSkipped,  // blank INDICADOR: read, counted, not shown
    kNewRow,   // the first ledger row of its date: a new statement row
    kMerged,   // a further row of a date already shown: its values join that row
  } use = Use::kSkipped;
  bool due_value = false;  // its value is the one the date falls due with
};

// The payroll period found for a date, and the posting read for it.
struct PeriodTrace {
  DayNumber date = 0;
  bool found = false;
  std::string ano, mes, periodo;
  bool posted = false;
  double interest_posted = 0;  // LOC:PAGINT
  double capital_posted = 0;   // LOC:PAGCAP
};

// One pass of the projection: one instalment.
struct PassTrace {
  int pass = 0;
  double instalment_number = 0, instalments = 0;
  DayNumber date = 0;
  double due_collected = 0;   // ledger values fallen due by this date
  double balance_before = 0;  // the balance the pass starts from
  std::string modality;       // interest modality: "A" in advance, "V" in arrears
  bool interest_applied = false;
  double annual_rate = 0;                // percent a year
  double days = 0, basis = 0, rate = 0;  // the period's days, the year's days, the rate
  double interest_base = 0;              // the balance the interest is taken on
  double interest_unrounded = 0, interest_rounded = 0, arrears_correction = 0, interest = 0;
  double instalment = 0, capital = 0, capitalised = 0;
  bool insurance_applied = false;
  double insurance = 0, insurance_base = 0, insurance_factor = 0, factor1 = 0, factor2 = 0, divisor = 0;
  char insurance_on_balance = ' ';  // "S": on the balance, else on the loan value
  double row_balance = 0;
  bool row_added = false;
  std::string ended;  // why the projection ended at this pass; empty when it went on
  // The step to the next instalment.
  int step_days = 0;
  bool commercial_month = false;  // the step was cut to the month's end (basis "C")
  bool february_rule = false;     // moved to the last day of February
  int carried_days = 0;  // days a February move of the pass before carried into this step
  int extra_days = 0;    // days this pass's February move carries into the next step
  DayNumber next_date = 0;
};

class RunTrace {
 public:
  virtual ~RunTrace() = default;
  virtual void LedgerRow(const LedgerRowTrace& row) { (void)row; }
  // A pass begins. A period looked up during pass k is the one of the
  // instalment of pass k + 1 (the step to the next date comes first); one
  // looked up before the first pass is the start date's.
  virtual void PassStarted(int pass) { (void)pass; }
  virtual void Pass(const PassTrace& pass) { (void)pass; }
  virtual void Period(const PeriodTrace& period) { (void)period; }
  // True when the reader also wants the period of the start date, which a
  // statement run does not look up (one more period statement is sent).
  virtual bool WantsStartPeriod() const { return false; }
};

}  // namespace qelba::data

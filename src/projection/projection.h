// The projection of a loan's instalments ("compromisos"): from the loan's
// start date, one statement row per instalment with its capital,
// capitalised interest, interest, insurance and balance, until the balance
// is paid.
#pragma once

#include <cstdint>

#include "data/ledger_load.h"
#include "data/payroll_period.h"
#include "data/run_context.h"

namespace qelba::projection {

// The most instalments a statement projects. A projection that has not
// ended by then is stopped: either it cannot end (the balance only grows,
// or the dates do not move on) or the loan is longer than a statement may
// be. 20,000 daily instalments are 55 years, about 380 pages; the run keeps
// every row in memory until the pages go out (the benchmark gives its time
// and memory), and the longest statement bounds what `verify` reads.
inline constexpr std::int32_t kMaxInstalments = 20000;

// Reals equal within a relative 1e-9.
bool RealEquals(double a, double b);

class Projection {
 public:
  explicit Projection(data::RunContext& run) : r_(run), ledger_(run), period_(run) {}

  // Loads the ledger and adds the projected rows to QLI. Raises
  // data::RunAbort when the loan cannot be projected.
  void ProjectCommitments();

  // The rules of one instalment, in the order a pass applies them.
  void CollectDueValues();
  void ComputeInterest();
  void ComputeInsurance();
  void StepLength();
  void ApplyFebruaryRule();

 private:
  void ShowPass();
  // Hands the pass's reasons to the run's trace, when there is one.
  void EndPass(const char* ended);
  data::RunContext& r_;
  data::PassTrace pass_;
  data::LedgerLoad ledger_;
  data::PayrollPeriod period_;
};

}  // namespace qelba::projection

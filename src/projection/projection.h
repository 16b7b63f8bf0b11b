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

// A projection that has not ended after this many passes cannot end: the
// balance only grows, or the dates do not move on.
inline constexpr std::int32_t kMaxPasses = 20000;

// Reals equal within a relative 1e-9.
bool RealEquals(double a, double b);

class Projection {
 public:
  explicit Projection(data::RunContext& run) : r_(run), ledger_(run), period_(run) {}

  // Loads the ledger and adds the projected rows to QLI. Raises
  // RunStop when the loan cannot be projected.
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

// The projection of a loan's instalments ("compromisos"): from the loan's
// start date, one statement row per instalment with its capital,
// capitalised interest, interest, insurance and balance, until the balance
// is paid.
#pragma once

#include <cstdint>

#include "data/ledger_load.h"
#include "data/payroll_period.h"
#include "data/run_context.h"
#include "projection/read_ahead.h"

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

// What the rules of one pass made besides the working data's fields: each
// rule returns its step, and the pass hands them to the trace once.
struct InterestStep {
  bool applied = false;
  double annual_rate = 0, days = 0, basis = 0, rate = 0;
  double base = 0, unrounded = 0, rounded = 0, arrears_correction = 0;
};
struct InsuranceStep {
  bool applied = false;
  char on_balance = ' ';
  double base = 0, factor = 0, factor1 = 0, factor2 = 0, divisor = 0;
};
struct StepLengthStep {
  int days = 0;
  bool commercial_month = false;
};
struct FebruaryStep {
  bool applied = false;
  int extra_days = 0;
};

class Projection {
 public:
  // `ahead`, when given, is told of the reads the passes will make before
  // they make them.
  explicit Projection(data::RunContext& run, ReadAhead* ahead = nullptr)
      : r_(run), ledger_(run), period_(run), ahead_(ahead) {}

  // Loads the ledger and adds the projected rows to QLI. Raises
  // RunStop when the loan cannot be projected.
  void ProjectCommitments();

  // The rules of one instalment, in the order a pass applies them.
  // CollectDueValues returns the ledger values fallen due.
  double CollectDueValues();
  InterestStep ComputeInterest();
  InsuranceStep ComputeInsurance();
  StepLengthStep StepLength();
  FebruaryStep ApplyFebruaryRule();

 private:
  void ShowPass();
  // The passes, from the loan's start date until the balance is paid.
  void ProjectPasses();
  // The passes made dry on a copy of the working data, for what they ask.
  PassPlan PlanPasses();
  void LookUpPeriod();
  std::string InsuranceVariable();
  data::RunContext& r_;
  data::LedgerLoad ledger_;
  data::PayrollPeriod period_;
  ReadAhead* ahead_ = nullptr;
  // Set while planning dry: the passes write down what they would ask of
  // the database instead of asking it.
  PassPlan* plan_ = nullptr;
  std::size_t lookups_ = 0;
};

}  // namespace qelba::projection

// Collects a run's trace for the commands that explain or reconcile a
// statement, and ties each statement row to what made it.
#pragma once

#include <string>
#include <vector>

#include "data/trace.h"
#include "report/band_recorder.h"

namespace qelba::cli {

struct CollectedTrace final : data::RunTrace {
  explicit CollectedTrace(bool start_period = false) : start_period_(start_period) {}
  void LedgerRow(const data::LedgerRowTrace& row) override { ledger.push_back(row); }
  void PassStarted(int pass) override { current_pass_ = pass; }
  void Pass(const data::PassTrace& pass) override { passes.push_back(pass); }
  void Period(const data::PeriodTrace& period) override {
    // Looked up during pass k: the period of pass k + 1's instalment.
    periods.push_back({current_pass_ + 1, period});
  }
  bool WantsStartPeriod() const override { return start_period_; }

  struct PassPeriod {
    int pass;
    data::PeriodTrace period;
  };
  std::vector<data::LedgerRowTrace> ledger;
  std::vector<data::PassTrace> passes;
  std::vector<PassPeriod> periods;

  // The period looked up for the instalment of `pass`; nullptr when none was.
  const data::PeriodTrace* PeriodOfPass(int pass) const;

 private:
  bool start_period_;
  int current_pass_ = 0;
};

// What one statement row came from.
struct RowSources {
  std::vector<const data::LedgerRowTrace*> ledger;  // in the order read
  std::vector<const data::PassTrace*> passes;       // passes that added a row of this date
};
RowSources SourcesOf(const report::RowRecord& row, const CollectedTrace& trace);

// A date as the statement prints it ("dd.mm.yyyy"); "no date" for none.
std::string PrintedDate(DayNumber d);

// Whole units with thousands grouped ("-1,234,567"); other numbers with up
// to 6 decimals.
std::string Money(double v);
std::string Number(double v);

}  // namespace qelba::cli

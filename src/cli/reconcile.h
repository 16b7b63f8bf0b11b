// What `qelba reconcile` finds, as values: per projected instalment of each
// loan, the payroll period that holds its date and what payroll posted for
// the loan in it, against the projected capital and interest, with a flag
// where they differ, where no period holds the date and where nothing was
// posted. The command prints it; the web office shows it as a table.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/as_of.h"

namespace qelba::cli {

struct ReconcileLine {
  std::string employee, loan, date, period;
  int instalment = 0;
  double capital = 0, interest = 0;
  bool posted = false;
  double capital_posted = 0, interest_posted = 0;
  std::string flag;  // empty: agrees; else an English text marked N_() (shown through _())
};

// A loan whose statement could not be made.
struct ReconcileFailure {
  std::string employee, loan, error;
  int exit_code = 0;
};

struct Reconciliation {
  std::vector<ReconcileLine> lines;
  std::vector<ReconcileFailure> failures;
  int Flagged() const;
};

// The instalments of `loans` (employee, loan) in their order, each made by
// the quiet run of the commands as of `at`. With `stop_at_failure`, the
// first loan whose statement cannot be made ends the work.
Reconciliation ReconcileLoans(const std::string& db, const std::string& company,
                              const std::vector<std::pair<std::string, std::string>>& loans,
                              const std::optional<AsOf>& at, bool stop_at_failure);

}  // namespace qelba::cli

/*
 * Runs each loan quietly with a fresh trace, then turns the passes that added a row into
 * instalment lines and sets each beside the payroll period traced for the same pass. A loan
 * without a statement becomes a failure instead of lines, and the work goes on unless the caller
 * asked to stop. Lines keep the order of the loans and, within a loan, of the passes.
 */
#include "cli/reconcile.h"

#include <cmath>

#include <fmt/format.h>

#include "cli/loan_run.h"
#include "cli/trace_reader.h"
#include "platform/messages.h"

namespace qelba::cli {

int Reconciliation::Flagged() const {
  int n = 0;
  for (const ReconcileLine& l : lines) n += l.flag.empty() ? 0 : 1;
  return n;
}

Reconciliation ReconcileLoans(const std::string& db, const std::string& company,
                              const std::vector<std::pair<std::string, std::string>>& loans,
                              const std::optional<AsOf>& at, bool stop_at_failure) {
  Reconciliation out;
  for (const auto& [employee, loan] : loans) {
    CollectedTrace trace(true);
    const LoanRun run = RunLoanQuietly({db, company, employee, loan, std::nullopt}, at, &trace);
    if (!run.statement) {
      out.failures.push_back({employee, loan, run.error, run.exit_code});
      if (stop_at_failure) break;
      continue;
    }
    int instalment = 0;
    for (const data::PassTrace& p : trace.passes) {
      // Skipped before the counter moves: passes that added, did not add and added a row give
      // instalments 1 and 2.
      if (!p.row_added) continue;
      ReconcileLine l;
      l.employee = employee;
      l.loan = loan;
      l.instalment = ++instalment;
      l.date = PrintedDate(p.date);
      l.capital = p.capital;
      l.interest = p.interest;
      const data::PeriodTrace* period = trace.PeriodOfPass(p.pass);
      if (period == nullptr || !period->found) {
        l.flag = N_("no payroll period holds the date");
      } else {
        l.period = fmt::format("{}-{}/{}", period->ano, period->mes, period->periodo);
        l.posted = period->posted;
        l.capital_posted = period->capital_posted;
        l.interest_posted = period->interest_posted;
        if (!period->posted) {
          l.flag = N_("nothing posted");
        } else if (std::fabs(l.capital_posted - l.capital) >= 0.5 || std::fabs(l.interest_posted - l.interest) >= 0.5) {
          // Either amount is off by half a unit or more: 100.5 projected against 100 posted is
          // flagged, 100.4 is not.
          l.flag = N_("posted differs");
        }
      }
      out.lines.push_back(l);
    }
  }
  return out;
}

}  // namespace qelba::cli

// The reconciliation of one loan or of a payroll type, as `qelba
// reconcile` finds it, as a table whose flagged rows stand out and can be
// shown alone.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/loan_run.h"
#include "cli/reconcile.h"
#include "cli/trace_reader.h"
#include "platform/messages.h"
#include "web/actions_common.h"
#include "web/statement_runs.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/site.h"

namespace qelba::web {
namespace {

// Escapes the text but writes cls as it is, so cls must stay a literal of this code.
std::string Cell(const std::string& text, const char* cls = nullptr) {
  return std::string("<td") + (cls != nullptr ? std::string(" class=\"") + cls + "\"" : "") + ">" + Escape(text) +
         "</td>";
}

// The cells of a line follow the order of the heads, so a column added to one must be added to the
// other at the same place. An amount that was not posted shows as a dash, which keeps it apart
// from a posted zero.
std::string Table(const cli::Reconciliation& found) {
  std::string html = "<table id=\"reconcile\">\n<thead><tr>";
  for (const char* h : {N_("employee"), N_("loan"), N_("no."), N_("date"), N_("period"), N_("capital"),
                        N_("interest"), N_("cap. posted"), N_("int. posted"), N_("flag")}) {
    html += "<th>" + Escape(_(h)) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (const cli::ReconcileLine& l : found.lines) {
    // data-flag holds the flag untranslated, like the option values in Filter, so the two can be
    // compared whatever the page's language; the visible cell holds the translation.
    html += l.flag.empty() ? "<tr>" : "<tr class=\"flagged\" data-flag=\"" + Escape(l.flag) + "\">";
    html += Cell(l.employee) + Cell(l.loan) + Cell(std::to_string(l.instalment), "number") + Cell(l.date) +
            Cell(l.period) + Cell(cli::Money(l.capital), "number") + Cell(cli::Money(l.interest), "number") +
            Cell(l.posted ? cli::Money(l.capital_posted) : "-", "number") +
            Cell(l.posted ? cli::Money(l.interest_posted) : "-", "number") +
            Cell(l.flag.empty() ? "" : _(l.flag.c_str()));
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n";
  return html;
}

std::string Filter() {
  std::string html = "<div id=\"reconcile-filter\">\n<label><input type=\"checkbox\" id=\"reconcile-only-flagged\"> " +
                     Escape(_("Only the flagged rows")) + "</label>\n<label>" + Escape(_("Flag")) +
                     " <select id=\"reconcile-flag\">\n<option value=\"\">" + Escape(_("any")) + "</option>\n";
  // A fixed list, not gathered from the lines: a flag that is missing here would still show in the
  // table but could not be chosen.
  for (const char* flag : {N_("no payroll period holds the date"), N_("nothing posted"), N_("posted differs")}) {
    html += "<option value=\"" + Escape(flag) + "\">" + Escape(_(flag)) + "</option>\n";
  }
  html += "</select></label>\n</div>\n";
  return html;
}

}  // namespace

// Reconciles either one loan or the loans of a payroll type; both become a list of employee and
// loan pairs and take the same path through ReconcileLoans. They part again at failures: for a
// single loan a failure is the whole answer, for a payroll type it is an item below the table.
Response ReconcilePage(const Request& request) {
  if (request.site == nullptr) return ErrorPage(request, 500, _("The office is not set up."));
  const std::string employee = request.Query("employee"), loan = request.Query("loan"), type = request.Query("type");
  const bool one = !employee.empty() || !loan.empty();
  // Refuses both kinds at once, neither kind, and half a loan address, such as an employee without
  // a loan.
  if (one == !type.empty() || (one && (employee.empty() || loan.empty()))) {
    return ErrorPage(request, 400, _("Give either an employee and a loan, or a payroll type."));
  }
  std::string problem;
  // Chosen once for the request, so the loans of a payroll type are reconciled with the same
  // moment.
  const auto at = cli::ChooseAsOf("", &problem);
  if (!problem.empty()) return ErrorPage(request, 500, problem);

  // Held until the function returns, so it spans both the reading of the loans and the
  // reconciliation. It needs its name: an unnamed object would be destroyed at the end of this
  // statement.
  const RunAlone alone;
  std::vector<std::pair<std::string, std::string>> loans;
  if (one) {
    loans.emplace_back(employee, loan);
  } else {
    loans = cli::LoansOfPayrollType(request.site->db, type, &problem);
    if (!problem.empty()) return ErrorPage(request, 503, _("The database cannot be read now."));
    if (loans.empty()) {
      return ErrorPage(request, 404,
                       fmt::format(fmt::runtime(_("no loan belongs to an employee of payroll type {}")), type));
    }
  }
  const cli::Reconciliation found = cli::ReconcileLoans(request.site->db, "", loans, at, one);
  if (one && !found.failures.empty()) {
    const cli::ReconcileFailure& f = found.failures.front();
    // The exit code picks the status: no such loan gives 404, a cancelled run 422 with its own
    // reason, and the rest 503 with a general text that leaves out the error.
    if (f.exit_code == cli::kExitNoLoan) {
      return ErrorPage(request, 404, fmt::format(fmt::runtime(_("There is no loan {} of employee {}.")), loan, employee));
    }
    if (f.exit_code == cli::kExitCancelled) {
      return ErrorPage(request, 422, fmt::format(fmt::runtime(_("loan {} of employee {}: {}")), loan, employee, f.error));
    }
    return ErrorPage(request, 503, _("The database cannot be read now."));
  }
  const std::string title = one ? fmt::format(fmt::runtime(_("Reconciliation of loan {} of employee {}")), loan, employee)
                                : fmt::format(fmt::runtime(_("Reconciliation of payroll type {}")), type);
  std::string body = Filter() + Table(found);
  // Failed loans are taken off the count: 12 loans with 2 failures read as 10.
  body += "<p id=\"reconcile-summary\">" +
          Escape(fmt::format(fmt::runtime(_("{} instalment(s) of {} loan(s), {} flagged")), found.lines.size(),
                             loans.size() - found.failures.size(), found.Flagged())) +
          "</p>\n";
  if (!found.failures.empty()) {
    body += "<ul id=\"reconcile-failures\">\n";
    for (const cli::ReconcileFailure& f : found.failures) {
      // A loan whose statement was not made; a database fault may name the database.
      const std::string why = f.exit_code == cli::kExitCancelled ? f.error : _("its statement could not be made");
      body += "<li>" +
              Escape(fmt::format(fmt::runtime(_("loan {} of employee {}: {}")), f.loan, f.employee, why)) + "</li>\n";
    }
    body += "</ul>\n";
  }
  return ActionPage(request, 200, title, body);
}

}  // namespace qelba::web

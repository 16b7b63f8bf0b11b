// qelba reconcile: per projected instalment, the payroll period that holds
// its date and what payroll posted for the loan in it, against the projected
// capital and interest. Flags what differs, where no period holds the date
// and where nothing was posted; exits non-zero when anything is flagged, so
// a payroll run can be stopped on it.
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/export.h"
#include "cli/loan_run.h"
#include "cli/options.h"
#include "cli/reconcile.h"
#include "cli/trace_reader.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

using nlohmann::json;

// The options as parsed. An empty string stands both for an option that was not given and for one
// given an empty value; ReconcileCommand treats the two alike.
struct ReconcileArgs {
  std::string db, employee, loan, company, payroll_type, as_of;
  enum class Form { kTable, kCsv, kJson } form = Form::kTable;
  bool form_given = false;
};

// The table's functions hold references into `a` and `err`, so both must outlive it.
// ReconcileCommand parses with this table and ReconcileUsage prints it.
OptionTable ReconcileOptions(ReconcileArgs& a, std::ostream& err) {
  auto text = [](std::string& target) {
    // Binds to the field itself, not to the parameter, so the function stays valid after text()
    // has returned.
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  auto form = [&a, &err](ReconcileArgs::Form f) {
    return [&a, &err, f](const std::string&) {
      // form_given is needed because form starts as kTable: comparing the forms alone would refuse
      // the very first --csv. Giving --json twice passes, while --json after --csv is refused.
      if (a.form_given && a.form != f) {
        err << "qelba reconcile: " << _("--json and --csv cannot be given together") << "\n";
        return false;
      }
      a.form = f;
      a.form_given = true;
      return true;
    };
  };
  OptionTable t;
  t.command = "reconcile";
  t.options = {
      DbOption(a.db),
      {"--employee", "CODE", _("employee of the loan (with --loan)"), text(a.employee)},
      {"--loan", "NUMBER", _("one loan (letter case counts)"), text(a.loan)},
      {"--payroll-type", "TYPE",
       _("every loan of the employees of this payroll type\n(letter case and accents ignored)"),
       text(a.payroll_type)},
      {"--company", "CODE", _("company header (table MAM) to load; default: the\nfirst row of MAM"),
       text(a.company)},
      AsOfOption("reconcile", a.as_of,
                 _("\"YYYY-MM-DD HH:MM:SS\" or a date alone: the run's date\nand time (default SOURCE_DATE_EPOCH, "
                   "else now)"),
                 err),
      {"--csv", "", _("CSV instead of a table"), form(ReconcileArgs::Form::kCsv)},
      {"--json", "", _("JSON instead of a table"), form(ReconcileArgs::Form::kJson)},
  };
  return t;
}

}  // namespace

std::string ReconcileUsage() {
  // The table needs something to bind to, but no option is taken here, so the arguments and the
  // sink are thrown away.
  ReconcileArgs a;
  std::ostringstream sink;
  return "  qelba reconcile [--db DB] (--employee CODE --loan NUMBER | --payroll-type TYPE)\n      " +
         fmt::format(fmt::runtime(_("Projected instalments against the payroll postings of their periods;\n"
                                    "      exit {} when anything is flagged.")),
                     kExitMismatch) +
         "\n\n" + OptionsUsage(ReconcileOptions(a, sink));
}

int ReconcileCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ReconcileArgs a;
  if (!ParseOptions(ReconcileOptions(a, err), args, err)) return kExitError;
  // Either of the two options selects the single-loan mode; whether its partner is there is
  // checked next.
  const bool one = !a.employee.empty() || !a.loan.empty();
  // The first test refuses both modes together (true == true) and neither (false == false). The
  // second refuses half a pair: --employee alone gives one = true with no payroll type, which
  // passes the first test but has no loan.
  if ((one == !a.payroll_type.empty()) || (one && (a.employee.empty() || a.loan.empty()))) {
    err << "qelba reconcile: "
        << _("give either --employee with --loan, or --payroll-type (see qelba reconcile --help)") << "\n";
    return kExitError;
  }
  std::string problem;
  // The moment is chosen once, before the loans are run, so all of them are projected as of the
  // same time.
  const auto at = ChooseAsOf(a.as_of, &problem);
  if (!problem.empty()) {
    err << "qelba reconcile: " << problem << "\n";
    return kExitError;
  }
  std::vector<std::pair<std::string, std::string>> loans;
  if (one) {
    loans.emplace_back(a.employee, a.loan);
  } else {
    loans = LoansOfPayrollType(a.db, a.payroll_type, &problem);
    if (!problem.empty()) {
      err << "qelba reconcile: " << problem << "\n";
      return kExitError;
    }
    // An error rather than an empty report: with no loans nothing would be flagged, and a mistyped
    // payroll type would end with kExitOk and let the payroll run go on.
    if (loans.empty()) {
      err << "qelba reconcile: "
          << fmt::format(fmt::runtime(_("no loan belongs to an employee of payroll type {}")), a.payroll_type)
          << "\n";
      return kExitError;
    }
  }

  // A single loan stops at its failure; for a payroll type the remaining loans are still
  // reconciled and the failures gathered.
  const Reconciliation found = ReconcileLoans(a.db, a.company, loans, at, one);
  for (const ReconcileFailure& f : found.failures) {
    err << "qelba reconcile: " << fmt::format(fmt::runtime(_("loan {} of employee {}: {}")), f.loan, f.employee, f.error)
        << "\n";
    // A single loan passes on its own exit code, with nothing written to `out`. For a payroll type
    // the loop reports each failure, and the lines of the other loans are still printed.
    if (one) return f.exit_code;
  }
  const std::vector<ReconcileLine>& lines = found.lines;
  const int failed = static_cast<int>(found.failures.size());

  const int flagged = found.Flagged();
  if (a.form == ReconcileArgs::Form::kJson) {
    json rows = json::array();
    for (const ReconcileLine& l : lines) {
      json j{{"employee", l.employee}, {"loan", l.loan}, {"instalment", l.instalment}, {"date", l.date},
             {"period", l.period}, {"capital", l.capital}, {"interest", l.interest}, {"posted", l.posted},
             {"flag", l.flag}};
      // The posted amounts are left out when nothing was posted, so a reader can tell that from a
      // posting of zero.
      if (l.posted) {
        j["capital_posted"] = l.capital_posted;
        j["interest_posted"] = l.interest_posted;
      }
      rows.push_back(j);
    }
    out << json{{"instalments", rows}, {"flagged", flagged}, {"loans_failed", failed}}.dump(2) << "\n";
  } else if (a.form == ReconcileArgs::Form::kCsv) {
    // The names must stay in the order of the arguments below. A run without instalments still
    // writes this row.
    out << "employee,loan,instalment,date,period,capital,interest,capital_posted,interest_posted,flag\r\n";
    for (const ReconcileLine& l : lines) {
      // Amounts are written as plain numbers, not through Money(), so no digits are lost to
      // formatting. The posted columns stay empty, not 0, when nothing was posted.
      out << fmt::format("{},{},{},{},{},{},{},{},{},{}\r\n", CsvField(l.employee), CsvField(l.loan), l.instalment, l.date,
                         l.period, l.capital, l.interest, l.posted ? fmt::format("{}", l.capital_posted) : "",
                         l.posted ? fmt::format("{}", l.interest_posted) : "", CsvField(l.flag));
    }
  } else {
    // The flags stay English in CSV and JSON, where programs read them.
    out << fmt::format("{:<10} {:<14} {:>4} {:<10} {:<10} {:>12} {:>12} {:>12} {:>12}  {}\n", _("employee"),
                       _("loan"), _("no."), _("date"), _("period"), _("capital"), _("interest"), _("cap. posted"),
                       _("int. posted"), _("flag"));
    for (const ReconcileLine& l : lines) {
      // The widths repeat those of the heading row, so a change to one needs the same change in
      // the other. A dash marks an amount that was not posted.
      out << fmt::format("{:<10} {:<14} {:>4} {:<10} {:<10} {:>12} {:>12} {:>12} {:>12}  {}\n", l.employee, l.loan,
                         l.instalment, l.date, l.period, Money(l.capital), Money(l.interest),
                         l.posted ? Money(l.capital_posted) : "-", l.posted ? Money(l.interest_posted) : "-",
                         l.flag.empty() ? "" : _(l.flag.c_str()));
    }
    // Counts only the loans that gave a statement: of 40 loans with 2 failures it says 38.
    out << fmt::format(fmt::runtime(_("{} instalment(s) of {} loan(s), {} flagged")), lines.size(),
                       loans.size() - static_cast<std::size_t>(failed), flagged)
        << "\n";
  }
  // A failed loan outranks flagged lines: the check is then incomplete, and kExitMismatch would
  // suggest that every loan had been compared.
  if (failed > 0) return kExitError;
  return flagged > 0 ? kExitMismatch : kExitOk;
}

}  // namespace qelba::cli

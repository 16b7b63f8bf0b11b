// qelba reconcile: per projected instalment, the payroll period that holds
// its date and what payroll posted for the loan in it, against the projected
// capital and interest. Flags what differs, where no period holds the date
// and where nothing was posted; exits non-zero when anything is flagged, so
// a payroll run can be stopped on it.
#include <cmath>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/export.h"
#include "cli/loan_run.h"
#include "cli/options.h"
#include "cli/trace_reader.h"

namespace qelba::cli {
namespace {

using nlohmann::json;

struct ReconcileArgs {
  std::string db, employee, loan, company, payroll_type, as_of;
  enum class Form { kTable, kCsv, kJson } form = Form::kTable;
};

OptionTable ReconcileOptions(ReconcileArgs& a) {
  auto text = [](std::string& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  auto form = [&a](ReconcileArgs::Form f) {
    return [&a, f](const std::string&) {
      a.form = f;
      return true;
    };
  };
  OptionTable t;
  t.command = "reconcile";
  t.options = {
      {"--db", "FILE", "the host database", text(a.db)},
      {"--employee", "CODE", "employee of the loan (with --loan)", text(a.employee)},
      {"--loan", "NUMBER", "one loan", text(a.loan)},
      {"--payroll-type", "TYPE", "every loan of the employees of this payroll type", text(a.payroll_type)},
      {"--company", "CODE", "company header; default: the first row of MAM", text(a.company)},
      {"--as-of", "MOMENT", "\"YYYY-MM-DD HH:MM:SS\": the run's date and time", text(a.as_of)},
      {"--csv", "", "CSV instead of a table", form(ReconcileArgs::Form::kCsv)},
      {"--json", "", "JSON instead of a table", form(ReconcileArgs::Form::kJson)},
  };
  return t;
}

struct Line {
  std::string employee, loan, date, period;
  int instalment = 0;
  double capital = 0, interest = 0;
  bool posted = false;
  double capital_posted = 0, interest_posted = 0;
  std::string flag;  // empty: agrees
};

}  // namespace

std::string ReconcileUsage() {
  ReconcileArgs a;
  return "  qelba reconcile --db FILE (--employee CODE --loan NUMBER | --payroll-type TYPE)\n"
         "      Projected instalments against the payroll postings of their periods;\n"
         "      exit 5 when anything is flagged.\n" +
         OptionsUsage(ReconcileOptions(a));
}

int ReconcileCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ReconcileArgs a;
  if (!ParseOptions(ReconcileOptions(a), args, err)) return kExitError;
  const bool one = !a.employee.empty() || !a.loan.empty();
  if (a.db.empty() || (one == !a.payroll_type.empty()) || (one && (a.employee.empty() || a.loan.empty()))) {
    err << "qelba reconcile: give --db and either --employee with --loan, or --payroll-type (see qelba "
           "reconcile --help)\n";
    return kExitError;
  }
  std::string problem;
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
    if (loans.empty()) {
      err << "qelba reconcile: no loan belongs to an employee of payroll type " << a.payroll_type << "\n";
      return kExitError;
    }
  }

  std::vector<Line> lines;
  int failed = 0;
  for (const auto& [employee, loan] : loans) {
    CollectedTrace trace(true);
    const LoanRun run = RunLoanQuietly({a.db, a.company, employee, loan}, at, &trace);
    if (!run.statement) {
      err << fmt::format("qelba reconcile: loan {} of employee {}: {}\n", loan, employee, run.error);
      ++failed;
      if (one) return run.exit_code;
      continue;
    }
    int instalment = 0;
    for (const data::PassTrace& p : trace.passes) {
      if (!p.row_added) continue;
      Line l;
      l.employee = employee;
      l.loan = loan;
      l.instalment = ++instalment;
      l.date = PrintedDate(p.date);
      l.capital = p.capital;
      l.interest = p.interest;
      const data::PeriodTrace* period = trace.PeriodOfPass(p.pass);
      if (period == nullptr || !period->found) {
        l.flag = "no payroll period holds the date";
      } else {
        l.period = fmt::format("{}-{}/{}", period->ano, period->mes, period->periodo);
        l.posted = period->posted;
        l.capital_posted = period->capital_posted;
        l.interest_posted = period->interest_posted;
        if (!period->posted) {
          l.flag = "nothing posted";
        } else if (std::fabs(l.capital_posted - l.capital) >= 0.5 || std::fabs(l.interest_posted - l.interest) >= 0.5) {
          l.flag = "posted differs";
        }
      }
      lines.push_back(l);
    }
  }

  int flagged = 0;
  for (const Line& l : lines) flagged += l.flag.empty() ? 0 : 1;
  if (a.form == ReconcileArgs::Form::kJson) {
    json rows = json::array();
    for (const Line& l : lines) {
      json j{{"employee", l.employee}, {"loan", l.loan}, {"instalment", l.instalment}, {"date", l.date},
             {"period", l.period}, {"capital", l.capital}, {"interest", l.interest}, {"posted", l.posted},
             {"flag", l.flag}};
      if (l.posted) {
        j["capital_posted"] = l.capital_posted;
        j["interest_posted"] = l.interest_posted;
      }
      rows.push_back(j);
    }
    out << json{{"instalments", rows}, {"flagged", flagged}, {"loans_failed", failed}}.dump(2) << "\n";
  } else if (a.form == ReconcileArgs::Form::kCsv) {
    out << "employee,loan,instalment,date,period,capital,interest,capital_posted,interest_posted,flag\r\n";
    for (const Line& l : lines) {
      out << fmt::format("{},{},{},{},{},{},{},{},{},{}\r\n", CsvField(l.employee), CsvField(l.loan), l.instalment, l.date,
                         l.period, l.capital, l.interest, l.posted ? fmt::format("{}", l.capital_posted) : "",
                         l.posted ? fmt::format("{}", l.interest_posted) : "", CsvField(l.flag));
    }
  } else {
    out << fmt::format("{:<10} {:<14} {:>4} {:<10} {:<10} {:>12} {:>12} {:>12} {:>12}  {}\n", "employee", "loan",
                       "no.", "date", "period", "capital", "interest", "cap. posted", "int. posted", "flag");
    for (const Line& l : lines) {
      out << fmt::format("{:<10} {:<14} {:>4} {:<10} {:<10} {:>12} {:>12} {:>12} {:>12}  {}\n", l.employee, l.loan,
                         l.instalment, l.date, l.period, Money(l.capital), Money(l.interest),
                         l.posted ? Money(l.capital_posted) : "-", l.posted ? Money(l.interest_posted) : "-", l.flag);
    }
    out << fmt::format("{} instalment(s) of {} loan(s), {} flagged\n", lines.size(), loans.size() - static_cast<std::size_t>(failed), flagged);
  }
  if (failed > 0) return kExitError;
  return flagged > 0 ? kExitMismatch : kExitOk;
}

}  // namespace qelba::cli

// qelba explain: for every row of a loan's statement, where it came from and
// every input of its numbers, taken from the very run that makes the
// statement (its trace), not from a second computation.
#include <map>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/explain_rows.h"
#include "cli/commands.h"
#include "cli/loan_run.h"
#include "cli/options.h"
#include "cli/trace_reader.h"
#include "platform/messages.h"
#include "platform/calendar.h"

namespace qelba::cli {
namespace {

using nlohmann::json;

// The setters in the option table write straight into these fields, so an object of this type must
// outlive every table built on it.
struct ExplainArgs {
  LoanSelection loan;
  std::string as_of;
  bool json = false;
};

// Builds the table that both the parser and the usage text read, so an option added here shows up
// in both. The setters keep references into `a`, not copies.
OptionTable ExplainOptions(ExplainArgs& a, std::ostream& err) {
  // Makes a setter that stores the value as given and accepts it whatever it is, an empty one
  // included. Missing values are caught later by the Required check in ExplainCommand.
  auto text = [](std::string& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  OptionTable t;
  t.command = "explain";
  t.options = {
      DbOption(a.loan.db),
      {"--employee", "CODE", _("employee of the loan"), text(a.loan.employee)},
      {"--loan", "NUMBER", _("loan number (letter case counts)"), text(a.loan.loan)},
      {"--company", "CODE", _("company header (table MAM) to load; default: the\nfirst row of MAM"),
       text(a.loan.company)},
      AsOfOption("explain", a.as_of,
                 _("\"YYYY-MM-DD HH:MM:SS\" or a date alone: the run's date\nand time (default SOURCE_DATE_EPOCH, "
                   "else now)"),
                 err),
      {"--json", "", _("one JSON document instead of text"), [&a](const std::string&) {
         a.json = true;
         return true;
       }},
  };
  return t;
}

json LedgerJson(const data::LedgerRowTrace& l) {
  return json{{"date", PrintedDate(l.date)}, {"tipo", l.tipo}, {"concepto", l.concepto}, {"val_por", l.val_por},
              {"indicador", l.indicador}, {"valor", l.valor}, {"valor2", l.valor2}, {"vlr_pagado", l.vlr_pagado},
              {"use", l.use == data::LedgerRowTrace::Use::kNewRow ? "new row" : "merged"},
              {"due_value", l.due_value}};
}

// Keys are added in stages, so a reader must test the flags first: a period that was not found has
// "date" and "found" alone, and the two posted amounts appear when "posted" is true. A null
// pointer, meaning no lookup was traced for the pass, becomes JSON null.
json PeriodJson(const data::PeriodTrace* p) {
  if (p == nullptr) return nullptr;
  json j{{"date", PrintedDate(p->date)}, {"found", p->found}};
  if (p->found) {
    j["ano"] = p->ano;
    j["mes"] = p->mes;
    j["periodo"] = p->periodo;
    j["posted"] = p->posted;
    if (p->posted) {
      j["interest_posted"] = p->interest_posted;
      j["capital_posted"] = p->capital_posted;
    }
  }
  return j;
}

// Takes the whole trace besides the pass because payroll periods are recorded apart from passes
// and are joined here by pass number.
json PassJson(const data::PassTrace& p, const CollectedTrace& trace) {
  json j{{"pass", p.pass},
         {"instalment", p.instalment_number},
         {"of", p.instalments},
         {"date", PrintedDate(p.date)},
         {"balance_before", p.balance_before},
         {"due_collected", p.due_collected},
         {"modality", p.modality},
         {"instalment_value", p.instalment},
         {"capital", p.capital},
         {"capitalised", p.capitalised},
         {"row_balance", p.row_balance}};
  // The inputs are written when the rule was applied. Otherwise the object holds the amount and
  // "applied": false; the key "applied" is absent in the other case, so its presence is what tells
  // the two apart. Insurance below follows the same pattern.
  if (p.interest_applied) {
    j["interest"] = json{{"annual_rate_percent", p.annual_rate}, {"basis_days", p.basis},
                         {"days", p.days}, {"rate", p.rate}, {"on_balance", p.interest_base},
                         {"unrounded", p.interest_unrounded}, {"rounded", p.interest_rounded},
                         {"arrears_correction", p.arrears_correction}, {"interest", p.interest}};
  } else {
    j["interest"] = json{{"interest", p.interest}, {"applied", false}};
  }
  if (p.insurance_applied) {
    j["insurance"] = json{{"on", p.insurance_on_balance == 'S' ? "balance" : "loan value"},
                          {"base", p.insurance_base}, {"factor_percent", p.insurance_factor},
                          {"factor1", p.factor1}, {"factor2", p.factor2}, {"divisor", p.divisor},
                          {"insurance", p.insurance}};
  } else {
    j["insurance"] = json{{"insurance", p.insurance}, {"applied", false}};
  }
  j["step"] = json{{"days", p.step_days}, {"commercial_month", p.commercial_month},
                   {"carried_days", p.carried_days},
                   {"february_rule", p.february_rule}, {"extra_days", p.extra_days},
                   {"next_date", PrintedDate(p.next_date)}};
  j["payroll_period"] = PeriodJson(trace.PeriodOfPass(p.pass));
  return j;
}

}  // namespace

std::string ExplainUsage() {
  // These arguments and the stream exist just so that the table can be built; no option is parsed
  // into them. Both must live until the usage text has been made.
  ExplainArgs a;
  std::ostringstream sink;
  return std::string("  qelba explain [--db DB] --employee CODE --loan NUMBER [options]\n      ") +
         _("Every row of the statement with where it came from and the inputs of\n"
           "      its numbers.") +
         "\n\n" + OptionsUsage(ExplainOptions(a, sink));
}

// Every check returns before anything is written to `out`, so a failed command leaves the standard
// output empty and its message goes to `err`.
int ExplainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ExplainArgs a;
  if (!ParseOptions(ExplainOptions(a, err), args, err)) return kExitError;
  if (!Required("explain", {{"--employee", &a.loan.employee}, {"--loan", &a.loan.loan}}, err)) return kExitError;
  std::string problem;
  // A failure shows in `problem`, not in the returned value, so `at` may be used after the check
  // below and not before.
  const auto at = ChooseAsOf(a.as_of, &problem);
  if (!problem.empty()) {
    err << "qelba explain: " << problem << "\n";
    return kExitError;
  }
  CollectedTrace trace;
  // One run fills both the statement and the trace, which is why the figures and their explanation
  // agree. A second run to get the trace could see other data.
  const LoanRun run = RunLoanQuietly(a.loan, at, &trace);
  // Returns the run's own exit code, not the general kExitError, so a caller can still tell the
  // run's kinds of failure apart.
  if (!run.statement) {
    err << "qelba explain: " << run.error << "\n";
    return run.exit_code;
  }
  const report::StatementRecord& s = *run.statement;
  json rows = json::array();
  // Text and JSON are both built for each row, and `a.json` decides at the end which one is
  // printed; the other is dropped.
  std::ostringstream text;
  // fmt::runtime is needed because the format string comes out of the message lookup at run time.
  // A translation must not use more placeholders than there are arguments, or fmt throws.
  text << fmt::format(fmt::runtime(_("Statement of loan {} of employee {} as of {}\n")), a.loan.loan, a.loan.employee,
                      AsOfText(run.as_of));
  if (s.opening)
    text << fmt::format(fmt::runtime(_("opening line: the loan value {} is the balance\n")), s.opening->saldo_text);
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const report::RowRecord& r = s.rows[i];
    const RowSources src = SourcesOf(r, trace);
    json row{{"row", i + 1},          {"date", r.date},   {"periodo", r.periodo}, {"concepto", r.concepto},
             {"capital", r.v_k},      {"capitalised", r.v_kc}, {"interest", r.v_i},
             {"instalment", r.cuota}, {"balance", r.saldo}, {"insurance", r.v_s}, {"val_por", r.val_por}};
    // The arrays are set before the loops so that a row with no ledger rows or passes shows [] and
    // not a missing key.
    row["ledger"] = json::array();
    for (const auto* l : src.ledger) row["ledger"].push_back(LedgerJson(*l));
    row["passes"] = json::array();
    for (const auto* p : src.passes) row["passes"].push_back(PassJson(*p, trace));
    rows.push_back(row);

    WriteRowExplanation(text, r, src, trace);
  }
  // The reason is read from the last pass. The text prints it when it is not empty, while the JSON
  // below carries "ended" as soon as there is a pass, even with an empty reason.
  if (!trace.passes.empty() && !trace.passes.back().ended.empty()) {
    text << fmt::format(fmt::runtime(_("\nthe projection ended at pass {}: {}\n")), trace.passes.back().pass,
                        trace.passes.back().ended);
  }
  if (a.json) {
    // The library's default object sorts its keys, so the order written here is not the order
    // printed: "as_of" comes first and "rows" last.
    json doc{{"employee", a.loan.employee}, {"loan", a.loan.loan}, {"as_of", AsOfText(run.as_of)}, {"rows", rows}};
    if (!trace.passes.empty()) doc["ended"] = trace.passes.back().ended;
    out << doc.dump(2) << "\n";
  } else {
    out << text.str();
  }
  return kExitOk;
}

}  // namespace qelba::cli

// qelba explain: for every row of a loan's statement, where it came from and
// every input of its numbers, taken from the very run that makes the
// statement (its trace), not from a second computation.
#include <map>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/loan_run.h"
#include "cli/options.h"
#include "cli/trace_reader.h"
#include "platform/messages.h"
#include "platform/calendar.h"

namespace qelba::cli {
namespace {

using nlohmann::json;

struct ExplainArgs {
  LoanSelection loan;
  std::string as_of;
  bool json = false;
};

OptionTable ExplainOptions(ExplainArgs& a, std::ostream& err) {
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

const char* UseText(data::LedgerRowTrace::Use u) {
  switch (u) {
    case data::LedgerRowTrace::Use::kNewRow: return _("first row of its date: makes the statement row");
    case data::LedgerRowTrace::Use::kMerged: return _("a further row of the date: replaces the values of its column");
    case data::LedgerRowTrace::Use::kSkipped: break;
  }
  return _("blank indicator: read, not shown");
}

json LedgerJson(const data::LedgerRowTrace& l) {
  return json{{"date", PrintedDate(l.date)}, {"tipo", l.tipo}, {"concepto", l.concepto}, {"val_por", l.val_por},
              {"indicador", l.indicador}, {"valor", l.valor}, {"valor2", l.valor2}, {"vlr_pagado", l.vlr_pagado},
              {"use", l.use == data::LedgerRowTrace::Use::kNewRow ? "new row" : "merged"},
              {"due_value", l.due_value}};
}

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

void WritePassText(std::ostream& out, const data::PassTrace& p, const CollectedTrace& trace) {
  out << fmt::format(fmt::runtime(_("  projection pass {}: instalment {} of {}, balance "
                                    "before {}, due values collected {}\n")),
                     p.pass, Number(p.instalment_number), Number(p.instalments), Money(p.balance_before),
                     Money(p.due_collected));
  if (p.interest_applied) {
    out << fmt::format(fmt::runtime(_("    interest (modality {}): rate {} % / {} days x {} "
                                      "days = {}; on {} = {}, rounded {}")),
                       p.modality, Number(p.annual_rate), Number(p.basis), Number(p.days), Number(p.rate),
                       Money(p.interest_base), Number(p.interest_unrounded), Money(p.interest_rounded));
    if (p.modality == "V") {
      out << fmt::format(fmt::runtime(_("; in arrears: less round(({} - {}) x {}) = {}")), Money(p.instalment),
                         Money(p.interest_rounded), Number(p.rate), Money(p.arrears_correction));
    }
    out << fmt::format(fmt::runtime(_("; interest {}\n")), Money(p.interest));
  } else {
    out << _(
        "    interest: none (no interest concept in the class, or "
        "modality neither A nor V)\n");
  }
  out << fmt::format(fmt::runtime(_("    capital: instalment {} - interest {}")), Money(p.instalment),
                     Money(p.interest));
  if (p.capitalised != 0)
    out << fmt::format(fmt::runtime(_(" is below 0: capital 0, {} capitalised")), Money(p.capitalised));
  out << fmt::format(fmt::runtime(_(", at most the balance: {}\n")), Money(p.capital));
  if (p.insurance_applied) {
    out << fmt::format(fmt::runtime(_("    insurance on the {}: {} x {} % x {} x {} / {} = {}\n")),
                       p.insurance_on_balance == 'S' ? _("balance") : _("loan value"), Money(p.insurance_base),
                       Number(p.insurance_factor), Number(p.factor2), Number(p.factor1), Number(p.divisor),
                       Money(p.insurance));
  }
  out << fmt::format(fmt::runtime(_("    balance after: {}\n")), Money(p.row_balance));
  out << fmt::format(
      fmt::runtime(_("    next date: + {} days{}{}{} = {}\n")), p.step_days,
      p.commercial_month ? _(" (commercial month: the step ends with the month)") : "",
      p.carried_days != 0 ? fmt::format(fmt::runtime(_(" + {} days carried over from February")), p.carried_days) : "",
      p.february_rule ? fmt::format(fmt::runtime(_(" (February: moved to its last day, {} "
                                                   "days carried over)")),
                                    p.extra_days)
                      : "",
      PrintedDate(p.next_date));
  const data::PeriodTrace* period = trace.PeriodOfPass(p.pass);
  if (period == nullptr) {
    out << _("    payroll period: not looked up for this date\n");
  } else if (!period->found) {
    out << fmt::format(fmt::runtime(_("    payroll period: none holds {}\n")), PrintedDate(period->date));
  } else {
    out << fmt::format(fmt::runtime(_("    payroll period: {}-{} period {}; posting {}\n")), period->ano, period->mes,
                       period->periodo,
                       period->posted ? fmt::format(fmt::runtime(_("capital {}, interest {}")),
                                                    Money(period->capital_posted), Money(period->interest_posted))
                                      : std::string(_("none")));
  }
}

}  // namespace

std::string ExplainUsage() {
  ExplainArgs a;
  std::ostringstream sink;
  return std::string("  qelba explain [--db DB] --employee CODE --loan NUMBER [options]\n      ") +
         _("Every row of the statement with where it came from and the inputs of\n"
           "      its numbers.") +
         "\n\n" + OptionsUsage(ExplainOptions(a, sink));
}

int ExplainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ExplainArgs a;
  if (!ParseOptions(ExplainOptions(a, err), args, err)) return kExitError;
  if (!Required("explain", {{"--employee", &a.loan.employee}, {"--loan", &a.loan.loan}}, err)) return kExitError;
  std::string problem;
  const auto at = ChooseAsOf(a.as_of, &problem);
  if (!problem.empty()) {
    err << "qelba explain: " << problem << "\n";
    return kExitError;
  }
  CollectedTrace trace;
  const LoanRun run = RunLoanQuietly(a.loan, at, &trace);
  if (!run.statement) {
    err << "qelba explain: " << run.error << "\n";
    return run.exit_code;
  }
  const report::StatementRecord& s = *run.statement;
  json rows = json::array();
  std::ostringstream text;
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
    row["ledger"] = json::array();
    for (const auto* l : src.ledger) row["ledger"].push_back(LedgerJson(*l));
    row["passes"] = json::array();
    for (const auto* p : src.passes) row["passes"].push_back(PassJson(*p, trace));
    rows.push_back(row);

    text << fmt::format(fmt::runtime(_("\n{} {}  capital {}  capitalised {}  interest {}  "
                                       "instalment {}  balance {}  insurance {}\n")),
                        r.periodo, r.date, Money(static_cast<double>(r.v_k)), Money(r.v_kc),
                        Money(static_cast<double>(r.v_i)), Money(r.cuota), Money(r.saldo),
                        Money(static_cast<double>(r.v_s)));
    for (const auto* l : src.ledger) {
      text << fmt::format(
          fmt::runtime(_("  ledger row: type {} concept {} value {}{}{}: {}{}\n")), l->tipo.empty() ? "-" : l->tipo,
          l->concepto, Money(l->valor),
          l->val_por == "P" ? fmt::format(fmt::runtime(_(" (capital {}, by VALOR2)")), Money(l->valor2)) : "",
          l->vlr_pagado > 0 ? _(" (paid: the paid value counts)") : "", UseText(l->use),
          l->due_value ? _("; its value falls due on this date") : "");
    }
    for (const auto* p : src.passes) WritePassText(text, *p, trace);
    if (src.ledger.empty() && src.passes.empty()) text << _("  (no traced source)\n");
  }
  if (!trace.passes.empty() && !trace.passes.back().ended.empty()) {
    text << fmt::format(fmt::runtime(_("\nthe projection ended at pass {}: {}\n")), trace.passes.back().pass,
                        trace.passes.back().ended);
  }
  if (a.json) {
    json doc{{"employee", a.loan.employee}, {"loan", a.loan.loan}, {"as_of", AsOfText(run.as_of)}, {"rows", rows}};
    if (!trace.passes.empty()) doc["ended"] = trace.passes.back().ended;
    out << doc.dump(2) << "\n";
  } else {
    out << text.str();
  }
  return kExitOk;
}

}  // namespace qelba::cli

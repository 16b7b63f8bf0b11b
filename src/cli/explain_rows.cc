/*
 * Turns one statement row and its traced sources into readable text: the row's figures, then its
 * ledger rows, then its projection passes. WriteRowExplanation leads and hands each pass to
 * WritePassText, which goes through interest, capital, insurance, balance, next date and payroll
 * period in turn. The formulas are printed from traced inputs and traced results; no amount is
 * worked out again here, so the text cannot drift from the statement. Nothing is kept between
 * calls, and all output goes to the caller's stream.
 */
#include "cli/explain_rows.h"

#include <fmt/format.h>

#include "platform/messages.h"

namespace qelba::cli {
namespace {

// The switch has no default label, so a compiler can warn when a new use is added. A skipped row
// leaves the switch and shares the last return, which also covers a value outside the enumeration.
const char* UseText(data::LedgerRowTrace::Use u) {
  switch (u) {
    case data::LedgerRowTrace::Use::kNewRow: return _("first row of its date: makes the statement row");
    case data::LedgerRowTrace::Use::kMerged: return _("a further row of the date: replaces the values of its column");
    case data::LedgerRowTrace::Use::kSkipped: break;
  }
  return _("blank indicator: read, not shown");
}

// The pieces of one printed line are often written by several calls, so a line break belongs to
// the last piece and not to the earlier ones.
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
    // Modality V has a further term. It is taken on the instalment less the rounded interest, not
    // the unrounded one: with instalment 1000, rounded interest 200 and rate 0.01 the formula
    // reads round((1000 - 200) x 0.01) = 8.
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
  // Interest above the instalment leaves no capital to pay. With instalment 100, interest 120 and
  // 20 traced as capitalised, the line reads 100 - 120 is below 0: capital 0, 20 capitalised.
  if (p.capitalised != 0)
    out << fmt::format(fmt::runtime(_(" is below 0: capital 0, {} capitalised")), Money(p.capitalised));
  out << fmt::format(fmt::runtime(_(", at most the balance: {}\n")), Money(p.capital));
  if (p.insurance_applied) {
    // The arguments follow the order of the printed formula, so factor2 comes before factor1. A
    // base of 1000000 at 0.05 % with factor2 1, factor1 30 and divisor 30 gives 500.
    out << fmt::format(fmt::runtime(_("    insurance on the {}: {} x {} % x {} x {} / {} = {}\n")),
                       p.insurance_on_balance == 'S' ? _("balance") : _("loan value"), Money(p.insurance_base),
                       Number(p.insurance_factor), Number(p.factor2), Number(p.factor1), Number(p.divisor),
                       Money(p.insurance));
  }
  out << fmt::format(fmt::runtime(_("    balance after: {}\n")), Money(p.row_balance));
  // The three optional parts become empty strings when they do not apply, so one format string
  // serves every case. Carried days come in from an earlier February; extra days are those this
  // step hands on.
  out << fmt::format(
      fmt::runtime(_("    next date: + {} days{}{}{} = {}\n")), p.step_days,
      p.commercial_month ? _(" (commercial month: the step ends with the month)") : "",
      p.carried_days != 0 ? fmt::format(fmt::runtime(_(" + {} days carried over from February")), p.carried_days) : "",
      p.february_rule ? fmt::format(fmt::runtime(_(" (February: moved to its last day, {} "
                                                   "days carried over)")),
                                    p.extra_days)
                      : "",
      PrintedDate(p.next_date));
  // Three cases are kept apart: no lookup traced, a lookup that found no period, and a period
  // found. The order of the tests matters, as the year, month and period number are printed just
  // for a found one.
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

// The block starts with a line break, which sets it off from the block before. The whole-number
// amounts are cast so that they print through Money like the real ones.
void WriteRowExplanation(std::ostream& out, const report::RowRecord& r, const RowSources& src,
                         const CollectedTrace& trace) {
  out << fmt::format(fmt::runtime(_("\n{} {}  capital {}  capitalised {}  interest {}  "
                                      "instalment {}  balance {}  insurance {}\n")),
                      r.periodo, r.date, Money(static_cast<double>(r.v_k)), Money(r.v_kc),
                      Money(static_cast<double>(r.v_i)), Money(r.cuota), Money(r.saldo),
                      Money(static_cast<double>(r.v_s)));
  for (const auto* l : src.ledger) {
    // An empty type prints as "-" to keep the line readable. The capital part from valor2 is shown
    // for val_por "P" alone, and the paid note when vlr_pagado is above 0.
    out << fmt::format(
        fmt::runtime(_("  ledger row: type {} concept {} value {}{}{}: {}{}\n")), l->tipo.empty() ? "-" : l->tipo,
        l->concepto, Money(l->valor),
        l->val_por == "P" ? fmt::format(fmt::runtime(_(" (capital {}, by VALOR2)")), Money(l->valor2)) : "",
        l->vlr_pagado > 0 ? _(" (paid: the paid value counts)") : "", UseText(l->use),
        l->due_value ? _("; its value falls due on this date") : "");
  }
  for (const auto* p : src.passes) WritePassText(out, *p, trace);
  // Says so openly when there is neither a ledger row nor a pass, so the reader does not take the
  // bare figures for a cut-off text.
  if (src.ledger.empty() && src.passes.empty()) out << _("  (no traced source)\n");
}

}  // namespace qelba::cli

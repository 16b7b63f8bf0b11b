/*
 * Projects a loan's instalments into rows, one pass of a loop each. A pass takes the values due at
 * its date, derives the balance, works out interest, capital and insurance, adds the row and moves
 * the date on by the step. The figures live in the shared working data, so each step relies on
 * what the ones before it left there. With an active look-ahead the same loop first runs dry on a
 * copy of that data, noting its reads instead of sending them, so that they can be sent ahead of
 * the real passes.
 */
#include "projection/projection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "platform/host/utility.h"

namespace qelba::projection {

namespace msp = dict::msp;
using data::kRowDigits;
using data::StoreMoney;

bool RealEquals(double a, double b) {
  // An infinite instalment is not 0 however wide the tolerance grows.
  if (!std::isfinite(a) || !std::isfinite(b)) return a == b;
  // The tolerance is 1e-9 for values up to 1 and grows with the larger one beyond: at 1,000,000 it
  // is 0.001.
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

namespace {

// A number as the progress window shows it: whole numbers without a
// fraction, others with two decimals.
std::string PlainNumber(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return fmt::format("{}", static_cast<long long>(v));
  }
  return fmt::format("{:.2f}", v);
}

DayNumber Whole(double day) { return static_cast<DayNumber>(std::trunc(day)); }

// The values of one pass as its rules return them, copied into the trace
// once, when the pass ends.
struct PassSteps {
  int pass = 0;
  double instalment_number = 0, instalments = 0, instalment = 0;
  DayNumber date = 0;
  std::string modality;
  double due = 0, balance_before = 0;
  InterestStep interest;
  InsuranceStep insurance;
  bool row_made = false, row_added = false;
  double row_interest = 0, row_capital = 0, row_capitalised = 0, row_insurance = 0, row_balance = 0;
  StepLengthStep step;
  int carried_days = 0;
  FebruaryStep february;
  DayNumber next_date = 0;

  data::PassTrace Trace(const char* ended) const {
    data::PassTrace t;
    t.pass = pass;
    t.instalment_number = instalment_number;
    t.instalments = instalments;
    t.date = date;
    t.due_collected = due;
    t.balance_before = balance_before;
    t.modality = modality;
    t.interest_applied = interest.applied;
    t.annual_rate = interest.annual_rate;
    t.days = interest.days;
    t.basis = interest.basis;
    t.rate = interest.rate;
    t.interest_base = interest.base;
    t.interest_unrounded = interest.unrounded;
    t.interest_rounded = interest.rounded;
    t.arrears_correction = interest.arrears_correction;
    t.instalment = instalment;
    if (row_made) {
      t.interest = row_interest;
      t.capital = row_capital;
      t.capitalised = row_capitalised;
      t.insurance = row_insurance;
      t.row_balance = row_balance;
      t.row_added = row_added;
    }
    t.insurance_applied = insurance.applied;
    t.insurance_base = insurance.base;
    t.insurance_factor = insurance.factor;
    t.factor1 = insurance.factor1;
    t.factor2 = insurance.factor2;
    t.divisor = insurance.divisor;
    t.insurance_on_balance = insurance.on_balance;
    t.ended = ended;
    t.step_days = step.days;
    t.commercial_month = step.commercial_month;
    t.february_rule = february.applied;
    t.carried_days = carried_days;
    t.extra_days = february.extra_days;
    t.next_date = next_date;
    return t;
  }
};

}  // namespace

void Projection::ShowPass() {
  if (plan_ != nullptr) return;
  const data::Pry& p = r_.work.pry;
  r_.SetProgressText(0, "Generando Compromisos");
  r_.SetProgressText(2, " Cuota Nro " + PlainNumber(p.nrocuota) + " de " + PlainNumber(p.ncuotas));
  r_.SetProgressText(3, " Saldo " + PlainNumber(p.saldo));
  r_.AdvanceProgress();
}

void Projection::ProjectCommitments() {
  data::WorkingData& w = r_.work;
  data::Pry& p = w.pry;
  dict::RecordBuffer& loan = r_.msp();

  const std::int32_t step = loan.Long(msp::AMORTIZACION);
  if (step == 0) {
    throw RunStop(fmt::format(
        "loan {}: the days from one instalment to the next (AMORTIZACION) are 0; its instalments cannot be "
        "projected",
        r_.LoanName()));
  }
  // A real division: a PLAZO of 365 in steps of 30 gives 12.17, which nrocuota first exceeds at
  // 13.
  p.ncuotas = static_cast<double>(loan.Long(msp::PLAZO)) / static_cast<double>(step);
  p.nrocuota = 0;
  w.loc.pagint = WholeMoney();
  w.loc.pagcap = WholeMoney();
  w.qcp.Free();
  p.saldoref = loan.Real(msp::SALDO_REF) - loan.Real(msp::AJUSTE_REF);
  p.capacum = 0;
  ledger_.LoadLedger();
  w.loc_saldo = loan.Real(msp::VALOR);
  p.fecha = loan.Date(msp::F_INICIO);
  // The plan copies the working data, so it is made after the start values are set and before the
  // real passes change them.
  if (ahead_ != nullptr && ahead_->active()) ahead_->SendPassReads(PlanPasses());
  ProjectPasses();
}

namespace {

// The trace of a dry projection: it hears nothing, and asks for the start
// period when the run's own trace does.
class DryTrace final : public data::RunTrace {
 public:
  explicit DryTrace(bool start_period) : start_period_(start_period) {}
  bool WantsStartPeriod() const override { return start_period_; }

 private:
  bool start_period_;
};

}  // namespace

PassPlan Projection::PlanPasses() {
  data::WorkingData dry = r_.work;
  dry.progress = nullptr;
  DryTrace trace(r_.work.trace != nullptr && r_.work.trace->WantsStartPeriod());
  // A trace makes the passes look up more periods, so the dry run has one exactly when the run
  // does; otherwise the planned look-ups would not match in number.
  dry.trace = r_.work.trace != nullptr ? &trace : nullptr;
  data::RunContext context{r_.thread, r_.globals, dry, r_.windows};
  PassPlan plan;
  Projection planner(context);
  planner.plan_ = &plan;
  // A pass that would stop the run ends the plan: the run stops there too.
  try {
    planner.ProjectPasses();
  } catch (...) {
  }
  return plan;
}

void Projection::LookUpPeriod() {
  data::WorkingData& w = r_.work;
  if (plan_ == nullptr) {
    if (ahead_ != nullptr) ahead_->BeforeLookup(lookups_++, w.pry.fecha);
    period_.LookUpPayrollPeriod();
    return;
  }
  // The statement the look-up sends (data/payroll_period.cc); no period is
  // found, which nothing of the passes reads.
  w.pry.ano = YearOf(Whole(w.pry.fecha));
  // Insurance reads stand in the same list, so the position is noted: with one insurance read a
  // pass and no extra look-ups, the first two look-ups sit at 1 and 3.
  plan_->lookup_at.push_back(plan_->reads.size());
  plan_->lookup_dates.push_back(w.pry.fecha);
  plan_->reads.push_back(dict::PlannedRead::Sent("CPR", TrimRight(data::CalendarStatement(r_.emp(), w.pry.ano))));
  w.loc.conpag = 0;
  w.loc.pagint = WholeMoney();
  w.loc.pagcap = WholeMoney();
  w.loc.anopag = std::string(4, ' ');
  w.loc.mespag = std::string(2, ' ');
  w.loc.prdpag = std::string(2, ' ');
}

std::string Projection::InsuranceVariable() {
  const std::string code = r_.cmp().Text(dict::cmp::CPT_SEG);
  if (plan_ == nullptr) return host::VARCPTGEN(code, "No", "No", "Seguro", 0);
  plan_->reads.push_back(host::VarcptgenRead(code, "Seguro"));
  // The insurance enters neither the balance nor the date, so an empty answer does not alter the
  // passes planned after it.
  return {};
}

void Projection::ProjectPasses() {
  data::WorkingData& w = r_.work;
  data::Pry& p = w.pry;
  dict::RecordBuffer& loan = r_.msp();
  dict::RecordBuffer& cls = r_.cmp();
  const double cuota = loan.Real(msp::VLR_CUOTA);
  const std::string mod_int = loan.Text(msp::MOD_INT);
  const bool interest = !IsBlank(cls.Text(dict::cmp::CPT_INT)) && (mod_int == "A" || mod_int == "V");
  const bool insurance = !IsBlank(cls.Text(dict::cmp::CPT_SEG)) && loan.Real(msp::FACTOR) > 0;
  if (w.trace != nullptr && w.trace->WantsStartPeriod()) {
    LookUpPeriod();
    // Back to the zeros the passes start from when there is no trace.
    w.loc.pagint = WholeMoney();
    w.loc.pagcap = WholeMoney();
  }

  for (std::int32_t pass = 1;; ++pass) {
    ShowPass();
    p.nrocuota += 1;
    if (w.trace != nullptr) w.trace->PassStarted(pass);
    PassSteps steps;
    steps.pass = pass;
    steps.instalment_number = p.nrocuota;
    steps.instalments = p.ncuotas;
    steps.date = Whole(p.fecha);
    steps.modality = mod_int;
    steps.instalment = cuota;
    auto end_pass = [&](const char* ended) {
      if (w.trace != nullptr) w.trace->Pass(steps.Trace(ended));
    };
    // p.saldo is still the balance the previous pass worked with. With 12 instalments this can
    // hold from pass 13 on.
    if (p.nrocuota > p.ncuotas && RealEquals(p.saldo, p.saldoref)) {
      end_pass("the instalments are all projected and the balance is the reference balance");
      break;
    }
    steps.due = CollectDueValues();
    // Derived afresh from loc_saldo and capacum. Whoever lowers p.saldo for due values within a
    // pass must raise capacum by as much, or the next pass forgets it.
    p.saldo = w.loc_saldo - p.capacum;
    steps.balance_before = p.saldo;
    // Stored in whole units, a balance below one half is nothing left to
    // pay; waiting for the real to reach 0 would add rows forever.
    if (std::round(p.saldo) <= 0) {
      end_pass("nothing is left to pay");
      break;
    }
    if (RealEquals(cuota, 0)) {
      end_pass("the instalment value is 0");
      break;
    }
    // The pass that finds the loan paid projects nothing, so a loan of
    // exactly the most instalments still ends.
    if (pass > kMaxInstalments) {
      throw RunStop(fmt::format(
          "loan {}: the loan is not paid off within {} instalments, the most a statement holds (still {} "
          "owed); check its instalment value, rate and step",
          r_.LoanName(), kMaxInstalments, PlainNumber(p.saldo)));
    }

    p.interes = 0;
    if (interest) steps.interest = ComputeInterest();

    // A row dated after 31.12.9999 would print a five-digit year.
    if (!(p.fecha <= LastDayNumber())) {
      throw RunStop(fmt::format(
          "loan {}: instalment {} would fall after 31.12.9999 (day number {}); the statement was not produced",
          r_.LoanName(), PlainNumber(p.nrocuota), PlainNumber(p.fecha)));
    }
    data::QliEntry& row = w.qli.buffer;
    row.fecha = DateText(Whole(p.fecha));
    row.v_i = StoreMoney(p.interes, kRowDigits, "QLI:V_I");
    row.v_kc = 0;
    // Taken from the interest as stored in the row, so that the row's two parts make up the
    // instalment: 100 with interest 30 leaves 70.
    p.capital = cuota - row.v_i.ToReal();
    // Interest above the instalment is added to the debt: with an instalment of 100 and interest
    // of 130, capital is 0, and 30 goes into v_kc and loc_saldo, so the next pass starts from a
    // higher balance.
    if (p.capital < 0) {
      p.capital = 0;
      row.v_kc = row.v_i.ToReal() - cuota;
      w.loc_saldo = w.loc_saldo + (row.v_i.ToReal() - cuota);
    }
    if (p.saldo < p.capital) p.capital = p.saldo;
    row.v_k = StoreMoney(p.capital, kRowDigits, "QLI:V_K");

    p.seguro = 0;
    if (insurance) steps.insurance = ComputeInsurance();
    row.v_s = StoreMoney(p.seguro, kRowDigits, "QLI:V_S");
    row.concepto = std::string(4, ' ');
    row.v_m = WholeMoney();
    row.val_por = ' ';
    row.pagado = ' ';
    // The balance after this instalment; capacum takes in v_k only further down, so it is added
    // here: 1000 - (200 + 100) is 700.
    row.saldo = w.loc_saldo - (p.capacum + row.v_k.ToReal());
    if (p.saldoref < p.saldo) row.pagado = '!';
    // A row with neither is left out, for instance when due values have just cleared the balance;
    // the pass still counts and the date still moves.
    const bool row_added = p.capital + p.interes > 0;
    if (row_added) w.qli.Add();
    steps.row_made = true;
    steps.row_added = row_added;
    steps.row_interest = row.v_i.ToReal();
    steps.row_capital = row.v_k.ToReal();
    steps.row_capitalised = row.v_kc;
    steps.row_insurance = row.v_s.ToReal();
    steps.row_balance = row.saldo;
    p.capacum = p.capacum + row.v_k.ToReal();

    // Reads p.fecha, so it comes before the date moves.
    steps.step = StepLength();
    p.fechaant = p.fecha;
    steps.carried_days = p.diasextra;
    // diasextra is still what the previous pass's end-of-February rule left; it is used once and
    // then cleared.
    p.fecha = p.fecha + w.loc.diaprd + p.diasextra;
    p.diasextra = 0;
    LookUpPeriod();
    steps.february = ApplyFebruaryRule();
    // The statement looks the period up before the end-of-February rule
    // moves the date; whoever reads the trace is given the period of the
    // date the instalment is printed with.
    if (w.trace != nullptr && steps.february.applied) LookUpPeriod();
    steps.next_date = Whole(p.fecha);
    end_pass("");
  }
}

double Projection::CollectDueValues() {
  data::Pry& p = r_.work.pry;
  p.vencido = r_.work.qcp.TakeDue(p.fecha);
  p.idxqcp = static_cast<std::int32_t>(r_.work.qcp.Count()) + 1;
  return p.vencido;
}

// Mode A takes the due values off the balance before the interest is worked out, mode V after it.
// Both also raise capacum, which carries the deduction into later passes.
InterestStep Projection::ComputeInterest() {
  data::Pry& p = r_.work.pry;
  dict::RecordBuffer& loan = r_.msp();
  InterestStep step;
  const std::string mod_int = loan.Text(msp::MOD_INT);
  if (mod_int == "A") {
    p.saldo = p.saldo - p.vencido;
    p.capacum = p.capacum + p.vencido;
  }
  p.dias = loan.Long(msp::DIAS_INT);
  p.base = loan.Text(msp::BASE_ANO) == "J" ? 365.25 : 360;
  // With 12 percent, base 360 and 30 days the rate is 0.01, so a balance of 1,000,000 bears
  // 10,000.
  p.tasa = loan.Real(msp::I) / 100 / p.base * p.dias;
  p.interes = std::round(p.saldo * p.tasa);
  if (!(p.interes > 0)) p.interes = 0;
  step.applied = true;
  step.annual_rate = loan.Real(msp::I);
  step.days = p.dias;
  step.basis = p.base;
  step.rate = p.tasa;
  step.base = p.saldo;
  step.unrounded = p.saldo * p.tasa;
  step.rounded = p.interes;
  if (mod_int == "V") {
    p.saldo = p.saldo - p.vencido;
    p.capacum = p.capacum + p.vencido;
    const double cuota = loan.Real(msp::VLR_CUOTA);
    if (cuota > 0) {
      // Takes off a period's interest on the capital part: instalment 110,000, interest 10,000 and
      // rate 0.01 give 1,000, leaving 9,000. Interest above the instalment makes the correction
      // negative and so raises the interest.
      const double correction = std::round((cuota - p.interes) * p.tasa);
      step.arrears_correction = correction;
      p.interes = p.interes - correction;
    }
  }
  return step;
}

InsuranceStep Projection::ComputeInsurance() {
  data::Pry& p = r_.work.pry;
  dict::RecordBuffer& loan = r_.msp();
  dict::RecordBuffer& type = r_.tnm();
  InsuranceStep step;
  const double valor = loan.Real(msp::VALOR);
  // A loan at or below the minimum has no insurance; p.seguro keeps the 0 the caller set, and no
  // variable is read.
  if (!(r_.cmp().Real(dict::cmp::VLR_MINSEG) < valor)) return step;
  const double factor = loan.Real(msp::FACTOR);
  const double f1 = type.Real(dict::tnm::FACTOR1);
  const double f2 = type.Real(dict::tnm::FACTOR2);
  const double divisor = type.Real(dict::tnm::DIVISOR) * 1000;
  // A value of 1,000,000, FACTOR 50, f1 2, f2 1 and DIVISOR 1 give 1,000. This is the charge on
  // the original value, which stands unless the flag is S.
  if (p.saldo > 0) p.seguro = valor * (factor / 100) * f2 * f1 / divisor;
  const std::string flag = InsuranceVariable();
  r_.work.loc_seguro = flag.empty() ? ' ' : flag[0];
  if (r_.work.loc_seguro == 'S' && p.saldo > 0) p.seguro = p.saldo * (factor / 100) * f2 * f1 / divisor;
  step.applied = true;
  step.on_balance = r_.work.loc_seguro;
  step.base = r_.work.loc_seguro == 'S' ? p.saldo : valor;
  step.factor = factor;
  step.factor1 = f1;
  step.factor2 = f2;
  step.divisor = divisor;
  return step;
}

StepLengthStep Projection::StepLength() {
  data::WorkingData& w = r_.work;
  dict::RecordBuffer& loan = r_.msp();
  StepLengthStep step;
  const auto low8 = static_cast<std::uint8_t>(static_cast<std::uint32_t>(loan.Long(msp::AMORTIZACION)) & 0xFF);
  w.loc.diaprd = low8;
  const DayNumber day = Whole(w.pry.fecha);
  if (loan.Text(msp::BASE_ANO) == "C" && DayOf(day) + w.loc.diaprd > 30) {
    // Turns a 30-day commercial month into the real one, so the day of the month is kept: from 15
    // March, 30 becomes 31 and leads to 15 April.
    w.loc.diaprd = static_cast<std::uint8_t>((low8 - 30 + DaysInMonthOf(day)) & 0xFF);
    step.commercial_month = true;
  }
  step.days = w.loc.diaprd;
  return step;
}

// Puts a step that would land on 30 February on that month's last day and carries the missing days
// to the next pass. From 15 February in a common year with a step of 15, the date becomes the 28th
// and 2 days are carried; the next step is 15 - 30 + 28 = 13, plus 2, which leads to 15 March.
FebruaryStep Projection::ApplyFebruaryRule() {
  data::Pry& p = r_.work.pry;
  FebruaryStep step;
  p.diasextra = 0;
  // The instalment just made decides, not the date p.fecha has already moved to.
  const DayNumber before = Whole(p.fechaant);
  p.mes = MonthOf(before);
  if (p.mes != 2) return step;
  if (Upper(TrimRight(r_.msp().Text(msp::BASE_ANO))) != "C") return step;
  p.dia = DayOf(before);
  p.diafin = p.dia + r_.work.loc.diaprd;
  if (p.diafin != 30) return step;
  p.ultdia = host::O_LASTDAY(before);
  p.fecha = DayNumberOf(MonthOf(before), static_cast<int>(p.ultdia), YearOf(before));
  p.diasextra = static_cast<std::int32_t>(std::trunc(30 - p.ultdia));
  step.applied = true;
  step.extra_days = p.diasextra;
  return step;
}

}  // namespace qelba::projection

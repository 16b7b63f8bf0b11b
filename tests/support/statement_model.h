// A slow, plain model of a loan statement, written from the rules of the
// statement and nothing else: its own calendar (std::chrono), its own row
// list kept as a plain vector searched from the front, the due values
// walked in full at every instalment. Tests compare the real run with it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/statement_fixture.h"

namespace qelba::model {

namespace chr = std::chrono;

// Day 4 is 1 January 1801.
inline chr::sys_days Epoch() { return chr::sys_days{chr::year{1800} / 12 / 28}; }
inline int Day(int y, int m, int d) {
  return static_cast<int>((chr::sys_days{chr::year{y} / m / d} - Epoch()).count());
}
// Reads fixed positions of YYYY-MM-DD. A blank text makes std::stoi throw a standard exception,
// which Compute does not turn into an abort.
inline int Day(const std::string& iso) {
  return Day(std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)), std::stoi(iso.substr(8, 2)));
}
inline chr::year_month_day Civil(int n) { return chr::year_month_day{Epoch() + chr::days{n}}; }
inline int DayOfMonth(int n) { return static_cast<int>(static_cast<unsigned>(Civil(n).day())); }
inline int Month(int n) { return static_cast<int>(static_cast<unsigned>(Civil(n).month())); }
inline int Year(int n) { return static_cast<int>(Civil(n).year()); }
inline int MonthLength(int n) {
  const auto c = Civil(n);
  return static_cast<int>(static_cast<unsigned>(chr::year_month_day_last{c.year(), chr::month_day_last{c.month()}}.day()));
}
// Left-aligned and padded to 8 characters: 2026-01-15 is day 82198, key "82198   ". Keys compare
// as text, so they follow the dates only among numbers of equal length; day 100000, in October
// 2074, sorts before 99999.
inline std::string Key(int n) {
  std::string s = std::to_string(n);
  s.resize(8, ' ');
  return s;
}
inline std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A ledger row holds what was entered for one date and keeps saldo at 0; a projected row holds one
// computed instalment.
struct Row {
  std::string key;
  std::string concepto = "    ";
  double v_k = 0, v_i = 0, v_s = 0, v_m = 0;  // whole units
  double v_kc = 0, saldo = 0;
  char val_por = ' ', pagado = ' ';
  bool projected = false;
};

// After an abort only the reason and the number of passes are filled; rows and totals stay empty.
struct Statement {
  bool aborted = false;
  std::string abort_reason;  // "passes" or the field that could not be stored
  std::vector<Row> rows;
  std::vector<double> cuotas;
  double v_kt = 0, v_it = 0, v_st = 0, v_mt = 0, v_kc = 0, vtotal = 0, valor = 0, vlr_exc = 0;
  int passes = 0;
};

struct Abort {
  std::string reason;
};

// A real into an 11-digit whole-unit field.
inline double Whole(double v, const char* field) {
  if (!std::isfinite(v)) throw Abort{field};
  const double r = std::round(v);
  // Tested after rounding, so 99999999999.5 is refused although it is below the limit.
  if (std::fabs(r) >= 1e11) throw Abort{field};
  return r;
}

// The tolerance is relative but never below 1e-9: two amounts near 1,000,000 count as equal up to
// 0.001 apart.
inline bool Same(double a, double b) {
  double m = 1;
  if (std::fabs(a) > m) m = std::fabs(a);
  if (std::fabs(b) > m) m = std::fabs(b);
  return std::fabs(a - b) <= 1e-9 * m;
}

// Inserts after every row whose key is not greater (text order).
inline void Insert(std::vector<Row>& rows, const Row& r) {
  std::size_t at = 0;
  while (at < rows.size() && !(r.key < rows[at].key)) ++at;
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), r);
}

// Works in three stages: the ledger fills rows and the due values, the loop then projects
// instalments among those rows until the balance is used up, and the totals are summed at the end.
// A value that does not fit its field throws Abort from any depth of the first two stages.
inline Statement Compute(const testing::FundSpec& f) {
  Statement st;
  const testing::LoanSpec& l = f.loan;
  std::vector<Row> rows;
  struct Due {
    std::string key;
    double value;
  };
  std::vector<Due> due;
  try {
    // The ledger, in date order; rows of one date in the order written.
    std::vector<testing::LedgerSpec> ledger;
    for (const auto& r : f.ledger) {
      if (!r.other_loan) ledger.push_back(r);
    }
    std::stable_sort(ledger.begin(), ledger.end(),
                     [](const auto& a, const auto& b) { return a.fecha < b.fecha; });
    for (const auto& r : ledger) {
      const double valor = r.vlr_pagado > 0 ? r.vlr_pagado : r.valor;
      if (Trim(r.indicador).empty()) continue;
      const std::string key = Key(Day(r.fecha));
      Row* e = nullptr;
      // Ledger entries of one date share a row: a "C" and an "I" entry fill v_k and v_i of the
      // same row, while a second "C" overwrites v_k rather than adding to it.
      for (Row& x : rows) {
        if (x.key == key) {
          e = &x;
          break;
        }
      }
      Row fresh;
      fresh.key = key;
      Row& row = e != nullptr ? *e : fresh;
      const std::string tipo = Trim(r.tipo.substr(0, 1));
      if (tipo == "C" || tipo == "M" || tipo.empty()) {
        const std::string vp = r.val_por.substr(0, 1);
        // With val_por "P" the row shows valor2, but the due value below still takes valor.
        row.v_k = Whole(vp == "P" ? r.valor2 : valor, "QLI:V_K");
        row.val_por = vp.empty() ? ' ' : vp[0];
      } else if (tipo == "I") {
        row.v_i = Whole(valor, "QLI:V_I");
      } else if (tipo == "S") {
        row.v_s = Whole(valor, "QLI:V_S");
      }
      row.concepto = (r.concepto + "    ").substr(0, 4);
      row.pagado = r.vlr_pagado > 0 ? '!' : ' ';
      // Inserting may move the vector's elements, which is harmless to row here because it then
      // refers to fresh and not into rows.
      if (e == nullptr) Insert(rows, row);
      // Only the first entry of a date sets its due value: entries of 200 and then 300 on one day
      // leave 200.
      bool have = false;
      for (const Due& d : due) have = have || d.key == key;
      if (!have) {
        Due d{key, Whole(valor, "QCP:VLRFUT")};
        std::size_t at = 0;
        while (at < due.size() && !(d.key < due[at].key)) ++at;
        due.insert(due.begin() + static_cast<std::ptrdiff_t>(at), d);
      }
    }

    // Checked before the division, which would otherwise give an infinite or undefined number of
    // instalments.
    if (l.amortizacion == 0) throw Abort{"AMORTIZACION"};
    const double ncuotas = static_cast<double>(l.plazo) / l.amortizacion;
    const double saldoref = l.saldo_ref - l.ajuste_ref;
    // One-letter fields of the loan record.
    const std::string mod_int = l.mod_int.substr(0, 1), base_ano = l.base_ano.substr(0, 1);
    const bool with_interest = !Trim(f.cls.cpt_int).empty() && (mod_int == "A" || mod_int == "V");
    const bool with_insurance = !Trim(f.cls.cpt_seg).empty() && l.factor > 0;
    const char seguro = f.seguro.empty() ? ' ' : f.seguro[0];
    // The balance is loc_saldo less capacum: capacum gathers the capital paid, and loc_saldo grows
    // by interest that an instalment did not cover.
    double capacum = 0, saldo = 0, nro = 0, loc_saldo = l.valor;
    double fecha = Day(l.f_inicio);
    int diasextra = 0;
    for (int pass = 1;; ++pass) {
      if (pass > 20000) throw Abort{"passes"};
      st.passes = pass;
      nro += 1;
      // Here saldo is still the previous pass's balance. Passing the number of instalments is not
      // enough to stop; the balance must also have reached saldoref.
      if (nro > ncuotas && Same(saldo, saldoref)) break;
      double vencido = 0;
      for (Due& d : due) {
        if (std::stod(d.key) <= fecha) {
          vencido += d.value;
          // Zeroed once counted, so that later passes do not take the same payment again.
          d.value = 0;
        }
      }
      saldo = loc_saldo - capacum;
      if (std::round(saldo) <= 0) break;
      if (Same(l.vlr_cuota, 0)) break;
      double interes = 0;
      if (with_interest) {
        // Mode "A" takes payments off before the interest, "V" after it: with a balance of 1000
        // and 200 paid, interest runs on 800 or on 1000.
        if (mod_int == "A") {
          saldo -= vencido;
          capacum += vencido;
        }
        const double base = base_ano == "J" ? 365.25 : 360;
        // At 24 percent, base 360 and 15 days the rate is 0.01, so 1000 bears 10. In mode "V" with
        // an instalment of 100, round(90 * 0.01) = 1 comes off, leaving 9.
        const double tasa = l.i / 100 / base * l.dias_int;
        interes = std::round(saldo * tasa);
        // Written as a negated test so that NaN becomes 0 as well.
        if (!(interes > 0)) interes = 0;
        if (mod_int == "V") {
          saldo -= vencido;
          capacum += vencido;
          if (l.vlr_cuota > 0) interes -= std::round((l.vlr_cuota - interes) * tasa);
        }
      }
      Row row;
      row.projected = true;
      row.key = Key(static_cast<int>(std::trunc(fecha)));
      row.v_i = Whole(interes, "QLI:V_I");
      double capital = l.vlr_cuota - row.v_i;
      // An instalment of 100 against interest of 130 pays no capital; the missing 30 goes to v_kc
      // and onto the balance.
      if (capital < 0) {
        capital = 0;
        row.v_kc = row.v_i - l.vlr_cuota;
        loc_saldo += row.v_i - l.vlr_cuota;
      }
      if (saldo < capital) capital = saldo;
      row.v_k = Whole(capital, "QLI:V_K");
      double seguro_valor = 0;
      if (with_insurance && f.cls.vlr_minseg < l.valor) {
        const double div = f.type.divisor * 1000;
        if (saldo > 0) seguro_valor = l.valor * (l.factor / 100) * f.type.factor2 * f.type.factor1 / div;
        // With 'S' the premium follows the balance instead of the original value: at factor 50 and
        // multipliers and divisor of 1, a loan of 1,000,000 pays 500, but 200 once 400,000 is
        // left.
        if (seguro == 'S' && saldo > 0) seguro_valor = saldo * (l.factor / 100) * f.type.factor2 * f.type.factor1 / div;
      }
      row.v_s = Whole(seguro_valor, "QLI:V_S");
      row.saldo = loc_saldo - (capacum + row.v_k);
      if (saldoref < saldo) row.pagado = '!';
      // A pass with nothing to show adds no row, yet the capital and the date below still move on.
      if (capital + interes > 0) Insert(rows, row);
      // Adds the rounded capital, so the balance agrees with the amounts in the rows.
      capacum += row.v_k;

      // Next date.
      const int whole = static_cast<int>(std::trunc(fecha));
      int step = l.amortizacion & 0xFF;
      // Base "C" counts months as 30 days: 20 January plus 15 becomes 15 - 30 + 31 = 16 days,
      // giving 5 February.
      if (base_ano == "C" && DayOfMonth(whole) + step > 30) step = ((l.amortizacion & 0xFF) - 30 + MonthLength(whole)) & 0xFF;
      const double before = fecha;
      fecha = fecha + step + diasextra;
      diasextra = 0;
      const int prev = static_cast<int>(std::trunc(before));
      std::string base = Trim(base_ano);
      for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A step that would reach 30 February stops at the month's last day and carries the
      // difference. From 15 February 2026 by 15 it gives the 28th with 2 days over; the next step
      // is 13 + 2, which lands on 15 March.
      if (Month(prev) == 2 && base == "C" && DayOfMonth(prev) + step == 30) {
        const int last = MonthLength(prev);
        fecha = Day(Year(prev), 2, last);
        diasextra = 30 - last;
      }
    }
  } catch (const Abort& a) {
    st.aborted = true;
    st.abort_reason = a.reason;
    return st;
  }

  // Totals, each rounded after every row like the printed fields.
  for (const Row& r : rows) {
    // "P" rows stay out of the capital total, and so out of valor, but count in vtotal and in
    // their own cuota.
    if (r.val_por != 'P') st.v_kt += r.v_k;
    st.v_it += r.v_i;
    st.v_st += r.v_s;
    st.v_mt += r.v_m;
    st.v_kc = std::round(st.v_kc + r.v_kc);
    st.vtotal = std::round((r.v_k + r.v_i) + r.v_kc + st.vtotal);
    st.cuotas.push_back(std::round((r.v_k + r.v_i) + r.v_kc));
  }
  st.valor = st.v_kt + st.v_it + st.v_st + st.v_mt;
  st.vlr_exc = std::round(l.valor - l.vlr_noexc);
  st.rows = rows;
  return st;
}

// The printed statement against the model, row by row and total by total.
inline void ExpectSame(const report::StatementRecord& got, const Statement& want, const std::string& what) {
  SCOPED_TRACE(what);
  // The sizes must match before the loop indexes both lists; a failed ASSERT leaves only this
  // function, not the calling test.
  ASSERT_EQ(got.rows.size(), want.rows.size());
  ASSERT_EQ(got.opening.has_value(), !want.rows.empty());
  for (std::size_t i = 0; i < want.rows.size(); ++i) {
    SCOPED_TRACE(fmt::format("row {}", i + 1));
    const report::RowRecord& g = got.rows[i];
    const Row& w = want.rows[i];
    ASSERT_TRUE(g.day_number.has_value());
    EXPECT_EQ(*g.day_number, std::stoi(w.key));
    EXPECT_EQ(g.periodo, fmt::format("{:03}", i + 1));
    EXPECT_EQ(static_cast<double>(g.v_k), w.v_k);
    EXPECT_EQ(static_cast<double>(g.v_i), w.v_i);
    EXPECT_EQ(static_cast<double>(g.v_s), w.v_s);
    EXPECT_EQ(static_cast<double>(g.v_m), w.v_m);
    // v_kc and saldo are not rounded in a row, so they get a tolerance where the whole-unit fields
    // must match exactly.
    EXPECT_NEAR(g.v_kc, w.v_kc, 1e-6);
    EXPECT_NEAR(g.saldo, w.saldo, 1e-6);
    EXPECT_EQ(g.cuota, want.cuotas[i]);
    EXPECT_EQ(g.pagado, w.pagado == '!' ? "!" : "");
    EXPECT_EQ(g.val_por, Trim(std::string(1, w.val_por)));
    EXPECT_EQ(g.concepto, Trim(w.concepto));
  }
  EXPECT_EQ(got.totals.v_kt.value, want.v_kt);
  EXPECT_EQ(got.totals.v_it.value, want.v_it);
  EXPECT_EQ(got.totals.v_st.value, want.v_st);
  EXPECT_EQ(got.totals.v_mt.value, want.v_mt);
  EXPECT_EQ(got.totals.v_kc.value, want.v_kc);
  EXPECT_EQ(got.totals.vtotal.value, want.vtotal);
  EXPECT_EQ(got.totals.valor.value, want.valor);
  EXPECT_EQ(got.totals.vlr_exc.value, want.vlr_exc);
}

}  // namespace qelba::model

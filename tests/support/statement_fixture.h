// Small funds for statement tests: one loan with its class, employee,
// payroll type and ledger written into a fresh database, a whole run of the
// statement on it, and what the run showed and produced.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/watched_database.h"
#include "platform/dict/dictionary.h"
#include "report/band_recorder.h"
#include "run/harness.h"
#include "support/test_support.h"

namespace qelba::testing {

struct LoanSpec {
  std::string f_inicio = "2026-01-15";
  double valor = 1000, saldo_ref = 0, ajuste_ref = 0;
  int plazo = 60, amortizacion = 15;
  std::string mod_int;
  double i = 0, vlr_noexc = 0;
  int dias_int = 15;
  double vlr_cuota = 100, factor = 0;
  std::string base_ano = "C";
};

struct ClassSpec {
  std::string cpt_int;  // blank: no interest
  std::string cpt_seg;  // blank: no insurance
  double vlr_minseg = 0;
};

struct TypeSpec {
  double divisor = 1, factor1 = 1, factor2 = 1;
};

struct LedgerSpec {
  std::string fecha = "";  // YYYY-MM-DD
  std::string tipo = "";
  double valor = 0;
  std::string concepto = "ABON";
  std::string indicador = "X";
  double vlr_pagado = 0;
  std::string val_por = "";
  double valor2 = 0;
  // Row of another loan of the same employee (must not be loaded).
  bool other_loan = false;
};

struct FundSpec {
  LoanSpec loan;
  ClassSpec cls;
  TypeSpec type;
  std::string seguro;  // VCG value of "Seguro" for the insurance concept; empty: no row
  std::vector<LedgerSpec> ledger;
  std::string extra_sql;  // more rows (calendar, postings, concepts)
};

inline constexpr const char* kEmployee = "1001";
inline constexpr const char* kLoan = "L1";

inline std::string Lit(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A real as an SQL literal; SQLite reads 1e999 as an infinite real.
inline std::string Num(double v) {
  if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
  return fmt::format("{:.17g}", v);
}

inline std::string FundSql(const FundSpec& f) {
  const LoanSpec& l = f.loan;
  std::string sql = R"SQL(
    INSERT INTO MAM VALUES ('01', 'Fondo de Prueba');
    INSERT INTO VSV VALUES ('QELBA:Nota', 'NOTA');
    INSERT INTO EMP VALUES ('1001', 'Perez Gomez', 'Ana Maria', 'QUI', 'ADM');
    INSERT INTO FPF VALUES ('N', 'Nomina');
    INSERT INTO CPT VALUES ('ABON', 'Abono a capital');
    INSERT INTO CPT VALUES ('INTE', 'Intereses');
  )SQL";
  sql += fmt::format("INSERT INTO CMP VALUES ('K1', 'Clase', {}, {}, {});\n", Lit(f.cls.cpt_int),
                     Lit(f.cls.cpt_seg), Num(f.cls.vlr_minseg));
  sql += fmt::format("INSERT INTO TNM VALUES ('QUI', {}, {}, {});\n", Num(f.type.divisor), Num(f.type.factor1),
                     Num(f.type.factor2));
  if (!f.seguro.empty()) {
    sql += fmt::format("INSERT INTO VCG VALUES ({}, 'Seguro', {});\n", Lit(f.cls.cpt_seg), Lit(f.seguro));
  }
  sql += fmt::format(
      "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, DESCRIPCION, CLASE_PRE, F_INICIO, VALOR, SALDO_REF, AJUSTE_REF, "
      "PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, VLR_CUOTA, FACTOR, BASE_ANO, FORMAPAGO) VALUES "
      "('1001', 'L1', 'Prestamo', 'K1', {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 'N');\n",
      Lit(l.f_inicio), Num(l.valor), Num(l.saldo_ref), Num(l.ajuste_ref), l.plazo, l.amortizacion,
      Lit(l.mod_int), Num(l.i), Num(l.vlr_noexc), l.dias_int, Num(l.vlr_cuota), Num(l.factor), Lit(l.base_ano));
  for (const LedgerSpec& r : f.ledger) {
    sql += fmt::format(
        "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CONCEPTO, VALOR, VLR_PAGADO, VAL_POR, INDICADOR, TIPO, "
        "VALOR2) VALUES ('1001', {}, {}, {}, {}, {}, {}, {}, {}, {});\n",
        r.other_loan ? "'L2'" : "'L1'", Lit(r.fecha), Lit(r.concepto), Num(r.valor), Num(r.vlr_pagado),
        Lit(r.val_por), Lit(r.indicador), Lit(r.tipo), Num(r.valor2));
  }
  return sql + f.extra_sql;
}

// What one run of the statement showed and produced.
struct RunOutcome {
  int response = 0;
  std::optional<report::StatementRecord> statement;
  int observed = 0;  // calls of the observer
  std::vector<window::Recorded> events;
  std::vector<std::string> stops, messages;
  std::shared_ptr<DatabaseLog> db;
};

class KeepStatement final : public run::StatementObserver {
 public:
  void StatementProduced(const report::StatementRecord& s) override {
    statement = s;
    ++calls;
  }
  std::optional<report::StatementRecord> statement;
  int calls = 0;
};

// Runs the statement of the fund's loan end to end, to the printer unless
// `prepare` chooses another output; `prepare` may also set up refusals in
// the database log.
template <class Prepare>
RunOutcome RunFund(const FundSpec& f, Prepare prepare) {
  RunOutcome out;
  TempDir dir;
  MakeDatabase(dir.File("fund.db"), FundSql(f));
  out.db = AttachWatched(dir.File("fund.db"));
  if (!SelectLoan(kEmployee, kLoan)) {
    ADD_FAILURE() << "the loan is not in the database";
    return out;
  }
  ChooseOutput();
  prepare(*out.db);  // may refuse statements or choose another output
  Windows windows;
  dict::CurrentThread().global_response = 0;
  run::RunRequest request;
  auto keep = std::make_shared<KeepStatement>();
  request.observer = keep;
  const run::RunResult result = run::RunStatement(request);
  out.response = static_cast<int>(result.response);
  out.statement = keep->statement;
  out.observed = keep->calls;
  out.events = windows->events;
  out.stops = windows->Stops();
  out.messages = windows->Messages();
  dict::CurrentThread().AttachDatabase(nullptr);
  return out;
}

inline RunOutcome RunFund(const FundSpec& f) {
  return RunFund(f, [](DatabaseLog&) {});
}

}  // namespace qelba::testing

/*
 * Builds a small loan fund as one SQL string, sized by a LoanShape, and loads it into a fresh
 * SQLite file. FundSql needs no database: it appends fixed reference rows, the loan, its ledger
 * and its payroll calendar to one text. WriteFund then runs the schema first and that text second
 * on a single connection. Employee 1001 and loan L1 tie the loan, ledger and posting rows
 * together, so these keys must change together.
 */
#include "bench_fund.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "platform/dict/database.h"

namespace qelba::bench {

// The text opens with BEGIN and ends with COMMIT, so the inserts share one transaction instead of
// each committing on its own.
std::string FundSql(const LoanShape& shape) {
  std::string sql = R"SQL(
    BEGIN;
    INSERT INTO MAM VALUES ('01', 'Fondo Empleados Banco');
    INSERT INTO VSV VALUES ('QELBA:Nota', 'FONEMBANCO');
    INSERT INTO CMP VALUES ('K1', 'Libre inversion', 'INT', 'SEG', 0);
    INSERT INTO EMP VALUES ('1001', 'Perez Rojas', 'Ana Maria', 'QUI', 'ADM');
    INSERT INTO EMP VALUES ('1002', 'Gomez', 'Luis', 'MEN', 'OPE');
    INSERT INTO TNM VALUES ('QUI', 1, 1, 1);
    INSERT INTO TNM VALUES ('MEN', 1, 1, 1);
    INSERT INTO FPF VALUES ('N', 'Nomina');
    INSERT INTO VCG VALUES ('SEG', 'Seguro', 'S');
    INSERT INTO CPT VALUES ('ABON', 'Abono extraordinario');
    INSERT INTO CPT VALUES ('CUOT', 'Cuota de nomina');
  )SQL";
  const bool commercial = shape.step_days == 15;
  // 24 instalments of 15 days give VALOR 2400 and PLAZO 360.
  sql += fmt::format(
      "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO, VALOR, "
      "PLAZO, AMORTIZACION, MOD_INT, I, DIAS_INT, VLR_CUOTA, FACTOR, BASE_ANO, FORMAPAGO) VALUES ('1001', 'L1', "
      "'Prestamo de banco', '2026-01-02', '2026-01-05', 'K1', '2026-01-15', {}, {}, {}, 'V', 0.0001, {}, 100, "
      "0.1, '{}', 'N');\n",
      shape.instalments * 100, shape.instalments * shape.step_days, shape.step_days, shape.step_days,
      commercial ? "C" : "J");
  // Four rows a month, on days 1, 8, 15 and 22, so no two rows share a date: i = 5 gives
  // 2026-02-08.
  for (int i = 0; i < shape.ledger_rows; ++i) {
    const int day = 1 + (i * 7) % 28, month = 1 + (i / 4) % 12, year = 2026 + i / 48;
    sql += fmt::format(
        "INSERT INTO LIB VALUES ('1001', 'L1', '{:04}-{:02}-{:02}', '{}', 0, {}, '', 'X', '{}', 0);\n", year, month,
        day, i % 2 == 0 ? "ABON" : "CUOT", i % 3 == 0 ? 1 : 0, "CIS"[i % 3]);
  }
  // Whole 360-day years plus two: 24 instalments of 15 days give 3, so 2026 to 2028.
  const int years = shape.instalments * shape.step_days / 360 + 2;
  struct Type {
    const char* tipo;
    int periods;  // a month
  };
  for (const Type& type : {Type{"QUI", 2}, Type{"MEN", 1}, Type{"SEM", 4}}) {
    for (const char* clase : {"ADM", "OPE"}) {
      for (int year = 2026; year < 2026 + years; ++year) {
        for (int month = 1; month <= 12; ++month) {
          for (int n = 0; n < type.periods; ++n) {
            // Splits days 1 to 28 evenly: SEM gets 1-7, 8-14, 15-21 and 22-28. Day 28 exists in
            // every month, February included.
            const int first = 1 + n * 28 / type.periods;
            const int last = n + 1 == type.periods ? 28 : (n + 1) * 28 / type.periods;
            sql += fmt::format(
                "INSERT INTO CPR VALUES ('{}', '{}', '{}', '{:02}', '{}', '{:04}-{:02}-{:02}', "
                "'{:04}-{:02}-{:02}');\n",
                type.tipo, clase, year, month, n + 1, year, month, first, year, month, last);
            if (std::string_view(type.tipo) == "QUI" && std::string_view(clase) == "ADM" && month % 2 == 0) {
              sql += fmt::format(
                  "INSERT INTO PCD VALUES ('QUI', 'ADM', '1001', 'L1', '{}', '{:02}', '{}', 0, 5, 1);\n", year,
                  month, n + 1);
            }
          }
        }
      }
    }
  }
  return sql + "COMMIT;";
}

// The first error ends the work, and the file stays as it then stands.
std::string WriteFund(const std::string& path, const LoanShape& shape) {
  std::remove(path.c_str());
  std::unique_ptr<dict::Database> db;
  if (Status s = dict::OpenSqlite(path, dict::OpenMode::kCreate, &db); !s.ok()) return s.message();
  if (Status s = db->Execute(dict::ReferenceSchema()); !s.ok()) return s.message();
  if (Status s = db->Execute(FundSql(shape)); !s.ok()) return s.message();
  return {};
}

}  // namespace qelba::bench

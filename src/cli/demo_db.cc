#include "cli/demo_db.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/calendar.h"

namespace qelba::cli {
namespace {

// ---------------------------------------------------------------------------
// The fund. Amounts are whole pesos; dates are 'YYYY-MM-DD'.

struct Company {
  std::string_view codigo;
  std::string_view descripcion;
};

// The report shows 20 characters of the header.
constexpr Company kCompanies[] = {
    {"01", "Fondo Empleados Demo"},
    {"02", "Fonemdemo Sede Norte"},
};

// The authorisation text shows 15 characters of the note.
constexpr std::string_view kNoteKey = "QELBA:Nota";
constexpr std::string_view kNote = "FONEMDEMO";

struct LoanClass {
  std::string_view clase;
  std::string_view descripcion;
  std::string_view cpt_int;  // blank: the class charges no interest
  std::string_view cpt_seg;  // blank: the class charges no insurance
  double vlr_minseg;         // insurance only on loans above this value
};

constexpr LoanClass kClasses[] = {
    {"LIB", "Libre inversión", "0502", "0503", 1000000},
    {"VIV", "Vivienda", "0512", "0513", 0},
    {"EDU", "Educación", "0522", "0503", 500000},
    {"CAL", "Calamidad doméstica", "", "0503", 2000000},
    {"VEH", "Vehículo", "0542", "0543", 5000000},
    {"ANT", "Anticipo de prima", "0552", "", 0},
};

// "Seguro" = "S": the premium is charged on the outstanding balance instead
// of on the loan value.
struct InsuranceBasis {
  std::string_view concepto;
  std::string_view valor;
};

constexpr InsuranceBasis kInsuranceBases[] = {
    {"0503", "N"},
    {"0513", "S"},
    {"0543", "N"},
};

struct Concept {
  std::string_view codigo;
  std::string_view descripcion;
};

constexpr Concept kConcepts[] = {
    {"0501", "Capital préstamo libre inversión"},
    {"0502", "Intereses préstamo libre inversión"},
    {"0503", "Seguro de vida deudores sobre el valor prestado"},
    {"0511", "Capital préstamo de vivienda"},
    {"0512", "Intereses préstamo de vivienda"},
    {"0513", "Seguro de incendio y terremoto sobre saldo de vivienda"},
    {"0521", "Capital préstamo educativo"},
    {"0522", "Intereses préstamo educativo"},
    {"0531", "Capital préstamo por calamidad doméstica"},
    {"0541", "Capital crédito de vehículo"},
    {"0542", "Intereses crédito de vehículo"},
    {"0543", "Seguro todo riesgo vehículo"},
    {"0551", "Capital anticipo de prima"},
    {"0552", "Intereses anticipo de prima"},
    {"0590", "Desembolso de préstamo"},
    {"0591", "Abono extraordinario con cesantías"},
    {"0592", "Abono extraordinario con prima de servicios"},
    {"0593", "Ajuste por mayor valor descontado en nómina"},
};

// Premium per instalment = value x (FACTOR / 100) x FACTOR2 x FACTOR1 /
// (DIVISOR x 1000): with these, a loan's FACTOR is its monthly premium in
// tenths of a per mille of the value (0.5 on 6,000,000 is 3,000 a month), and
// the fortnightly divisor of 2 splits it over two instalments.
struct PayrollType {
  std::string_view tipo;
  double divisor;
  double factor1;
  double factor2;
  bool fortnightly;  // two calendar periods a month instead of one
};

constexpr PayrollType kPayrollTypes[] = {
    {"QUI", 2, 1, 100, true},
    {"MEN", 1, 1, 100, false},
};

constexpr Concept kPaymentForms[] = {
    {"N", "Descuento por nómina"},
    {"C", "Pago por caja"},
    {"P", "Descuento de prima"},
    {"S", "Descuento de cesantías"},
};

struct Employee {
  std::string_view codigo;
  std::string_view apellidos;
  std::string_view nombres;
  std::string_view tipo_nom;
  std::string_view clase_nom;
};

constexpr Employee kEmployees[] = {
    {"1001", "García López", "María Fernanda", "QUI", "ADM"},
    {"1002", "Rodríguez Martínez", "Juan Carlos", "QUI", "OPE"},
    {"1003", "Gómez Hernández", "Luz Marina", "MEN", "ADM"},
    {"1004", "Muñoz Sánchez", "José Alberto", "QUI", "OPE"},
    // Longer than the 50 characters the report keeps of a full name.
    {"1005", "Santamaría de la Torre y Villavicencio", "María del Socorro Esperanza", "MEN",
     "ADM"},
    {"1006", "Peña Ramírez", "Carlos Andrés", "MEN", "OPE"},
    {"1007", "Díaz Castro", "Ana Lucía", "QUI", "ADM"},
    {"1008", "Torres Vargas", "Luis Eduardo", "QUI", "OPE"},
    {"1009", "Ramírez Ortiz", "Diana Marcela", "MEN", "ADM"},
    {"1010", "Moreno Jiménez", "Jorge Iván", "QUI", "OPE"},
    {"1011", "Rojas Quintero", "Sandra Milena", "MEN", "OPE"},
    {"1012", "Castillo Herrera", "Andrés Felipe", "QUI", "ADM"},
    {"1013", "Álvarez Restrepo", "Paola Andrea", "MEN", "ADM"},
    {"1014", "Ospina Cárdenas", "Héctor Fabio", "QUI", "OPE"},
    {"1015", "Cárdenas Mejía", "Claudia Patricia", "QUI", "ADM"},
    {"1016", "Zapata Giraldo", "Fernando", "MEN", "OPE"},
    {"1017", "Londoño Arango", "Natalia", "QUI", "OPE"},
    {"1018", "Salazar Betancur", "Ricardo Antonio", "MEN", "ADM"},
    {"1019", "Valencia Núñez", "Gloria Inés", "QUI", "ADM"},
    {"1020", "Cifuentes Ibáñez", "Óscar Mauricio", "MEN", "OPE"},
    {"1021", "Bermúdez Acosta", "Yolanda", "QUI", "OPE"},
    {"1022", "Mejía Duque", "Camilo Ernesto", "MEN", "ADM"},
};

struct Loan {
  std::string_view empleado;
  std::string_view n_prestamo;
  std::string_view descripcion;
  std::string_view f_prestamo;
  std::string_view f_aprobado;
  std::string_view clase_pre;
  std::string_view f_inicio;
  double valor;
  double saldo_ref;
  double ajuste_ref;
  int plazo;         // days
  int amortizacion;  // days between instalments
  std::string_view mod_int;
  double i;  // percent a year
  double vlr_noexc;
  int dias_int;
  double vlr_cuota;
  double factor;
  std::string_view base_ano;
  std::string_view formapago;
};

// Instalments are annuities of the nominal term rounded up to 100 pesos, so
// each loan ends near PLAZO / AMORTIZACION instalments (earlier when the
// ledger brings extra payments). P-2026-016 is the exception on purpose: its
// instalment is below the first interest, so it capitalises until the
// severance payment of its ledger falls due, and pays off after that.
constexpr Loan kLoans[] = {
    // The loan the demo statement prints: fortnightly, 30-day months, interest
    // in arrears, its dates crossing the end of February.
    {"1001", "P-2026-001", "Libre inversión", "2025-12-10", "2025-12-18", "LIB", "2026-01-15",
     6000000, 0, 0, 720, 15, "V", 18, 0, 15, 149400, 0.5, "C", "N"},
    {"1001", "P-2025-014", "Matrícula universitaria", "2025-07-01", "2025-07-08", "EDU",
     "2025-08-15", 2400000, 0, 0, 360, 15, "A", 12, 0, 15, 106300, 0.5, "J", "N"},
    {"1002", "P-2025-020", "Cuota inicial apartamento", "2025-09-02", "2025-09-12", "VIV",
     "2025-10-01", 25000000, 0, 0, 1080, 15, "V", 14, 10000000, 15, 426300, 0.1, "", "N"},
    {"1003", "P-2026-003", "Compra de cartera", "2026-01-19", "2026-01-27", "LIB", "2026-02-15",
     8000000, 0, 0, 1080, 30, "V", 20, 0, 30, 297400, 0.5, "C", "C"},
    {"1003", "P-2026-024", "Gastos médicos familiares", "2026-05-04", "2026-05-06", "CAL",
     "2026-05-30", 1000000, 0, 0, 360, 30, "V", 0, 0, 30, 83400, 0.5, "C", "N"},
    {"1004", "P-2026-004", "Inundación de vivienda", "2026-02-20", "2026-02-23", "CAL",
     "2026-03-15", 1500000, 0, 0, 360, 15, "V", 0, 0, 15, 62500, 0.5, "C", "N"},
    {"1005", "P-2025-031", "Compra de vivienda nueva", "2025-05-05", "2025-05-20", "VIV",
     "2025-06-30", 40000000, 0, 0, 1440, 30, "V", 13, 15000000, 30, 1069400, 0.1, "J", "N"},
    {"1006", "P-2026-006", "Compra de vehículo usado", "2026-02-24", "2026-03-03", "VEH",
     "2026-03-30", 18000000, 0, 0, 1080, 30, "V", 16, 0, 30, 632900, 0.2, "", "N"},
    {"1006", "P-2025-026", "Curso de inglés", "2025-06-16", "2025-06-20", "EDU", "2025-07-30",
     2000000, 0, 0, 360, 30, "V", 12, 0, 30, 177700, 0.5, "", "N"},
    // A modality other than "A" or "V": no interest is computed.
    {"1007", "P-2026-007", "Electrodomésticos", "2026-01-26", "2026-02-02", "LIB", "2026-02-15",
     3000000, 0, 0, 360, 15, "N", 15, 0, 15, 125000, 0.5, "C", "N"},
    {"1008", "P-2026-008", "Anticipo prima de junio", "2026-04-27", "2026-04-29", "ANT",
     "2026-05-15", 900000, 0, 0, 180, 15, "V", 12, 0, 15, 77500, 0.5, "C", "P"},
    {"1009", "P-2025-040", "Posgrado en finanzas", "2025-02-10", "2025-02-21", "EDU",
     "2025-03-15", 4500000, 0, 0, 720, 30, "A", 12, 0, 30, 211900, 0.5, "C", "N"},
    {"1010", "P-2026-010", "Libre inversión", "2026-03-09", "2026-03-16", "LIB", "2026-04-01",
     5000000, 0, 0, 720, 15, "V", 21, 0, 15, 127700, 0.5, "J", "N"},
    {"1010", "P-2026-011", "Calamidad por incendio", "2026-06-29", "2026-07-01", "CAL",
     "2026-07-15", 800000, 0, 0, 360, 15, "V", 0, 0, 15, 33400, 0.5, "C", "C"},
    {"1011", "P-2026-012", "Remodelación de vivienda", "2025-12-15", "2026-01-09", "VIV",
     "2026-01-30", 30000000, 2000000, 0, 1080, 30, "V", 12, 8000000, 30, 996500, 0.1, "C", "N"},
    {"1012", "P-2026-013", "Compra de cartera", "2026-01-20", "2026-01-28", "LIB", "2026-02-15",
     12000000, 0, 0, 1080, 15, "V", 19, 0, 15, 219300, 0.5, "C", "N"},
    {"1012", "P-2026-025", "Anticipo prima de diciembre", "2026-05-25", "2026-06-01", "ANT",
     "2026-06-15", 700000, 0, 0, 180, 15, "A", 12, 0, 15, 60300, 0.5, "C", "P"},
    {"1013", "P-2025-050", "Vehículo familiar", "2025-08-25", "2025-09-05", "VEH", "2025-09-30",
     22000000, 0, 0, 1080, 30, "A", 17, 0, 30, 781700, 0.2, "J", "C"},
    {"1014", "P-2026-015", "Útiles y pensión escolar", "2026-01-13", "2026-01-16", "EDU",
     "2026-01-30", 1800000, 0, 0, 360, 15, "V", 12, 0, 15, 79800, 0.5, "", "N"},
    {"1015", "P-2026-016", "Refinanciación de deudas", "2025-12-01", "2025-12-12", "LIB",
     "2026-01-15", 10000000, 0, 0, 1080, 15, "V", 24, 0, 15, 80000, 0.5, "C", "N"},
    // A payment form with no FPF row: its description prints empty.
    {"1016", "P-2026-017", "Viaje familiar", "2026-03-23", "2026-03-27", "LIB", "2026-04-15",
     7000000, 0, 0, 720, 30, "V", 22, 0, 30, 363200, 0.5, "C", "TRF"},
    {"1017", "P-2026-018", "Calamidad doméstica", "2026-07-21", "2026-07-24", "CAL", "2026-08-15",
     2500000, 0, 0, 360, 15, "V", 0, 0, 15, 104200, 0.5, "C", "N"},
    {"1018", "P-2025-060", "Compra de lote", "2025-04-07", "2025-04-21", "VIV", "2025-05-15",
     35000000, 1500000, 1500000, 1440, 30, "V", 13, 12000000, 30, 939000, 0.1, "C", "N"},
    {"1019", "P-2026-020", "Diplomado en sistemas", "2026-01-14", "2026-01-21", "EDU",
     "2026-02-01", 3200000, 0, 0, 720, 15, "V", 12, 0, 15, 75100, 0.5, "J", "N"},
    // FACTOR 0: no insurance although the class has a concept for it.
    {"1020", "P-2026-021", "Motocicleta", "2026-06-01", "2026-06-10", "VEH", "2026-06-30",
     15000000, 0, 0, 1080, 30, "V", 18, 0, 30, 540400, 0, "J", "N"},
    {"1021", "P-2026-022", "Libre inversión", "2026-03-02", "2026-03-10", "LIB", "2026-03-30",
     4000000, 0, 0, 540, 15, "A", 20, 0, 15, 129100, 0.5, "C", "P"},
    {"1022", "P-2026-023", "Anticipo de prima", "2026-09-07", "2026-09-14", "ANT", "2026-09-30",
     1200000, 0, 0, 180, 30, "V", 12, 0, 30, 207100, 0.5, "C", "N"},
    // The loan whose payroll postings agree in full with its statement: no
    // interest and no insurance (its value is below the class's minimum),
    // ten equal instalments on the 15th, one in each monthly period, every
    // one of them posted.
    {"1022", "P-2026-026", "Gastos funerarios", "2025-12-22", "2026-01-05", "CAL", "2026-01-15",
     1000000, 0, 0, 300, 30, "V", 0, 0, 30, 100000, 0.5, "C", "N"},
};

struct LedgerRow {
  std::string_view empleado;
  std::string_view n_prestamo;
  std::string_view fecha;
  std::string_view concepto;
  double valor;
  double vlr_pagado;
  std::string_view val_por;
  std::string_view indicador;
  std::string_view tipo;
  double valor2;
};

// Besides these, every loan gets its disbursement row (indicator blank, so
// the statement leaves it out). Rows of one date are listed capital first:
// the first row of a date is the one whose value falls due.
constexpr LedgerRow kLedger[] = {
    {"1001", "P-2026-001", "2026-03-31", "0593", 20000, 20000, "", "A", "M", 0},
    // An extra payment that was entered and then cancelled.
    {"1001", "P-2026-001", "2026-04-15", "0592", 300000, 0, "", "", "C", 0},
    {"1001", "P-2026-001", "2026-06-30", "0592", 500000, 500000, "", "A", "C", 0},
    {"1001", "P-2026-001", "2026-09-15", "0501", 150000, 150000, "", "A", "C", 0},
    {"1001", "P-2026-001", "2026-09-15", "0502", 30000, 30000, "", "A", "I", 0},
    {"1001", "P-2026-001", "2026-09-15", "0503", 1500, 1500, "", "A", "S", 0},
    {"1001", "P-2026-001", "2026-12-15", "0592", 600000, 0, "P", "A", "C", 550000},
    {"1001", "P-2026-001", "2027-02-15", "0591", 1000000, 0, "", "A", "", 0},
    {"1001", "P-2025-014", "2025-12-15", "0592", 400000, 400000, "", "A", "C", 0},
    {"1002", "P-2025-020", "2026-02-14", "0591", 3000000, 3000000, "", "A", "C", 0},
    {"1002", "P-2025-020", "2026-06-30", "0511", 200000, 200000, "", "A", "C", 0},
    {"1002", "P-2025-020", "2026-06-30", "0512", 120000, 120000, "", "A", "I", 0},
    {"1002", "P-2025-020", "2026-06-30", "0513", 2500, 2500, "", "A", "S", 0},
    {"1003", "P-2026-003", "2026-06-30", "0592", 800000, 0, "P", "A", "C", 700000},
    {"1005", "P-2025-031", "2026-02-14", "0591", 5000000, 5000000, "", "A", "C", 0},
    {"1005", "P-2025-031", "2026-12-18", "0592", 2000000, 0, "", "A", "C", 0},
    {"1006", "P-2026-006", "2026-12-18", "0592", 1500000, 1500000, "", "A", "", 0},
    {"1009", "P-2025-040", "2025-12-19", "0592", 600000, 600000, "", "A", "C", 0},
    {"1009", "P-2025-040", "2026-06-30", "0521", 180000, 180000, "", "A", "C", 0},
    {"1009", "P-2025-040", "2026-06-30", "0522", 25000, 25000, "", "A", "I", 0},
    {"1009", "P-2025-040", "2026-06-30", "0503", 2250, 2250, "", "A", "S", 0},
    {"1010", "P-2026-010", "2026-12-18", "0592", 700000, 700000, "P", "A", "C", 650000},
    {"1011", "P-2026-012", "2027-02-14", "0591", 4000000, 0, "", "A", "C", 0},
    {"1012", "P-2026-013", "2026-06-30", "0592", 900000, 900000, "", "A", "C", 0},
    {"1012", "P-2026-013", "2026-12-18", "0592", 900000, 0, "", "A", "C", 0},
    {"1013", "P-2025-050", "2026-02-14", "0591", 2500000, 2500000, "", "A", "C", 0},
    {"1013", "P-2025-050", "2026-05-29", "0593", 35000, 35000, "", "A", "M", 0},
    // The severance payment that ends the capitalisation of this loan.
    {"1015", "P-2026-016", "2026-02-27", "0591", 6000000, 6000000, "", "A", "C", 0},
    {"1016", "P-2026-017", "2026-12-18", "0592", 1000000, 0, "P", "A", "C", 900000},
    {"1018", "P-2025-060", "2026-02-14", "0591", 4000000, 4000000, "", "A", "C", 0},
    {"1018", "P-2025-060", "2026-06-30", "0511", 300000, 300000, "", "A", "C", 0},
    {"1018", "P-2025-060", "2026-06-30", "0512", 180000, 180000, "", "A", "I", 0},
    {"1018", "P-2025-060", "2026-06-30", "0513", 3100, 3100, "", "A", "S", 0},
    {"1019", "P-2026-020", "2026-06-30", "0592", 500000, 500000, "", "A", "C", 0},
    {"1021", "P-2026-022", "2026-06-30", "0592", 400000, 400000, "", "A", "", 0},
};

// Loans whose payroll postings go into PCD: one per calendar period from the
// period of the first instalment through the last period that ends on or
// before kPostedThrough. Each of them falls once in every period (30-day
// months starting on the 15th), so period and instalment match one to one.
constexpr std::string_view kPostedLoans[][2] = {
    {"1001", "P-2026-001"},
    {"1003", "P-2026-003"},
    {"1012", "P-2026-013"},
    {"1018", "P-2025-060"},
    {"1022", "P-2026-026"},
};
constexpr std::string_view kPostedThrough = "2026-11-30";

// Every instalment date of the demo loans lies in these years.
constexpr int kFirstCalendarYear = 2025;
constexpr int kLastCalendarYear = 2030;

// ---------------------------------------------------------------------------
// Plumbing: the rows go to a RowSink (demo_db.h); two sinks, one on a raw
// SQLite handle with prepared inserts, one on any dictionary database with
// inserts written out as SQL text.

using Value = DemoValue;
using Null = DemoNull;

// A date column: NULL for no date.
Value DateValue(std::string_view iso) {
  if (iso.empty()) return Null{};
  return iso;
}

// Inserts rows into one table. Like a cairo object it stays in its first
// error: later rows are skipped, and the caller checks status() once at the
// end (which also sends what is still pending).
class TableWriter {
 public:
  TableWriter(RowSink& sink, std::string table, std::initializer_list<std::string_view> columns)
      : table_(std::move(table)), columns_(columns.size()), sink_(sink.Table(table_, std::vector(columns))) {}

  void Insert(std::initializer_list<Value> values) {
    if (!status_.ok()) return;
    if (values.size() != columns_) {
      status_ = Status::Invalid(fmt::format("demo data: {}: {} values for {} columns", table_,
                                            values.size(), columns_));
      return;
    }
    status_ = sink_->Insert(std::vector(values));
  }

  const Status& status() const {
    if (status_.ok() && !finished_) {
      finished_ = true;
      status_ = sink_->Finish();
    }
    return status_;
  }

 private:
  std::string table_;
  std::size_t columns_;
  std::unique_ptr<TableSink> sink_;
  mutable Status status_;
  mutable bool finished_ = false;
};

// Rolls back unless committed, so a failed fill leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(RowSink& sink) : sink_(sink) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) (void)sink_.Run("ROLLBACK");
  }

  Status Begin() { return Run("BEGIN", true); }
  Status Commit() { return Run("COMMIT", false); }

 private:
  Status Run(const char* sql, bool open_after) {
    if (Status st = sink_.Run(sql); !st.ok()) return st;
    open_ = open_after;
    return Status::Ok();
  }

  RowSink& sink_;
  bool open_ = false;
};

// ---------------------------------------------------------------------------
// The tables.

Status WriteReference(RowSink& db) {
  TableWriter mam(db, "MAM", {"CODIGO", "DESCRIPCION"});
  for (const Company& c : kCompanies) mam.Insert({c.codigo, c.descripcion});

  TableWriter vsv(db, "VSV", {"CLAVE", "VALOR"});
  vsv.Insert({kNoteKey, kNote});

  TableWriter cmp(db, "CMP", {"CLASE", "DESCRIPCION", "CPT_INT", "CPT_SEG", "VLR_MINSEG"});
  for (const LoanClass& c : kClasses) {
    cmp.Insert({c.clase, c.descripcion, c.cpt_int, c.cpt_seg, c.vlr_minseg});
  }

  TableWriter vcg(db, "VCG", {"CODIGO", "VARIABLE", "VALOR"});
  for (const InsuranceBasis& b : kInsuranceBases) {
    vcg.Insert({b.concepto, std::string_view("Seguro"), b.valor});
  }

  TableWriter cpt(db, "CPT", {"CODIGO", "DESCRIPCION"});
  for (const Concept& c : kConcepts) cpt.Insert({c.codigo, c.descripcion});

  TableWriter tnm(db, "TNM", {"TIPO", "DIVISOR", "FACTOR1", "FACTOR2"});
  for (const PayrollType& t : kPayrollTypes) {
    tnm.Insert({t.tipo, t.divisor, t.factor1, t.factor2});
  }

  TableWriter fpf(db, "FPF", {"CODIGO", "DESCRIPCION"});
  for (const Concept& f : kPaymentForms) fpf.Insert({f.codigo, f.descripcion});

  TableWriter emp(db, "EMP", {"CODIGO", "APELLIDOS", "NOMBRES", "TIPO_NOM", "CLASE_NOM"});
  for (const Employee& e : kEmployees) {
    emp.Insert({e.codigo, e.apellidos, e.nombres, e.tipo_nom, e.clase_nom});
  }

  Status s;
  for (const TableWriter* w : {&mam, &vsv, &cmp, &vcg, &cpt, &tnm, &fpf, &emp}) {
    s.Update(w->status());
  }
  return s;
}

Status WriteLoans(RowSink& db) {
  TableWriter msp(db, "MSP",
                  {"EMPLEADO", "N_PRESTAMO", "DESCRIPCION", "F_PRESTAMO", "F_APROBADO",
                   "CLASE_PRE", "F_INICIO", "VALOR", "SALDO_REF", "AJUSTE_REF", "PLAZO",
                   "AMORTIZACION", "MOD_INT", "I", "VLR_NOEXC", "DIAS_INT", "VLR_CUOTA",
                   "FACTOR", "BASE_ANO", "FORMAPAGO"});
  for (const Loan& l : kLoans) {
    msp.Insert({l.empleado, l.n_prestamo, l.descripcion, DateValue(l.f_prestamo),
                DateValue(l.f_aprobado), l.clase_pre, DateValue(l.f_inicio), l.valor,
                l.saldo_ref, l.ajuste_ref, static_cast<long long>(l.plazo),
                static_cast<long long>(l.amortizacion), l.mod_int, l.i, l.vlr_noexc,
                static_cast<long long>(l.dias_int), l.vlr_cuota, l.factor, l.base_ano,
                l.formapago});
  }

  TableWriter lib(db, "LIB",
                  {"EMPLEADO", "N_PRESTAMO", "FECHA", "CONCEPTO", "VALOR", "VLR_PAGADO",
                   "VAL_POR", "INDICADOR", "TIPO", "VALOR2"});
  auto insert = [&lib](const LedgerRow& r) {
    lib.Insert({r.empleado, r.n_prestamo, DateValue(r.fecha), r.concepto, r.valor, r.vlr_pagado,
                r.val_por, r.indicador, r.tipo, r.valor2});
  };
  // Disbursements first, so that the rows of each loan go in in date order.
  for (const Loan& l : kLoans) {
    insert({l.empleado, l.n_prestamo, l.f_aprobado, "0590", l.valor, 0, "", "", "M", 0});
  }
  for (const LedgerRow& r : kLedger) insert(r);

  Status s = msp.status();
  s.Update(lib.status());
  return s;
}

std::string TwoDigits(int n) { return fmt::format("{:02d}", n); }

// One calendar period: its key texts and its first and last day.
struct Period {
  int year;
  int month;
  int number;  // 1 or 2 within the month
  DayNumber first;
  DayNumber last;
};

// The periods of one payroll type in one year, in date order: fortnightly
// types split each month at the 15th, monthly ones take the whole month.
std::vector<Period> PeriodsOf(const PayrollType& type, int year) {
  std::vector<Period> periods;
  for (int month = 1; month <= 12; ++month) {
    const DayNumber first = DayNumberOf(month, 1, year);
    const DayNumber last = DayNumberOf(month + 1, 0, year);
    if (type.fortnightly) {
      periods.push_back({year, month, 1, first, first + 14});
      periods.push_back({year, month, 2, first + 15, last});
    } else {
      periods.push_back({year, month, 1, first, last});
    }
  }
  return periods;
}

const PayrollType* PayrollTypeOf(std::string_view tipo) {
  for (const PayrollType& t : kPayrollTypes) {
    if (t.tipo == tipo) return &t;
  }
  return nullptr;
}

const Employee* EmployeeOf(std::string_view codigo) {
  for (const Employee& e : kEmployees) {
    if (e.codigo == codigo) return &e;
  }
  return nullptr;
}

const Loan* LoanOf(std::string_view empleado, std::string_view n_prestamo) {
  for (const Loan& l : kLoans) {
    if (l.empleado == empleado && l.n_prestamo == n_prestamo) return &l;
  }
  return nullptr;
}

Status WriteCalendar(RowSink& db) {
  // A calendar for every (type, class) pair that an employee is paid under.
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const Employee& e : kEmployees) pairs.emplace(e.tipo_nom, e.clase_nom);

  TableWriter cpr(db, "CPR",
                  {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PERIODO", "F_INICIAL", "F_FINAL"});
  for (const auto& [tipo, clase] : pairs) {
    const PayrollType* type = PayrollTypeOf(tipo);
    if (type == nullptr) {
      return Status::Invalid(fmt::format("demo data: CPR: no payroll type {}", tipo));
    }
    for (int year = kFirstCalendarYear; year <= kLastCalendarYear; ++year) {
      for (const Period& p : PeriodsOf(*type, year)) {
        const std::string ano = std::to_string(p.year);
        const std::string mes = TwoDigits(p.month);
        const std::string periodo = TwoDigits(p.number);
        const std::string first = IsoDateText(p.first);
        const std::string last = IsoDateText(p.last);
        cpr.Insert({tipo, clase, std::string_view(ano), std::string_view(mes),
                    std::string_view(periodo), DateValue(first), DateValue(last)});
      }
    }
  }
  return cpr.status();
}

Status WritePostings(RowSink& db) {
  TableWriter pcd(db, "PCD",
                  {"TIPO_NOM", "CLASE_NOM", "EMPLEADO", "N_PRESTAMO", "ANO", "MES", "PERIODO",
                   "VALOR1", "VALOR2", "VALOR3"});
  const DayNumber through = ParseIsoDate(kPostedThrough);
  for (const auto& key : kPostedLoans) {
    const Loan* loan = LoanOf(key[0], key[1]);
    const Employee* employee = loan == nullptr ? nullptr : EmployeeOf(loan->empleado);
    const PayrollType* type = employee == nullptr ? nullptr : PayrollTypeOf(employee->tipo_nom);
    if (type == nullptr) {
      return Status::Invalid(
          fmt::format("demo data: PCD: loan {} {} is not in the demo", key[0], key[1]));
    }
    // What payroll deducted, period by period: interest on the balance in
    // arrears, the rest of the instalment as capital. VALOR1 and VALOR2 are
    // the capital deducted before and after the period.
    const double rate = loan->i / 100 / (loan->base_ano == "J" ? 365.25 : 360) * loan->dias_int;
    const DayNumber start = ParseIsoDate(loan->f_inicio);
    double balance = loan->valor;
    double deducted = 0;
    for (int year = YearOf(start); year <= YearOf(through); ++year) {
      for (const Period& p : PeriodsOf(*type, year)) {
        if (p.last < start || p.last > through || balance <= 0) continue;
        const double interest = std::round(balance * rate);
        const double capital = std::min(loan->vlr_cuota - interest, balance);
        const std::string ano = std::to_string(p.year);
        const std::string mes = TwoDigits(p.month);
        const std::string periodo = TwoDigits(p.number);
        pcd.Insert({employee->tipo_nom, employee->clase_nom, loan->empleado, loan->n_prestamo,
                    std::string_view(ano), std::string_view(mes), std::string_view(periodo),
                    deducted, deducted + capital, interest});
        deducted += capital;
        balance -= capital;
      }
    }
  }
  return pcd.status();
}

}  // namespace

Status WriteDemoRows(RowSink& db) {
  Status s = WriteReference(db);
  if (s.ok()) s.Update(WriteLoans(db));
  if (s.ok()) s.Update(WriteCalendar(db));
  if (s.ok()) s.Update(WritePostings(db));
  return s;
}

qelba::Status WriteDemoData(sqlite3* db) {
  if (db == nullptr) return Status::Invalid("demo data: no database");
  const std::unique_ptr<RowSink> sink = SinkOf(db);
  Transaction transaction(*sink);
  Status s = transaction.Begin();
  if (!s.ok()) return s;
  s.Update(WriteDemoRows(*sink));
  if (!s.ok()) return s;
  return transaction.Commit();
}

qelba::Status WriteDemoData(dict::Database& db) {
  const std::unique_ptr<RowSink> sink = SinkOf(db);
  Transaction transaction(*sink);
  Status s = transaction.Begin();
  if (!s.ok()) return s;
  s.Update(WriteDemoRows(*sink));
  if (!s.ok()) return s;
  return transaction.Commit();
}

}  // namespace qelba::cli

// The statement as a spreadsheet, written with libxlsxwriter: the loan's
// data, the rows under the printed column headings as number and date
// cells, and the totals row. Every figure is read back from the text the
// statement prints, so the sheet and the paper agree.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "cli/export.h"
#include "platform/calendar.h"
#include "platform/fields.h"
#include "platform/messages.h"
#include "platform/temp_files.h"
#include "platform/picture.h"

namespace qelba::cli {
namespace {


// A sheet name Excel accepts: at most 31 characters, none of []:*?/\.
std::string SheetName(const LoanIdentity& l) {
  // Characters Excel refuses become '-', so the loan "12/3" of employee "E7" gives "E7 12-3". The
  // cut to 31 comes last and counts bytes.
  std::string name = l.employee + " " + l.loan;
  for (char& c : name) {
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = '-';
  }
  return name.substr(0, 31);
}

// Writes typed cells to one worksheet and remembers the first failure in `error`, so callers can
// write a whole page without checking each call and look once at the end. The formats belong to
// the workbook, and workbook_close frees them, so a Sheet must not write after that call.
class Sheet {
 public:
  Sheet(lxw_workbook* wb, lxw_worksheet* ws) : ws_(ws) {
    amount_ = workbook_add_format(wb);
    format_set_num_format(amount_, "#,##0;-#,##0");
    rate_ = workbook_add_format(wb);
    format_set_num_format(rate_, "#,##0.00");
    date_ = workbook_add_format(wb);
    format_set_num_format(date_, "dd.mm.yyyy");
    period_ = workbook_add_format(wb);
    // The period stays a number and only its display is padded: 7 shows as 007.
    format_set_num_format(period_, "000");
    bold_ = workbook_add_format(wb);
    format_set_bold(bold_);
    heading_ = workbook_add_format(wb);
    format_set_bold(heading_);
    format_set_bottom(heading_, LXW_BORDER_THIN);
    total_ = workbook_add_format(wb);
    format_set_bold(total_);
    format_set_num_format(total_, "#,##0;-#,##0");
    format_set_top(total_, LXW_BORDER_THIN);
  }
  // An empty text writes no cell, not even its format. That is why the heading row has no border
  // over its unnamed column.
  void Text(int row, int col, const std::string& v, lxw_format* f = nullptr) {
    if (!v.empty()) Keep(worksheet_write_string(ws_, row, col, v.c_str(), f));
  }
  void Number(int row, int col, double v, lxw_format* f) { Keep(worksheet_write_number(ws_, row, col, v, f)); }
  // A figure as the statement prints it: a blank text leaves the cell empty.
  void Printed(int row, int col, const std::string& text, lxw_format* f) {
    // The blank test comes before the conversion so that a figure the statement leaves out stays
    // an empty cell and does not turn into a number.
    if (!IsBlank(text)) Number(row, col, picture::Deformat("n-15", text), f);
  }
  void Date(int row, int col, DayNumber d, lxw_format* f = nullptr) {
    // Zero and negative day numbers stand for no date and leave the cell empty.
    if (d <= 0) return;
    const CivilDate c = CivilDateOf(d);
    lxw_datetime dt{c.year, c.month, c.day, 0, 0, 0};
    // Excel stores a date as a plain serial number, so a cell without a date format would show
    // digits; date_ therefore replaces a null format.
    Keep(worksheet_write_datetime(ws_, row, col, &dt, f != nullptr ? f : date_));
  }
  lxw_worksheet* ws() { return ws_; }
  lxw_format *amount_, *rate_, *date_, *period_, *bold_, *heading_, *total_;
  lxw_error error = LXW_NO_ERROR;

 private:
  // Later errors never overwrite the first, which is the one StatementXlsx reports.
  void Keep(lxw_error e) {
    if (error == LXW_NO_ERROR) error = e;
  }
  lxw_worksheet* ws_;
};

std::string Trim(std::string_view s) {
  s = TrimRight(s);
  // In an all-blank text find_first_not_of gives npos; the min brings it down to the size, since
  // removing more than the view holds is undefined.
  s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
  return std::string(s);
}

// The loan's data, labelled as on the statement; returns the next free row.
int WriteLoanData(Sheet& sh, const report::StatementRecord& s, const LoanIdentity& l) {
  sh.Text(0, 0, "Impresion de Libranzas", sh.bold_);
  sh.Text(2, 0, "Empleado :", sh.bold_);
  sh.Text(2, 1, l.employee);
  sh.Text(2, 2, l.name);
  sh.Text(3, 0, "Prestamo No. :", sh.bold_);
  sh.Text(3, 1, l.loan);
  sh.Text(3, 4, "Plazo :", sh.bold_);
  sh.Number(3, 5, l.term, sh.amount_);
  sh.Text(4, 0, "Clase :", sh.bold_);
  sh.Text(4, 1, l.loan_class);
  sh.Text(4, 2, l.class_description);
  sh.Text(5, 0, "Descripcion :", sh.bold_);
  sh.Text(5, 1, l.description);
  sh.Text(5, 4, "Amortizacion :", sh.bold_);
  sh.Number(5, 5, l.step, sh.amount_);
  sh.Text(6, 0, "Forma de Pago :", sh.bold_);
  // Only the first byte of the payment form is shown, with its description in the next cell.
  sh.Text(6, 1, l.payment_form.substr(0, 1));
  sh.Text(6, 2, l.payment_form_description);
  // The rate and the insurance factor print without a label on the
  // statement; the sheet names them.
  sh.Text(6, 4, "Interes % :", sh.bold_);
  sh.Number(6, 5, l.rate, sh.rate_);
  sh.Text(7, 0, "Valor Prestamo :", sh.bold_);
  sh.Number(7, 1, l.value, sh.amount_);
  sh.Text(7, 2, "Fecha :", sh.bold_);
  sh.Date(7, 3, l.loan_date);
  sh.Text(7, 4, "Vlr Excento :", sh.bold_);
  // Figures held as statement text go through Printed, while those held as numbers in the loan's
  // identity go straight to Number.
  sh.Printed(7, 5, s.totals.vlr_exc.text, sh.amount_);
  sh.Text(8, 0, "Valor a Pagar :", sh.bold_);
  sh.Printed(8, 1, s.totals.valor.text, sh.amount_);
  sh.Text(8, 2, "Aprobado :", sh.bold_);
  sh.Date(8, 3, l.approved);
  sh.Text(8, 4, "Seguro % :", sh.bold_);
  sh.Number(8, 5, l.insurance_factor, sh.rate_);
  sh.Text(9, 2, "Iniciacion :", sh.bold_);
  sh.Date(9, 3, l.start);
  // Row 9 is the last one written above, so row 10 stays empty between the loan's data and the
  // headings.
  return 11;
}

// The column numbers here must follow the order of `headings` in StatementXlsx, and the totals row
// there uses the same ones. Column 8, the paid mark, is the one with an empty heading.
void WriteRow(Sheet& sh, int row, const report::RowRecord& r) {
  if (r.day_number) sh.Date(row, 0, *r.day_number);
  if (!r.periodo.empty()) sh.Number(row, 1, picture::Deformat("n3", r.periodo), sh.period_);
  sh.Printed(row, 2, r.v_k_text, sh.amount_);
  sh.Printed(row, 3, r.v_kc_text, sh.amount_);
  sh.Printed(row, 4, r.v_i_text, sh.amount_);
  sh.Printed(row, 5, r.cuota_text, sh.amount_);
  sh.Printed(row, 6, r.saldo_text, sh.amount_);
  sh.Printed(row, 7, r.v_s_text, sh.amount_);
  // Trimming first turns a text of spaces into an empty one, for which Text writes no cell.
  sh.Text(row, 8, Trim(r.pagado));
  sh.Text(row, 9, Trim(r.concepto));
  sh.Text(row, 10, Trim(r.descripcion));
}

}  // namespace

// libxlsxwriter writes to a file, so the workbook is built in a scratch folder and then read back
// into memory. `bytes` is assigned only after every check has passed; on failure it keeps what it
// held.
Status StatementXlsx(const report::StatementRecord& s, const LoanIdentity& loan, std::string* bytes) {
  temp::ScratchFolder scratch("qelba-xlsx-");
  if (scratch.path().empty()) return Status::Io(_("no temporary folder for the spreadsheet"));
  const std::string file = scratch.path() + "/statement.xlsx";
  lxw_workbook_options options{};
  // The library's own temporary files go to the same folder instead of the system's default one.
  options.tmpdir = const_cast<char*>(scratch.path().c_str());
  lxw_error closed = LXW_NO_ERROR;
  lxw_error written = LXW_NO_ERROR;
  {
    lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
    if (wb == nullptr) return Status::Io(_("the spreadsheet could not be started"));
    lxw_worksheet* ws = workbook_add_worksheet(wb, SheetName(loan).c_str());
    // A name the library still refuses gives a null sheet; passing no name makes it choose a
    // default such as Sheet1, so the export goes on.
    if (ws == nullptr) ws = workbook_add_worksheet(wb, nullptr);
    Sheet sh(wb, ws);
    int row = WriteLoanData(sh, s, loan);
    const char* headings[] = {"Fecha", "Periodo", "Capital", "Capitalizable", "Intereses", "Cuota",
                              "Saldo", "Seguro",  "",        "Asociado",      "Descripcion"};
    for (int c = 0; c < 11; ++c) sh.Text(row, c, headings[c], sh.heading_);
    // With the headings on row 11 the split lies at row 12: the loan's data and the headings stay
    // in view while the rows scroll.
    worksheet_freeze_panes(ws, row + 1, 0);
    ++row;
    // The opening line, when there is one, takes the first row under the headings, and `row` ends
    // up on the line for the totals.
    if (s.opening) WriteRow(sh, row++, *s.opening);
    for (const auto& r : s.rows) WriteRow(sh, row++, r);
    sh.Text(row, 0, "Totales ..", sh.total_);
    sh.Printed(row, 2, s.totals.v_kt.text, sh.total_);
    sh.Printed(row, 3, s.totals.v_kc.text, sh.total_);
    sh.Printed(row, 4, s.totals.v_it.text, sh.total_);
    sh.Printed(row, 5, s.totals.vtotal.text, sh.total_);
    sh.Printed(row, 7, s.totals.v_st.text, sh.total_);
    worksheet_set_column(ws, 0, 0, 16, nullptr);
    worksheet_set_column(ws, 1, 1, 12, nullptr);
    worksheet_set_column(ws, 2, 7, 14, nullptr);
    worksheet_set_column(ws, 8, 9, 9, nullptr);
    worksheet_set_column(ws, 10, 10, 30, nullptr);
    // The error is copied out because `sh` ends with this block. The workbook is closed even after
    // a failed write, since closing is also what frees it.
    written = sh.error;
    closed = workbook_close(wb);
  }
  // A failed cell is reported before a failed close, as it came first.
  if (written != LXW_NO_ERROR) return Status::Io(fmt::format("spreadsheet: {}", lxw_strerror(written)));
  if (closed != LXW_NO_ERROR) return Status::Io(fmt::format("spreadsheet: {}", lxw_strerror(closed)));
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) return Status::Io(_("the spreadsheet could not be read back"));
  *bytes = content.str();
  return Status::Ok();
}

}  // namespace qelba::cli

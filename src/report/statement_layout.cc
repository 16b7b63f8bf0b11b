/*
 * Builds the fixed description of the printed statement: paper, page areas, page header and
 * footer, and the four detail bands with their controls. Small helpers make labels, fields and
 * amount columns, and Build puts them together once for StatementLayout to hand out. A field holds
 * no value, only a variable name and a picture; the names must match the keys of the table in
 * statement_variables.cc, where an unknown name yields an empty text. The band numbers are the
 * constants StatementPrinter passes to PrintBand, so both sides must keep using them.
 */
#include "report/statement_layout.h"

#include <optional>

#include "report/statement_printer.h"

namespace qelba::report {
namespace {

using engine::Align;
using engine::Band;
using engine::Control;
using engine::ControlKind;

// Stands for a width or height that is not given. An empty optional keeps this apart from a real
// 0, such as the height of the rule in the totals band.
constexpr std::optional<int> kAuto = std::nullopt;

// The number is not a unique key: several labels carry 0, so a control cannot be looked up by
// number alone.
Control Label(int number, const char* text, int x, int y, std::optional<int> w, std::optional<int> h,
              Align align) {
  Control c;
  c.number = number;
  c.kind = ControlKind::kLabel;
  c.text = text;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.align = align;
  return c;
}

// Starts from a label and then changes its kind, so the control's text holds the variable name,
// not words to print. The indent is set only for kRightIndent; with another alignment it keeps the
// control's default.
Control Field(int number, const char* variable, const char* picture, int x, int y, std::optional<int> w,
              std::optional<int> h, Align align) {
  Control c = Label(number, variable, x, y, w, h, align);
  c.kind = ControlKind::kField;
  c.picture = picture;
  if (align == Align::kRightIndent) c.indent = 60;
  return c;
}

// A column of the rows and totals: right-aligned, ending 60 before its box.
Control Column(int number, const char* variable, const char* picture, int x, int y) {
  return Field(number, variable, picture, x, y, kAuto, kAuto, Align::kRightIndent);
}

// Short names that keep each control on one line in the lists below.
constexpr Align L = Align::kLeft;
constexpr Align R = Align::kRight;
constexpr Align C = Align::kCenter;

engine::Layout Build() {
  engine::Layout l;
  l.name = "P1$REPORT";
  l.paper_kind = 256;
  l.paper_width = 8500;
  l.paper_height = 11000;
  // The last number of the header and footer areas repeats the height of their bands, 604 and 156.
  // The areas follow each other down the page without overlap: the header ends at 990 + 604 =
  // 1594, the detail runs from 1604 to 1604 + 8875 = 10479, and the footer starts at 10500. A
  // taller header therefore needs its area, its band height and the start and height of the detail
  // area changed together.
  l.header_area = {365, 990, 7813, 604};
  l.detail_area = {354, 1604, 7781, 8875};
  l.footer_area = {354, 10500, 7823, 156};
  l.font = engine::Font{"Arial", 8, 0, 400, false, false};

  // The page number is neither a label nor a field, so it is filled in by hand here and placed in
  // the header's list below. It names no variable, and StatementVariables has no entry for it.
  Control page;
  page.number = 2;
  page.kind = ControlKind::kPageNumber;
  page.picture = "pPagina <<<#p";
  page.x = 6375;
  page.y = 21;
  page.width = 1031;
  page.height = 135;

  l.page_header.height = 604;
  l.page_header.controls = {
      Field(1, "GLO:EMPRESA", "s40", 31, 21, 3573, 135, C),
      page,
      Label(3, "Sistema - Torvanex", 31, 198, kAuto, kAuto, L),
      Label(0, "Impresion de Libranzas", 2094, 198, 3865, 135, C),
      Label(4, "Fecha :", 5979, 198, 760, 135, R),
      Field(5, "GLO:FECHA", "d6.", 6760, 198, 917, 135, L),
      Label(6, "Ref - Tnp:KWIDo", 31, 365, kAuto, kAuto, L),
      Field(7, "GLO:USUARIO", "s12", 1844, 365, kAuto, kAuto, L),
      Field(8, "MAM:DESCRIPCION", "s30", 3000, 365, 2052, 135, C),
      Label(9, "Hora :", 5979, 365, 760, 135, R),
      Field(10, "GLO:HORA", "t4.", 6760, 365, 917, 135, L),
  };
  l.page_footer.height = 156;

  Band employee;
  employee.number = kEmployeeBand;
  employee.height = 240;
  employee.controls = {
      Label(11, "Empleado :", 260, 10, kAuto, kAuto, R),
      Field(12, "MSP:EMPLEADO", "s12", 896, 10, kAuto, kAuto, L),
      Field(13, "LOC:APELLNOMB", "s35", 1823, 10, kAuto, kAuto, L),
  };

  // This band shows RPT:VLR_EXC and RPT:VALOR, which depend on the loan and on the summed rows, so
  // the printer computes both before it prints the band. The column headings are its last line, at
  // 1573 of a height of 1760, and so belong to this band and not to the rows. Moving a column
  // means moving its heading here, its control in the row band and its total in the totals band.
  Band loan;
  loan.number = kLoanBand;
  loan.control_number = kLoanBand;
  loan.height = 1760;
  loan.controls = {
      Label(0, "Prestamo No. :", 542, 63, kAuto, kAuto, R),
      Field(16, "MSP:N_PRESTAMO", "s12", 1458, 63, kAuto, kAuto, L),
      Label(0, "Plazo :", 5823, 63, kAuto, kAuto, R),
      Field(15, "MSP:PLAZO", "n5", 6240, 63, kAuto, kAuto, L),
      Label(0, "Clase :", 927, 250, kAuto, kAuto, R),
      Field(17, "MSP:CLASE_PRE", "s4", 1458, 250, kAuto, kAuto, L),
      Field(18, "CMP:DESCRIPCION", "s25", 2094, 250, kAuto, kAuto, L),
      Label(19, "Descripcion :", 615, 458, kAuto, kAuto, R),
      Field(20, "MSP:DESCRIPCION", "s30", 1438, 458, kAuto, kAuto, L),
      Label(0, "Amortizacion :", 5438, 458, kAuto, kAuto, R),
      Field(21, "MSP:AMORTIZACION", "n5", 6240, 458, kAuto, kAuto, L),
      Label(22, "Forma de Pago :", 458, 656, kAuto, kAuto, R),
      Field(23, "MSP:FORMAPAGO", "s1", 1458, 656, kAuto, kAuto, L),
      Field(24, "FPF:DESCRIPCION", "s20", 1635, 656, kAuto, kAuto, L),
      Field(25, "MSP:I", "n5.2", 6240, 656, kAuto, kAuto, L),
      Label(0, "Valor Prestamo :", 438, 854, kAuto, kAuto, R),
      Field(26, "MSP:VALOR", "n11", 1500, 854, kAuto, kAuto, L),
      Label(27, "Fecha :", 2875, 854, 1010, 177, R),
      Field(28, "MSP:F_PRESTAMO", "d6.", 3958, 854, kAuto, kAuto, L),
      Label(29, "Vlr Excento :", 5510, 854, kAuto, kAuto, R),
      Field(30, "RPT:VLR_EXC", "n9", 6240, 854, kAuto, kAuto, L),
      Label(31, "Valor a Pagar :", 521, 1052, kAuto, kAuto, R),
      Field(32, "RPT:VALOR", "n11", 1510, 1052, kAuto, kAuto, L),
      Label(33, "Aprobado :", 3323, 1052, kAuto, kAuto, R),
      Field(34, "MSP:F_APROBADO", "d6.", 3958, 1052, kAuto, kAuto, L),
      Field(35, "MSP:FACTOR", "n6.2", 6240, 1052, kAuto, kAuto, L),
      Label(36, "Iniciacion :", 3365, 1229, kAuto, kAuto, R),
      Field(37, "MSP:F_INICIO", "d6.", 3958, 1229, kAuto, kAuto, L),
      Label(38, "Fecha", 281, 1573, kAuto, kAuto, R),
      Label(45, "Periodo", 729, 1573, kAuto, kAuto, L),
      Label(39, "Capital", 1479, 1573, kAuto, kAuto, R),
      Label(40, "Capitalizable", 2052, 1573, kAuto, kAuto, L),
      Label(41, "Intereses", 3000, 1573, kAuto, kAuto, R),
      Label(44, "Cuota", 3719, 1573, kAuto, kAuto, L),
      Label(46, "Saldo", 4563, 1573, kAuto, kAuto, L),
      Label(42, "Seguro", 5323, 1573, kAuto, kAuto, R),
      Label(43, "Asociado", 6031, 1573, kAuto, kAuto, L),
  };

  // Printed once for the opening line and once for each instalment. By height alone, a detail area
  // of 8875 holds the employee band (240), the loan band (1760), the totals (2792 and an offset of
  // 10) and 24 of these rows: 240 + 1760 + 2802 + 24 * 167 = 8810. A higher row lowers that
  // number.
  Band row;
  row.number = kRowBand;
  row.control_number = kRowBand;
  row.height = 167;
  row.controls = {
      Column(50, "QLI:FECHA", "d6.", 63, 21),
      Column(48, "RPT:CPERIODO", "n03", 771, 10),
      Column(51, "QLI:V_K", "n-12b", 1177, 21),
      Column(52, "QLI:V_KC", "n-12b", 2021, 21),
      Column(53, "QLI:V_I", "n-11b", 2865, 21),
      Column(49, "RPT:CUOTA", "n11b", 3583, 21),
      Column(55, "QLI:SALDO", "n-12b", 4323, 21),
      Column(54, "QLI:V_S", "n11b", 5104, 21),
      Field(56, "QLI:PAGADO", "s1", 5833, 21, kAuto, kAuto, L),
      Field(57, "QLI:CONCEPTO", "s4", 6031, 21, kAuto, kAuto, L),
      Field(58, "LOC:DESCRIPCION", "s20", 6385, 21, kAuto, kAuto, L),
  };

  // The line above the totals has no text, variable or picture, so it is also filled in by hand.
  // Its y of 63 keeps it over the totals, which stand at 115.
  Control rule;
  rule.number = 60;
  rule.kind = ControlKind::kLine;
  rule.x = 969;
  rule.y = 63;
  rule.width = 4917;
  rule.height = 0;

  // The totals come first, then the text to be signed. Its sentences are pieced together from
  // labels and fields on the same y, so a longer label can run into the field after it: the label
  // at 219 with width 1625 ends at 1844, and LOC:NOTA starts at 1865. LOC:NOTA is used four times
  // and shows the same text in each place while the band prints.
  Band totals;
  totals.number = kTotalsBand;
  totals.control_number = kTotalsBand;
  totals.height = 2792;
  totals.offset = 10;
  totals.controls = {
      rule,
      Label(62, "Totales ..", 73, 115, kAuto, kAuto, R),
      Column(63, "RPT:V_KT", "n12b", 1156, 115),
      Column(64, "RPT:V_KC", "n12b", 2000, 115),
      Column(65, "RPT:V_IT", "n11b", 2844, 115),
      Column(61, "RPT:VTOTAL", "n12b", 3521, 115),
      Column(66, "RPT:V_ST", "n11b", 5104, 115),
      Label(67, "Recibi de Fondo de Empleados ", 219, 542, 1625, 177, L),
      Field(68, "LOC:NOTA", "s15", 1865, 542, kAuto, kAuto, L),
      Label(70, "la cantidad  de dinero arriba señalado en calidad de préstamo.", 2938, 542, 3240, 177, L),
      Label(72, "Autorizo expresamente a", 219, 729, kAuto, kAuto, L),
      Field(69, "GLO:EMPRESA", "s40", 1531, 729, 2583, 177, L),
      Label(71, "Para que descuente de mis comisiones o ", 4083, 729, 2104, 177, L),
      Label(73,
            "de mi salario el valor señalado y en forma arriba indicada y coloque a disposición de ",
            219, 948, 4271, 177, L),
      Field(74, "LOC:NOTA", "s15", 4521, 948, kAuto, kAuto, L),
      Label(77,
            "Dichas sumas de dinero.  En caso de retiro definitivo de la empresa, autorizo para que de mis "
            "salarios, prestaciones ",
            219, 1135, 5969, 177, L),
      Label(78,
            "sociales, indemnizaciones y demás derechos laborales haga el descuento respectivo para cacelar "
            "el saldo insoluto.",
            219, 1354, 5917, 177, L),
      Label(79, "Igualmente autorizo al Fondo de Cesatias para que ponga a disposición del Fondo de Empleados ",
            219, 1552, 4875, 177, L),
      Field(75, "LOC:NOTA", "s15", 5083, 1552, kAuto, kAuto, L),
      Label(80, "el saldo que quedare a deber.", 219, 1719, kAuto, kAuto, L),
      Label(81, "TRABAJADOR", 292, 2365, 781, 177, R),
      Label(82, "____________________________________", 1135, 2365, 2219, 177, L),
      Label(83, "Vo.Bo. ", 3625, 2365, kAuto, kAuto, L),
      Label(84, "_______________________________", 4104, 2365, kAuto, kAuto, L),
      Label(86, "cc.", 1115, 2573, kAuto, kAuto, L),
      Label(85, "de", 2406, 2573, kAuto, kAuto, L),
      Field(76, "LOC:NOTA", "s15", 4552, 2573, kAuto, kAuto, C),
  };

  // The list has the order in which PrintStatement prints the bands. They are copied into the
  // layout, so a change to a local band after this line would have no effect.
  l.detail_bands = {employee, loan, row, totals};
  return l;
}

}  // namespace

// The layout is built on the first call, and C++ makes other threads wait if they call meanwhile.
// Callers share this one object through a const reference and need not free it.
const engine::Layout& StatementLayout() {
  static const engine::Layout layout = Build();
  return layout;
}

}  // namespace qelba::report

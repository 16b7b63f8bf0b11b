/*
 * Prints loan statements from a throwaway database and checks the pages, both as the drawing
 * operations the engine recorded and as PDF and metafiles read back by outside programs. The
 * fixture tests share one small loan and a default output choice; a test that needs another choice
 * makes it before it runs the statement, because a run works from the choice last made. The last
 * test builds loans of a given length to see where rows and totals break. qpdf, pdffonts,
 * pdftotext and inkscape must be on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/engine/cairo_render.h"
#include "platform/engine/text_dump.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::Shell;

// A small statement: five fortnightly instalments, a ledger with a paid
// capital row, a "P" row and an interest row on one date, insurance.
constexpr const char* kSmall = R"SQL(
  INSERT INTO MAM VALUES ('01', 'Fondo Empleados Prueba Largo');
  INSERT INTO VSV VALUES ('QELBA:Nota', 'FONPRUEBA');
  INSERT INTO CMP VALUES ('LIB', 'Libre inversión', '0502', '0503', 100000);
  INSERT INTO EMP VALUES ('1001', 'Peña Ramírez', 'José Ángel', 'QUI', 'ADM');
  INSERT INTO TNM VALUES ('QUI', 2, 1, 100);
  INSERT INTO FPF VALUES ('N', 'Descuento por nómina');
  INSERT INTO CPT VALUES ('0501', 'Abono a capital'), ('0502', 'Intereses corrientes del préstamo'),
                         ('0503', 'Seguro de vida deudores');
  INSERT INTO MSP VALUES ('1001', 'P-1', 'Libre inversión', '2025-12-10', '2025-12-18', 'LIB', '2026-01-15',
                          500000, 0, 0, 75, 15, 'V', 18, 0, 15, 101000, 0.5, 'C', 'N');
  INSERT INTO LIB VALUES
    ('1001', 'P-1', '2026-01-20', '0501', 50000, 50000, '', 'S', 'C', 0),
    ('1001', 'P-1', '2026-02-20', '05011', 30000, 0, 'P', 'S', 'C', 12000),
    ('1001', 'P-1', '2026-02-20', '0502', 700, 0, '', 'S', 'I', 0),
    ('1001', 'P-1', '2026-03-01', '0501', 99999, 0, '', '', 'C', 0);
)SQL";

class StatementPrint : public ::testing::Test {
 protected:
  // The default choice writes page files: with the stem "page" a one-page run leaves page001.wmf
  // and page.wsy in the test's own directory.
  void SetUp() override {
    testing::MakeDatabase(dir_.File("t.db"), kSmall);
    testing::AttachDatabase(dir_.File("t.db"));
    host::OutputChoice c;
    c.destination = "MetaFile";
    c.stem = dir_.File("page");
    testing::ChooseOutput(c);
  }
  // Runs before the members are destroyed, so the thread lets go of the database before dir_ goes
  // away.
  void TearDown() override { dict::CurrentThread().AttachDatabase(nullptr); }

  testing::TempDir dir_;
  testing::Windows windows_;
};

TEST_F(StatementPrint, SmallStatementMatchesItsGoldenPages) {
  const testing::Produced p = testing::RunStatement("1001", "P-1");
  ASSERT_EQ(p.response, 1) << ::testing::PrintToString(windows_->Stops());
  ASSERT_EQ(p.pages.size(), 1u);
  // Every drawing operation, as the engine placed it.
  testing::ExpectGolden("small_statement.dump", engine::DumpPages(p.pages));

  // The same page as a reader of the PDF sees it.
  const std::string pdf = dir_.File("small.pdf");
  // Rendered straight from the recorded pages, so the PDF shows the same operations as the dump
  // above.
  ASSERT_TRUE(engine::RenderPdf(p.pages, pdf).ok());
  int status = 0;
  Shell("qpdf --check " + pdf + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0) << "qpdf --check";
  const std::string fonts = Shell("pdffonts " + pdf);
  // The layout asks for Arial; Liberation Sans has the same metrics and is expected in its place,
  // so the test needs that font installed.
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  testing::ExpectGolden("small_statement.txt", Shell("pdftotext -layout " + pdf + " -"));
}

TEST_F(StatementPrint, PageFilesAreRealMetafilesThatAReaderDraws) {
  const testing::Produced p = testing::RunStatement("1001", "P-1");
  ASSERT_EQ(p.response, 1);
  const std::string wmf = dir_.File("page001.wmf");
  ASSERT_TRUE(std::filesystem::exists(wmf));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("page002.wmf")));
  // The .wsy holds the report's layout on its first line and then the path of the page file, each
  // line ended by CR LF.
  EXPECT_EQ(testing::ReadFile(dir_.File("page.wsy")),
            "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)\r\n" + wmf + "\r\n");

  // Inkscape reads the metafile independently of the engine, and the text is then taken from the
  // PDF it makes.
  const std::string pdf = dir_.File("inkscape.pdf");
  int status = 0;
  Shell("inkscape --export-type=pdf --export-filename=" + pdf + " " + wmf + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << "inkscape could not read the page image";
  const std::string text = Shell("pdftotext -layout " + pdf + " -");
  // The accented words show that such characters survive the metafile. The fixed date and time can
  // match only if the run does not use the machine's clock.
  for (const char* expected : {"Impresion de Libranzas", "Pagina", "22.12.2026", "10.30.15",
                               "Peña Ramírez José Ángel", "señalado", "préstamo", "Totales ..", "FONPRUEBA"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
  }
}

// The destination is compared as a whole word without regard to case: "metafile" writes page files
// and "Meta" does not.
TEST_F(StatementPrint, DestinationDecidesWhetherPageFilesAreWritten) {
  struct Case {
    const char* destination;
    bool files;
  } cases[] = {{"MetaFile", true}, {"METAFILE", true}, {"metafile", true},
               {"Impresora", false}, {"Disco", false}, {"Meta", false}};
  int n = 0;
  for (const Case& c : cases) {
    host::OutputChoice choice;
    choice.destination = c.destination;
    // A stem of its own for each case, d1_, d2_ and so on, keeps files of an earlier case from
    // being counted for a later one.
    choice.stem = dir_.File("d" + std::to_string(++n) + "_");
    testing::ChooseOutput(choice);
    const testing::Produced p = testing::RunStatement("1001", "P-1");
    EXPECT_EQ(p.response, 1) << c.destination;
    EXPECT_EQ(std::filesystem::exists(choice.stem + "001.wmf"), c.files) << c.destination;
    EXPECT_EQ(std::filesystem::exists(choice.stem + ".wsy"), c.files) << c.destination;
  }
}

TEST_F(StatementPrint, FontSettingsApplyOnlyWhenSelected) {
  host::OutputChoice c;
  c.destination = "Impresora";
  c.typeface = "Courier New";
  c.font_size = 9;
  c.select_font = false;
  testing::ChooseOutput(c);
  testing::Produced p = testing::RunStatement("1001", "P-1");
  ASSERT_FALSE(p.pages.empty());
  for (const auto& op : p.pages[0].ops) {
    if (const auto* t = std::get_if<engine::TextOp>(&op)) {
      EXPECT_EQ(t->font.typeface, "Arial") << t->text;
    }
  }
  c.select_font = true;
  // Changing c alone has no effect on a run; the choice has to be handed over again.
  testing::ChooseOutput(c);
  p = testing::RunStatement("1001", "P-1");
  ASSERT_FALSE(p.pages.empty());
  int courier = 0, arial = 0;
  for (const auto& op : p.pages[0].ops) {
    if (const auto* t = std::get_if<engine::TextOp>(&op)) {
      (t->font.typeface == "Courier New" ? courier : arial)++;
      if (t->font.typeface == "Courier New") {
        EXPECT_EQ(t->font.size_points, 9);
      }
      // The title has no control number and keeps the layout's font.
      if (t->text == "Impresion de Libranzas") {
        EXPECT_EQ(t->font.typeface, "Arial");
      }
    }
  }
  // The lower bound shows that the chosen font reaches the bulk of the page, and the exact count
  // that no further text is left in Arial: 1 title and 5 labels, 6 in all.
  EXPECT_GT(courier, 40);
  EXPECT_EQ(arial, 1 + 5) << "the title and the unnumbered labels of the loan band";
}

TEST_F(StatementPrint, LandscapeTurnsThePaper) {
  host::OutputChoice c;
  c.destination = "Impresora";
  c.landscape = true;
  testing::ChooseOutput(c);
  const testing::Produced p = testing::RunStatement("1001", "P-1");
  ASSERT_FALSE(p.pages.empty());
  EXPECT_EQ(p.pages[0].width, 11000);
  EXPECT_EQ(p.pages[0].height, 8500);
}

// A loan of `rows` instalments of 1,000 without interest or insurance.
std::string LongLoan(int rows) {
  // Both figures lead to the same count: for 23 rows VALOR is 23000, paid off at 1000 each, and
  // PLAZO is 345, at 15 each.
  return "INSERT INTO MAM VALUES ('01', 'Fondo');"
         "INSERT INTO CMP VALUES ('LIB', 'Libre', '', '', 0);"
         "INSERT INTO EMP VALUES ('1', 'Rojas', 'Ana', 'QUI', 'ADM');"
         "INSERT INTO TNM VALUES ('QUI', 1, 1, 1);"
         "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT,"
         " VLR_CUOTA, BASE_ANO) VALUES ('1', 'L', 'LIB', '2026-01-15', " +
         std::to_string(rows * 1000) + ", " + std::to_string(rows * 15) + ", 15, 'V', 1000, 'C');";
}

// Row bands of a page: the texts of the period column ("000", "001", ...).
int RowBands(const engine::Page& page) {
  int n = 0;
  for (const std::string& t : testing::PageTexts(page)) n += std::regex_match(t, std::regex("[0-9]{3}")) ? 1 : 0;
  return n;
}

// Compares whole texts, so padding inside a text counts and a label that is only part of a longer
// text is not found.
bool Holds(const engine::Page& page, const std::string& text) {
  for (const std::string& t : testing::PageTexts(page)) {
    if (t == text) return true;
  }
  return false;
}

// On the first page 2000 is taken by the bands above the rows, so (8875 - 2000) / 167 gives 41
// rows; later pages hold 8875 / 167 = 53. A loan of 103 rows prints 104 with the opening line: 41
// + 53 + 10. With 40 rows the 41 bands fill page 1 and leave no room for the 2792 of the totals.
TEST(StatementPages, RowsFillPagesAndBandsMoveWhole) {
  struct Case {
    int rows;                 // statement rows (the opening line comes on top)
    std::vector<int> bands;   // row bands per page
    int totals_page;          // 1-based
  } cases[] = {
      {103, {41, 53, 10}, 3},  // three pages; the totals fit under the last rows
      {40, {41, 0}, 2},        // page 1 full: the totals move whole to page 2
      {23, {24}, 1},           // 2000 + 24 x 167 + 2792 = 8800 fits in 8875
      {24, {25, 0}, 2},        // 2000 + 25 x 167 + 2792 = 8967 does not
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::MakeDatabase(dir.File("t.db"), LongLoan(c.rows));
    testing::AttachDatabase(dir.File("t.db"));
    testing::Windows windows;
    testing::ChooseOutput();
    const testing::Produced p = testing::RunStatement("1", "L");
    ASSERT_EQ(p.response, 1);
    // Has to stop the test on a mismatch, since the loop indexes c.bands by page.
    ASSERT_EQ(p.pages.size(), c.bands.size()) << c.rows;
    for (std::size_t i = 0; i < p.pages.size(); ++i) {
      const engine::Page& page = p.pages[i];
      EXPECT_EQ(RowBands(page), c.bands[i]) << c.rows << " rows, page " << i + 1;
      char number[32];
      std::snprintf(number, sizeof number, "Pagina %4zu", i + 1);
      EXPECT_TRUE(Holds(page, number)) << number;
      EXPECT_TRUE(Holds(page, "Impresion de Libranzas"));
      EXPECT_EQ(Holds(page, "Empleado :"), i == 0);
      EXPECT_EQ(Holds(page, "Prestamo No. :"), i == 0);
      EXPECT_EQ(Holds(page, "Capital"), i == 0) << "headings only with the loan data";
      // i counts from 0 and totals_page from 1. Two texts of the band are checked against the same
      // page, so a band split between pages would show.
      const bool totals = static_cast<int>(i) + 1 == c.totals_page;
      EXPECT_EQ(Holds(page, "Totales .."), totals) << c.rows << " rows, page " << i + 1;
      EXPECT_EQ(Holds(page, "TRABAJADOR"), totals) << "the totals band is printed whole";
    }
    dict::CurrentThread().AttachDatabase(nullptr);
  }
}

}  // namespace
}  // namespace qelba

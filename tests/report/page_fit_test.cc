// Nothing falls off the page: in either orientation every band lies on the
// paper, and a text stays inside the box of its control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/engine/report.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// A loan of `rows` instalments of 1,000 without interest or insurance.
std::string LongLoan(int rows, const std::string& company = "Fondo") {
  return "INSERT INTO MAM VALUES ('01', '" + company + "');"
         "INSERT INTO CMP VALUES ('LIB', 'Libre', '', '', 0);"
         "INSERT INTO EMP VALUES ('1', 'Rojas', 'Ana', 'QUI', 'ADM');"
         "INSERT INTO TNM VALUES ('QUI', 1, 1, 1);"
         "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT,"
         " VLR_CUOTA, BASE_ANO) VALUES ('1', 'L', 'LIB', '2026-01-15', " +
         std::to_string(rows * 1000) + ", " + std::to_string(rows * 15) + ", 15, 'V', 1000, 'C');";
}

std::vector<std::string> Periods(const engine::Page& page) {
  std::vector<std::string> out;
  for (const std::string& t : testing::PageTexts(page)) {
    if (std::regex_match(t, std::regex("[0-9]{3}"))) out.push_back(t);
  }
  return out;
}

// The lowest point drawn on the page: a text's baseline plus its descent
// (a quarter of the size is ample), a line's lower end.
int Bottom(const engine::Page& page) {
  int bottom = 0;
  for (const engine::DrawOp& op : page.ops) {
    if (const auto* t = std::get_if<engine::TextOp>(&op)) {
      bottom = std::max(bottom, t->baseline + t->font.size_points * 1000 / 72 / 4);
    } else {
      const auto& l = std::get<engine::LineOp>(op);
      bottom = std::max({bottom, l.y1, l.y2});
    }
  }
  return bottom;
}

TEST(PageFit, EveryRowIsPrintedOnThePaperInBothOrientations) {
  struct Case {
    bool landscape;
    int rows;
    std::vector<int> bands;  // row bands per page
  } cases[] = {
      {false, 103, {41, 53, 10}},
      // 6375 of detail area: 26 rows under the first two bands, then 38.
      {true, 103, {26, 38, 38, 2}},
      {true, 25, {26, 0}},  // a full first page: the totals go whole to the next
      {true, 8, {9}},       // 2000 + 9 x 167 + 2792 = 6295 fits in 6375
      {true, 9, {10, 0}},   // 2000 + 10 x 167 + 2792 = 6462 does not
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::MakeDatabase(dir.File("t.db"), LongLoan(c.rows));
    testing::AttachDatabase(dir.File("t.db"));
    testing::Windows windows;
    host::OutputChoice choice;
    choice.landscape = c.landscape;
    testing::ChooseOutput(choice);
    const testing::Produced p = testing::RunStatement("1", "L");
    ASSERT_EQ(p.response, 1);
    std::vector<int> bands;
    std::vector<std::string> all;
    bool totals = false;
    for (const engine::Page& page : p.pages) {
      EXPECT_EQ(page.height, c.landscape ? 8500 : 11000);
      EXPECT_LT(Bottom(page), page.height) << (c.landscape ? "landscape" : "portrait") << " page " << page.number;
      const auto periods = Periods(page);
      bands.push_back(static_cast<int>(periods.size()));
      all.insert(all.end(), periods.begin(), periods.end());
      for (const std::string& t : testing::PageTexts(page)) totals = totals || t == "TRABAJADOR";
    }
    EXPECT_EQ(bands, c.bands) << c.rows << (c.landscape ? " landscape" : " portrait");
    ASSERT_EQ(all.size(), static_cast<std::size_t>(c.rows + 1));
    for (int i = 0; i <= c.rows; ++i) {
      char want[16];
      std::snprintf(want, sizeof want, "%03d", i);
      EXPECT_EQ(all[static_cast<std::size_t>(i)], want);
    }
    EXPECT_TRUE(totals) << "the signature block is printed";
    dict::CurrentThread().AttachDatabase(nullptr);
  }
}

TEST(PageFit, ATextWiderThanItsBoxIsCutToTheBox) {
  // 40 characters, the most GLO:EMPRESA holds; the totals band gives it a
  // box of 2583 before "Para que descuente..." at 4083.
  const std::string name = "COOPERATIVA MULTIACTIVA NACIONAL WWWWWWW";
  ASSERT_EQ(name.size(), 40u);
  testing::TempDir dir;
  testing::MakeDatabase(dir.File("t.db"), LongLoan(3, name));
  testing::AttachDatabase(dir.File("t.db"));
  testing::Windows windows;
  testing::ChooseOutput();
  const testing::Produced p = testing::RunStatement("1", "L");
  ASSERT_EQ(p.response, 1);
  ASSERT_EQ(p.pages.size(), 1u);
  engine::TextMeasure& measure = engine::DefaultTextMeasure();
  int seen = 0;
  for (const engine::DrawOp& op : p.pages[0].ops) {
    const auto* t = std::get_if<engine::TextOp>(&op);
    if (t == nullptr || t->text.empty() || name.rfind(t->text, 0) != 0) continue;
    ++seen;
    const double width = measure.Width(t->font, t->text);
    if (t->anchor == engine::Anchor::kCenter) {
      // The page header: GLO:EMPRESA in a box of 3573 at 365 + 31, and the
      // company header's description (its first 20 characters) in 2052 at
      // 365 + 3000.
      const bool company = std::abs(t->x - (396 + 3573 / 2)) <= 1;
      const int box = company ? 3573 : 2052;
      if (!company) {
        EXPECT_LE(std::abs(t->x - (3365 + 2052 / 2)), 1);
      }
      EXPECT_LE(width, box + 10) << t->text;
    } else {
      EXPECT_EQ(t->x, 354 + 1531);
      EXPECT_LE(width, 2583 + 10) << t->text;
      EXPECT_LT(t->text.size(), name.size()) << "this name needs more than the box";
      EXPECT_LT(t->x + width, 354 + 4083) << "does not reach the next label";
    }
  }
  EXPECT_EQ(seen, 3) << "header (twice) and totals band";
  dict::CurrentThread().AttachDatabase(nullptr);
}

}  // namespace
}  // namespace qelba

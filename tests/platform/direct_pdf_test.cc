// The PDF written without cairo: the embedded font subsets, what poppler
// reads back from the document, and that it draws like cairo's own PDF.
#include "platform/engine/pdf_document.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/cairo_fonts.h"
#include "platform/engine/truetype_subset.h"
#include "platform/pdf_words.h"
#include "support/test_support.h"

namespace qelba::engine {
namespace {

using qelba::testing::FindWord;
using qelba::testing::HaveTool;
using qelba::testing::Points;
using qelba::testing::Shell;

// The first call has no buffer and only asks for the length; the second fills a string of that
// size. A table the font does not have gives an empty string.
std::string Table(FT_Face face, std::uint32_t tag) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return {};
  std::string bytes(length, '\0');
  FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(bytes.data()), &length);
  return bytes;
}

// Owns a library handle for the length of a test. Faces opened from it have to be released before
// it goes out of scope.
struct FreeType {
  FreeType() { FT_Init_FreeType(&lib); }
  ~FreeType() { FT_Done_FreeType(lib); }
  FT_Library lib = nullptr;
};

// The values stay at -1 when a character has no glyph, which no real outline can give.
struct Outline {
  int contours = -1, points = -1;
  long advance = -1;
};

Outline OutlineOf(FT_Face face, char32_t c) {
  Outline o;
  const FT_UInt gid = FT_Get_Char_Index(face, c);
  // Unscaled loading gives font units, so the numbers of two faces can be compared exactly without
  // setting a size on either.
  if (gid == 0 || FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return o;
  o.contours = face->glyph->outline.n_contours;
  o.points = face->glyph->outline.n_points;
  o.advance = face->glyph->metrics.horiAdvance;
  return o;
}

// Plain and composite glyphs ("é" is "e" and an accent) keep their
// outlines and advances under new numbers; characters not asked for are gone.
TEST(TrueTypeSubset, KeepsTheOutlinesOfItsCharactersOnly) {
  Font font;  // Arial: Liberation Sans
  std::optional<TrueTypeFace> ttf;
  // A deque leaves its existing strings where they are as it grows, so the views handed to ttf
  // stay valid. It is declared outside the callback because Subset reads the tables after
  // WithFtFace has returned.
  std::deque<std::string> tables;  // what ttf reads from
  std::map<char32_t, int> characters;
  std::map<char32_t, Outline> original;
  const std::u32string asked = U"Aa1 é€ñ";
  ASSERT_TRUE(cairo_fonts::WithFtFace(font, [&](FT_Face face) {
    ttf = TrueTypeFace::Read([&](std::uint32_t tag) -> std::optional<std::string_view> {
      std::string t = Table(face, tag);
      if (t.empty()) return std::nullopt;
      return tables.emplace_back(std::move(t));
    });
    // Maps each character to its glyph number in the full font, which Subset needs to find the
    // outlines.
    for (char32_t c : asked) characters[c] = static_cast<int>(FT_Get_Char_Index(face, c));
    for (char32_t c : std::u32string(U"Aa1é€ñZ")) original[c] = OutlineOf(face, c);
  }));
  ASSERT_TRUE(ttf.has_value());
  const std::string subset = ttf->Subset(characters);
  EXPECT_LT(subset.size(), 40000u);

  FreeType ft;
  FT_Face face = nullptr;
  // FreeType does not copy the font bytes, so subset has to stay alive and unchanged until
  // FT_Done_Face.
  ASSERT_EQ(FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(subset.data()),
                               static_cast<FT_Long>(subset.size()), 0, &face),
            0);
  // .notdef, the space and six characters make 8; e, n and their two accents bring it to 12.
  EXPECT_LE(face->num_glyphs, 12);  // .notdef, space, 6 characters and the parts of the composites
  EXPECT_EQ(face->units_per_EM, ttf->units_per_em());
  // The space is left out here because it has no points and would fail the first check.
  for (char32_t c : std::u32string(U"Aa1é€ñ")) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const Outline o = OutlineOf(face, c);
    EXPECT_GT(o.points, 0);
    EXPECT_EQ(o.points, original[c].points);
    EXPECT_EQ(o.contours, original[c].contours);
    EXPECT_EQ(o.advance, original[c].advance);
  }
  // Glyph 0 is FreeType's answer for a character the font does not map.
  EXPECT_EQ(FT_Get_Char_Index(face, U'Z'), 0u);
  FT_Done_Face(face);
}

// The anchor decides what x means: the left edge, the right edge or the middle of the text.
// Positions are in thousandths of an inch.
TextOp Text(int x, int baseline, Anchor anchor, std::string text, Font font = {}) {
  TextOp t;
  t.x = x;
  t.baseline = baseline;
  t.anchor = anchor;
  t.text = std::move(text);
  t.font = std::move(font);
  return t;
}

std::vector<Page> Pages() {
  Font bold;
  bold.weight = 700;
  bold.size_points = 12;
  Font underlined;
  underlined.underline = true;
  underlined.color = 0x0000FF;  // red
  std::vector<Page> pages(2);
  // Parentheses and the backslash are special inside PDF strings and need escaping; the accented
  // letters, the euro sign and the inverted question mark have to be converted from UTF-8 to the
  // font's one-byte encoding.
  pages[0].ops.push_back(Text(1000, 1000, Anchor::kLeft, "Señal (1) \\ € ¿?"));
  pages[0].ops.push_back(Text(7000, 1500, Anchor::kRight, "Saldo", bold));
  pages[0].ops.push_back(Text(4250, 2000, Anchor::kCenter, "Subrayado", underlined));
  // The last two values are colour and width; a width of 0 asks for the hairline.
  pages[0].ops.push_back(LineOp{1000, 3000, 7000, 3000, 0, 0});
  pages[0].ops.push_back(LineOp{1000, 3500, 7000, 3500, 0xFF0000, 20});
  pages[1].ops.push_back(Text(1000, 1000, Anchor::kLeft, "Pagina 2"));
  // Turns the second page on its side, so a page size written once for the whole document would be
  // noticed.
  std::swap(pages[1].width, pages[1].height);
  return pages;
}

// What poppler reads back: a sound file, two embedded subsets with their
// Unicode maps, the document information, and every word where the
// engine's measure puts it.
TEST(DirectPdf, ReadsBackWithItsFontsInformationAndWords) {
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext", "pdfinfo"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  qelba::testing::TempDir dir;
  const std::string pdf = dir.File("direct.pdf");
  PdfMetadata meta;
  meta.creation_date = "2026-03-04T05:06:07";
  meta.title = "Impresión (de) prueba";
  meta.keywords = "tag/1 a=b";
  const auto written = WriteDirectPdf(Pages(), pdf, meta);
  // The result is an optional status, so having no answer is told apart from having failed before
  // the status is read.
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->ok()) << written->message();
  int status = 0;
  // qpdf exits with 0 only when it finds neither errors nor warnings.
  Shell("qpdf --check " + pdf + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string fonts = Shell("pdffonts " + pdf);
  // Six capitals and a plus sign are the mark of a font subset in a PDF; the three yes columns say
  // embedded, subset and with a Unicode map.
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+LiberationSans +TrueType +WinAnsi +yes yes yes)")))
      << fonts;
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+LiberationSans-Bold +TrueType +WinAnsi +yes yes yes)")))
      << fonts;
  const std::string info = Shell("pdfinfo " + pdf);
  EXPECT_NE(info.find("Impresión (de) prueba"), std::string::npos) << info;
  EXPECT_NE(info.find("tag/1 a=b"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(CreationDate:\s+\w+ Mar  4 05:06:07 2026)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  // 8.5 by 11 inches is 612 by 792 points, so the turned page reads 792 x 612.
  EXPECT_NE(Shell("pdfinfo -f 2 -l 2 " + pdf).find("792 x 612"), std::string::npos);

  const auto words = qelba::testing::PdfWords(pdf, 1);
  for (const char* w : {"Señal", "(1)", "\\", "€", "¿?", "Saldo", "Subrayado"}) {
    EXPECT_NE(FindWord(words, w), nullptr) << w;
  }
  TextMeasure& m = DefaultTextMeasure();
  const auto* left = FindWord(words, "Señal");
  const auto* right = FindWord(words, "Saldo");
  const auto* centre = FindWord(words, "Subrayado");
  ASSERT_TRUE(left && right && centre);
  // A thousandth of an inch is 0.072 points, so a tolerance of 0.02 is under a third of one layout
  // unit.
  EXPECT_NEAR(left->x_min, Points(1000), 0.02);
  EXPECT_NEAR(left->x_max - left->x_min, Points(m.Width(Font{}, "Señal")), 0.02);
  EXPECT_NEAR(right->x_max, Points(7000), 0.02);
  EXPECT_NEAR((centre->x_min + centre->x_max) / 2, Points(4250), 0.02);
  EXPECT_NE(FindWord(qelba::testing::PdfWords(pdf, 2), "Pagina"), nullptr);
}

// Drawn, it looks like the PDF cairo makes of the same pages: the same ink
// in the same places (text, underline, the hairline and the thick red rule).
TEST(DirectPdf, DrawsLikeCairosPdf) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  qelba::testing::TempDir dir;
  const std::string direct = dir.File("direct.pdf"), drawn = dir.File("cairo.pdf");
  ASSERT_TRUE(WriteDirectPdf(Pages(), direct, {}).value_or(Status::Invalid("no")).ok());
  {
    // The inner scope finishes and destroys the writer before pdftoppm opens its file.
    PdfWriter cairo(drawn);
    for (const Page& p : Pages()) ASSERT_TRUE(cairo.Page(p).ok());
    ASSERT_TRUE(cairo.Finish().ok());
  }
  auto gray = [&](const std::string& pdf) {
    // At 72 dots per inch one pixel is one point, which lets positions in inches be turned into
    // pixels by multiplying by 72.
    Shell("pdftoppm -r 72 -f 1 -l 1 -gray " + pdf + " " + pdf);
    std::ifstream in(pdf + "-1.pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace byte separates the header from the pixels; skipping more could
    // swallow pixel values, skipping none would shift the picture by one.
    in.get();
    std::string px(static_cast<std::size_t>(w) * h, '\0');
    in.read(px.data(), static_cast<std::streamsize>(px.size()));
    return std::make_tuple(w, h, px);
  };
  const auto [w1, h1, a] = gray(direct);
  const auto [w2, h2, b] = gray(drawn);
  ASSERT_EQ(w1, w2);
  ASSERT_EQ(h1, h2);
  // The loop below indexes both pictures by the size of the first, so unequal sizes have to stop
  // the test here.
  ASSERT_EQ(a.size(), b.size());
  long ink_a = 0, ink_b = 0, differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int pa = static_cast<unsigned char>(a[i]), pb = static_cast<unsigned char>(b[i]);
    // 255 is white, so a pixel's ink is its distance from 255.
    ink_a += 255 - pa;
    ink_b += 255 - pb;
    // Counts only pixels more than half the range apart, so small differences in edge smoothing do
    // not add up.
    differ += std::abs(pa - pb) > 128;
  }
  EXPECT_GT(ink_a, 0);
  EXPECT_NEAR(static_cast<double>(ink_a), static_cast<double>(ink_b), 0.05 * static_cast<double>(ink_b));
  EXPECT_LT(differ, 60) << "pixels far apart";
  // The thick rule: 20 thousandths of an inch at y 3.5 inch, x 1 to 7 inch.
  const int y = static_cast<int>(3.5 * 72), x = static_cast<int>(4 * 72);
  // The point is row 3.5 * 72 = 252, column 4 * 72 = 288, in the middle of the rule's length. The
  // rule is 20 * 0.072 = 1.44 points thick, and any value under 200 counts as drawn.
  EXPECT_LT(static_cast<unsigned char>(a[static_cast<std::size_t>(y) * w1 + x]), 200);
}

TEST(DirectPdf, WriteFailuresNameThePathAndLeaveNoFile) {
  qelba::testing::TempDir dir;
  // The directory "missing" is not created, so the file cannot be opened for writing.
  const std::string bad = dir.File("missing/out.pdf");
  const auto s = WriteDirectPdf(Pages(), bad, {});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->code(), Status::Code::kIo);
  EXPECT_NE(s->message().find(bad), std::string::npos) << s->message();
  // A document without pages is refused as invalid, even though this path could be written.
  const auto none = WriteDirectPdf({}, dir.File("none.pdf"), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->code(), Status::Code::kInvalid);
  // ls -A also lists hidden names, so an empty answer means that neither call left a partial or
  // temporary file in the directory.
  EXPECT_EQ(Shell("ls -A " + dir.path()), "");
}

}  // namespace
}  // namespace qelba::engine

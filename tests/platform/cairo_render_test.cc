/*
 * Renders the same small set of pages to PDF and PNG and checks the results from outside:
 * command-line tools report the PDF's structure, fonts, page sizes and word boxes, and cairo loads
 * the PNG back so that single pixels can be tested. Page coordinates are thousandths of an inch,
 * so x = 7000 is 504 pt in the PDF and 700 px in a PNG at 100 dpi. The failure cases check status
 * codes and that an unfinished PDF leaves nothing in its directory.
 */
#include "platform/engine/cairo_render.h"

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/cairo_fonts.h"
#include "platform/pdf_words.h"
#include "support/test_support.h"

namespace qelba::engine {
namespace {

using qelba::testing::FindWord;
using qelba::testing::HaveTool;
using qelba::testing::Points;
using qelba::testing::Shell;

// Sets no font, which is why the width check below measures with a default Font{}.
TextOp Text(int x, int baseline, Anchor anchor, std::string text) {
  TextOp t;
  t.x = x;
  t.baseline = baseline;
  t.anchor = anchor;
  t.text = std::move(text);
  return t;
}

std::vector<Page> SamplePages() {
  std::vector<Page> pages(3);
  for (int i = 0; i < 3; ++i) {
    Page& p = pages[i];
    p.number = i + 1;
    p.ops.push_back(Text(1000, 1000, Anchor::kLeft, "señalado"));
    p.ops.push_back(Text(7000, 2000, Anchor::kRight, "1,234,567"));
    p.ops.push_back(Text(4250, 3000, Anchor::kCenter, "Libranzas"));
    p.ops.push_back(Text(1000, 4000, Anchor::kLeft, "Pagina" + std::to_string(i + 1)));
    p.ops.push_back(LineOp{969, 5000, 5886, 5000, 0, 0});
  }
  // Only the page size changes; the ops stay where they are and still fit, so the same word
  // positions are expected on all three pages.
  std::swap(pages[1].width, pages[1].height);  // a landscape page among them
  return pages;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(CairoPdf, ChecksEmbedsLiberationSansAndPlacesTheAnchors) {
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext", "pdfinfo"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  qelba::testing::TempDir dir;
  const std::string pdf = dir.File("report.pdf");
  ASSERT_TRUE(RenderPdf(SamplePages(), pdf).ok());
  int status = 0;
  // The output is thrown away because the exit status decides: qpdf returns nonzero for warnings
  // as well as errors.
  Shell("qpdf --check " + pdf + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0) << "qpdf --check";
  const std::string fonts = Shell("pdffonts " + pdf);
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  // Every font line says it is embedded ("emb" column "yes").
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
  // With a page range, pdfinfo prints one size line per page instead of a single one, so the
  // landscape page shows up as 792 x 612.
  const std::string info = Shell("pdfinfo -f 1 -l 3 " + pdf);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+3\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page\s+1 size:\s+612 x 792 )"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page\s+2 size:\s+792 x 612 )"))) << info;
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const auto words = qelba::testing::PdfWords(pdf, page);
    const auto* left = FindWord(words, "señalado");
    const auto* right = FindWord(words, "1,234,567");
    const auto* centre = FindWord(words, "Libranzas");
    ASSERT_TRUE(left && right && centre);
    EXPECT_NE(FindWord(words, "Pagina" + std::to_string(page)), nullptr);
    // Drawn with the very metrics of the measure: anchors land exactly.
    EXPECT_NEAR(left->x_min, Points(1000), 0.05);
    EXPECT_NEAR(left->x_max - left->x_min, Points(DefaultTextMeasure().Width(Font{}, "señalado")),
                0.05);
    EXPECT_NEAR(right->x_max, Points(7000), 0.05);
    EXPECT_NEAR((centre->x_min + centre->x_max) / 2, Points(4250), 0.05);
  }
}

TEST(CairoPdf, WriterFailuresLeaveNoFile) {
  qelba::testing::TempDir dir;
  {
    PdfWriter empty(dir.File("empty.pdf"));
    EXPECT_EQ(empty.Finish().code(), Status::Code::kInvalid);
  }
  {
    PdfWriter abandoned(dir.File("abandoned.pdf"));
    ASSERT_TRUE(abandoned.Page(SamplePages()[0]).ok());
  }  // destroyed before Finish()
  // Both writers are destroyed by now, so their cleanup has run. The -A option lists hidden files
  // too, so a leftover under a dotted name would also fail this.
  EXPECT_EQ(Shell("ls -A " + dir.path()), "");
  const std::string bad = dir.File("missing/report.pdf");
  PdfWriter writer(bad);
  // The constructor returns no status, so a path in a missing directory is first reported here,
  // and Finish() then repeats kIo.
  const Status s = writer.Page(SamplePages()[0]);
  EXPECT_EQ(s.code(), Status::Code::kIo);
  EXPECT_NE(s.message().find(bad), std::string::npos) << s.message();
  EXPECT_EQ(writer.Finish().code(), Status::Code::kIo);
  PdfWriter twice(dir.File("twice.pdf"));
  ASSERT_TRUE(twice.Page(SamplePages()[0]).ok());
  ASSERT_TRUE(twice.Finish().ok());
  // Finishing again is harmless, but a page after Finish() is refused and the finished file stays.
  EXPECT_TRUE(twice.Finish().ok());
  EXPECT_EQ(twice.Page(SamplePages()[0]).code(), Status::Code::kInvalid);
  EXPECT_TRUE(Exists(dir.File("twice.pdf")));
}

struct PngImage {
  cairo_fonts::Surface surface;
  int width() const { return cairo_image_surface_get_width(surface.get()); }
  int height() const { return cairo_image_surface_get_height(surface.get()); }
  // 0 black .. 255 white (the green channel of an RGB24 pixel).
  int Level(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
    // Rows are found by the stride in bytes, pixels within a row by 32-bit steps. x and y are not
    // range-checked.
    const auto px = reinterpret_cast<const std::uint32_t*>(row)[x];
    return (px >> 8) & 0xFF;
  }
};

PngImage LoadPng(const std::string& path) {
  // A failed load gives a surface in an error state rather than null, so callers check its status
  // before reading pixels.
  PngImage img{cairo_fonts::Surface(cairo_image_surface_create_from_png(path.c_str()))};
  cairo_surface_flush(img.surface.get());
  return img;
}

TEST(CairoPng, WhitePageWithTextAtItsAnchor) {
  qelba::testing::TempDir dir;
  const auto pages = SamplePages();
  const std::string png = dir.File("page.png");
  ASSERT_TRUE(RenderPng(pages[0], png, 100).ok());
  PngImage img = LoadPng(png);
  ASSERT_EQ(cairo_surface_status(img.surface.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(img.width(), 850);
  EXPECT_EQ(img.height(), 1100);
  EXPECT_EQ(img.Level(0, 0), 255);
  EXPECT_EQ(img.Level(849, 1099), 255);
  // The right-aligned number: ink ends just left of x = 700 px on the rows
  // above its baseline (y = 200 px), and nothing is drawn right of it.
  int rightmost = -1;
  // The scan runs on to x = 719 so that ink past the anchor at 700 would be seen. With no dark
  // pixel, rightmost stays -1 and the lower bound fails.
  for (int y = 190; y <= 201; ++y) {
    for (int x = 600; x < 720; ++x) {
      if (img.Level(x, y) < 128) rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GE(rightmost, 695);
  EXPECT_LE(rightmost, 700);
  int line_ink = 0;  // the hairline at y = 500 px from x = 97 to 589
  // The scan stays inside the line's ends, so all 485 columns from 100 to 584 must be inked. The
  // limit of 200 also accepts a grey, antialiased hairline.
  for (int x = 100; x < 585; ++x) line_ink += img.Level(x, 500) < 200 ? 1 : 0;
  EXPECT_EQ(line_ink, 485);
  ASSERT_TRUE(RenderPng(pages[1], dir.File("landscape.png"), 50).ok());
  PngImage wide = LoadPng(dir.File("landscape.png"));
  EXPECT_EQ(wide.width(), 550);
  EXPECT_EQ(wide.height(), 425);
  // A resolution of 0 is an invalid argument, while a missing directory is an I/O error.
  EXPECT_EQ(RenderPng(pages[0], dir.File("x.png"), 0).code(), Status::Code::kInvalid);
  EXPECT_EQ(RenderPng(pages[0], dir.File("no/x.png"), 72).code(), Status::Code::kIo);
}

}  // namespace
}  // namespace qelba::engine

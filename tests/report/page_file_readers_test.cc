// The page files of a two-page statement played through independent
// metafile readers: every word must land where the PDF of the same pages
// puts it, the totals rule must be visible, and the picture must be the
// page. Each test prints one line per reader with what it measured.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/encoding.h"
#include "platform/engine/cairo_fonts.h"
#include "platform/engine/cairo_render.h"
#include "platform/pdf_words.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::HaveTool;
using testing::PdfWord;
using testing::PdfWords;
using testing::Points;
using testing::Shell;

constexpr double kPageWidth = 612, kPageHeight = 792;  // points

// What one reader made of one statement.
struct Result {
  double worst = 0;       // largest word offset, points
  std::string worst_word;
  int compared = 0, missing = 0;
  std::string missing_words;
  double rule_width = 0;  // points on the page
  double width = 0, height = 0;  // the page as the reader sized it, points
};

void Report(const std::string& reader, const Result& r) {
  std::cout << "reader " << reader << ": " << r.compared << " words, largest offset " << r.worst
            << " pt (" << r.worst_word << "), " << r.missing << " missing, rule " << r.rule_width
            << " pt, page " << r.width << " x " << r.height << " pt\n";
}

void ExpectWithin(const Result& r, double tolerance, double page_tolerance = 0.5) {
  EXPECT_GT(r.compared, 380);
  EXPECT_EQ(r.missing, 0) << r.missing_words;
  EXPECT_LE(r.worst, tolerance) << r.worst_word;
  EXPECT_GE(r.rule_width, 0.4);
  EXPECT_NEAR(r.width, kPageWidth, page_tolerance);
  EXPECT_NEAR(r.height, kPageHeight, page_tolerance);
}

// Finds, for every word of the PDF, the reader's word of the same text
// nearest to it, and keeps the largest offset of its left, right and top
// edges. `ink` compares ink boxes (the PDF's boxes are turned into the ink
// of their glyphs first) by their middles.
void Compare(const std::vector<PdfWord>& pdf, const std::vector<PdfWord>& got, int page, bool ink,
             Result& r, bool ascii_only = false) {
  engine::Font font;
  cairo_scaled_font_t* sf = engine::cairo_fonts::ScaledFont(font);
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(sf, &fe);
  for (PdfWord want : pdf) {
    if (ascii_only && std::any_of(want.text.begin(), want.text.end(), [](char c) { return c & 0x80; })) {
      continue;
    }
    double top_edge = want.y_min, bottom_edge = want.y_max;
    if (ink) {
      cairo_text_extents_t te;
      cairo_scaled_font_text_extents(sf, want.text.c_str(), &te);
      const double baseline = want.y_min + Points(fe.ascent);
      want.x_min += Points(te.x_bearing);
      want.x_max = want.x_min + Points(te.width);
      top_edge = baseline + Points(te.y_bearing);
      bottom_edge = top_edge + Points(te.height);
    }
    double best = 1e9;
    const PdfWord* nearest = nullptr;
    for (const PdfWord& w : got) {
      if (w.text != want.text) continue;
      // Ink edges move by a device pixel with the hinting of the glyphs at
      // the edge (and of the glyphs' heights): the ink's middle tells the
      // word's place.
      const double off =
          ink ? std::max(std::abs((w.x_min + w.x_max - want.x_min - want.x_max) / 2),
                         std::abs((w.y_min + w.y_max - top_edge - bottom_edge) / 2))
              : std::max({std::abs(w.x_min - want.x_min), std::abs(w.x_max - want.x_max),
                          std::abs(w.y_min - top_edge)});
      if (off < best) best = off, nearest = &w;
    }
    std::ostringstream where;
    where << "page " << page << " \"" << want.text << "\" at " << want.x_min << ".." << want.x_max
          << ", top " << top_edge;
    if (nearest) where << ", read at " << nearest->x_min << ".." << nearest->x_max << ", top " << nearest->y_min;
    if (best > 50) {  // not there, or another occurrence far away
      ++r.missing;
      if (r.missing <= 5) r.missing_words += where.str() + "; ";
      continue;
    }
    ++r.compared;
    if (best > r.worst) {
      r.worst = best;
      r.worst_word = where.str();
    }
  }
}

// The words of a reader's PDF page in page points: (x - dx) / scale.
std::vector<PdfWord> PageWords(const std::string& pdf, int page, double dx, double dy, double sx,
                               double sy) {
  std::vector<PdfWord> words = PdfWords(pdf, page);
  for (PdfWord& w : words) {
    w.x_min = (w.x_min - dx) / sx;
    w.x_max = (w.x_max - dx) / sx;
    w.y_min = (w.y_min - dy) / sy;
    w.y_max = (w.y_max - dy) / sy;
  }
  return words;
}

// The first page's size in points, from pdfinfo.
std::pair<double, double> PdfPageSize(const std::string& pdf) {
  const std::string info = Shell("pdfinfo '" + pdf + "' 2>/dev/null");
  double w = 0, h = 0;
  const auto at = info.find("Page size:");
  if (at != std::string::npos) std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

// Grey levels of a region of a PDF page rendered at `dpi`.
struct Grey {
  int width = 0, height = 0;
  std::string pixels;
  int at(int x, int y) const { return static_cast<unsigned char>(pixels[y * width + x]); }
};
Grey Render(const std::string& pdf, int page, double dpi, int x, int y, int w, int h,
            const std::string& out) {
  Shell("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
        std::to_string(page) + " -x " + std::to_string(x) + " -y " + std::to_string(y) + " -W " +
        std::to_string(w) + " -H " + std::to_string(h) + " -singlefile '" + pdf + "' '" + out + "'");
  Grey g;
  std::ifstream in(out + ".pgm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> g.width >> g.height >> maxval;
  in.get();
  g.pixels.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P5" || g.pixels.size() < static_cast<std::size_t>(g.width) * g.height) g = Grey{};
  return g;
}

class PageFileReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    int status = 0;
    Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba init-db --demo " + dir_->File("demo.db") +
              " >/dev/null 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    testing::Windows windows;
    testing::AttachDatabase(dir_->File("demo.db"));
    host::OutputChoice c;
    c.destination = "MetaFile";
    c.stem = dir_->File("page");
    testing::ChooseOutput(c);
    const testing::Produced p = testing::RunStatement("1001", "P-2026-001");
    dict::CurrentThread().AttachDatabase(nullptr);
    ASSERT_EQ(p.response, 1);
    ASSERT_EQ(p.pages.size(), 2u);
    ASSERT_TRUE(engine::RenderPdf(p.pages, dir_->File("statement.pdf")).ok());
    pages_ = new std::vector<engine::Page>(p.pages);
  }
  static void TearDownTestSuite() {
    delete pages_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(pages_, nullptr) << "the statement was not produced";
  }

  static std::string PageFile(int n) { return dir_->File("page00" + std::to_string(n) + ".wmf"); }
  static std::vector<PdfWord> PdfPage(int n) { return PdfWords(dir_->File("statement.pdf"), n); }
  // The rule of the totals: its page and its middle and y in points.
  static std::tuple<int, double, double> Rule() {
    for (std::size_t i = 0; i < pages_->size(); ++i) {
      for (const auto& op : (*pages_)[i].ops) {
        if (const auto* l = std::get_if<engine::LineOp>(&op)) {
          return {static_cast<int>(i + 1), Points((l->x1 + l->x2) / 2.0), Points(l->y1)};
        }
      }
    }
    return {0, 0, 0};
  }
  // The width of the rule in a reader's PDF mapped by (dx, dy, scale).
  static double RuleWidth(const std::string& pdf, int page, double dx, double dy, double scale) {
    const double x = std::get<1>(Rule()), y = std::get<2>(Rule());
    const double dpi = 1200;
    const double px = dpi / 72;
    const int cx = static_cast<int>((x * scale + dx) * px), cy = static_cast<int>((y * scale + dy) * px);
    const Grey g = Render(pdf, page, dpi, cx - 2, cy - 40, 5, 80, dir_->File("rule"));
    if (g.width == 0) return 0;
    double ink = 0;
    for (int row = 0; row < g.height; ++row) ink += (255 - g.at(2, row)) / 255.0;
    return ink / px / scale;
  }

  static testing::TempDir* dir_;
  static std::vector<engine::Page>* pages_;
};
testing::TempDir* PageFileReaders::dir_ = nullptr;
std::vector<engine::Page>* PageFileReaders::pages_ = nullptr;

// Windows GDI as Wine implements it, through a small player of our own that
// draws every text record alone and reports the ink of its words.
TEST_F(PageFileReaders, GdiThroughWinePlacesEveryWordLikeThePdf) {
#if defined(QELBA_GDI_PLAYER) && defined(QELBA_WINE)
  const std::string prefix = dir_->File("wine");
  // No display: the player draws into a bitmap of its own.
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + prefix +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  for (double dpi : {96.0, 150.0, 300.0, 600.0}) {
    Result r;
    for (int n = 1; n <= 2; ++n) {
      int status = 0;
      const std::string out = Shell(env + QELBA_WINE " " QELBA_GDI_PLAYER " '" + PageFile(n) + "' " +
                                        std::to_string(static_cast<int>(dpi)) + " 2>/dev/null",
                                    &status);
      ASSERT_EQ(status, 0) << "the GDI player failed under wine";
      std::istringstream in(out);
      std::vector<PdfWord> got;
      std::vector<std::string> pending;
      const auto [rule_page, rule_x, rule_y] = Rule();
      for (std::string line; std::getline(in, line);) {
        std::istringstream item(line);
        std::string kind;
        item >> kind;
        if (kind == "text") {
          std::string hex;
          int count = 0;
          item >> hex >> count;
          std::string bytes;
          for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
          }
          pending.clear();
          std::istringstream split(Cp1252ToUtf8(bytes));
          for (std::string w; split >> w;) pending.push_back(w);
          std::reverse(pending.begin(), pending.end());
        } else if (kind == "word") {
          PdfWord w;
          const bool inked = static_cast<bool>(item >> w.x_min >> w.y_min >> w.x_max >> w.y_max);
          if (!pending.empty()) {
            if (!inked) w.text = "(no ink) ";
            w.text += pending.back();
            pending.pop_back();
            got.push_back(w);
          }
        } else if (kind == "line") {
          double x0, y0, x1, y1;
          item >> x0 >> y0 >> x1 >> y1;
          if (n == rule_page) {
            r.rule_width = y1 - y0;
            EXPECT_NEAR((x0 + x1) / 2, rule_x, 1) << "rule at " << dpi << " dpi";
            EXPECT_NEAR((y0 + y1) / 2, rule_y, 1) << "rule at " << dpi << " dpi";
          }
        } else if (kind == "page") {
          double ww, wh;
          item >> r.width >> r.height >> ww >> wh;
          EXPECT_NEAR(ww, r.width, 0.01) << "the metafile's window is not the page";
          EXPECT_NEAR(wh, r.height, 0.01) << "the metafile's window is not the page";
        }
      }
      // A word may come in parts (the page file splits it where a face
      // kerns): parts that touch on one line also stand for the whole.
      for (std::size_t i = 0, size = got.size(); i < size; ++i) {
        PdfWord joined = got[i];
        for (std::size_t j = i + 1; j < size && j < i + 6; ++j) {
          if (got[j].y_min > joined.y_max || got[j].y_max < joined.y_min || got[j].x_min - joined.x_max > 1.5 ||
              got[j].x_min < joined.x_min) {
            break;
          }
          joined.text += got[j].text;
          joined.x_max = got[j].x_max;
          joined.y_min = std::min(joined.y_min, got[j].y_min);
          joined.y_max = std::max(joined.y_max, got[j].y_max);
          got.push_back(joined);
        }
      }
      Compare(PdfPage(n), got, n, true, r);
    }
    Report("GDI (Wine) at " + std::to_string(static_cast<int>(dpi)) + " dpi", r);
    ExpectWithin(r, 1.0);
  }
  Shell("WINEPREFIX=" + prefix + " " QELBA_WINESERVER " -k >/dev/null 2>&1");
#else
  GTEST_SKIP() << "no GDI player: x86_64-w64-mingw32-gcc or wine64 was not found when building";
#endif
}

// LibreOffice fits a picture into its A4 page, inside margins: the page's
// frame, drawn black in a copy of the page file, tells where it put it.
TEST_F(PageFileReaders, LibreOfficePlacesEveryWordLikeThePdf) {
  for (const char* tool : {"soffice", "pdftotext", "pdftoppm"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string out = dir_->File("lo");
  std::filesystem::create_directories(out);
  std::string files;
  for (int n = 1; n <= 2; ++n) {
    std::filesystem::copy_file(PageFile(n), out + "/page" + std::to_string(n) + ".wmf");
    files += " " + out + "/page" + std::to_string(n) + ".wmf";
  }
  // The frame is the one white brush; in the copy it is black.
  std::string frame = testing::ReadFile(PageFile(1));
  const std::string white("\x07\x00\x00\x00\xFC\x02\x00\x00\xFF\xFF\xFF\x00", 12);
  const auto at = frame.find(white);
  ASSERT_NE(at, std::string::npos) << "no page frame in the page file";
  frame.replace(at + 8, 3, std::string(3, '\0'));
  std::ofstream(out + "/frame.wmf", std::ios::binary) << frame;
  files += " " + out + "/frame.wmf";
  int status = 0;
  Shell("cd " + out + " && HOME=" + out + " soffice --headless -env:UserInstallation=file://" + out +
            "/profile --convert-to pdf --outdir " + out + files + " >/dev/null 2>&1",
        &status);
  ASSERT_EQ(status, 0);

  // Where the frame landed, at 288 dpi (a quarter point).
  const auto [pw, ph] = PdfPageSize(out + "/frame.pdf");
  const double px = 288.0 / 72;
  const Grey g = Render(out + "/frame.pdf", 1, 288, 0, 0, static_cast<int>(pw * px),
                        static_cast<int>(ph * px), out + "/frame");
  ASSERT_GT(g.width, 0);
  int x0 = g.width, y0 = g.height, x1 = 0, y1 = 0;
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      if (g.at(x, y) < 128) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    }
  }
  ASSERT_LT(x0, x1) << "LibreOffice drew no frame";
  const double sx = (x1 - x0) / px / kPageWidth, sy = (y1 - y0) / px / kPageHeight;
  const double dx = x0 / px, dy = y0 / px;

  Result r;
  r.width = (x1 - x0) / px / sx;
  r.height = (y1 - y0) / px / sx;  // one scale for both: the page's proportions kept
  for (int n = 1; n <= 2; ++n) {
    const std::string pdf = out + "/page" + std::to_string(n) + ".pdf";
    Compare(PdfPage(n), PageWords(pdf, 1, dx, dy, sx, sy), n, false, r);
    if (n == std::get<0>(Rule())) r.rule_width = RuleWidth(pdf, 1, dx, dy, sx);
  }
  std::cout << "LibreOffice put the page at " << dx << "," << dy << " scaled " << sx << " x " << sy
            << "\n";
  Report("LibreOffice", r);
  ExpectWithin(r, 1.0);
}

// Inkscape, and libwmf's SVG (drawn by Inkscape), both to PDF.
TEST_F(PageFileReaders, InkscapeAndLibwmfPlaceEveryWordLikeThePdf) {
  for (const char* tool : {"inkscape", "pdftotext", "pdftoppm"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const bool libwmf = HaveTool("wmf2svg");
  Result ink, lw;
  for (int n = 1; n <= 2; ++n) {
    const std::string pdf = dir_->File("ink" + std::to_string(n) + ".pdf");
    const std::string svg = dir_->File("lw" + std::to_string(n) + ".svg");
    const std::string lpdf = dir_->File("lw" + std::to_string(n) + ".pdf");
    int status = 0;
    Shell("HOME=" + dir_->path() + " inkscape --export-type=pdf --export-filename=" + pdf + " " +
              PageFile(n) + " >/dev/null 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    std::tie(ink.width, ink.height) = PdfPageSize(pdf);
    Compare(PdfPage(n), PageWords(pdf, 1, 0, 0, 1, 1), n, false, ink);
    if (n == std::get<0>(Rule())) ink.rule_width = RuleWidth(pdf, 1, 0, 0, 1);
    if (!libwmf) continue;
    Shell("wmf2svg -o " + svg + " " + PageFile(n) + " >/dev/null 2>&1 && HOME=" + dir_->path() +
              " inkscape --export-type=pdf --export-filename=" + lpdf + " " + svg + " >/dev/null 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    // libwmf sizes its picture in pixels of its own; the picture is the page.
    const auto [w, h] = PdfPageSize(lpdf);
    ASSERT_GT(w, 0);
    const double sx = w / kPageWidth, sy = h / kPageHeight;
    lw.width = w / sx;
    lw.height = h / sx;
    // libwmf drops the accented letters of code page 1252: words with them
    // are left out.
    Compare(PdfPage(n), PageWords(lpdf, 1, 0, 0, sx, sy), n, false, lw, true);
    if (n == std::get<0>(Rule())) lw.rule_width = RuleWidth(lpdf, 1, 0, 0, sx);
  }
  Report("Inkscape", ink);
  ExpectWithin(ink, 1.0);
  if (!libwmf) GTEST_SKIP() << "wmf2svg is not installed";
  Report("libwmf (wmf2svg)", lw);
  // Its sizes are whole pixels: the proportions hold to a pixel (1.6 pt).
  ExpectWithin(lw, 2.0, 1.6);
}

}  // namespace
}  // namespace qelba

// The preview window on a private display: it shows the statement's pages
// as the PDF draws them, turns pages and zooms, and answers yes for
// "Imprimir" and no for "Cerrar".
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/desktop_support.h"
#include "platform/engine/cairo_render.h"
#include "platform/window/desktop.h"
#include "support/statement_run.h"

namespace qelba::testing {
namespace {

// The pages of the demo statement (two pages).
std::vector<engine::Page> DemoPages(const TempDir& dir) {
  const std::string db = dir.File("demo.db");
  // The command's result is not looked at here; a database that was not built shows up as a wrong
  // page count in SetUp.
  Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba init-db --demo " + db);
  AttachDatabase(db);
  ChooseOutput();
  return RunStatement("1001", "P-2026-001").pages;
}

// Shows the preview of `pages` while `user` acts on its window (given its
// id and place); the preview's answer.
bool PreviewWith(const std::vector<engine::Page>& pages,
                 const std::function<void(const std::string&, const Geometry&)>& user) {
  auto desktop = window::DesktopServices();
  EXPECT_TRUE(desktop) << window::DesktopUnavailableReason();
  if (!desktop) return false;
  // Preview holds the calling thread until it is answered, so the user's part runs on a second
  // thread that must be started first.
  std::thread acting([&] {
    const std::vector<std::string> ids = WaitForWindows("^Preview$");
    if (ids.size() != 1) {
      ADD_FAILURE() << ids.size() << " preview windows";
      Keys(500, 500, "Escape");  // the preview is centred: let the test end
      return;
    }
    user(ids[0], GeometryOf(ids[0]));
  });
  window::PreviewContent content;
  // Only a pointer is handed over: the caller's vector must live until Preview returns.
  content.pages = &pages;
  content.print_target = "printer Demo";
  content.files_written = {"/tmp/statement.pdf"};
  const bool answer = desktop->Preview(content);
  // Joining first makes it sound for callers to read what `user` stored in their captured
  // variables.
  acting.join();
  EXPECT_TRUE(VisibleWindows("^Preview$").empty()) << "the preview is still shown after it answered";
  return answer;
}

// Screenshots until the page on the screen is drawn and stays the same.
std::optional<Image> ShownPage(const TempDir& dir, const std::string& name, Geometry* where = nullptr) {
  // A page counts as settled when two successive readable screenshots give the same white box.
  // Only the box is compared, not the drawing inside it, so a page turn between pages of equal
  // size goes unnoticed here. After 100 tries the result is empty and `where` is left untouched.
  std::optional<Geometry> last;
  for (int i = 0; i < 100; ++i) {
    const std::string shot = dir.File(name);
    if (!Screenshot(shot)) continue;
    auto img = LoadPng(shot);
    if (!img) continue;
    auto page = WhitePage(*img);
    if (page && last && page->x == last->x && page->y == last->y && page->width == last->width &&
        page->height == last->height) {
      if (where != nullptr) *where = *page;
      KeepShot(shot, name);
      return img->Crop(*page);
    }
    // Also stores an empty result, so a shot without a page starts the comparison again.
    last = page;
    usleep(100000);
  }
  return std::nullopt;
}

// Page `n` of `pdf` rendered to exactly w x h pixels.
std::optional<Image> PdfPage(const TempDir& dir, const std::string& pdf, int n, int w, int h) {
  // With -singlefile the output is named stem.png, without a page number. Both scales are forced
  // because InkMismatch compares the images pixel position by pixel position.
  const std::string stem = dir.File("ref" + std::to_string(n));
  Shell("pdftoppm -png -singlefile -f " + std::to_string(n) + " -l " + std::to_string(n) + " -scale-to-x " +
        std::to_string(w) + " -scale-to-y " + std::to_string(h) + " '" + pdf + "' '" + stem + "'");
  return LoadPng(stem + ".png");
}

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because starting the private display sets DISPLAY for this process. A fatal
    // failure here keeps the test body from running.
    QELBA_NEED_DISPLAY();
    pages_ = DemoPages(dir_);
    ASSERT_EQ(pages_.size(), 2u);
    pdf_ = dir_.File("statement.pdf");
    // Drawn from the same pages the window gets, so a difference between the two lies in the
    // drawing and not in the data.
    ASSERT_TRUE(engine::RenderPdf(pages_, pdf_).ok());
  }
  TempDir dir_;
  std::vector<engine::Page> pages_;
  std::string pdf_;
};

TEST_F(PreviewWindow, ShowsPageOneAsThePdfDrawsIt) {
  std::optional<Image> shown;
  Geometry where;
  const bool answer = PreviewWith(pages_, [&](const std::string&, const Geometry& g) {
    shown = ShownPage(dir_, "preview-page1.png", &where);
    // The picture must be taken before this click, which closes the window.
    Click(g.x + g.width - 14, g.y + 14);  // "Cerrar"
  });
  EXPECT_FALSE(answer);
  ASSERT_TRUE(shown) << "no page on the screen";
  // The whole page fits, in the proportions of the paper.
  EXPECT_NEAR(static_cast<double>(shown->width) / shown->height, 8500.0 / 11000.0, 0.01);
  EXPECT_GT(shown->height, 600);
  const auto page1 = PdfPage(dir_, pdf_, 1, shown->width, shown->height);
  const auto page2 = PdfPage(dir_, pdf_, 2, shown->width, shown->height);
  ASSERT_TRUE(page1 && page2);
  // The second figure is a control: at 0.15 at most 15% of either image's ink may lack ink of the
  // other within one pixel, while the wrong page must exceed 50%.
  const double same = InkMismatch(*shown, *page1), other = InkMismatch(*shown, *page2);
  EXPECT_LT(same, 0.15) << "the window's page 1 is not the PDF's page 1";
  EXPECT_GT(other, 0.5) << "page 2 of the PDF looks like the window's page 1: the comparison sees nothing";
  RecordProperty("ink_mismatch_page1", std::to_string(same));
  RecordProperty("ink_mismatch_page2", std::to_string(other));
}

TEST_F(PreviewWindow, TurnsPagesAndZooms) {
  std::optional<Image> second, first_again;
  Geometry fitted, zoomed, refitted;
  PreviewWith(pages_, [&](const std::string&, const Geometry& g) {
    ASSERT_TRUE(ShownPage(dir_, "p1.png", &fitted));
    const int cx = g.x + g.width / 2, cy = g.y + g.height / 2;
    Keys(cx, cy, "Next");
    // Both pages fill the same box, so ShownPage could accept the old page twice; the pause gives
    // the window time to redraw.
    usleep(300000);
    second = ShownPage(dir_, "preview-page2.png");
    Keys(cx, cy, "Home");
    usleep(300000);
    first_again = ShownPage(dir_, "p1-again.png");
    Keys(cx, cy, "minus");
    usleep(300000);
    ShownPage(dir_, "preview-zoomed-out.png", &zoomed);
    Keys(cx, cy, "0");
    usleep(300000);
    ShownPage(dir_, "p1-fit.png", &refitted);
    Keys(cx, cy, "Escape");
  });
  ASSERT_TRUE(second && first_again);
  // Rendered at the size of `second` but also compared with first_again, which relies on both
  // pages being fitted to the same size.
  const auto page1 = PdfPage(dir_, pdf_, 1, second->width, second->height);
  const auto page2 = PdfPage(dir_, pdf_, 2, second->width, second->height);
  ASSERT_TRUE(page1 && page2);
  EXPECT_LT(InkMismatch(*second, *page2), 0.15) << "Next does not show page 2";
  EXPECT_LT(InkMismatch(*first_again, *page1), 0.15) << "Home does not go back to page 1";
  // The width must shrink by more than about 5%: a fitted page 700 pixels wide has to come out
  // below 665.
  EXPECT_LT(zoomed.width, fitted.width * 95 / 100) << "minus does not zoom out";
  EXPECT_EQ(refitted.width, fitted.width) << "0 does not fit the page again";
}

struct AnswerCase {
  const char* name;
  bool expected;
  // Gets the window's place on the screen, since clicks and keys are aimed at screen coordinates.
  std::function<void(const Geometry&)> act;
};

TEST_F(PreviewWindow, ImprimirAnswersYesAndEveryOtherWayOutNo) {
  const AnswerCase cases[] = {
      {"click Imprimir", true, [](const Geometry& g) { Click(g.x + 14, g.y + 14); }},
      {"click Cerrar", false, [](const Geometry& g) { Click(g.x + g.width - 14, g.y + 14); }},
      {"Ctrl+P", true, [](const Geometry& g) { Keys(g.x + g.width / 2, g.y + g.height / 2, "ctrl+p"); }},
      {"Escape", false, [](const Geometry& g) { Keys(g.x + g.width / 2, g.y + g.height / 2, "Escape"); }},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool answer = PreviewWith(pages_, [&](const std::string&, const Geometry& g) {
      // Used only to wait until the page is drawn before acting; the image is dropped.
      ShownPage(dir_, "shot.png");
      c.act(g);
    });
    EXPECT_EQ(answer, c.expected);
  }
}

TEST_F(PreviewWindow, APreviewOfNoPagesStillAnswers) {
  const std::vector<engine::Page> none;
  EXPECT_TRUE(PreviewWith(none, [](const std::string&, const Geometry& g) {
    // With no page there is no white box for ShownPage to find, so a fixed pause stands in for it.
    usleep(300000);
    Click(g.x + 14, g.y + 14);  // "Imprimir"
  }));
}

}  // namespace
}  // namespace qelba::testing

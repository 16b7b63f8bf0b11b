// The progress window of a whole run on a private display: it appears
// centred with the run's title, is current at every redraw although the run
// handles no events, its "Cancel" button does nothing, and it goes away when
// the run ends.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/desktop_support.h"
#include "platform/window/desktop.h"
#include "support/statement_run.h"

namespace qelba::testing {
namespace {

// The desktop services with a look at the screen after every redraw of the
// progress window; the preview answers no without a window.
class Watched final : public window::WindowServices {
 public:
  using Look = std::function<void(const std::string& title, int bar)>;
  Watched(std::shared_ptr<window::WindowServices> desktop, Look look)
      : desktop_(std::move(desktop)), look_(std::move(look)) {}

  void MessageBox(const std::string& t, const std::string& c, int icon, window::Buttons b) override {
    desktop_->MessageBox(t, c, icon, b);
  }
  void Stop(const std::string& text) override { desktop_->Stop(text); }
  bool Preview(const window::PreviewContent&) override {
    ++previews;
    progress_shown_at_preview = !VisibleWindows("^(Generando|Buscando)").empty();
    return false;
  }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return std::make_unique<Progress>(desktop_->CreateProgressWindow(title), look_, title);
  }

  int previews = 0;
  bool progress_shown_at_preview = false;

 private:
  class Progress final : public window::ProgressWindow {
   public:
    Progress(std::unique_ptr<window::ProgressWindow> w, Look look, std::string title)
        : w_(std::move(w)), look_(std::move(look)), title_(std::move(title)) {}
    void Show() override { w_->Show(); }
    void SetText(int control, const std::string& text) override {
      if (control == 0) title_ = text;
      w_->SetText(control, text);
    }
    void SetBar(int value) override {
      bar_ = value;
      w_->SetBar(value);
    }
    void Redraw() override {
      w_->Redraw();
      look_(title_, bar_);
    }
    void Close() override { w_->Close(); }

   private:
    std::unique_ptr<window::ProgressWindow> w_;
    Look look_;
    std::string title_;
    int bar_ = 0;
  };

  std::shared_ptr<window::WindowServices> desktop_;
  Look look_;
};

// The share of the bar's trough that its fill covers, on the row through
// the middle of the bar: the fill is the saturated blue of the theme.
double FillShare(const Image& win, int row) {
  int first = -1, last = -1, fill = 0;
  for (int x = 0; x < win.width; ++x) {
    const std::uint32_t c = win.At(x, row);
    const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    const bool blue = b > 150 && b > r + 80;
    const bool trough = std::abs(r - g) < 8 && std::abs(g - b) < 8 && r > 150 && r < 240;
    if (blue || trough) {
      if (first < 0) first = x;
      last = x;
    }
    if (blue) ++fill;
  }
  return first < 0 ? -1 : static_cast<double>(fill) / (last - first + 1);
}

TEST(ProgressWindow, ShowsARunCurrentAtEveryRedrawAndGoesAwayAtItsEnd) {
  QELBA_NEED_DISPLAY();
  TempDir dir;
  const std::string db = dir.File("demo.db");
  Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba init-db --demo " + db);
  AttachDatabase(db);
  ChooseOutput();
  auto desktop = window::DesktopServices();
  ASSERT_TRUE(desktop) << window::DesktopUnavailableReason();

  int redraws = 0, titles_seen = 0, after_full = 0;
  bool looked = false;
  std::vector<std::string> problems;
  auto watched = std::make_shared<Watched>(desktop, [&](const std::string& title, int bar) {
    ++redraws;
    const std::vector<std::string> ids = VisibleWindows("^(Generando|Buscando|Progress)");
    if (ids.size() != 1) {
      problems.push_back("redraw " + std::to_string(redraws) + ": " + std::to_string(ids.size()) + " windows");
      return;
    }
    if (WindowName(ids[0]) == title) ++titles_seen;
    if (bar == 100) ++after_full;
    // Once in the printing phase, half way: where the window is and what it shows.
    if (looked || after_full == 0 || bar < 50 || bar == 100) return;
    looked = true;
    const Geometry g = GeometryOf(ids[0]);
    EXPECT_NE(Shell("xprop -id " + ids[0] + " WM_WINDOW_ROLE").find("\"P1$PROGRESSWINDOW\""), std::string::npos)
        << "the window is not the progress window of the layout";
    EXPECT_NEAR(g.x, (1000 - g.width) / 2, 1) << "not centred across";
    EXPECT_NEAR(g.y, (1000 - g.height) / 2, 1) << "not centred down";
    EXPECT_GT(g.width, 142) << "narrower than 142 dialog units can be";
    // 142 x 59 dialog units, a character some twice as high as wide: about 2.4 to 1.
    const double ratio = static_cast<double>(g.width) / g.height;
    EXPECT_TRUE(ratio > 1.8 && ratio < 3.0) << g.width << "x" << g.height;
    const std::string shot = dir.File("progress.png");
    ASSERT_TRUE(Screenshot(shot));
    KeepShot(shot, "progress-window.png");
    auto img = LoadPng(shot);
    ASSERT_TRUE(img);
    const Image win = img->Crop(g);
    // The bar's middle row: 21 of the window's 59 dialog units down.
    const double share = FillShare(win, g.height * 21 / 59);
    EXPECT_NEAR(share, bar / 100.0, 0.05) << "the bar shows " << share << " at " << bar;
    // The button does nothing: the run goes on.
    Click(g.x + g.width * 70 / 142, g.y + g.height * 49 / 59);
  });
  window::Install(watched);
  const Produced p = RunStatement("1001", "P-2026-001");
  window::Install(nullptr);

  EXPECT_EQ(p.response, 1);
  EXPECT_TRUE(looked) << "no redraw half way through the printing";
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_GT(redraws, 10);
  EXPECT_EQ(titles_seen, redraws) << "the title on the screen is not the one set before the redraw";
  EXPECT_TRUE(VisibleWindows("^(Generando|Buscando|Progress)").empty()) << "the window stays after the run";
  if (watched->previews > 0) {
    EXPECT_TRUE(watched->progress_shown_at_preview);
  }
}

TEST(ProgressWindow, TextsThatAreNotUtf8AreReadAsTheHostsCodePage) {
  QELBA_NEED_DISPLAY();
  auto desktop = window::DesktopServices();
  ASSERT_TRUE(desktop) << window::DesktopUnavailableReason();
  auto w = desktop->CreateProgressWindow("Progress...");
  w->Show();
  w->SetText(0, "Buscando \xF1 Libranza");  // the host's code page 1252
  w->SetText(2, "Cuota \x81 Nro");          // no character of any code page
  w->Redraw();
  const std::vector<std::string> ids = VisibleWindows("^Buscando");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(WindowName(ids[0]), "Buscando \u00F1 Libranza");
  w->Close();
  EXPECT_TRUE(VisibleWindows("^Buscando").empty());
}

}  // namespace
}  // namespace qelba::testing

// The message boxes on a private display: modal dialogs with the caption
// the caller gives (the run's are empty), the icon by its system number and
// one OK button; the call returns when the user has pressed it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/desktop_support.h"
#include "platform/window/desktop.h"

namespace qelba::testing {
namespace {

struct BoxCase {
  const char* name;
  bool stop;
  std::string caption;  // what the window's title must be
  const char* shot;
  bool (*icon_pixel)(int r, int g, int b);  // the icon's colour: blue "?", red stop
};

int IconPixels(const Image& box, bool (*is)(int, int, int)) {
  int n = 0;
  for (std::uint32_t c : box.rgb) n += is((c >> 16) & 255, (c >> 8) & 255, c & 255) ? 1 : 0;
  return n;
}

TEST(MessageBoxes, AreModalDialogsThatReturnWhenOkIsPressed) {
  QELBA_NEED_DISPLAY();
  auto desktop = window::DesktopServices();
  ASSERT_TRUE(desktop) << window::DesktopUnavailableReason();
  TempDir dir;
  const BoxCase cases[] = {
      {"a message of the run: empty caption, question mark", false, "", "message-box.png",
       [](int r, int, int b) { return b > 150 && b > r + 80; }},
      {"a stop", true, "Error", "stop-box.png",
       [](int r, int g, int) { return r > 150 && r > g + 80; }},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string title = "(none)";
    Geometry g;
    std::atomic<bool> returned{false};
    std::thread user([&] {
      std::optional<std::string> id;
      for (int i = 0; i < 100 && !id; ++i, usleep(100000)) id = Largest(VisibleWindows("^" + c.caption + "$"));
      if (!id) {
        ADD_FAILURE() << "no box on the screen";
        Keys(500, 500, "Escape");  // the box is centred: let the test end
        return;
      }
      title = WindowName(*id);
      g = GeometryOf(*id);
      usleep(300000);
      const std::string shot = dir.File(c.shot);
      EXPECT_TRUE(Screenshot(shot));
      KeepShot(shot, c.shot);
      if (auto img = LoadPng(shot)) {
        EXPECT_GT(IconPixels(img->Crop(g), c.icon_pixel), 100) << "no icon in the box";
      }
      EXPECT_FALSE(returned) << "the box did not wait for the user";
      // One OK button across the foot of the box. On a loaded machine a
      // click can come before the box takes input: click again, and in the
      // end let the test end rather than wait for ever.
      for (int attempt = 0; attempt < 5 && !returned; ++attempt) {
        Click(g.x + g.width / 2, g.y + g.height - 12);
        for (int i = 0; i < 30 && !returned; ++i) usleep(100000);
      }
      if (!returned) {
        ADD_FAILURE() << "OK did not close the box";
        Keys(g.x + g.width / 2, g.y + g.height / 2, "Escape");
      }
    });
    if (c.stop) {
      desktop->Stop("La consulta de LIB fallo: no such table");
    } else {
      desktop->MessageBox("Empleado no localizado", "", window::kIconQuestion, window::Buttons::kOk);
    }
    returned = true;
    user.join();
    EXPECT_EQ(title, c.caption);
    EXPECT_NEAR(g.x, (1000 - g.width) / 2, 1) << "not centred";
    EXPECT_FALSE(Largest(VisibleWindows("^" + c.caption + "$"))) << "the box stays after it returned";
  }
}

}  // namespace
}  // namespace qelba::testing

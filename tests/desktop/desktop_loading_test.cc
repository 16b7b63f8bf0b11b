// When the toolkit is loaded: only when the desktop services are asked for
// and a display is there; never by the command, the library or a run that
// shows no window. Without a display or without the module the services are
// null with a reason to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/desktop_support.h"

namespace qelba::testing {
namespace {

// A display number nobody serves.
std::string UnservedDisplay() {
  // An X server on display n listens on the socket file Xn in this directory. The first number
  // from 700 up without such a file therefore has no server behind it.
  for (int n = 700;; ++n) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
  }
}

// What is put in front of the probe command, the answer it must print, and whether the toolkit is
// in the process afterwards.
struct ProbeCase {
  const char* name;
  std::string env;  // in front of the probe
  std::string services;
  bool toolkit_after;
};

// Each case runs the probe as a new process, so that a toolkit loaded in one case cannot be seen
// in the next.
TEST(DesktopLoading, TheToolkitComesOnlyWithTheDesktopServices) {
  QELBA_NEED_DISPLAY();
  TempDir dir;
  const std::string not_a_module = dir.File("not-a-module.so");
  // The file exists but is no shared object, which must give another reason than a missing file.
  std::ofstream(not_a_module) << "text\n";
  const std::string display = "DISPLAY=" + PrivateDisplay::Get().name() + " ";
  // The last column shows how far the attempt gets. With neither variable set, or with no usable
  // module, it ends before the toolkit is loaded. A display that nobody serves is noticed only
  // afterwards, so there the toolkit is present although the services are not.
  const ProbeCase cases[] = {
      {"a display", display, "services: ready", true},
      {"a display and a locale the program did not take", "LC_ALL=C.UTF-8 LANG=C.UTF-8 " + display,
       "services: ready", true},
      {"no display", "env -u DISPLAY -u WAYLAND_DISPLAY ",
       "services: none: no display (DISPLAY and WAYLAND_DISPLAY are not set)", false},
      {"a display nobody serves", "DISPLAY=" + UnservedDisplay() + " ", "services: none: the display does not open",
       true},
      {"no module", display + "QELBA_DESKTOP_MODULE=" + dir.File("missing.so") + " ",
       "services: none: the desktop module libqelba-desktop.so is not installed (looked for " + dir.File("missing.so") +
           ")",
       false},
      {"a file that is no module", display + "QELBA_DESKTOP_MODULE=" + not_a_module + " ",
       "services: none: the desktop module " + not_a_module + " does not load", false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Shell(c.env + QELBA_DESKTOP_PROBE + " 2>/dev/null");
    // Shows that the toolkit was not linked into the probe, so finding it later means that the
    // request brought it in.
    EXPECT_NE(out.find("toolkit before: absent"), std::string::npos) << out;
    EXPECT_NE(out.find(c.services), std::string::npos) << out;
    EXPECT_NE(out.find(c.toolkit_after ? "toolkit after: loaded" : "toolkit after: absent"), std::string::npos)
        << out;
    // The line break belongs to the search: without it "C.UTF-8" would match too, and that is the
    // very locale the second case offers.
    EXPECT_NE(out.find("locale after: C\n"), std::string::npos) << "the locale of the program changed: " << out;
  }
}

TEST(DesktopLoading, ACHostGetsTheDesktopWindowsFromTheLibrary) {
  QELBA_NEED_DISPLAY();
  const std::pair<std::string, std::string> cases[] = {
      {"DISPLAY=" + PrivateDisplay::Get().name() + " ", "desktop windows: installed\ntoolkit after: loaded"},
      {"env -u DISPLAY -u WAYLAND_DISPLAY ",
       "desktop windows: refused: no display (DISPLAY and WAYLAND_DISPLAY are not set)\ntoolkit after: absent"},
  };
  for (const auto& [env, said] : cases) {
    SCOPED_TRACE(env);
    const std::string out = Shell(env + QELBA_DESKTOP_C_PROBE + " 2>/dev/null");
    // The lines are searched as one piece, so their order counts. It also means that nothing may
    // follow "installed": the C probe prints the reason there, which has to be empty on success.
    EXPECT_NE(out.find("toolkit before: absent\n" + said), std::string::npos) << out;
  }
}

TEST(DesktopLoading, TheTestDisplayIsPrivate) {
  QELBA_NEED_DISPLAY();
  int with_cookie = -1, without = -1;
  // This call must succeed, or the failure of the next one would say nothing about the cookie.
  Shell("xdotool getmouselocation >/dev/null 2>&1", &with_cookie);
  // An empty authority file takes the cookie away while DISPLAY stays the same.
  Shell("XAUTHORITY=/dev/null xdotool getmouselocation >/dev/null 2>&1", &without);
  EXPECT_EQ(with_cookie, 0);
  EXPECT_NE(without, 0) << "a program without the cookie reaches the test's display";
}

// ldd lists indirect dependencies as well, so a toolkit pulled in through another library would
// show up too.
TEST(DesktopLoading, TheCommandAndTheLibraryDoNotLinkTheToolkit) {
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  for (const std::string& file : {qelba, std::string(QELBA_LIBRARY)}) {
    SCOPED_TRACE(file);
    const std::string deps = Shell("ldd '" + file + "'");
    EXPECT_NE(deps.find("libc.so"), std::string::npos) << deps;  // ldd did answer
    EXPECT_EQ(deps.find("libgtk"), std::string::npos) << deps;
    EXPECT_EQ(deps.find("libgdk"), std::string::npos) << deps;
  }
}

// ldd cannot see what a program loads while it runs. With LD_DEBUG=libs the dynamic loader reports
// its library searches on standard error, which is why that is merged into the output below.
TEST(DesktopLoading, ARunWithoutWindowsDoesNotLoadTheToolkit) {
  QELBA_NEED_DISPLAY();
  TempDir dir;
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  Shell(qelba + " init-db --demo " + dir.File("demo.db"));
  const std::string display = "DISPLAY=" + PrivateDisplay::Get().name();
  const std::string runs[] = {
      display + " LD_DEBUG=libs " + qelba + " --version",
      "env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=libs " + qelba + " statement --db " + dir.File("demo.db") +
          " --employee 1001 --loan P-2026-001 --destination MetaFile --stem " + dir.File("s") + " --pdf " +
          dir.File("s.pdf") + " </dev/null",
  };
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    int status = -1;
    const std::string out = Shell(run + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("libc.so"), std::string::npos) << "the loader said nothing";
    EXPECT_EQ(out.find("libgtk"), std::string::npos) << "the toolkit was loaded";
    EXPECT_EQ(out.find("libqelba-desktop"), std::string::npos) << "the module was loaded";
  }
  // The second run really printed the statement, so the missing toolkit does not come from a run
  // that stopped early.
  EXPECT_TRUE(std::filesystem::exists(dir.File("s.pdf")));
}

}  // namespace
}  // namespace qelba::testing

namespace qelba::testing {
namespace {

TEST(DesktopLoading, ThePreviewWindowRefusedSaysWhy) {
  TempDir dir;
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  Shell(qelba + " init-db --demo " + dir.File("demo.db"));
  const std::string statement = qelba + " statement --db " + dir.File("demo.db") +
                                " --employee 1001 --loan P-2026-001 --preview window </dev/null 2>&1";
  // DISPLAY=:1 only has to be set. The missing module is reported before a display is opened, so
  // this test needs no display of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"env -u DISPLAY -u WAYLAND_DISPLAY ", "no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
      {"DISPLAY=:1 QELBA_DESKTOP_MODULE=" + dir.File("none.so") + " ",
       "the desktop module libqelba-desktop.so is not installed"},
  };
  for (const auto& [env, reason] : cases) {
    SCOPED_TRACE(reason);
    int status = -1;
    const std::string said = Shell(env + statement, &status);
    // The command must fail, and not go on without the window it was asked for.
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("--preview window: no desktop window can be shown: " + reason), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace qelba::testing

// The command's windows speak the user's language: the preview's and the
// progress window's titles, and what the command says when the user closes
// the preview.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/desktop_support.h"

namespace qelba::testing {
namespace {

TEST(WindowLanguage, ThePreviewAndProgressWindowsSpeakTheUsersLanguage) {
  QELBA_NEED_DISPLAY();
  TempDir dir;
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  Shell(qelba + " init-db --demo " + dir.File("demo.db"));
  struct Case {
    const char* lang;
    const char* preview;
    const char* progress;
    const char* closed;
  } cases[] = {
      {"es_CO.UTF-8", "Vista previa", "Generando Reporte", "no se imprimió: la vista previa se cerró sin imprimir"},
      {"en_US.UTF-8", "Preview", "Producing the report", "not printed: the preview was closed without printing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    std::string said;
    // The command does not return until its preview is closed, so it runs on a second thread while
    // this one finds the window and closes it.
    std::thread run([&] {
      said = Shell("LANG=" + std::string(c.lang) + " " + qelba + " statement --db " + dir.File("demo.db") +
                   " --employee 1001 --loan P-2026-001 --destination MetaFile --stem " + dir.File("s") +
                   " --preview window </dev/null 2>&1");
    });
    const std::vector<std::string> ids = WaitForWindows("^" + std::string(c.preview) + "$");
    // EXPECT rather than ASSERT: an early return would destroy a thread not yet joined, which ends
    // the whole test program.
    EXPECT_EQ(ids.size(), 1u) << "no preview window titled " << c.preview;
    EXPECT_FALSE(VisibleWindows("^" + std::string(c.progress) + "$").empty()) << "no progress window " << c.progress;
    const Geometry g = ids.empty() ? Geometry{0, 0, 1000, 1000} : GeometryOf(ids[0]);
    Keys(g.x + g.width / 2, g.y + g.height / 2, "Escape");
    run.join();
    // The other thread writes said, so it is read only after the join; 2>&1 puts the error stream
    // in it too.
    EXPECT_NE(said.find(c.closed), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace qelba::testing

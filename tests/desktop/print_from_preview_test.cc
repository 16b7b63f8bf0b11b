// The command with the preview window on a private display and a private
// print spooler: "Print" sends the statement to the printer as one job,
// "Close" sends nothing; the progress window is up until the run ends.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "desktop/desktop_support.h"

namespace qelba::testing {
namespace {

class PrintFromPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    QELBA_NEED_DISPLAY();
    int status = -1;
    const std::string started = Shell("sh " + script_ + " start " + spool_.path() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << started;
    spooler_up_ = true;
    env_ = Shell("sh " + script_ + " env " + spool_.path());
    Shell(qelba_ + " init-db --demo " + dir_.File("demo.db"));
  }
  void TearDown() override {
    if (spooler_up_) Shell("sh " + script_ + " stop " + spool_.path());
  }

  // Runs the statement for printer qelba-pdf while `user` acts on the
  // preview window; what the command said.
  std::string Statement(const std::function<void(const Geometry&)>& user, bool* progress_up) {
    std::string said;
    std::thread run([&] {
      said = Shell(env_ + qelba_ + " statement --db " + dir_.File("demo.db") +
                   " --employee 1001 --loan P-2026-001 --printer qelba-pdf --preview window </dev/null 2>&1");
    });
    const std::vector<std::string> ids = WaitForWindows("^Preview$");
    if (ids.size() == 1) {
      *progress_up = !VisibleWindows("^Producing the report$").empty();
      user(GeometryOf(ids[0]));
    } else {
      ADD_FAILURE() << "no preview window";
      Keys(500, 500, "Escape");
    }
    run.join();
    return said;
  }

  std::string script_ = std::string(QELBA_SOURCE_DIR) + "/tests/support/private-cupsd.sh";
  std::string qelba_ = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  TempDir dir_, spool_;
  std::string env_;
  bool spooler_up_ = false;
};

TEST_F(PrintFromPreview, ImprimirSendsOneJobAndCerrarNone) {
  const std::string out = spool_.File("out/qelba-pdf");
  struct Case {
    const char* name;
    int dx;  // from the left edge (>0) or the right edge (<0) of the bar
    bool prints;
  } cases[] = {{"Cerrar", -14, false}, {"Imprimir", 14, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool progress_up = false;
    const std::string said = Statement(
        [&](const Geometry& g) {
          usleep(300000);
          Click(c.dx > 0 ? g.x + c.dx : g.x + g.width + c.dx, g.y + 14);
        },
        &progress_up);
    EXPECT_TRUE(progress_up) << "the progress window is not up while the preview waits";
    std::smatch job;
    const bool printed = std::regex_search(said, job, std::regex("printed on printer qelba-pdf: job ([0-9]+)"));
    EXPECT_EQ(printed, c.prints) << said;
    if (!c.prints) {
      EXPECT_NE(said.find("not printed"), std::string::npos) << said;
      EXPECT_EQ(ReadFile(out), "") << "a job reached the printer";
      continue;
    }
    if (!printed) continue;
    int status = -1;
    const std::string state = Shell(env_ + "sh " + script_ + " wait " + spool_.path() + " " + job[1].str(), &status);
    EXPECT_EQ(status, 0) << state;
    const std::string info = Shell("pdfinfo '" + out + "' 2>&1");
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  }
}

}  // namespace
}  // namespace qelba::testing

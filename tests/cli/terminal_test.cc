// The command on a terminal: the preview's question and the progress line.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelba {
namespace {

std::string Qelba() { return std::string(QELBA_BINARY_DIR) + "/bin/qelba"; }

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    int status = -1;
    testing::Shell(Qelba() + " init-db --demo " + db_, &status);
    ASSERT_EQ(status, 0);
  }
  std::string Statement(const std::string& more) const {
    return Qelba() + " statement --db " + db_ + " --employee 1015 --loan P-2026-016 --destination Impresora " +
           more;
  }
  testing::TempDir dir_;
  std::string db_;
};

// The terminal preview tells the page count and the files written, and a
// reply it does not understand asks again.
TEST_F(Terminal, ThePreviewAsksUntilItGetsSOrN) {
  const std::string stem = dir_.File("pag");
  int status = -1;
  const std::string said = testing::Shell(
      "printf 'quizas\\nn\\n' | " + Qelba() + " statement --db " + db_ +
          " --employee 1015 --loan P-2026-016 --destination MetaFile --stem " + stem + " --preview terminal 2>&1",
      &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("Preview, pages: 3"), std::string::npos) << said;
  EXPECT_NE(said.find("written: " + stem + "001.wmf"), std::string::npos) << said;
  EXPECT_NE(said.find("written: " + stem + ".wsy"), std::string::npos) << said;
  EXPECT_NE(said.find("Answer y or n."), std::string::npos) << said;
  EXPECT_NE(said.find("not printed: the preview was closed without printing"), std::string::npos) << said;
}

// What the run writes while its progress line is drawn starts a line of its
// own: the stop text of a run that stops (a value that cannot be stored),
// and the preview's question.
TEST_F(Terminal, NothingLandsOnTheProgressLine) {
  const std::string db_inf = dir_.File("inf.db");
  int status = -1;
  testing::Shell("cp " + db_ + " " + db_inf + " && sqlite3 " + db_inf +
                     " \"UPDATE MSP SET VLR_CUOTA = 1.7976931348623157e308 WHERE N_PRESTAMO = 'P-2026-016'\"",
                 &status);
  ASSERT_EQ(status, 0);
  struct Case {
    std::string command, text;
  };
  const Case cases[] = {
      {Qelba() + " statement --db " + db_inf +
           " --employee 1015 --loan P-2026-016 --destination Impresora --preview none </dev/null",
       "error:"},
      {"printf 'n\\n' | " + Statement("--preview terminal"), "Preview, pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // `script` gives the command a terminal, so the progress line is drawn.
    const std::string said = testing::Shell("script -qec \"" + c.command + "\" /dev/null 2>&1");
    const auto at = said.find(c.text);
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_NE(said.find("0%"), std::string::npos) << said;  // there was a progress line
    ASSERT_GT(at, 0u);
    EXPECT_EQ(said[at - 1], '\n') << said.substr(at > 80 ? at - 80 : 0, 120);
  }
}

}  // namespace
}  // namespace qelba

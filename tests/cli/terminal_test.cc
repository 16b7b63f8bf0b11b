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
  EXPECT_NE(said.find("Vista previa: 3 pagina(s)"), std::string::npos) << said;
  EXPECT_NE(said.find("grabado: " + stem + "001.wmf"), std::string::npos) << said;
  EXPECT_NE(said.find("grabado: " + stem + ".wsy"), std::string::npos) << said;
  EXPECT_NE(said.find("Responda s o n."), std::string::npos) << said;
  EXPECT_NE(said.find("not printed: the preview answered no"), std::string::npos) << said;
}

// A run that stops while the progress line is drawn (a value that cannot
// be stored): the stop text starts a line of its own.
TEST_F(Terminal, AStopTextNeverLandsOnTheProgressLine) {
  int status = -1;
  testing::Shell("sqlite3 " + db_ + " \"UPDATE MSP SET VLR_CUOTA = 9e999 WHERE N_PRESTAMO = 'P-2026-016'\"", &status);
  ASSERT_EQ(status, 0);
  // `script` gives the command a terminal, so the progress line is drawn.
  const std::string said =
      testing::Shell("script -qec '" + Statement("--preview none") + "' /dev/null </dev/null 2>&1");
  const auto error = said.find("error:");
  ASSERT_NE(error, std::string::npos) << said;
  ASSERT_NE(said.find("Generando"), std::string::npos) << said;  // there was a progress line
  EXPECT_EQ(said[error - 1], '\n') << said;
}

}  // namespace
}  // namespace qelba

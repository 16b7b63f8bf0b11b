// The device choice on a terminal: what each run of replies chooses.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "platform/engine/printer.h"
#include "platform/host/utility.h"

namespace qelba {
namespace {

// A cancelled run has no choice but still has its text in said, so a test can count the menus
// either way.
struct Asked {
  std::optional<host::OutputChoice> choice;
  std::string said;  // everything the questions wrote
};

// Ask writes to a std::FILE*, so its text goes through a temporary file; without the rewind the
// reads would start at the end and find nothing.
Asked AskWith(const std::string& replies, host::OutputChoice fallback = {}) {
  std::istringstream in(replies);
  std::FILE* out = std::tmpfile();
  Asked a;
  a.choice = host::Ask(in, out, fallback);
  std::rewind(out);
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) a.said.append(buf, n);
  std::fclose(out);
  return a;
}

TEST(DeviceChoice, EachReplyChoosesOrAsksAgain) {
  // The case whose printer reply is empty expects this name, so it has to be selected before the
  // loop runs.
  engine::SelectPrinter("seleccionada");
  struct Case {
    const char* replies;
    const char* destination;  // nullptr: cancelled
    const char* file_printer;
    const char* stem;
    int menus;  // times the destination was asked
  };
  // In "9\nx\n 1 \n" the replies 9 and x each bring the menu back, and " 1 " counts as 1: three
  // menus. An empty file name repeats only its own question, so those cases stay at one menu.
  const Case cases[] = {
      {"\n", "Impresora", "", "", 1},
      {"1\n", "Impresora", "", "", 1},
      {"0\n", nullptr, "", "", 1},
      {"", nullptr, "", "", 1},  // end of input
      {"9\nx\n 1 \n", "Impresora", "", "", 3},
      {"2\nlaser\nsalida.pdf\n", "Disco", "laser", "salida.pdf", 1},
      {"2\n\nsalida.pdf\n", "Disco", "seleccionada", "salida.pdf", 1},  // the selected printer offered
      {"2\nlaser\n\nsalida.pdf\n", "Disco", "laser", "salida.pdf", 1},   // no file: asked again
      {"2\nlaser\n0\n", nullptr, "", "", 1},
      {"2\nlaser\n", nullptr, "", "", 1},  // input ends before the file
      {"3\nout/pag\n", "MetaFile", "", "out/pag", 1},
      {"3\n\nout/pag\n", "MetaFile", "", "out/pag", 1},
      {"3\n0\n", nullptr, "", "", 1},
      {"3\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nok\n", "MetaFile", "", "ok",
       1},  // 61 characters do not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies);
    const Asked a = AskWith(c.replies);
    if (c.destination == nullptr) {
      EXPECT_FALSE(a.choice.has_value());
    } else {
      ASSERT_TRUE(a.choice.has_value()) << a.said;
      EXPECT_EQ(a.choice->destination, c.destination);
      EXPECT_EQ(a.choice->file_printer, c.file_printer);
      EXPECT_EQ(a.choice->stem, c.stem);
    }
    int menus = 0;
    // The search resumes one character past each hit; from the same position it would find the
    // same menu forever.
    for (std::size_t at = 0; (at = a.said.find("Report output", at)) != std::string::npos; ++at) ++menus;
    EXPECT_EQ(menus, c.menus) << a.said;
  }
  engine::ResetPrinterSettings();
}

TEST(DeviceChoice, TheHostsOwnValuesAreOfferedAndKept) {
  host::OutputChoice fallback;
  fallback.file_printer = "pdf";
  fallback.stem = "anterior.pdf";
  fallback.copies = 4;
  // The 2 chooses the disk and the two empty lines accept the offered printer and file. No reply
  // concerns the copies, so the 4 has to come through from the fallback.
  const Asked a = AskWith("2\n\n\n", fallback);
  ASSERT_TRUE(a.choice.has_value()) << a.said;
  EXPECT_EQ(a.choice->file_printer, "pdf");
  EXPECT_EQ(a.choice->stem, "anterior.pdf");
  EXPECT_EQ(a.choice->copies, 4);
  EXPECT_NE(a.said.find("[anterior.pdf]"), std::string::npos) << a.said;
}

}  // namespace
}  // namespace qelba

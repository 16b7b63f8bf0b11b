// --progress-file keeps a batch's progress for a program that watches it,
// and leaves the batch's own output as it was.
#include <gtest/gtest.h>

#include <regex>

#include "batch_support.h"

namespace qelba::batch_test {
namespace {

TEST(BatchProgressFile, SaysTheCountsAndTheEndAndChangesNothingElse) {
  testing::TempDir dir;
  const std::string db = dir.File("demo.db");
  MakeFund(db);
  struct Case {
    const char* out;
    bool watched;
  } cases[] = {{"plain", false}, {"watched", true}};
  std::string said[2];
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    const std::string out = dir.File(c.out);
    const std::string progress = out + "/.progress";
    const std::string command = kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) +
                                " --class viv --as-of " + Quote(kAsOf) +
                                (c.watched ? " --progress-file " + Quote(progress) : "") + " 2>&1; echo rc=$?";
    said[i] = testing::Shell(command);
    EXPECT_NE(said[i].find("rc=0"), std::string::npos) << said[i];
    const std::string line = testing::ReadFile(progress);
    if (!c.watched) {
      EXPECT_EQ(line, "");
      continue;
    }
    EXPECT_EQ(line.rfind("pid=", 0), 0u) << line;
    EXPECT_NE(line.find(" done=4 failed=0 total=4 seconds="), std::string::npos) << line;
    EXPECT_NE(line.find(" state=ended\n"), std::string::npos) << line;
  }
  // The same account, but for the folder's name, the time taken and the
  // progress lines, which tell the rate and the time left.
  auto account = [](std::string s, const char* out) {
    s = s.substr(0, s.find(", in "));
    s = std::regex_replace(s, std::regex(R"(batch: [0-9]+/[0-9]+ done, [0-9]+ failed, [^\n]*\n)"), "");
    EXPECT_NE(s.find("batch: 4 loan(s): 4 printed"), std::string::npos) << out << s;
    return s;
  };
  EXPECT_EQ(account(said[0], "plain"), account(said[1], "watched"));
  EXPECT_EQ(testing::ReadFile(dir.File("plain/1002__P-2025-020/statement.pdf")),
            testing::ReadFile(dir.File("watched/1002__P-2025-020/statement.pdf")));
}

}  // namespace
}  // namespace qelba::batch_test

#include "run/page_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace qelba {
namespace {

using testing::ReadFile;

constexpr const char* kHeader = "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)";

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class PageFiles : public ::testing::Test {
 protected:
  // Page images "img1".."imgN" with the given contents ("" = empty file,
  // nullptr = missing).
  std::vector<std::string> Images(std::initializer_list<const char*> contents) {
    std::vector<std::string> list;
    int n = 0;
    for (const char* c : contents) {
      const std::string name = dir_.File("img" + std::to_string(++n) + ".wmf");
      if (c != nullptr) Write(name, c);
      list.push_back(name + "   ");  // the page list pads its names
    }
    return list;
  }

  testing::TempDir dir_;
  window::RecordingServices windows_;
};

TEST_F(PageFiles, CopiesNonEmptyImagesInOrderAndIndexesThem) {
  const std::string stem = dir_.File("out");
  const auto r = run::ExportPageFiles(Images({"page one", "", "page three", nullptr}), stem + "   ", windows_);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.pages_copied, 2);
  EXPECT_EQ(ReadFile(stem + "001.wmf"), "page one");
  EXPECT_EQ(ReadFile(stem + "002.wmf"), "page three");
  EXPECT_FALSE(std::filesystem::exists(stem + "003.wmf"));
  EXPECT_EQ(ReadFile(stem + ".wsy"),
            std::string(kHeader) + "\r\n" + stem + "001.wmf\r\n" + stem + "002.wmf\r\n");
  EXPECT_EQ(std::string(kHeader).size(), 70u);
  EXPECT_TRUE(windows_.events.empty());
}

TEST_F(PageFiles, NothingCopiedLeavesAnEarlierIndexAlone) {
  const std::string stem = dir_.File("out");
  Write(stem + ".wsy", "earlier index");
  const auto r = run::ExportPageFiles(Images({"", nullptr}), stem, windows_);
  EXPECT_EQ(r.pages_copied, 0);
  EXPECT_EQ(ReadFile(stem + ".wsy"), "earlier index");
  EXPECT_FALSE(std::filesystem::exists(stem + "001.wmf"));
}

TEST_F(PageFiles, FewerPagesThanAnEarlierRunKeepItsExtraFiles) {
  const std::string stem = dir_.File("out");
  ASSERT_EQ(run::ExportPageFiles(Images({"1", "2", "3", "4", "5"}), stem, windows_).pages_copied, 5);
  ASSERT_EQ(run::ExportPageFiles(Images({"a", "b", "c"}), stem, windows_).pages_copied, 3);
  EXPECT_EQ(ReadFile(stem + "003.wmf"), "c");
  EXPECT_EQ(ReadFile(stem + "004.wmf"), "4");
  EXPECT_EQ(ReadFile(stem + "005.wmf"), "5");
  EXPECT_EQ(ReadFile(stem + ".wsy"), std::string(kHeader) + "\r\n" + stem + "001.wmf\r\n" + stem + "002.wmf\r\n" +
                                         stem + "003.wmf\r\n");
}

TEST_F(PageFiles, MoreThan999PagesKeepNumbering) {
  EXPECT_EQ(run::PageFileName("s  ", 7), "s007.wmf");
  EXPECT_EQ(run::PageFileName("s", 999), "s999.wmf");
  EXPECT_EQ(run::PageFileName("s", 1000), "s1000.wmf");
  std::vector<std::string> list;
  for (int i = 1; i <= 1001; ++i) {
    list.push_back(dir_.File("p" + std::to_string(i)));
    Write(list.back(), "page " + std::to_string(i));
  }
  const std::string stem = dir_.File("big");
  EXPECT_EQ(run::ExportPageFiles(list, stem, windows_).pages_copied, 1001);
  EXPECT_EQ(ReadFile(stem + "999.wmf"), "page 999");
  EXPECT_EQ(ReadFile(stem + "1001.wmf"), "page 1001");
  EXPECT_EQ(ReadFile(stem + "001.wmf"), "page 1");
}

TEST_F(PageFiles, AFileThatCannotBeWrittenIsReportedAndNeverIndexed) {
  // A stem in a folder that does not exist: no page, no index, one message
  // per page naming the file.
  const std::string missing = dir_.File("no/such/folder/out");
  auto r = run::ExportPageFiles(Images({"x", "y"}), missing, windows_);
  EXPECT_EQ(r.pages_copied, 0);
  EXPECT_FALSE(r.status.ok());
  ASSERT_EQ(windows_.Stops().size(), 2u);
  EXPECT_NE(windows_.Stops()[0].find(missing + "001.wmf"), std::string::npos) << windows_.Stops()[0];
  EXPECT_FALSE(std::filesystem::exists(missing + ".wsy"));

  // A page file whose name is taken by a folder: that page is reported and
  // the next page takes its number; the index lists only what was written.
  windows_.events.clear();
  const std::string stem = dir_.File("mixed");
  std::filesystem::create_directory(stem + "001.wmf");
  r = run::ExportPageFiles(Images({"first", "second"}), stem, windows_);
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(windows_.Stops().size(), 2u) << "both tries at 001 fail";
  EXPECT_EQ(r.pages_copied, 0);
  EXPECT_FALSE(std::filesystem::exists(stem + ".wsy"));

  // An index that cannot be written is reported too.
  windows_.events.clear();
  const std::string stem2 = dir_.File("idx");
  std::filesystem::create_directory(stem2 + ".wsy");
  r = run::ExportPageFiles(Images({"only"}), stem2, windows_);
  EXPECT_EQ(r.pages_copied, 1);
  EXPECT_FALSE(r.status.ok());
  ASSERT_EQ(windows_.Stops().size(), 1u);
  EXPECT_NE(windows_.Stops()[0].find(stem2 + ".wsy"), std::string::npos) << windows_.Stops()[0];
}

}  // namespace
}  // namespace qelba

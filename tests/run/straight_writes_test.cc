// Files made in a new folder of the thread's own (a batch's staged folder)
// go straight under their names; they must still end as the usual writers
// leave them: the same bytes and digests, nothing left of a write that
// failed, and a name already taken replaced as usual.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/engine/atomic_file.h"
#include "platform/engine/written_digests.h"
#include "platform/sha256.h"
#include "run/page_files.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The names in `dir`, sorted, one a line.
std::string Listing(const std::string& dir) { return testing::Shell("ls -A " + dir); }

// The process's working folder is `dir` while this lives.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : back_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(back_); }

 private:
  fs::path back_;
};

TEST(StraightWrites, CoverOnlyTheFolderAndTheThread) {
  EXPECT_FALSE(engine::StraightWrites::Cover("/w/a.pdf"));
  {
    const engine::StraightWrites straight("/w", true);
    for (const char* in : {"/w/a.pdf", "p001.wmf", "p.wsy"}) EXPECT_TRUE(engine::StraightWrites::Cover(in)) << in;
    for (const char* out : {"/w/sub/a.pdf", "/w", "/w/", "/wx/a.pdf", "/a.pdf", "sub/p001.wmf", "-", ""}) {
      EXPECT_FALSE(engine::StraightWrites::Cover(out)) << out;
    }
    bool other_thread = true;
    std::thread([&] { other_thread = engine::StraightWrites::Cover("/w/a.pdf"); }).join();
    EXPECT_FALSE(other_thread);
    {
      const engine::StraightWrites inner("/v", false);
      EXPECT_TRUE(engine::StraightWrites::Cover("/v/a.pdf"));
      EXPECT_FALSE(engine::StraightWrites::Cover("p001.wmf"));
      EXPECT_FALSE(engine::StraightWrites::Cover("/w/a.pdf"));
    }
    EXPECT_TRUE(engine::StraightWrites::Cover("/w/a.pdf"));
  }
  EXPECT_FALSE(engine::StraightWrites::Cover("/w/a.pdf"));
}

TEST(StraightWrites, AnAtomicFileIsMadeUnderItsNameAndHashed) {
  testing::TempDir dir;
  const std::string made = dir.File("statement.pdf");
  const std::string taken = dir.File("statement.json");
  std::ofstream(taken) << "earlier";
  const std::string dropped = dir.File("dropped.pdf");
  engine::WrittenDigests written;
  {
    const engine::StraightWrites straight(dir.path(), false);
    ASSERT_TRUE(engine::WriteFileAtomically(made, "new pdf").ok());
    // A name already taken is replaced as any other.
    ASSERT_TRUE(engine::WriteFileAtomically(taken, "new json").ok());
    // A write given up leaves nothing under its name.
    engine::AtomicFile file;
    ASSERT_TRUE(file.Open(dropped).ok());
    ASSERT_TRUE(file.Write("half").ok());
    EXPECT_TRUE(fs::exists(dropped));
  }
  EXPECT_EQ(ReadFile(made), "new pdf");
  EXPECT_EQ(ReadFile(taken), "new json");
  EXPECT_EQ(written.Of(made), Sha256Hex("new pdf"));
  EXPECT_EQ(written.Of(taken), Sha256Hex("new json"));
  EXPECT_EQ(written.Of(dropped), "");
  EXPECT_EQ(Listing(dir.path()), "statement.json\nstatement.pdf\n");
}

TEST(StraightWrites, APageSetIsMadeUnderItsNamesWithoutALock) {
  testing::TempDir dir;
  std::vector<std::string> images;
  for (const char* bytes : {"page one", "page two"}) {
    images.push_back(dir.File("img" + std::to_string(images.size() + 1)));
    std::ofstream(images.back()) << bytes;
  }
  const std::string out = dir.File("out");
  fs::create_directory(out);
  std::ofstream(out + "/p.wsy") << "earlier index";  // taken: replaced as usual
  window::RecordingServices windows;
  engine::WrittenDigests written;
  run::PageFilesResult r;
  {
    const InFolder in(out);
    const engine::StraightWrites straight(out, true);
    r = run::ExportPageFiles(images, "p", windows);
  }
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.pages_copied, 2);
  EXPECT_EQ(Listing(out), "p.wsy\np001.wmf\np002.wmf\n");  // no lock file, nothing staged left
  EXPECT_EQ(ReadFile(out + "/p001.wmf"), "page one");
  EXPECT_EQ(ReadFile(out + "/p.wsy"), std::string(run::kPageIndexHeader) + "\r\np001.wmf\r\np002.wmf\r\n");
  EXPECT_EQ(written.Of("p002.wmf"), Sha256Hex("page two"));
  EXPECT_EQ(written.Of("p.wsy"), Sha256Hex(ReadFile(out + "/p.wsy")));
  // The files are named as this run's while they are the ones it made.
  {
    const InFolder in(out);
    EXPECT_EQ(run::StillPlaced(r.placed), (std::vector<std::string>{"p001.wmf", "p002.wmf", "p.wsy"}));
    std::ofstream("p002.wmf.new") << "another";
    ASSERT_EQ(::rename("p002.wmf.new", "p002.wmf"), 0);
    EXPECT_EQ(run::StillPlaced(r.placed), (std::vector<std::string>{"p001.wmf", "p.wsy"}));
  }
}

TEST(StraightWrites, APageSetThatFailsLeavesNothingItMadeAndAnEarlierIndexAlone) {
  testing::TempDir dir;
  std::vector<std::string> images;
  for (const char* bytes : {"page one", "page two", "page three"}) {
    images.push_back(dir.File("img" + std::to_string(images.size() + 1)));
    std::ofstream(images.back()) << bytes;
  }
  const std::string out = dir.File("out");
  fs::create_directory(out);
  std::ofstream(out + "/p.wsy") << "earlier index";
  fs::create_directory(out + "/p002.wmf");  // the second page's name is taken by a folder
  window::RecordingServices windows;
  run::PageFilesResult r;
  {
    const InFolder in(out);
    const engine::StraightWrites straight(out, true);
    r = run::ExportPageFiles(images, "p", windows);
  }
  EXPECT_FALSE(r.status.ok());
  EXPECT_NE(r.status.message().find("p002.wmf: is a folder"), std::string::npos) << r.status.message();
  EXPECT_EQ(windows.Stops().size(), 1u);
  EXPECT_EQ(Listing(out), "p.wsy\np002.wmf\n");
  EXPECT_EQ(ReadFile(out + "/p.wsy"), "earlier index");
}

}  // namespace
}  // namespace qelba

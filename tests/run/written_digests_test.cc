// The digests a recorder learns from the writers are those of the files as
// they stand: equal to what sha256sum reads back, for every writer that puts
// a file in place, and only for those.
#include "platform/engine/written_digests.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/engine/atomic_file.h"
#include "platform/engine/cairo_render.h"
#include "run/page_files.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;

// What sha256sum reads from the file.
std::string Sha256Sum(const std::string& path) {
  const std::string out = testing::Shell("sha256sum -b '" + path + "'");
  return out.substr(0, out.find(' '));
}

TEST(WrittenDigests, AtomicFilesAreHashedAsWritten) {
  testing::TempDir dir;
  const std::string big(200000, 'x');  // past the writer's blocks
  struct Case {
    const char* name;
    std::string bytes;
    bool existing;  // replaces a file of other bytes
  } cases[] = {
      {"empty", "", false},
      {"small", "one page", false},
      {"in many blocks", big + "end", false},
      {"over an earlier file", "the new bytes", true},
  };
  engine::WrittenDigests recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".bin");
    if (c.existing) std::ofstream(path) << "the earlier, longer bytes";
    // In pieces of several sizes, as the PDF surface hands them over.
    engine::AtomicFile file;
    ASSERT_TRUE(file.Open(path).ok());
    for (std::size_t at = 0, step = 1; at < c.bytes.size(); at += step, step = step * 3 + 1) {
      ASSERT_TRUE(file.Write(std::string_view(c.bytes).substr(at, step)).ok());
    }
    ASSERT_TRUE(file.Commit().ok());
    EXPECT_EQ(recorder.Of(path), Sha256Sum(path));
    EXPECT_EQ(recorder.Of(path).size(), 64u);
  }
  EXPECT_EQ(recorder.files().size(), std::size(cases));
}

TEST(WrittenDigests, OnlyFilesPutInPlaceWhileARecorderListensAreRecorded) {
  testing::TempDir dir;
  const std::string before = dir.File("before.bin"), scratch = dir.File("scratch.bin"),
                    fifo = dir.File("fifo"), failed = dir.File("failed.bin"), nested = dir.File("nested.bin");
  ASSERT_TRUE(engine::WriteFileAtomically(before, "nobody listens").ok());
  engine::WrittenDigests recorder;
  {
    const engine::UnrecordedWrites none;
    ASSERT_TRUE(engine::WriteFileAtomically(scratch, "a run's own scratch").ok());
  }
  {
    // A recorder of its own while it lives; the outer one listens again after.
    engine::WrittenDigests inner;
    ASSERT_TRUE(engine::WriteFileAtomically(nested, "inner").ok());
    EXPECT_EQ(inner.Of(nested), Sha256Sum(nested));
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string streamed;
  std::thread drain([&] {
    std::ifstream in(fifo, std::ios::binary);
    streamed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  ASSERT_TRUE(engine::WriteFileAtomically(fifo, "streamed").ok());
  drain.join();
  EXPECT_EQ(streamed, "streamed");
  {
    engine::AtomicFile file;  // never committed
    ASSERT_TRUE(file.Open(failed).ok());
    ASSERT_TRUE(file.Write("dropped").ok());
  }
  EXPECT_TRUE(recorder.files().empty());
  ASSERT_TRUE(engine::WriteFileAtomically(before, "now listened to").ok());
  EXPECT_EQ(recorder.files(), (std::map<std::string, std::string>{{before, Sha256Sum(before)}}));
}

TEST(WrittenDigests, APageSetIsHashedAsItIsPutInPlace) {
  testing::TempDir dir;
  std::vector<std::string> images;
  for (const char* bytes : {"page one", "", "page three"}) {
    images.push_back(dir.File("img" + std::to_string(images.size() + 1) + ".wmf"));
    std::ofstream(images.back(), std::ios::binary) << bytes;
  }
  const std::string stem = dir.File("out");
  window::RecordingServices windows;
  for (int round = 0; round < 2; ++round) {  // the second replaces the first
    SCOPED_TRACE(round);
    engine::WrittenDigests recorder;
    const auto r = run::ExportPageFiles(images, stem, windows);
    ASSERT_TRUE(r.status.ok()) << r.status.message();
    ASSERT_EQ(r.files.size(), 3u);  // two pages and the index
    std::map<std::string, std::string> on_disk;
    for (const std::string& f : r.files) on_disk[f] = Sha256Sum(f);
    EXPECT_EQ(recorder.files(), on_disk);
  }
}

TEST(WrittenDigests, APdfIsHashedAsWritten) {
  testing::TempDir dir;
  const engine::Page page;
  const std::string pdf = dir.File("s.pdf");
  engine::WrittenDigests recorder;
  ASSERT_TRUE(engine::RenderPdf({page, page}, pdf).ok());
  EXPECT_EQ(recorder.Of(pdf), Sha256Sum(pdf));
}

}  // namespace
}  // namespace qelba

/*
 * Checks how a run's page images are copied to numbered files beside a stem, with an index that
 * lists them, and that a set is put in place whole or not at all. Most tests write small image
 * files, export them and read back the pages, the index and the messages shown. Two helpers build
 * a five-page earlier set and verify that it survived a failed export. Other tests block a file
 * name, limit the file size, change the umask or hold the stem's lock, and the last one runs two
 * writers against a reader that takes the same lock.
 */
#include "run/page_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/test_support.h"

namespace qelba {
namespace {

using testing::ReadFile;

// The first line of each index, without its line end. Expected index texts are built from it, and
// its length of 70 is checked on its own so that an accidental edit is noticed.
constexpr const char* kHeader = "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)";

// The temporary stream is closed at the end of the statement, so the bytes are on file before the
// next call reads them. Binary mode keeps them unchanged, and an existing file is replaced.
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
      // A null entry is still listed though no file is made for it, so the export meets a name
      // that does not exist.
      if (c != nullptr) Write(name, c);
      list.push_back(name + "   ");  // the page list pads its names
    }
    return list;
  }

  testing::TempDir dir_;
  // Events pile up over the exports of one test, so a test that counts stops after an earlier
  // export clears them first.
  window::RecordingServices windows_;
};

TEST_F(PageFiles, CopiesNonEmptyImagesInOrderAndIndexesThem) {
  const std::string stem = dir_.File("out");
  // Pages are numbered by what is copied and not by their place in the list: of the four images
  // the first and third have content and become 001 and 002. The blanks after the stem must not
  // end up in the file names.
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
  // Both entries are skipped, one empty and one missing, so no page is copied and the index is not
  // rewritten.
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
  // Pages 004 and 005 stay on disk but are no longer listed, so a reader of the set has to go by
  // the index and not by the files it finds.
  EXPECT_EQ(ReadFile(stem + ".wsy"), std::string(kHeader) + "\r\n" + stem + "001.wmf\r\n" + stem + "002.wmf\r\n" +
                                         stem + "003.wmf\r\n");
}

// A set put over an earlier one: the earlier files are gone (none is left
// under another name), and a name held elsewhere keeps the earlier bytes
// (they were replaced, never written over).
TEST_F(PageFiles, ASetReplacedLeavesOnlyTheNewFiles) {
  namespace fs = std::filesystem;
  // The set has a folder of its own, because the images lie in the parent folder and would
  // otherwise appear in the listing below.
  const std::string stem = dir_.File("set/out");
  fs::create_directories(dir_.File("set"));
  ASSERT_EQ(run::ExportPageFiles(Images({"old 1", "old 2"}), stem, windows_).pages_copied, 2);
  // A hard link shares the old page's data. Renaming a new file over 001 leaves that data to the
  // link, while writing into 001 would change what both names show.
  ASSERT_EQ(link((stem + "001.wmf").c_str(), dir_.File("kept.wmf").c_str()), 0);
  ASSERT_EQ(run::ExportPageFiles(Images({"new 1", "new 2"}), stem, windows_).pages_copied, 2);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.File("set"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"out001.wmf", "out002.wmf", "out.wsy", "out.wsy.lock"}));
  EXPECT_EQ(ReadFile(stem + "001.wmf"), "new 1");
  EXPECT_EQ(ReadFile(stem + "002.wmf"), "new 2");
  EXPECT_EQ(ReadFile(dir_.File("kept.wmf")), "old 1");
}

TEST_F(PageFiles, MoreThan999PagesKeepNumbering) {
  // Numbers are padded to at least three digits and grow beyond that: 7 gives 007 and 1000 gives
  // 1000. Trailing blanks of the stem are dropped.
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

// The earlier set of `stem`: five pages "old1".."old5" and their index.
void EarlierSet(const std::string& stem, window::RecordingServices& windows) {
  std::vector<std::string> list;
  for (int i = 1; i <= 5; ++i) {
    list.push_back(stem + "-img" + std::to_string(i));
    Write(list.back(), "old" + std::to_string(i));
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  ASSERT_EQ(run::ExportPageFiles(list, stem, windows).pages_copied, 5);
  // The images are removed so that only the exported set and its lock remain under the stem.
  for (const auto& f : list) std::filesystem::remove(f);
}

void ExpectEarlierSet(const std::string& stem) {
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(ReadFile(run::PageFileName(stem, i)), "old" + std::to_string(i)) << i;
  // The index is rebuilt from the expected names, so a changed order, a missing line or an added
  // page also fails the comparison.
  std::string index = std::string(kHeader) + "\r\n";
  for (int i = 1; i <= 5; ++i) index += run::PageFileName(stem, i) + "\r\n";
  EXPECT_EQ(ReadFile(stem + ".wsy"), index);
}

// Nothing but page files, indexes, locks and the images (and the folders a
// test put in the way under such names) is left in the folder.
void ExpectNoLeftovers(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    const bool ours = name.ends_with(".wmf") || name.ends_with(".wsy") || name.ends_with(".wsy.lock") ||
                      name.find("img") != std::string::npos;
    EXPECT_TRUE(ours) << "left behind: " << name;
  }
}

TEST_F(PageFiles, AFileThatCannotBeWrittenKeepsTheEarlierSetAndIsReportedOnce) {
  // A stem in a folder that does not exist: nothing is written, one message.
  const std::string missing = dir_.File("no/such/folder/out");
  auto r = run::ExportPageFiles(Images({"x", "y"}), missing, windows_);
  EXPECT_EQ(r.pages_copied, 0);
  EXPECT_FALSE(r.status.ok());
  ASSERT_EQ(windows_.Stops().size(), 1u);
  EXPECT_NE(windows_.Stops()[0].find(missing), std::string::npos) << windows_.Stops()[0];
  EXPECT_FALSE(std::filesystem::exists(missing + ".wsy"));

  struct Case {
    const char* name;
    const char* in_the_way;  // a folder taking this file's name
    const char* named;       // the file the one message names
  } cases[] = {
      {"first page", "001.wmf", "001.wmf"},
      {"third page", "003.wmf", "003.wmf"},
      {"the index", ".wsy", ".wsy"},
  };
  for (const Case& c : cases) {
    windows_.events.clear();
    // The loop variable is a reference into the array, so the pointer difference is the case's
    // index and the stems end in set0, set1 and set2. A copy would break this.
    const std::string stem = dir_.File("set" + std::to_string(&c - cases));
    // A regular file cannot be renamed over a folder, so this name cannot be filled whatever
    // rights the test runs with.
    std::filesystem::create_directory(stem + c.in_the_way);
    r = run::ExportPageFiles(Images({"first", "second", "third"}), stem, windows_);
    EXPECT_FALSE(r.status.ok()) << c.name;
    EXPECT_EQ(r.pages_copied, 0) << c.name;
    ASSERT_EQ(windows_.Stops().size(), 1u) << c.name;
    EXPECT_NE(windows_.Stops()[0].find(stem + c.named), std::string::npos) << windows_.Stops()[0];
    // Pages that come before the blocked one count too. When 003.wmf is blocked, 001.wmf and
    // 002.wmf must also be absent, and when the index is blocked no page may remain.
    for (const char* f : {"001.wmf", "002.wmf", "003.wmf", ".wsy"}) {
      if (std::string(f) != c.in_the_way) {
        EXPECT_FALSE(std::filesystem::exists(stem + f)) << c.name << " " << f;
      }
    }
  }

  // Over an earlier set, a page that cannot be put in place gives the pages
  // already renamed their earlier content back.
  windows_.events.clear();
  const std::string stem = dir_.File("over");
  EarlierSet(stem, windows_);
  // The third old page gives way to a folder, so the new set has two pages before the obstacle and
  // one after it, and all three names must still hold the old content.
  std::filesystem::remove(stem + "003.wmf");
  std::filesystem::create_directory(stem + "003.wmf");
  r = run::ExportPageFiles(Images({"a", "b", "c", "d"}), stem, windows_);
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(windows_.Stops().size(), 1u);
  EXPECT_EQ(ReadFile(stem + "001.wmf"), "old1");
  EXPECT_EQ(ReadFile(stem + "002.wmf"), "old2");
  EXPECT_EQ(ReadFile(stem + "004.wmf"), "old4");
  EXPECT_TRUE(std::filesystem::is_directory(stem + "003.wmf"));
  ExpectNoLeftovers(dir_.path());
}

TEST_F(PageFiles, AFullDiskMidwayLeavesTheEarlierSetAsItWas) {
  const std::string stem = dir_.File("full");
  EarlierSet(stem, windows_);
  windows_.events.clear();
  // Pages of 10 bytes, the fifth larger than the files this process may
  // write: the disk is "full" at page 5 of 6.
  const std::string big(5000, 'x');
  // The short pages have 4 bytes and the fifth has 5000, against a limit of 1000 set below. The
  // images have to be written before that limit applies, or the fifth could not be made.
  const auto images = Images({"new1", "new2", "new3", "new4", big.c_str(), "new6"});
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the export can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, since an ordinary process may raise that again up to the
  // unchanged hard limit.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = run::ExportPageFiles(images, stem, windows_);
  // The limit covers every file the process writes, so it is lifted before the checks, and before
  // the signal gets its old handling back.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.pages_copied, 0);
  ASSERT_EQ(windows_.Stops().size(), 1u);
  EXPECT_NE(windows_.Stops()[0].find(stem + "005.wmf"), std::string::npos) << windows_.Stops()[0];
  ExpectEarlierSet(stem);
  EXPECT_FALSE(std::filesystem::exists(stem + "006.wmf"));
  ExpectNoLeftovers(dir_.path());
}

TEST_F(PageFiles, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  const std::string stem = dir_.File("mode");
  const mode_t previous = umask(027);
  ASSERT_EQ(run::ExportPageFiles(Images({"1", "2"}), stem, windows_).pages_copied, 2);
  auto mode = [](const std::string& f) {
    return std::filesystem::status(f).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  // A new file asks for 0666, and the mask 027 takes away group write and all rights of others,
  // which leaves 0640.
  const perms umasked = perms::owner_read | perms::owner_write | perms::group_read;
  EXPECT_EQ(mode(stem + "001.wmf"), umasked);
  EXPECT_EQ(mode(stem + ".wsy"), umasked);
  // The modes 0600 and 0704 are ones that neither umask in this test would give to a new file, so
  // finding them later proves that they were carried over.
  std::filesystem::permissions(stem + "001.wmf", perms::owner_read | perms::owner_write);
  std::filesystem::permissions(stem + ".wsy", perms::owner_all | perms::others_read);
  // With no mask a new file gets 0666. Page 003 is new in the second export and must have that
  // mode, while 001 and the index are replaced and must not.
  umask(0);
  ASSERT_EQ(run::ExportPageFiles(Images({"a", "b", "c"}), stem, windows_).pages_copied, 3);
  // The umask belongs to the whole process, so it is put back before any check that could end the
  // test.
  umask(previous);
  EXPECT_EQ(ReadFile(stem + "001.wmf"), "a");
  EXPECT_EQ(mode(stem + "001.wmf"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode(stem + ".wsy"), perms::owner_all | perms::others_read);
  EXPECT_EQ(mode(stem + "003.wmf"), perms::all & ~perms::owner_exec & ~perms::group_exec & ~perms::others_exec);
}

TEST_F(PageFiles, AStemBeingWrittenByAnotherRunIsRefusedClearly) {
  const std::string stem = dir_.File("busy");
  EarlierSet(stem, windows_);
  windows_.events.clear();
  // Without O_CREAT this open succeeds only if the earlier export left its lock file behind.
  const int fd = open(run::PageLockName(stem).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "the lock file stays beside the index";
  // A flock lock belongs to the open file and not to the process, so the export's own open of the
  // same file conflicts with this one even within one process. The zero wait below makes it give
  // up at once.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto r = run::ExportPageFiles(Images({"a"}), stem, windows_, std::chrono::milliseconds(0));
  // Closing the only descriptor releases the lock, which the second export below depends on.
  close(fd);
  EXPECT_FALSE(r.status.ok());
  ASSERT_EQ(windows_.Stops().size(), 1u);
  EXPECT_NE(windows_.Stops()[0].find("another run is writing"), std::string::npos) << windows_.Stops()[0];
  ExpectEarlierSet(stem);
  // Free again: the next export goes through.
  EXPECT_EQ(run::ExportPageFiles(Images({"a"}), stem, windows_, std::chrono::milliseconds(0)).pages_copied, 1);
}

// A page set goes into place by renames, which would put regular files
// where a FIFO, a device, a link or a folder stood: such an entry stops the
// set, named, before any file is renamed.
TEST_F(PageFiles, AnEntryThatIsNotARegularFileStopsTheSet) {
  struct Case {
    const char* entry;  // under the stem
    // Each maker gets the full path and returns void, which the ASSERT macros inside some of them
    // require.
    std::function<void(const std::string&)> make;
    const char* kind;
  } cases[] = {
      {"002.wmf", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {".wsy", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {".wsy.lock", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a folder"},
      {"001.wmf", [](const std::string& p) { std::filesystem::create_symlink("/proc/self/fd/1", p); },
       "is a symbolic link"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case has a stem of its own, s1 to s4, so one case's entry cannot block the next.
    const std::string stem = dir_.File("s" + std::to_string(++n));
    c.make(stem + c.entry);
    windows_.events.clear();
    const auto r = run::ExportPageFiles(Images({"page one", "page two"}), stem, windows_);
    EXPECT_FALSE(r.status.ok());
    EXPECT_EQ(r.pages_copied, 0);
    EXPECT_NE(r.status.message().find(stem + c.entry + ": " + c.kind), std::string::npos) << r.status.message();
    ASSERT_EQ(windows_.Stops().size(), 1u);
    struct stat st {};
    // lstat looks at the entry itself; stat would follow the symbolic link and describe its target
    // instead.
    ASSERT_EQ(::lstat((stem + c.entry).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
    // The lock file is not in this list, because a stopped export may still have created it.
    for (const char* other : {"001.wmf", "002.wmf", ".wsy"}) {
      if (std::string(other) == c.entry) continue;
      EXPECT_FALSE(std::filesystem::exists(stem + other)) << other << ": nothing renamed into place";
    }
  }
}

TEST_F(PageFiles, ABlankStemWritesNothing) {
  for (const char* stem : {"", "   "}) {
    windows_.events.clear();
    const auto r = run::ExportPageFiles(Images({"a"}), stem, windows_);
    EXPECT_FALSE(r.status.ok());
    EXPECT_EQ(r.pages_copied, 0);
    EXPECT_EQ(windows_.Stops().size(), 1u);
    // With nothing before the number, the names would be relative and land in the current folder,
    // so that is where the test looks.
    EXPECT_FALSE(std::filesystem::exists("001.wmf"));
    EXPECT_FALSE(std::filesystem::exists(".wsy"));
  }
}

// Two threads export different sets to one stem while a third, holding the
// stem's lock as an export does, checks that the set on disk is always one
// writer's whole set.
TEST(ConcurrentPageFiles, TwoThreadsOnOneStemNeverMixTheirPages) {
  testing::TempDir dir;
  const std::string stem = dir.File("shared");
  // Each page holds its writer's letter and its number, such as A2, so its content alone tells
  // which set it came from.
  auto images = [&](char who) {
    std::vector<std::string> list;
    for (int i = 1; i <= 3; ++i) {
      list.push_back(dir.File(std::string(1, who) + std::to_string(i)));
      Write(list.back(), std::string(1, who) + std::to_string(i));
    }
    return list;
  };
  const auto a = images('A'), b = images('B');
  std::atomic<int> failures{0};
  auto writer = [&](const std::vector<std::string>& list) {
    // Each thread records into its own windows object, so the threads share no recorder.
    window::RecordingServices windows;
    for (int i = 0; i < 20; ++i) {
      // A failed or refused export counts here as well, so the default wait for the lock has to be
      // long enough for the other writer and the reader to finish.
      if (run::ExportPageFiles(list, stem, windows).pages_copied != 3) ++failures;
    }
  };
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, checks{0};
  std::thread reader([&] {
    while (!done) {
      // The reader may arrive before the first export, so it creates the lock file if needed.
      const int fd = open(run::PageLockName(stem).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX) == 0) {
        const std::string p1 = ReadFile(stem + "001.wmf");
        // An empty first page means that no set has been written yet, so there is nothing to
        // compare.
        if (!p1.empty()) {
          ++checks;
          const char who = p1[0];
          const std::string p2 = ReadFile(stem + "002.wmf"), p3 = ReadFile(stem + "003.wmf");
          // The first page's letter sets what the others must hold: after A1 only A2 and A3 are
          // right, and a B2 counts as mixed.
          if (p2 != std::string(1, who) + "2" || p3 != std::string(1, who) + "3") ++mixed;
        }
      }
      // The lock is released before the pause; sleeping with it held would keep the writers out.
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the writers in
    }
  });
  // A thread copies its arguments unless they are wrapped in a reference. Both lists outlive the
  // joins below, so referring to them is enough.
  std::thread ta(writer, std::cref(a)), tb(writer, std::cref(b));
  ta.join();
  tb.join();
  // The flag is set only after both writers have ended, so the reader keeps checking during all
  // their exports.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mixed, 0) << "of " << checks << " checks";
  const std::string p1 = ReadFile(stem + "001.wmf");
  ASSERT_FALSE(p1.empty());
  EXPECT_EQ(ReadFile(stem + "003.wmf"), std::string(1, p1[0]) + "3");
}

}  // namespace
}  // namespace qelba

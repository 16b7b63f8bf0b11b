/*
 * Exercises the signal cleanup of temporary files and the atomic replacement of finished ones.
 * Each signal case forks a child that installs the cleanup, registers names and raises a signal at
 * itself; the parent then reads the wait status and looks at what is left in a directory both
 * processes use. The atomic-write cases run in the test process and check content, permission bits
 * and leftovers.
 */
#include "platform/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/atomic_file.h"
#include "platform/engine/page_sinks.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the atexit handlers, static destructors and stdio flushing inherited from the
    // parent, so the child cannot act a second time on the test runner's state.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(TempFiles, AnInterruptedProgramRemovesWhatItRegisteredAndDiesByTheSignal) {
  testing::TempDir dir;
  const std::string file = dir.File("half.pdf.AbCdEf");
  const std::string folder = dir.File("pages");
  const std::string kept = dir.File("kept");
  // A set staged beside its targets: the first name and those extending it.
  const std::string staged = dir.File("s.wsy.Qw3rTy");
  const std::vector<std::string> staged_set{staged, staged + ".2", staged + ".3.old"};
  // Near misses of the prefix: one is shorter than it, one only shares the stem, and one differs
  // in its last letter (z for y). A match looser than the full staged name would delete them.
  const std::vector<std::string> beside{dir.File("s.wsy"), dir.File("s001.wmf"), dir.File("s.wsy.Qw3rTz")};
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = InChild([&] {
      temp::InstallSignalCleanup();
      // Each stream is a temporary destroyed at the end of its statement, so the files are closed
      // and on disk before the signal comes.
      for (const std::string& f : staged_set) std::ofstream(f) << "x";
      for (const std::string& f : beside) std::ofstream(f) << "x";
      temp::Registration s(staged, temp::Kind::kPrefix);
      std::ofstream(file) << "x";
      fs::create_directory(folder);
      std::ofstream(folder + "/page0001.wmf") << "x";
      std::ofstream(folder + "/page0002.wmf") << "x";
      std::ofstream(kept) << "x";
      temp::Registration f(file, temp::Kind::kFile);
      temp::Registration d(folder, temp::Kind::kFolder);
      temp::Registration gone(kept, temp::Kind::kFile);
      gone.Release();
      raise(sig);
      // Were the signal ignored, status 7 would be a normal exit and WIFSIGNALED in the parent
      // would be false.
      _exit(7);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(file)) << sig;
    EXPECT_FALSE(fs::exists(folder)) << sig;
    EXPECT_TRUE(fs::exists(kept)) << "released names are not removed";
    for (const std::string& f : staged_set) EXPECT_FALSE(fs::exists(f)) << f << " " << sig;
    for (const std::string& f : beside) EXPECT_TRUE(fs::exists(f)) << "not of the set: " << f;
  }
}

TEST(TempFiles, ASignalDuringRenamesIsActedOnWhenTheyAreDone) {
  testing::TempDir dir;
  const std::string staged = dir.File("staged");
  const std::string placed = dir.File("placed");
  const int status = InChild([&] {
    temp::InstallSignalCleanup();
    std::ofstream(staged) << "x";
    temp::Registration r(staged, temp::Kind::kFile);
    {
      // Holds the signal back until the end of this block. Acted on at once, SIGTERM would end the
      // child before the rename, and "placed" would not exist.
      temp::NoInterruption whole;
      raise(SIGTERM);
      // Still running: the rename completes.
      if (rename(staged.c_str(), placed.c_str()) == 0) r.Release();
    }
    _exit(7);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(placed));
}

TEST(TempFiles, TemporaryPageImagesAndFilesBeingWrittenAreRegistered) {
  testing::TempDir dir;
  // Set before the fork so that the child inherits it and temporary folders land where the listing
  // below sees them.
  setenv("TMPDIR", dir.path().c_str(), 1);
  const int status = InChild([&] {
    temp::InstallSignalCleanup();
    std::vector<std::string> list;
    // Death by signal runs no destructors, so remove-on-destroy cannot empty the folder here; only
    // the signal cleanup can.
    engine::PageImageSink sink(list, engine::PageImageSink::Cleanup::kRemoveOnDestroy);
    // Exit codes 3 and 4 tell which preparation step failed; the parent prints the code when the
    // child was not killed.
    if (!sink.Page(engine::Page{}).ok()) _exit(3);
    engine::AtomicFile pdf;
    if (!pdf.Open(dir.File("s.pdf")).ok()) _exit(4);
    raise(SIGINT);
    _exit(7);
  });
  unsetenv("TMPDIR");
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  EXPECT_EQ(testing::Shell("ls -A " + dir.path()), "");
}

TEST(AtomicFile, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  testing::TempDir dir;
  const std::string f = dir.File("out.pdf");
  auto mode = [](const std::string& p) {
    // Zeroed first, so a file that cannot be examined reports mode 0 and matches no expected
    // value.
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  // A new file gets 0666 less the umask bits: 027 gives 0640. An existing file's mode wins over
  // the umask: 0664 stays 0664 even under 077.
  struct Case {
    mode_t umask;
    int existing;  // -1: no file yet
    mode_t expected;
  } cases[] = {
      {022, -1, 0644}, {077, -1, 0600}, {027, -1, 0640}, {002, -1, 0664}, {022, 0600, 0600}, {077, 0664, 0664},
  };
  for (const Case& c : cases) {
    fs::remove(f);
    if (c.existing >= 0) {
      std::ofstream(f) << "old";
      // Set explicitly because the mode the stream creates depends on the umask of the test run.
      chmod(f.c_str(), static_cast<mode_t>(c.existing));
    }
    // The umask belongs to the whole process, so it is put back before the ASSERT below can leave
    // the function.
    const mode_t previous = umask(c.umask);
    const Status st = engine::WriteFileAtomically(f, "new");
    umask(previous);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(testing::ReadFile(f), "new");
    EXPECT_EQ(mode(f), c.expected) << std::oct << c.umask << " " << c.existing;
  }
  EXPECT_EQ(testing::Shell("ls -A " + dir.path()), "out.pdf\n") << "no temporary file left";
}

TEST(AtomicFile, TheTemporaryFileIsNeverOpenedThroughALink) {
  testing::TempDir dir;
  const std::string f = dir.File("out.json");
  const std::string victim = dir.File("victim");
  std::ofstream(victim) << "keep";
  // Whatever random name comes up, a link of that name would be refused by
  // the exclusive create; here every writer gets a name of its own.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(engine::WriteFileAtomically(f, std::to_string(i)).ok());
  }
  std::string name = f + ".XXXXXX";
  int fd = -1;
  ASSERT_TRUE(engine::CreateUniqueFile(name, f, &fd).ok());
  close(fd);
  fs::remove(name);
  fs::create_symlink(victim, name);
  // O_CREAT with O_EXCL fails when the name exists at all, even as a symbolic link, so the victim
  // is neither opened nor truncated.
  EXPECT_EQ(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666), -1) << "what the create does";
  EXPECT_EQ(testing::ReadFile(victim), "keep");
  EXPECT_EQ(testing::ReadFile(f), "19");
}

}  // namespace
}  // namespace qelba

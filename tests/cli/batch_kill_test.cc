// An interrupted batch says how to go on and leaves nothing half-made; a
// batch killed at random moments, again and again, and then resumed, ends
// with every folder byte-identical to an uninterrupted run.
//
// QELBA_BATCH_KILLS sets how many times the batch is killed (20 by
// default); QELBA_BATCH_KILL_SEED replays the moments of a failed run.
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "cli/batch.h"
#include "cli/batch_support.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using batch_test::Count;
using batch_test::Folders;
using batch_test::kAsOf;
using batch_test::kQelba;
using batch_test::Leftovers;
using batch_test::MakeFund;
using batch_test::Quote;
using batch_test::ReadManifest;
using cli::batch::State;
using testing::Shell;
namespace fs = std::filesystem;

TEST(BatchInterrupt, SaysHowToResumeAndResumesAtTheSameMoment) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db, 9);  // 280 loans
  struct Case {
    const char* name;
    int signal;
    bool group;  // to the batch and its workers, as a terminal sends it
  } cases[] = {{"Ctrl-C", SIGINT, true}, {"kill", SIGTERM, false}, {"hang-up", SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string("out-") + c.name), err = dir.File("err.txt");
    // No moment given: the batch's start, kept for --resume.
    const std::string options = "--db " + Quote(db) + " --out " + Quote(out) + " --jobs 2";
    const pid_t pid = batch_test::Start(options, err);
    batch_test::WaitForFolders(out, 5);
    kill(c.group ? -pid : pid, c.signal);
    EXPECT_EQ(batch_test::Wait(pid), 128 + c.signal);
    const std::string said = testing::ReadFile(err);
    EXPECT_NE(said.find("qelba batch: interrupted after "), std::string::npos) << said;
    EXPECT_NE(said.find(" of 280; run the same command with --resume\n"), std::string::npos) << said;
    EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
    const auto n = Count(ReadManifest(out + "/manifest.tsv"));
    EXPECT_GE(n.count(State::kOk) ? n.at(State::kOk) : 0, 5);
    EXPECT_GT(n.count(State::kNotDone) ? n.at(State::kNotDone) : 0, 0);
    std::string moment = testing::ReadFile(out + "/as-of.txt");
    ASSERT_FALSE(moment.empty());
    moment.pop_back();

    int rc = 0;
    const std::string resumed = Shell("sleep 1; " + kQelba + " batch --resume " + options + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << resumed;
    const std::string reference = dir.File("reference");
    fs::remove_all(reference);
    Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(reference) + " --as-of '" + moment +
          "' --jobs 2 >/dev/null 2>&1");
    EXPECT_TRUE(Folders(out) == Folders(reference)) << "resumed at another moment than " << moment;
  }
}

// A kept moment that cannot be read (cut, edited) is not replaced by the
// moment of the resume: the loans left would be printed as of another
// moment than the others. Given again with --as-of, it is the one used.
TEST(BatchInterrupt, AKeptMomentThatCannotBeReadIsNotReplacedByNow) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db);
  const std::string out = dir.File("out");
  const std::string options = "--db " + Quote(db) + " --out " + Quote(out);
  int rc = 0;
  Shell(kQelba + " batch " + options + " --as-of '" + kAsOf + "' >/dev/null 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  const std::string folder = out + "/" + cli::batch::FolderOf("1001", "P-2026-001");
  const auto before = Folders(out);
  for (const char* kept : {"", "garbage 99:99\n", "2026-12-22\n"}) {
    SCOPED_TRACE(kept);
    std::ofstream(out + "/as-of.txt", std::ios::trunc) << kept;
    fs::remove_all(folder);
    const std::string said = Shell(kQelba + " batch --resume " + options + " 2>&1", &rc);
    EXPECT_EQ(rc, 1) << said;
    EXPECT_NE(said.find("as-of.txt does not hold the moment of the run resumed"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(folder)) << "printed as of another moment";
  }
  const std::string said = Shell(kQelba + " batch --resume " + options + " --as-of '" + kAsOf + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_TRUE(Folders(out) == before);
}

TEST(BatchKills, EveryFolderIsByteIdenticalAfterKillsAtRandomMomentsAndResume) {
  const char* count = std::getenv("QELBA_BATCH_KILLS");
  const int kills = count != nullptr ? std::atoi(count) : 20;
  const char* seed_text = std::getenv("QELBA_BATCH_KILL_SEED");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::atol(seed_text)) : std::random_device{}();
  SCOPED_TRACE(fmt::format("QELBA_BATCH_KILL_SEED={}", seed));
  std::mt19937 random(seed);

  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db, 1, "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-2026-001C1'");  // 54 loans, one fails
  const std::string options = "--db " + Quote(db) + " --as-of '" + kAsOf + "' --jobs 2 --out ";
  const std::string common = " batch " + options;
  const std::string reference = dir.File("reference"), out = dir.File("out");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Shell(kQelba + common + Quote(reference) + " >/dev/null 2>&1; echo $?"), "1\n");
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const auto want = Folders(reference);
  ASSERT_GE(want.size(), 53u * 4);  // the broken loan has none

  // How the batch is stopped: killed with its workers, its workers left to
  // die with it, or asked to stop (once or twice).
  const std::vector<std::pair<int, bool>> ways = {
      {SIGKILL, true}, {SIGKILL, true}, {SIGKILL, false}, {SIGTERM, false}, {SIGINT, true}};
  fs::create_directory(out);
  int interrupted = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE(fmt::format("kill {}", i));
    // Resumed mostly; now and then printed again over what is there.
    const bool resume = i > 0 && random() % 2 != 0;
    const pid_t pid = batch_test::Start(options + Quote(out) + (resume ? " --resume" : ""));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() * 6 / 5 + 1)));
    const auto [sig, group] = ways[random() % ways.size()];
    kill(group ? -pid : pid, sig);
    if (sig == SIGINT && random() % 2 == 0) kill(-pid, SIGINT);  // asked twice: at once
    const int rc = batch_test::Wait(pid);
    if (rc != 1) ++interrupted;  // 1: it ended first, with the broken loan
    // Whatever the moment, a loan's folder is there whole or not at all.
    for (const auto& [file, bytes] : Folders(out)) {
      const auto it = want.find(file);
      ASSERT_TRUE(it != want.end()) << file << " is not a file of the uninterrupted run";
      ASSERT_TRUE(it->second == bytes) << file << " differs from the uninterrupted run";
    }
    for (const auto& d : fs::directory_iterator(out)) {
      const std::string name = d.path().filename().string();
      if (!d.is_directory() || name.starts_with(".")) continue;
      std::size_t files = 0;
      for (const auto& [file, bytes] : want) files += file.starts_with(name + "/") ? 1 : 0;
      ASSERT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator())),
                files)
          << name << " is not whole";
    }
  }
  EXPECT_GT(interrupted, 0);
  std::printf("killed %d times, %d of them before the batch ended\n", kills, interrupted);
  int rc = 0;
  const std::string said = Shell(kQelba + common + Quote(out) + " --resume 2>&1", &rc);
  EXPECT_EQ(rc, 1) << said;  // the broken loan
  EXPECT_TRUE(Folders(out) == want);
  EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
  const auto n = Count(ReadManifest(out + "/manifest.tsv"));
  EXPECT_EQ(n.at(State::kFailed), 1);
  EXPECT_EQ((n.count(State::kOk) ? n.at(State::kOk) : 0) + (n.count(State::kSkipped) ? n.at(State::kSkipped) : 0), 55);
}

}  // namespace
}  // namespace qelba

// qelba batch accounts for every loan it selects: the same selection as
// `qelba loans`, list lines that name nothing, folders that never meet nor
// pass for complete when they are not, its database never written over, a
// manifest whole or not at all, shards merged, interruptions and what dead
// batches left behind.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <set>

#include "cli/batch.h"
#include "support/test_support.h"
#include "cli/batch_support.h"

namespace qelba {
namespace {

using batch_test::Count;
using batch_test::kAsOf;
using batch_test::kQelba;
using batch_test::MakeFund;
using batch_test::Quote;
using batch_test::ReadManifest;
using cli::batch::State;
using testing::Shell;
namespace fs = std::filesystem;

// Counts newline characters, so a last line without one is not counted, and empty output gives 0.
int LinesOf(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Each case runs the batch and then `qelba loans --csv` with the same options, and compares how
// many loans each took. An empty selection and a list that names missing loans both end in status
// 1, although the loans that were found are still printed.
TEST(BatchSelection, SelectsWhatLoansListsAndSaysWhatItCannotFind) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db);
  std::ofstream(dir.File("list.tsv")) << "# December\n1001\tP-2026-001\n1001\tp-2025-014\n\n9999\tX\n"
                                         "1002\tP-2025-020\n1001\tP-2026-001\n";
  struct Case {
    std::string name, options;
    int rc;
    int ok;  // -1: as many as `qelba loans` lists with the same options
    int not_found;
    std::vector<std::string> says;  // in the output or the manifest's messages
  } cases[] = {
      {"class in another letter case", "--class viv", 0, -1, 0, {}},
      {"class and employee", "--class LIB --employee 1001", 0, -1, 0, {}},
      {"text in the description", "--match universitaria", 0, -1, 0, {}},
      {"a class no loan has", "--class zzz", 1, 0, 0, {"no loan matches the selection"}},
      {"a list",
       "--loan-list " + Quote(dir.File("list.tsv")),
       1,
       2,
       2,
       {"list.tsv line 3: there is no loan p-2025-014 of employee 1001", "did you mean --loan P-2025-014?",
        "list.tsv line 5: there is no loan X of employee 9999", "2 printed, 0 skipped, 0 failed, 2 not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the case's index, which gives each run a folder
    // of its own, so no manifest is read from an earlier case.
    const std::string out = dir.File("out-" + std::to_string(&c - cases));
    int rc = 0;
    const std::string said =
        Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) + " " + c.options + " 2>&1", &rc);
    EXPECT_EQ(rc, c.rc) << said;
    std::string text = said;
    std::map<State, int> n;
    // The manifest is read only if there is one. Otherwise n stays empty and the lookups below
    // give 0, which is what the case that selects nothing expects.
    if (fs::exists(out + "/manifest.tsv")) {
      const auto lines = ReadManifest(out + "/manifest.tsv");
      n = Count(lines);
      // The manifest's messages are added to the output, so an expected text may turn up in either
      // place.
      for (const auto& l : lines) text += l.message + "\n";
    }
    // One line is taken off for the CSV header. A command that printed nothing would give -1,
    // which the next check refuses.
    const int listed = LinesOf(Shell(kQelba + " loans --csv --db " + Quote(db) + " " + c.options)) - 1;
    // Without this, an option that selects nothing in both commands would pass as 0 equal to 0.
    if (c.ok < 0) {
      EXPECT_GT(listed, 0);
    }
    EXPECT_EQ(n[State::kOk], c.ok < 0 ? listed : c.ok) << said;
    EXPECT_EQ(n[State::kNotFound], c.not_found) << said;
    for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

// First the names alone are compared, for codes picked to collide, then a real run prints two
// loans whose codes would meet if simply joined.
TEST(BatchFolders, NoTwoLoansShareAFolderNorOneAlikeButForLetterCase) {
  using cli::batch::FolderOf;
  EXPECT_EQ(FolderOf("1001", "P-2026-001"), "1001__P-2026-001");  // as before
  // A single underscore and a dot inside a code stay as they are; only codes that could be
  // confused need another spelling.
  EXPECT_EQ(FolderOf("1001", "P_2026.1"), "1001__P_2026.1");
  // Pairs that a simpler naming would mix up. Joined by two underscores, 1_ with X and 1 with _X
  // would both be 1___X; with a slash turned into an underscore, R/1 would become R_1. Others
  // differ only in letter case, are empty, or already look like an escaped name, such as R_2F1.
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"1_", "X"},  {"1", "_X"},  {"1", "X"},    {"1__", "X"}, {"1", "__X"},   {"A", "x"},
      {"a", "x"},   {"A", "X"},   {"P", "R/1"},  {"P", "R_1"}, {"P", "R_2F1"}, {".", "x"},
      {"..", "x"},  {"", "1"},    {"1", ""},     {"ñ", "1"},   {"1", "a b"},   {"1", "a_20b"},
      {"1", "X-h"}, {"1", "x-h"}, {"x", "y-h0"}, {"1", "\t"},  {"1_2", "3"},   {"1", "2_3"}};
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const auto& [employee, loan] : codes) {
    const std::string name = FolderOf(employee, loan);
    SCOPED_TRACE(employee + "/" + loan + " -> " + name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    // Names with a leading dot are set apart for staged folders and temporary files, and Folders()
    // passes over them, so a loan's folder must not begin with one. The employee codes . and ..
    // put this to the test.
    EXPECT_FALSE(name.empty() || name.starts_with('.'));
    // Names are compared in lower case because a file system that ignores letter case would take
    // two such names for one folder. The lambda takes unsigned char since tolower is undefined for
    // negative values, which the bytes of ñ can be.
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
    // emplace keeps the first entry when the name is taken, so the failure message can show the
    // earlier pair.
    const auto [it, fresh] = seen.emplace(folded, std::make_pair(employee, loan));
    EXPECT_TRUE(fresh) << "the same folder as " << it->second.first << "/" << it->second.second;
  }

  // Both loans printed, each into its own folder.
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  // Copies employee 1001 as 1001_ and the loan P-2026-001 twice: as X of 1001_ and as _X of 1001.
  // Plain joining would call both folders 1001___X. The second UPDATE works on the row the first
  // one changed, so both columns are set again.
  MakeFund(db, 0,
           "CREATE TEMP TABLE e AS SELECT * FROM EMP WHERE CODIGO = '1001'; UPDATE e SET CODIGO = '1001_'; "
           "INSERT INTO EMP SELECT * FROM e; "
           "CREATE TEMP TABLE m AS SELECT * FROM MSP WHERE N_PRESTAMO = 'P-2026-001'; "
           "UPDATE m SET EMPLEADO = '1001_', N_PRESTAMO = 'X'; INSERT INTO MSP SELECT * FROM m; "
           "UPDATE m SET EMPLEADO = '1001', N_PRESTAMO = '_X'; INSERT INTO MSP SELECT * FROM m");
  const std::string out = dir.File("out");
  int rc = 0;
  const std::string said = Shell(
      kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) + " --match X --as-of '" + kAsOf + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << said;
  const auto lines = ReadManifest(out + "/manifest.tsv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].loan.folder, lines[1].loan.folder);
  // Folders() has one entry per file on disk. Had the two loans shared a folder, files of the same
  // name would have replaced each other and the total would be below the sum of the two manifest
  // lines.
  EXPECT_EQ(batch_test::Folders(out).size(), lines[0].files.size() + lines[1].files.size());
}

// PlaceFolder must give the same result whether the target is absent, empty or full.
TEST(BatchFolders, PlaceFolderPutsTheStagedFolderInPlaceWhole) {
  struct Case {
    std::string name;
    std::function<void(const std::string& target)> before;
  } cases[] = {
      {"no folder yet", [](const std::string&) {}},
      {"an empty folder", [](const std::string& t) { fs::create_directory(t); }},
      {"an earlier folder",
       [](const std::string& t) {
         fs::create_directory(t);
         std::ofstream(t + "/p001.wmf") << "old page";
         std::ofstream(t + "/p009.wmf") << "old page nine";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, because the count of its entries at the end must see nothing
    // from the case before.
    testing::TempDir dir;
    const std::string staged = dir.File(".tmp-x"), target = dir.File("x");
    fs::create_directory(staged);
    std::ofstream(staged + "/p001.wmf") << "new page";
    c.before(target);
    const Status st = cli::batch::PlaceFolder(staged, target);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(testing::ReadFile(target + "/p001.wmf"), "new page");
    // The old folder had a page nine that the new one lacks. Copying the new files over the old
    // folder would leave that page behind as if it belonged to the new statement.
    EXPECT_FALSE(fs::exists(target + "/p009.wmf"));
    // One entry is left, the target itself: neither the staged folder nor an earlier folder moved
    // aside may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A complete run serves as the reference. Each case copies it, damages one loan's folder and
// resumes; that loan alone must be done again, and the result must equal the reference byte for
// byte.
TEST(BatchFolders, ResumeRedoesAFolderThatIsNotComplete) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db);
  const std::string reference = dir.File("reference");
  // Ends in --out so that each run appends its own folder. The fixed --as-of keeps the time of the
  // run out of the comparison, which a redone statement could not otherwise pass.
  const std::string common = " batch --db " + Quote(db) + " --as-of '" + std::string(kAsOf) + "' --out ";
  ASSERT_EQ(Shell(kQelba + common + Quote(reference) + " >/dev/null 2>&1; echo $?"), "0\n");
  const auto want = batch_test::Folders(reference);
  for (const auto& l : ReadManifest(reference + "/manifest.tsv")) {
    // A lock file belongs to a running batch and not to a loan's result, so the manifest must not
    // list one.
    for (const auto& [name, sha] : l.files) EXPECT_FALSE(name.ends_with(".lock")) << l.loan.folder << "/" << name;
  }
  const std::string loan = "1001__P-2026-001";  // two pages
  // Each damage needs a different check. A missing file shows in the folder, but a page cut to 100
  // bytes or an export replaced by {} still has its name, so looking for the files is not enough.
  struct Case {
    std::string name;
    std::function<void(const std::string& folder)> damage;
  } cases[] = {
      {"a page file the index names is missing", [](const std::string& f) { fs::remove(f + "/p002.wmf"); }},
      {"a page file was cut", [](const std::string& f) { fs::resize_file(f + "/p001.wmf", 100); }},
      {"the export differs from the manifest",
       [](const std::string& f) { std::ofstream(f + "/statement.json") << "{}"; }},
      {"the index is missing", [](const std::string& f) { fs::remove(f + "/p.wsy"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File("out");
    fs::remove_all(out);
    // The manifest is copied with the folders, so the resumed run has the recorded files to
    // compare with.
    fs::copy(reference, out, fs::copy_options::recursive);
    c.damage(out + "/" + loan);
    int rc = 0;
    const std::string said = Shell(kQelba + common + Quote(out) + " --resume 2>&1", &rc);
    EXPECT_EQ(rc, 0) << said;
    const auto lines = ReadManifest(out + "/manifest.tsv");
    const auto n = Count(lines);
    // Of the 28 demo loans one is damaged, so 27 are skipped. The map is const, hence at(), which
    // throws if no loan was skipped at all.
    EXPECT_EQ(n.at(State::kSkipped), 27);
    for (const auto& l : lines) {
      if (l.loan.folder == loan) {
        EXPECT_EQ(l.state, State::kOk);
      }
    }
    // Covers the 27 skipped folders as well as the repaired one: resuming must not alter, add or
    // drop a file.
    EXPECT_EQ(batch_test::Folders(out), want);
  }
}

// Every case must end in status 1 with the database unchanged and nothing new in the output
// folder.
TEST(BatchSafety, RefusesBeforeWritingAnything) {
  struct Case {
    std::string name;
    // Makes the situation in `dir`; the database and the options.
    std::function<std::pair<std::string, std::string>(const testing::TempDir& dir)> setup;
    std::vector<std::string> says;
  } cases[] = {
      {"the database is in --out",
       [](const testing::TempDir& d) {
         fs::create_directory(d.File("out"));
         return std::make_pair(d.File("out/fund.db"), "--out " + Quote(d.File("out")));
       },
       {"is inside --out", "nothing was written"}},
      {"the database is the manifest's name",
       [](const testing::TempDir& d) {
         fs::create_directory(d.File("out"));
         return std::make_pair(d.File("out/manifest.tsv"), "--out " + Quote(d.File("out")));
       },
       {"is inside --out"}},
      {"the manifest is a link to the database",
       [](const testing::TempDir& d) {
         fs::create_directory(d.File("out"));
         // The link points to nothing yet; MakeFund fills in its target. Writing the manifest
         // through it would overwrite the database.
         fs::create_symlink(d.File("fund.db"), d.File("out/manifest.tsv"));
         return std::make_pair(d.File("fund.db"), "--out " + Quote(d.File("out")));
       },
       {"manifest.tsv", "nothing was written"}},
      {"the scheduler's index is not a number",
       [](const testing::TempDir& d) {
         return std::make_pair(d.File("fund.db"),
                               "--shard 3 --out " + Quote(d.File("out")) + " #SLURM_ARRAY_TASK_ID=abc");
       },
       {"SLURM_ARRAY_TASK_ID takes a whole number, not \"abc\""}},
      {"the scheduler's first index is not a number",
       [](const testing::TempDir& d) {
         return std::make_pair(d.File("fund.db"), "--shard 3 --out " + Quote(d.File("out")) +
                                                      " #SLURM_ARRAY_TASK_ID=4 SLURM_ARRAY_TASK_MIN=x");
       },
       {"SLURM_ARRAY_TASK_MIN takes a whole number, not \"x\""}},
      {"the scheduler's index is out of range",
       [](const testing::TempDir& d) {
         // The index is counted from the scheduler's first one: 7 - 4 = 3, one past the last of
         // three shards, 0 to 2.
         return std::make_pair(d.File("fund.db"), "--shard 3 --out " + Quote(d.File("out")) +
                                                      " #SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_TASK_MIN=4");
       },
       {"gives shard 3, but it must be between 0 and 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto [db, options] = c.setup(dir);
    MakeFund(db);
    // Clears the variables a scheduler may have set for the test run itself; otherwise they could
    // choose the shard in place of the case.
    std::string env = "env -u JOB_COMPLETION_INDEX -u SLURM_ARRAY_TASK_ID -u SLURM_ARRAY_TASK_MIN ";
    // Moves the variables in front of the command: hash + 2 skips the blank and the #, and erase
    // cuts the options there, so the shell does not see them as a comment.
    if (const std::size_t hash = options.find(" #"); hash != std::string::npos) {
      env += options.substr(hash + 2) + " ";
      options.erase(hash);
    }
    // Taken after MakeFund, as the state the refused batch must leave.
    const std::string before = cli::batch::Sha256OfFile(db);
    int rc = 0;
    const std::string said = Shell(env + kQelba + " batch --db " + Quote(db) + " " + options + " 2>&1", &rc);
    EXPECT_EQ(rc, 1) << said;
    for (const std::string& s : c.says) EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;
    EXPECT_EQ(cli::batch::Sha256OfFile(db), before);
    std::error_code ec;
    // With an error code, a folder that does not exist gives an empty loop instead of an
    // exception; several cases never create it.
    for (const auto& e : fs::directory_iterator(dir.File("out"), ec)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "fund.db" || name == "manifest.tsv") << name;
    }
  }
}

// This process holds a lock as a running batch would, and a second batch tries the same folder. A
// whole batch excludes another batch and a shard, a shard excludes a whole batch and the same
// shard, and two different shards may run together.
TEST(BatchSafety, TwoBatchesIntoOneFolderAtOnceAreRefused) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db"), out = dir.File("out");
  MakeFund(db);
  fs::create_directory(out);
  struct Case {
    std::string held;     // the lock this process holds, as a batch would
    std::string options;  // the second batch
    bool refused;
    std::string says;
  } cases[] = {
      {"", "", true, "the batch of host"},
      {"", "--shard 0/2", true, "the batch of host"},
      {"-shard-0-of-2", "", true, "the batch shard 0 of 2 of host"},
      {"-shard-0-of-2", "--shard 0/2", true, "the batch shard 0 of 2 of host"},
      {"-shard-0-of-2", "--shard 1/2", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held + " then " + c.options);
    // Belongs to one round of the loop. The whole-batch lock of the first cases, if still held,
    // would also refuse the last case, which must run.
    cli::batch::FolderLock lock;
    ASSERT_TRUE(lock.Take(out, c.held).ok());
    int rc = 0;
    const std::string said = Shell(
        kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) + " " + c.options + " --class EDU 2>&1", &rc);
    EXPECT_EQ(rc, c.refused ? 1 : 0) << said;
    if (c.refused) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      // The refusal has to name the holder, which here is the test process on this host, so that a
      // user can find the batch in the way.
      EXPECT_NE(said.find(fmt::format("process {}", getpid())), std::string::npos) << said;
      EXPECT_NE(said.find(cli::batch::HostName()), std::string::npos) << said;
    }
  }
}

TEST(BatchSafety, AManifestThatCannotBeWrittenWholeFailsTheBatch) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db"), out = dir.File("out");
  MakeFund(db);
  const std::string run = kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) + " --as-of '" + kAsOf + "'";
  ASSERT_EQ(Shell(run + " >/dev/null 2>&1; echo $?"), "0\n");
  const std::string manifest = testing::ReadFile(out + "/manifest.tsv");
  // The limit below works only if the manifest is larger than it, so a smaller demo fund must fail
  // here and not make the test meaningless.
  ASSERT_GT(manifest.size(), 8192u);
  // Each folder is complete: the run writes only its small files and the
  // manifest, which is larger than the limit.
  int rc = 0;
  // POSIX counts ulimit -f in blocks of 512 bytes, so 16 allows files of 8192 bytes. The limit is
  // set in the started shell and does not touch the test process.
  const std::string said = Shell("ulimit -f 16; " + run + " --resume 2>&1", &rc);
  EXPECT_EQ(rc, 1) << said;
  EXPECT_NE(said.find("the manifest cannot be written whole"), std::string::npos) << said;
  // The earlier manifest must survive unchanged, and the unfinished new one must not stay beside
  // it.
  EXPECT_EQ(testing::ReadFile(out + "/manifest.tsv"), manifest);
  EXPECT_EQ(batch_test::Leftovers(out), std::vector<std::string>{});
}

// The order of the redirections matters: standard error goes to the captured output first, and
// only then is standard output discarded. What is checked is thus standard error alone.
TEST(BatchRun, ProgressIsPlainLinesWhenNotOnATerminal) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  MakeFund(db);
  int rc = 0;
  const std::string said =
      Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(dir.File("out")) + " 2>&1 >/dev/null", &rc);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("batch: 28/28 done, 0 failed, "), std::string::npos) << said;
  EXPECT_NE(said.find(" left\n"), std::string::npos) << said;
  // A carriage return is how a terminal line is rewritten in place; in a log file it would run the
  // progress lines together.
  EXPECT_EQ(said.find('\r'), std::string::npos) << said;
}

// Each case breaks one reference between the tables, then runs `qelba statement` and the batch on
// the same loan; both must give the same reason.
TEST(BatchRun, AFailedLoanSaysWhatStatementSaysOfIt) {
  struct Case {
    std::string name, sql, employee, loan, says;
  } cases[] = {
      {"loan class", "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-2026-001'", "1001", "P-2026-001",
       "the loan class ZZZ is missing from the loan classes table (CMP)"},
      {"employee", "UPDATE MSP SET EMPLEADO = '7777' WHERE N_PRESTAMO = 'P-2026-001'", "7777", "P-2026-001",
       "employee 7777 is missing from the employees table (EMP)"},
      {"payroll type", "UPDATE EMP SET TIPO_NOM = 'QQ' WHERE CODIGO = '1001'", "1001", "P-2026-001",
       "the payroll type QQ of employee 1001 is missing from the payroll types table (TNM)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string db = dir.File("fund.db");
    MakeFund(db, 0, c.sql);
    const std::string statement =
        Shell(kQelba + " statement --db " + Quote(db) + " --employee " + c.employee + " --loan " + c.loan +
              " --destination MetaFile --stem " + Quote(dir.File("s")) + " 2>&1");
    EXPECT_NE(statement.find(c.says), std::string::npos) << statement;
    // The list limits the batch to the broken loan. In the employee case it names 7777, which the
    // loan now carries but the employees table lacks: the loan exists, so it counts as failed, not
    // as not found.
    std::ofstream(dir.File("list.tsv")) << c.employee << "\t" << c.loan << "\n";
    int rc = 0;
    Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(dir.File("out")) + " --loan-list " +
              Quote(dir.File("list.tsv")) + " >/dev/null 2>&1",
          &rc);
    EXPECT_EQ(rc, 1);
    const auto lines = ReadManifest(dir.File("out/manifest.tsv"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].state, State::kFailed);
    EXPECT_NE(lines[0].message.find(c.says), std::string::npos) << lines[0].message;
  }
}

TEST(BatchRun, ShardsIntoOneFolderKeepEveryRecordAndTheSummaryMergesThem) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db"), out = dir.File("out");
  MakeFund(db, 0, "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-2026-001'");
  for (int k = 0; k < 3; ++k) {
    // The shard number comes from JOB_COMPLETION_INDEX, as --shard 3 gives only how many there
    // are. The status is not checked, because the loan with class ZZZ makes one of the shards
    // fail.
    Shell(fmt::format("JOB_COMPLETION_INDEX={} {} batch --db {} --out {} --shard 3 >/dev/null 2>&1", k, kQelba,
                      Quote(db), Quote(out)));
  }
  std::set<std::string> folders;
  std::size_t lines = 0;
  for (int k = 0; k < 3; ++k) {
    const auto m = ReadManifest(fmt::format("{}/manifest-shard-{}-of-3.tsv", out, k));
    lines += m.size();
    for (const auto& l : m) folders.insert(l.loan.folder);
  }
  // 28 lines with 28 different folders mean that each loan fell to exactly one shard.
  EXPECT_EQ(lines, 28u);
  EXPECT_EQ(folders.size(), 28u);
  // The cases build on each other and must run in this order: the manifest removed in the second
  // is still missing in the third, which sets these options to bring in the database.
  std::string summary_options;
  struct Case {
    std::string name;
    std::function<void()> before;
    std::vector<std::string> says;
  } cases[] = {
      {"all shards",
       [] {},
       {"3 manifest(s), 28 loan(s): 27 printed, 1 failed, 0 not found, 0 left to do", "failed\t1001\tP-2026-001\t"}},
      {"a shard's manifest missing",
       [&] { fs::remove(out + "/manifest-shard-2-of-3.tsv"); },
       {"2 manifest(s)", "shard(s) 2/3 wrote no manifest"}},
      {"and the database",
       [&] { summary_options = " --db " + Quote(db); },
       {"2 manifest(s), 28 loan(s): 18 printed, 1 failed, 0 not found, 9 left to do",
        "not done\t1002\tP-2025-020\tin no manifest"}},
      // A manifest this program did not write whole is not taken for an
      // account of nothing left to do.
      {"a line that is not a manifest's",
       [&] {
         // Leaves a single manifest whose header and row are both unreadable, hence 2 lines. The
         // database is taken out again so that the message rests on the manifest alone.
         summary_options.clear();
         fs::remove(out + "/manifest-shard-0-of-3.tsv");
         fs::remove(out + "/manifest-shard-1-of-3.tsv");
         std::ofstream(out + "/manifest-shard-2-of-3.tsv") << "outcome\temployee\nok\tgarbage\n";
       },
       {"manifest-shard-2-of-3.tsv: 2 line(s) cannot be read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    int rc = 0;
    const std::string said =
        Shell(kQelba + " batch --out " + Quote(out) + " --summary" + summary_options + " 2>&1", &rc);
    // Status 1 throughout, even with all shards present, since one loan failed.
    EXPECT_EQ(rc, 1) << said;
    for (const std::string& s : c.says) EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;
  }
}

// Leftovers carry the host and process id of their batch in their names. The next run must clear
// those of ended processes and spare those of a live one, for which this test process stands.
TEST(BatchRun, WhatEndedBatchesLeftIsClearedByTheNextRun) {
  testing::TempDir dir;
  const std::string db = dir.File("fund.db"), out = dir.File("out");
  MakeFund(db);
  fs::create_directory(out);
  // The child leaves by _exit so that it does not flush buffers or run exit handlers copied from
  // the test. Once waited for, its process id belongs to no process.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const pid_t zombie = fork();  // ended, not reaped until the end of the test
  if (zombie == 0) _exit(0);
  // Gives the child up to about a second to end. It keeps its entry in the process table until
  // reaped, so finding the process id in use does not prove that a batch is running.
  for (int i = 0; i < 1000 && !cli::batch::ProcessEnded(zombie); ++i) usleep(1000);
  const std::string host = cli::batch::HostName();
  struct Case {
    std::string name;
    bool gone;
  } cases[] = {
      {fmt::format(".tmp-1001__P-2026-001-{}-{}", host, dead), true},
      {fmt::format(".tmp-1001__P-2026-001-{}-{}", host, zombie), true},
      {fmt::format(".tmp-1001__P-2026-001-{}-{}", host, getpid()), false},  // a batch still running
      {fmt::format(".manifest-{}-{}-{}.part", host, dead, dead + 1), true},
      {fmt::format(".manifest-{}-{}-{}.part", host, zombie, zombie + 1), true},
      {fmt::format(".manifest-{}-{}-{}.part", host, getpid(), getpid()), false},
  };
  // Staged loans are folders with content, which must be removed with what they hold; unfinished
  // manifests are plain files.
  for (const Case& c : cases) {
    if (c.name.starts_with(".tmp-")) {
      fs::create_directory(out + "/" + c.name);
      std::ofstream(out + "/" + c.name + "/p001.wmf") << "half";
    } else {
      std::ofstream(out + "/" + c.name) << "";
    }
  }
  int rc = 0;
  const std::string said = Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << said;
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(out + "/" + c.name), c.gone) << c.name;
  // Reaped only now, since doing it before the run would turn this case into the same one as the
  // dead process.
  waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace qelba

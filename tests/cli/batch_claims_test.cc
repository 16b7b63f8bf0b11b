// qelba batch --claim when the work table or the machines misbehave: a
// query refused halfway, a connection cut, a loan slower than its lease, a
// machine killed mid-batch, a folder of another batch; and the claim
// statements carrying their values as parameters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/batch_claims.h"
#include "platform/dict/database.h"
#include "cli/batch_support.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::Shell;

using batch_test::kQelba;
using batch_test::Quote;

// Runs the real batch program as a child process against a demo fund on the test server, disturbs
// it on the way, and then compares what it left behind. DemoFund builds the data, and Batch starts
// the program, calls the disturbance once enough folders are complete, and collects the exit
// status and output. Summary and ReadAccount turn the printed totals and the account file into
// values, which are held against the work table and the folders on disk. Two tests also open
// Claims in the test process itself, to read the table after a kill or to play a worker that dies.
std::unique_ptr<dict::Database> Connect(const std::string& server) {
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(server, dict::OpenMode::kCreate, &db);
  // A server that refuses (a full disk, say) fails the test that asked,
  // which gtest reports, rather than leaving it a connection of nothing.
  if (!st.ok() || db == nullptr) throw std::runtime_error("the test server refused a connection: " + st.message());
  return db;
}

// The demo fund on the test server, in a schema of its own, with `copies`
// more of each loan (same data, new numbers).
std::string DemoFund(const std::string& name, int copies) {
  const std::string server = testing::NewServerDatabase(name, "");
  auto db = Connect(server);
  // The tables are dropped first so that init-db makes and fills them itself, in the same place.
  EXPECT_TRUE(db->Execute("DROP TABLE MSP, CMP, EMP, TNM, FPF, MAM, LIB, CPR, PCD, CPT, VSV, VCG").ok());
  int rc = 0;
  Shell(kQelba + " init-db --demo " + Quote(server) + " >/dev/null", &rc);
  EXPECT_EQ(rc, 0);
  // The suffix makes a copy's number longer than ten characters: P-2026-001 has ten, P-2026-001c1
  // twelve. The length condition so keeps earlier copies from being copied again, and the fund
  // grows by 28 loans a round, not by doubling: three copies give 28 * 4 = 112.
  for (int i = 1; i <= copies; ++i) {
    const Status st = db->Execute(fmt::format(
        "INSERT INTO MSP SELECT EMPLEADO, N_PRESTAMO || 'c{0}', DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, "
        "F_INICIO, VALOR, SALDO_REF, AJUSTE_REF, PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, VLR_CUOTA, "
        "FACTOR, BASE_ANO, FORMAPAGO FROM MSP WHERE length(N_PRESTAMO) <= 10; "
        "INSERT INTO LIB SELECT EMPLEADO, N_PRESTAMO || 'c{0}', FECHA, CONCEPTO, VALOR, VLR_PAGADO, VAL_POR, "
        "INDICADOR, TIPO, VALOR2 FROM LIB WHERE length(N_PRESTAMO) <= 10; "
        "INSERT INTO PCD SELECT TIPO_NOM, CLASE_NOM, EMPLEADO, N_PRESTAMO || 'c{0}', ANO, MES, PERIODO, VALOR1, "
        "VALOR2, VALOR3 FROM PCD WHERE length(N_PRESTAMO) <= 10",
        i));
    EXPECT_TRUE(st.ok()) << st.message();
  }
  return server;
}

cli::batch::Settings SettingsOf(const std::string& server, const std::string& out, const std::string& batch) {
  cli::batch::Settings s;
  s.db = server;
  s.out = out;
  s.claim = true;
  s.batch_name = batch;
  return s;
}

// A login role that reads the fund and takes loans from the work table, as
// a worker's role would, and the connection text that logs in as it.
std::string Clerk(const std::string& server, const std::string& role) {
  {
    // Opened only for its effect on the database. The table has to exist before the grants below,
    // one of which names it, while the other covers just the tables present when it runs.
    std::unique_ptr<cli::batch::Claims> claims;  // makes the work table
    const Status st = cli::batch::Claims::Open(SettingsOf(server, "", "none"), &claims);
    EXPECT_TRUE(st.ok()) << st.message();
  }
  auto db = Connect(server);
  const std::string schema = db->QueryText("SELECT current_schema()", {}).value_or("public");
  const Status st = db->Execute(fmt::format(
      "DROP ROLE IF EXISTS {0}; CREATE ROLE {0} LOGIN; GRANT USAGE ON SCHEMA {1} TO {0}; "
      "GRANT SELECT ON ALL TABLES IN SCHEMA {1} TO {0}; GRANT INSERT, UPDATE ON qelba_batch_work TO {0}",
      role, schema));
  EXPECT_TRUE(st.ok()) << st.message();
  const std::size_t at = server.find("user=postgres");
  EXPECT_NE(at, std::string::npos) << server;
  // The 13 characters skipped are the length of "user=postgres"; the rest of the connection text
  // is kept as it was.
  return server.substr(0, at) + "user=" + role + server.substr(at + 13);
}

// Counts a folder once it holds statement.json, and passes over names that begin with a dot. With
// the error code given, a folder that does not exist yet counts as zero instead of throwing, which
// Batch needs because it starts polling before the program has made its output folder.
int CompleteFolders(const std::string& out) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    if (!e.path().filename().string().starts_with(".") && fs::exists(e.path() / "statement.json")) ++n;
  }
  return n;
}

struct Ran {
  int rc = -1;
  std::string said;  // standard output and error
};

// Runs a batch; `midway`, when given, once `folders` loan folders are
// complete. A batch that never ends (a loan taken over again and again) is
// stopped after two minutes and fails the test by its exit status.
Ran Batch(const std::string& args, const std::string& out, int folders = 0,
          const std::function<void()>& midway = nullptr) {
  // The output goes beside the batch's folder, not into it, so that it does not disturb the tests
  // that list that folder.
  const std::string said = out + ".said";
  const pid_t pid = fork();
  if (pid == 0) {
    // Each exec replaces the process before it, so the pid waited for below is that of timeout,
    // which passes on the batch's exit status or gives 124 when the time is up.
    execl("/bin/sh", "sh", "-c",
          ("exec timeout 120 " + kQelba + " batch " + args + " >" + Quote(said) + " 2>&1").c_str(), nullptr);
    // Reached only when the shell could not be started. _exit ends the child at once, without
    // running the exit handlers it inherited from the test process.
    _exit(127);
  }
  if (midway) {
    // Polls for at most 3000 * 20 ms, a minute of sleeping. After that midway runs even if too few
    // folders are complete, so a test that depends on the number has to check it itself.
    for (int i = 0; i < 3000 && CompleteFolders(out) < folders; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    midway();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Ran r;
  // A death by signal is told as a shell tells it: SIGKILL, number 9, gives 137.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.said = testing::ReadFile(said);
  return r;
}

struct Row {
  std::string outcome, employee, loan, folder, files, worker;
};

std::vector<Row> ReadAccount(const std::string& file) {
  std::vector<Row> rows;
  std::istringstream in(testing::ReadFile(file));
  std::string line;
  // The first line holds the column names and is dropped.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    // Splitting with getline yields no last field when the line ends in a tab, so a row with an
    // empty worker gives eight pieces. Filling up to nine keeps c[8] valid, and empty.
    c.resize(9);
    rows.push_back({c[0], c[1], c[2], c[3], c[6], c[8]});
  }
  return rows;
}

std::string FilesOf(const std::string& dir) {
  std::string files;
  // The set puts the names in order, since a directory is listed in no fixed order. The text has
  // to equal the account's files column exactly: name=hash, joined by commas.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  for (const std::string& n : names) {
    files += (files.empty() ? "" : ",") + n + "=" + cli::batch::Sha256OfFile(dir + "/" + n);
  }
  return files;
}

// "batch "NAME": N loan(s) in the work table: P printed, S skipped, F
// failed, W waiting, T taken".
std::map<std::string, int> Summary(const std::string& said) {
  std::smatch m;
  // Stays empty when the output has no such line, which callers tell by its size: six entries or
  // none.
  std::map<std::string, int> n;
  if (std::regex_search(said, m,
                        std::regex(R"((\d+) loan\(s\) in the work table: (\d+) printed, (\d+) skipped, (\d+) failed, )"
                                   R"((\d+) waiting, (\d+) taken)"))) {
    // The first key is a filler, because m[0] is the whole match and the numbers start at m[1].
    const char* keys[] = {"", "total", "printed", "skipped", "failed", "waiting", "taken"};
    for (int i = 1; i <= 6; ++i) n[keys[i]] = std::stoi(m[i]);
  }
  return n;
}

TEST(BatchClaims, AQueryRefusedHalfwayEndsNonZeroAndSaysWhatIsDoneAndLeft) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_refused", 3);  // 112 loans
  // Each case breaks the worker's access in another way. Without UPDATE it can still read the
  // table, so the totals can be told; without any right it cannot. A cut ends the sessions open at
  // that moment, but the role may log in again and read the table.
  struct Case {
    const char* name;
    const char* fault;   // run by the server's owner once a few loans are done
    const char* worker;  // what a worker says
    bool table_readable;
  } cases[] = {
      {"update", "REVOKE UPDATE ON qelba_batch_work FROM {}", "permission denied for table qelba_batch_work", true},
      {"all", "REVOKE ALL ON qelba_batch_work FROM {}", "permission denied for table qelba_batch_work", false},
      {"cut", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{}'",
       "the connection to the server was lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Roles belong to the whole server, not to one database, so the process number keeps test runs
    // at the same time from dropping each other's role.
    const std::string role = fmt::format("clerk_{}_{}", c.name, getpid());
    const std::string clerk = Clerk(fund, role);
    const std::string out = dir.File(c.name);
    const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch {} --jobs 2 --lease 30", Quote(clerk),
                                    Quote(out), c.name),
                        out, 3, [&] {
                          // The fault comes over a connection of the owner, because the worker's
                          // role could not change its own rights. fmt::runtime is needed as the
                          // format is not a constant here.
                          const Status st = Connect(fund)->Execute(fmt::format(fmt::runtime(c.fault), role));
                          EXPECT_TRUE(st.ok()) << st.message();
                        });
    EXPECT_EQ(r.rc, 1) << r.said;
    EXPECT_NE(r.said.find(c.worker), std::string::npos) << r.said;
    // This is what the C++ runtime prints for an exception nobody caught; the fault has to end in
    // a message instead.
    EXPECT_EQ(r.said.find("terminate called"), std::string::npos) << r.said;
    const int done = CompleteFolders(out);
    EXPECT_GE(done, 3);
    if (c.table_readable) {
      const auto n = Summary(r.said);
      ASSERT_EQ(n.size(), 6u) << r.said;
      EXPECT_EQ(n.at("total"), 112) << r.said;
      EXPECT_GE(n.at("printed"), 3) << r.said;
      // A folder is put in place before its row is marked as done, so a fault between the two
      // leaves more folders than printed rows, never fewer.
      EXPECT_LE(n.at("printed"), done) << r.said;
      EXPECT_GE(n.at("waiting") + n.at("taken"), 1) << r.said;
      EXPECT_NE(r.said.find(fmt::format("{} loan(s) of batch \"{}\" are not done", n.at("waiting") + n.at("taken"),
                                        c.name)),
                std::string::npos)
          << r.said;
      // The account lists the unfinished loans too, as "not done", so it has 112 rows however
      // early the fault came.
      const auto rows = ReadAccount(fmt::format("{}/batch-{}.tsv", out, c.name));
      EXPECT_EQ(rows.size(), 112u);
      int left = 0;
      for (const Row& row : rows) left += row.outcome == "not done";
      EXPECT_EQ(left, n.at("waiting") + n.at("taken"));
    } else {
      EXPECT_NE(r.said.find("how many are left is not known: the work table cannot be read"), std::string::npos)
          << r.said;
    }
  }
}

// The table read and its account not put on disk (here a folder holds the
// account's name): the summary says what the table holds, and that the
// account was not written, not that the table could not be read.
TEST(BatchClaims, AnAccountThatCannotBeWrittenIsSaidSo) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_unwritten", 1);  // 56 loans
  const std::string out = dir.File("out");
  const std::string account = out + "/batch-unwritten.tsv";
  // The folder is made only after one loan is complete, when the output folder is sure to exist.
  // All 56 loans are still printed, so the exit status of 1 below comes from the account alone.
  const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch unwritten --jobs 2", Quote(fund), Quote(out)),
                      out, 1, [&] { fs::create_directory(account); });
  EXPECT_EQ(r.rc, 1) << r.said;
  EXPECT_NE(r.said.find("batch \"unwritten\": 56 loan(s) in the work table: 56 printed, 0 skipped, 0 failed, 0 "
                        "waiting, 0 taken; the account " + account + " could not be written"),
            std::string::npos)
      << r.said;
  EXPECT_NE(r.said.find(account + ": is a folder, which is not written over"), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("cannot be read"), std::string::npos) << r.said;
  EXPECT_EQ(CompleteFolders(out), 56);
}

// A loan that fails stays failed in the table, the summary says how to try
// it again, and --resume prints it once its data is mended.
TEST(BatchClaims, AFailedLoanIsToldAndTriedAgainWithResume) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_failed", 0);  // 28 loans
  // A loan class that the fund does not have makes just this loan fail. The class is put back
  // before the second run, which then has one loan to print and 27 that stay as they are.
  ASSERT_TRUE(Connect(fund)->Execute("UPDATE msp SET clase_pre = 'ZZZ' WHERE n_prestamo = 'P-2026-001'").ok());
  const std::string out = dir.File("out");
  const std::string args = fmt::format("--db {} --out {} --claim --batch failing --jobs 2", Quote(fund), Quote(out));
  const Ran first = Batch(args, out);
  EXPECT_EQ(first.rc, 1) << first.said;
  EXPECT_NE(first.said.find("28 loan(s) in the work table: 27 printed, 0 skipped, 1 failed"), std::string::npos)
      << first.said;
  EXPECT_NE(first.said.find("1 loan(s) of batch \"failing\" failed (the account " + out +
                            "/batch-failing.tsv says why); run the same command with --resume to try them again"),
            std::string::npos)
      << first.said;
  ASSERT_TRUE(Connect(fund)->Execute("UPDATE msp SET clase_pre = 'LIB' WHERE n_prestamo = 'P-2026-001'").ok());
  const Ran again = Batch(args + " --resume", out);
  EXPECT_EQ(again.rc, 0) << again.said;
  EXPECT_NE(again.said.find("28 loan(s) in the work table: 28 printed, 0 skipped, 0 failed"), std::string::npos)
      << again.said;
  EXPECT_EQ(again.said.find("failed (the account"), std::string::npos) << again.said;
  EXPECT_EQ(CompleteFolders(out), 28);
}

TEST(BatchClaims, ALoanSlowerThanItsLeaseIsPrintedOnce) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_slow", 0);
  // Daily instalments for 52 years: some seconds to print, several leases.
  ASSERT_TRUE(Connect(fund)
                  ->Execute("INSERT INTO MSP SELECT EMPLEADO, 'SLOW', DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, "
                            "F_INICIO, 19000000, SALDO_REF, AJUSTE_REF, 19000, 1, MOD_INT, 0, VLR_NOEXC, 1, 1000, "
                            "FACTOR, BASE_ANO, FORMAPAGO FROM MSP WHERE N_PRESTAMO = 'P-2026-001'")
                  .ok());
  const std::string out = dir.File("out");
  const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch slow --employee 1001 --jobs 2 --lease 2",
                                  Quote(fund), Quote(out)),
                      out);
  EXPECT_EQ(r.rc, 0) << r.said;
  auto db = Connect(fund);
  // One attempt means that no other worker took the loan over, although printing it outlasted the
  // two seconds of its lease: the lease was extended while the work went on.
  EXPECT_EQ(db->QueryText("SELECT attempts || ' ' || state || ' ' || outcome FROM qelba_batch_work "
                          "WHERE batch = 'slow' AND n_prestamo = 'SLOW'",
                          {}),
            "1 done ok");
  const auto seconds = db->QueryText(
      "SELECT seconds FROM qelba_batch_work WHERE batch = 'slow' AND n_prestamo = 'SLOW'", {});
  EXPECT_GT(std::atof(seconds.value_or("0").c_str()), 2.0) << "the loan took less than a lease: it shows nothing";
  EXPECT_NE(r.said.find("3 loan(s) in the work table: 3 printed, 0 skipped, 0 failed, 0 waiting, 0 taken"),
            std::string::npos)
      << r.said;
}

TEST(BatchClaims, AMachineKilledMidBatchLosesNoRecord) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_killed", 2);  // 84 loans
  const std::string out = dir.File("out");
  const std::string common = fmt::format(" --db {} --out {} --claim --batch killed --lease 2", Quote(fund), Quote(out));
  const pid_t doomed = fork();
  if (doomed == 0) {
    // The child leads a process group of its own, so the signal to -doomed below reaches the batch
    // and its workers but not the test. Without it they would share the test's group.
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + kQelba + " batch" + common + " --jobs 2 >/dev/null 2>&1").c_str(),
          nullptr);
    _exit(127);
  }
  for (int i = 0; i < 3000 && CompleteFolders(out) < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // SIGKILL cannot be caught, so no worker gets to give its loans back or finish a row; they stay
  // taken until their leases run out.
  kill(-doomed, SIGKILL);
  kill(doomed, SIGKILL);
  int status = 0;
  // Collects the killed process before the folders and the table are looked at.
  waitpid(doomed, &status, 0);
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(out)) {
    if (!e.path().filename().string().starts_with(".") && fs::exists(e.path() / "statement.json")) {
      before.insert(e.path().filename().string());
    }
  }
  ASSERT_LT(before.size(), 84u) << "the batch ended before it was killed";
  // Who printed what, as the work table had it when the machine died.
  std::map<std::string, std::string> printer;
  {
    // Opening the table again changes nothing about who printed what. The account is read straight
    // from it, as the killed batch wrote no account file, and only the ok lines are kept: the
    // fourth column is the folder, the last one the worker.
    std::unique_ptr<cli::batch::Claims> claims;
    ASSERT_TRUE(cli::batch::Claims::Open(SettingsOf(fund, out, "killed"), &claims).ok());
    std::string account;
    ASSERT_TRUE(claims->Account(&account).ok());
    std::istringstream in(account);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("ok\t")) continue;
      std::vector<std::string> c;
      std::stringstream ss(line);
      std::string col;
      while (std::getline(ss, col, '\t')) c.push_back(col);
      printer[c[3]] = c.back();
    }
  }
  // Six folders were complete, but each of the two jobs may have died between placing a folder and
  // marking its row, which leaves four rows certain.
  EXPECT_GE(printer.size(), 4u);

  const Ran r = Batch("--resume" + common + " --jobs 2", out);
  EXPECT_EQ(r.rc, 0) << r.said;
  EXPECT_NE(r.said.find("84 loan(s) in the work table: 84 printed, 0 skipped, 0 failed, 0 waiting, 0 taken"),
            std::string::npos)
      << r.said;
  const auto rows = ReadAccount(out + "/batch-killed.tsv");
  ASSERT_EQ(rows.size(), 84u);
  std::set<std::string> folders;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    folders.insert(row.folder);
    EXPECT_EQ(row.outcome, "ok");  // printed by this batch, by whichever machine
    // The hashes in the table are held against the files on disk, so a folder replaced after its
    // row was written, or left half-made, would show here.
    EXPECT_EQ(row.files, FilesOf(out + "/" + row.folder));
    EXPECT_FALSE(row.worker.empty());
    // A loan recorded before the kill keeps its first worker; another name would mean that the
    // resumed batch printed it again.
    if (printer.contains(row.folder)) {
      EXPECT_EQ(row.worker, printer[row.folder]);
    }
  }
  EXPECT_EQ(folders.size(), 84u);
  for (const std::string& f : before) EXPECT_TRUE(folders.contains(f)) << f;
}

TEST(BatchClaims, ALoanPutInPlaceByAWorkerThatDiedStaysPrintedByIt) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_placed", 0);
  const std::string out = dir.File("out");
  fs::create_directories(out);
  cli::batch::Settings s = SettingsOf(fund, out, "placed");
  // This block plays a worker by hand, in the order the calls need: mark the folder, open the
  // table, join with the mark's token, take a loan, then hold it before its folder is put in
  // place.
  s.lease_seconds = 1;
  const cli::batch::Loan loan{"1001", "P-2026-001", cli::batch::FolderOf("1001", "P-2026-001")};
  std::string died;
  {
    cli::batch::FolderMark mark;
    ASSERT_TRUE(cli::batch::ClaimFolder(s, false, &mark).ok());
    std::unique_ptr<cli::batch::Claims> claims;
    ASSERT_TRUE(cli::batch::Claims::Open(s, &claims).ok());
    ASSERT_TRUE(claims->Join(mark.token, {loan}).ok());
    std::optional<cli::batch::Claim> claim;
    ASSERT_TRUE(claims->Take(&claim).ok());
    ASSERT_TRUE(claim.has_value());
    bool owned = false;
    ASSERT_TRUE(claims->Hold(loan, &owned).ok());
    ASSERT_TRUE(owned);
    // Its folder is in place; the worker dies before it says so.
    fs::create_directories(out + "/" + loan.folder);
    for (const char* f : {"p001.wmf", "statement.pdf", "statement.json"}) {
      std::ofstream(out + "/" + loan.folder + "/" + f) << f;
    }
    // A complete folder: its index names its page.
    std::ofstream(out + "/" + loan.folder + "/p.wsy") << "#REPORT\r\np001.wmf\r\n";
    // The worker's name is kept before claims goes out of scope, to be compared with the account
    // at the end.
    died = claims->worker();
  }
  // Moves the lease into the past instead of waiting for it, so the batch started next can take
  // the loan over at once.
  ASSERT_TRUE(Connect(fund)->Execute("UPDATE qelba_batch_work SET lease_until = now() - interval '1 second'").ok());
  std::ofstream(dir.File("list")) << "1001\tP-2026-001\n";
  const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch placed --loan-list {}", Quote(fund), Quote(out),
                                  Quote(dir.File("list"))),
                      out);
  EXPECT_EQ(r.rc, 0) << r.said;
  const auto rows = ReadAccount(out + "/batch-placed.tsv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "ok");
  // The second batch finds the folder complete and finishes the row for the dead worker, instead
  // of printing the loan again under its own name.
  EXPECT_EQ(rows[0].worker, died);
  EXPECT_EQ(rows[0].files, FilesOf(out + "/" + loan.folder));
}

TEST(BatchClaims, ANewBatchIntoAnotherBatchsFolderIsRefused) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_folder", 0);
  // The folder "plain" holds statements of a batch without claims.
  int rc = 0;
  Shell(kQelba + " batch --db " + Quote(fund) + " --out " + Quote(dir.File("plain")) +
            " --employee 1001 >/dev/null 2>&1",
        &rc);
  ASSERT_EQ(rc, 0);
  struct Step {
    const char* folder;
    const char* batch;
    bool resume;
    int rc;
    const char* said;  // on refusal
  } steps[] = {
      {"a", "may", false, 0, ""},
      {"a", "may", false, 0, ""},  // another machine joining the same batch
      {"a", "june", false, 1, "holds the statements of batch \"may\""},
      {"a", "june", true, 1, "holds the statements of batch \"may\""},
      {"a", "may", true, 0, ""},
      {"b", "june", false, 0, ""},
      {"plain", "july", false, 1, "already holds statements of an earlier batch"},
      {"plain", "july", true, 0, ""},
      // A fresh folder for a batch that is another folder's: its loans
      // done there are not here.
      {"c", "may", false, 1, "batch \"may\" is being printed into another folder (2 of its loans belong there)"},
      {"c", "august", false, 0, ""},
  };
  // The steps share one fund and build on each other, so their order matters: "june" is refused in
  // folder a only because "may" was printed there first.
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("{} {} {}", step.folder, step.batch, step.resume));
    const std::string out = dir.File(step.folder);
    // Names and write times before the run. On a folder's first step there is nothing to list, and
    // the error code leaves the map empty.
    std::map<std::string, fs::file_time_type> was;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) was[e.path().filename().string()] = e.last_write_time();
    const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch {} --employee 1001{}", Quote(fund), Quote(out),
                                    step.batch, step.resume ? " --resume" : ""),
                        out);
    EXPECT_EQ(r.rc, step.rc) << r.said;
    if (step.rc != 0) {
      EXPECT_NE(r.said.find(step.said), std::string::npos) << r.said;
      std::map<std::string, fs::file_time_type> is;
      for (const auto& e : fs::directory_iterator(out)) is[e.path().filename().string()] = e.last_write_time();
      EXPECT_EQ(is, was) << "a refused batch wrote into the folder";
    }
  }
  auto db = Connect(fund);
  // Employee 1001 has two loans, so the june batch accepted into folder b accounts for both rows.
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM qelba_batch_work WHERE batch = 'june'", {}), "2");
}

TEST(BatchClaims, TheClaimStatementsCarryTheirValuesAsParameters) {
  const char* pg_dir = std::getenv("QELBA_TEST_PG_DIR");
  if (testing::TestServer().empty() || pg_dir == nullptr) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string fund = DemoFund("claims_params", 0);
  const std::string role = fmt::format("clerk_logged_{}", getpid());
  const std::string clerk = Clerk(fund, role);
  // A role's setting takes effect at its next login, so it is made before the batch connects. It
  // makes the server log each statement of this role, while the owner's connections are left as
  // they were.
  ASSERT_TRUE(Connect(fund)->Execute(fmt::format("ALTER ROLE {} SET log_statement = 'all'", role)).ok());
  // The process number makes the name one that no earlier run left in the same log.
  const std::string batch = fmt::format("zq_probe_{}", getpid());
  const std::string out = dir.File("out");
  // The second run goes through --resume, so the statements of both ways of starting are logged.
  for (const char* again : {"", " --resume"}) {
    const Ran r = Batch(fmt::format("--db {} --out {} --claim --batch {} --employee 1001{}", Quote(clerk), Quote(out),
                                    batch, again),
                        out);
    EXPECT_EQ(r.rc, 0) << r.said;
  }
  // The batch's name is a value of every claim statement: in the server's
  // log it shows only among a statement's parameters, never in its text.
  std::istringstream log(testing::ReadFile(std::string(pg_dir) + "/server.log"));
  std::string line;
  int seen = 0;
  while (std::getline(log, line)) {
    if (line.find(batch) == std::string::npos) continue;
    ++seen;
    EXPECT_NE(line.find("DETAIL:  parameters:"), std::string::npos) << line;
  }
  // A log that was empty, or never named the batch, would pass the loop without a single check.
  EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace qelba

// qelba batch over small portfolios: every loan's folder and the manifest,
// a broken loan among good ones, an interrupted batch resumed, and workers
// taking loans from the server's work table while one of them is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/batch.h"
#include "platform/dict/database.h"
#include "cli/batch_support.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::Shell;

using batch_test::kQelba;
using batch_test::Quote;

// One manifest row. The files map goes from file name to hash, the same shape CheckFolders builds
// from the disk, so the two can be compared directly.
struct Line {
  std::string outcome, employee, loan, folder;
  int pages = 0;
  std::map<std::string, std::string> files;
  std::string message;
};

std::vector<Line> ReadManifest(const std::string& file) {
  std::vector<Line> lines;
  std::istringstream in(testing::ReadFile(file));
  std::string text;
  std::getline(in, text);  // header
  while (std::getline(in, text)) {
    std::vector<std::string> c;
    std::stringstream ss(text);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    // getline yields no column for an empty one at the end of the text, so a row with an empty
    // message splits into seven. Padding to eight keeps the indexes below valid for short rows
    // too.
    c.resize(8);
    Line l{c[0], c[1], c[2], c[3], std::atoi(c[4].c_str()), {}, c[7]};
    // Column 6 lists the files as name=hash pairs with commas between: "p.wsy=ab,statement.pdf=cd"
    // gives two entries. A piece without an equals sign is dropped, so an empty column gives an
    // empty map.
    std::stringstream fs_(c[6]);
    while (std::getline(fs_, col, ',')) {
      const std::size_t eq = col.find('=');
      if (eq != std::string::npos) l.files[col.substr(0, eq)] = col.substr(eq + 1);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

// Adds `copies` more loans per demo loan (same data, new numbers) and one
// loan whose class is not in CMP.
void GrowPortfolio(const std::string& db_text, int copies) {
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenDatabase(db_text, dict::OpenMode::kReadWrite, &db);
  ASSERT_TRUE(st.ok()) << st.message();
  // Each round takes only loan numbers of at most 10 characters. P-2026-001 has 10 and its copy
  // P-2026-001c1 has 12, so a later round does not copy the copies, and the portfolio grows by one
  // demo set a round. A two-digit round would make 13 characters, more than the 12 a loan number
  // may have.
  for (int i = 1; i <= copies; ++i) {
    ASSERT_TRUE(db->Execute(fmt::format("INSERT INTO MSP SELECT EMPLEADO, N_PRESTAMO || 'c{0}', DESCRIPCION, "
                                        "F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO, VALOR, SALDO_REF, AJUSTE_REF, "
                                        "PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, VLR_CUOTA, FACTOR, "
                                        "BASE_ANO, FORMAPAGO FROM MSP WHERE length(N_PRESTAMO) <= 10",
                                        i))
                    .ok());
    // The ledger and PCD rows get the same suffix and the same length filter as the loans, so that
    // each copy finds its own rows under its new number.
    ASSERT_TRUE(db->Execute(fmt::format("INSERT INTO LIB SELECT EMPLEADO, N_PRESTAMO || 'c{0}', FECHA, CONCEPTO, "
                                        "VALOR, VLR_PAGADO, VAL_POR, INDICADOR, TIPO, VALOR2 FROM LIB "
                                        "WHERE length(N_PRESTAMO) <= 10; "
                                        "INSERT INTO PCD SELECT TIPO_NOM, CLASE_NOM, EMPLEADO, N_PRESTAMO || 'c{0}', "
                                        "ANO, MES, PERIODO, VALOR1, VALOR2, VALOR3 FROM PCD "
                                        "WHERE length(N_PRESTAMO) <= 10",
                                        i))
                    .ok());
  }
  // Built to fail, as class ZZZ is not in CMP. The slash in the number also tests how a folder
  // name is made from a number that cannot be used as it is.
  st = db->Execute("INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, VALOR, PLAZO, AMORTIZACION, VLR_CUOTA) "
                   "VALUES ('1001', 'ROTO/1', 'ZZZ', 1000, 30, 15, 100)");
  ASSERT_TRUE(st.ok()) << st.message();
}

// The files of a folder as sha256sum reads them: name -> digest.
std::map<std::string, std::string> Sha256Sums(const std::string& dir) {
  std::map<std::string, std::string> sums;
  std::istringstream lines(testing::Shell("cd " + Quote(dir) + " && sha256sum -b -- *"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 66 && line[64] == ' ' && line[65] == '*') sums[line.substr(66)] = line.substr(0, 64);
  }
  return sums;
}

// Checks every "ok" line against its folder (the hashes as sha256sum reads
// the files); returns folder -> files.
std::map<std::string, std::map<std::string, std::string>> CheckFolders(const std::string& out,
                                                                       const std::vector<Line>& lines) {
  std::map<std::string, std::map<std::string, std::string>> seen;
  for (const Line& l : lines) {
    if (l.outcome != "ok" && l.outcome != "skipped") continue;
    SCOPED_TRACE(l.folder);
    const std::string dir = out + "/" + l.folder;
    std::map<std::string, std::string> on_disk;
    int wmf = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      on_disk[name] = cli::batch::Sha256OfFile(e.path().string());
      if (name.ends_with(".wmf")) ++wmf;
    }
    EXPECT_EQ(on_disk, l.files);
    EXPECT_EQ(Sha256Sums(dir), l.files);
    EXPECT_EQ(l.pages, wmf);
    EXPECT_GE(wmf, 1);
    EXPECT_TRUE(on_disk.contains("p.wsy") && on_disk.contains("statement.pdf") && on_disk.contains("statement.json"));
    seen[l.folder] = on_disk;
  }
  return seen;
}

TEST(Batch, PrintsEveryLoanOnBothBackendsAndReportsTheBrokenOne) {
  testing::TempDir dir;
  const std::string file = dir.File("fund.db");
  ASSERT_EQ(Shell(kQelba + " init-db --demo " + Quote(file) + " >/dev/null; echo $?"), "0\n");
  GrowPortfolio(file, 0);
  std::vector<std::string> dbs = {file};
  if (!testing::TestServer().empty()) {
    const std::string server = testing::NewServerDatabase("batch_both", "") ;
    // An empty schema is needed for init-db: drop the tables made above.
    std::unique_ptr<dict::Database> db;
    ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kCreate, &db).ok());
    ASSERT_TRUE(db->Execute("DROP TABLE MSP, CMP, EMP, TNM, FPF, MAM, LIB, CPR, PCD, CPT, VSV, VCG").ok());
    db.reset();
    int rc = 0;
    Shell(kQelba + " init-db --demo " + Quote(server) + " >/dev/null", &rc);
    ASSERT_EQ(rc, 0);
    GrowPortfolio(server, 0);
    dbs.push_back(server);
  }
  std::vector<std::map<std::string, std::map<std::string, std::string>>> results;
  for (const std::string& db : dbs) {
    SCOPED_TRACE(db);
    const std::string out = dir.File(fmt::format("out{}", results.size()));
    int rc = 0;
    const std::string said = Shell(kQelba + " batch --db " + Quote(db) + " --out " + Quote(out) +
                                       " --jobs 3 --as-of '2026-12-22 10:30:15' 2>&1",
                                   &rc);
    EXPECT_EQ(rc, 1) << said;  // one loan failed
    EXPECT_NE(said.find("printed, 0 skipped, 1 failed"), std::string::npos) << said;
    const auto lines = ReadManifest(out + "/manifest.tsv");
    ASSERT_EQ(lines.size(), 29u);  // the demo's 28 loans and the broken one
    int failed = 0;
    for (const Line& l : lines) {
      if (l.outcome == "failed") {
        ++failed;
        EXPECT_EQ(l.loan, "ROTO/1");
        EXPECT_NE(l.folder.find("ROTO_2F1-h"), std::string::npos) << l.folder;  // escaped, with a hash
        EXPECT_NE(l.message.find("Clase de Prestamo no encontrado"), std::string::npos) << l.message;
        EXPECT_FALSE(fs::exists(out + "/" + l.folder));
      } else {
        EXPECT_EQ(l.outcome, "ok");
      }
    }
    EXPECT_EQ(failed, 1);
    // Each worker's memory: what it holds of its own is part of its
    // resident set.
    std::ifstream workers(out + "/workers.tsv");
    std::string header;
    std::getline(workers, header);
    EXPECT_EQ(header, "pid\tloans\trss_after_first_kb\trss_end_kb\tpeak_kb\tprivate_end_kb");
    int worker_lines = 0;
    for (long pid, loans, first, end, peak, own; workers >> pid >> loans >> first >> end >> peak >> own;) {
      ++worker_lines;
      EXPECT_GT(own, 0);
      EXPECT_LE(own, end);
    }
    EXPECT_EQ(worker_lines, 3);
    results.push_back(CheckFolders(out, lines));
    EXPECT_EQ(results.back().size(), 28u);
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(!name.starts_with(".") || name == ".batch.lock") << e.path();  // nothing half-made
    }
  }
  if (results.size() == 2) {
    for (const auto& [folder, files] : results[0]) {
      EXPECT_EQ(files, results[1][folder]) << folder << ": not the same files on SQLite and PostgreSQL";
    }
  }

  // A selection: one class, one employee, a list; and shards that split it.
  const std::string out = dir.File("sel");
  std::ofstream(dir.File("list.tsv")) << "# loans\n1001\tP-2026-001\n1003\tP-2026-003\n";
  struct Case {
    std::string options;
    std::size_t loans;
  } cases[] = {{"--loan-list " + Quote(dir.File("list.tsv")), 2}, {"--employee 1001", 3}};
  for (const Case& c : cases) {
    fs::remove_all(out);
    Shell(kQelba + " batch --db " + Quote(file) + " --out " + Quote(out) + " " + c.options + " >/dev/null 2>&1");
    EXPECT_EQ(ReadManifest(out + "/manifest.tsv").size(), c.loans) << c.options;
  }
  std::set<std::string> union_of_shards;
  std::size_t sum = 0;
  for (int k = 0; k < 3; ++k) {
    fs::remove_all(out);
    Shell(fmt::format("JOB_COMPLETION_INDEX={} {} batch --db {} --out {} --shard 3 >/dev/null 2>&1", k, kQelba,
                      Quote(file), Quote(out)));
    const std::string manifest = fmt::format("{}/manifest-shard-{}-of-3.tsv", out, k);
    for (const Line& l : ReadManifest(manifest)) union_of_shards.insert(l.folder);
    sum += ReadManifest(manifest).size();
  }
  EXPECT_EQ(sum, 29u);
  EXPECT_EQ(union_of_shards.size(), 29u);
}

// Starts a batch in the background; its process id.
pid_t Start(const std::string& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The batch leads a process group of its own, so that Kill can reach its workers without
    // hitting the test itself.
    setpgid(0, 0);
    // The exec inside the command makes the shell become the batch, so the returned process id is
    // the batch's own and not that of a shell waiting for it.
    execl("/bin/sh", "sh", "-c", ("exec " + kQelba + " batch " + args + " >/dev/null 2>&1").c_str(), nullptr);
    // Reached only when the shell cannot be started. _exit leaves without running the exit
    // handlers or flushing the buffers inherited from the test process.
    _exit(127);
  }
  return pid;
}

// Waits until `count` loan folders are complete in `out`.
void WaitForFolders(const std::string& out, int count) {
  // Polls 600 times with 20 ms between, so it gives up after about 12 seconds.
  for (int i = 0; i < 600; ++i) {
    int n = 0;
    // The batch may not have created the output folder yet; with an error code the loop then sees
    // no entries instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) {
      if (!e.path().filename().string().starts_with(".") && fs::exists(e.path() / "statement.json")) ++n;
    }
    if (n >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Records the failure without leaving the test, so the caller still goes on to Kill and no batch
  // is left running.
  ADD_FAILURE() << "the batch did not get going";
}

void Kill(pid_t pid) {
  kill(-pid, SIGKILL);  // the batch and its workers
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The workers, orphaned now, may still be dying (and holding the folder's
  // lock) on a loaded machine: a resume started before they are gone is
  // rightly refused.
  for (int i = 0; i < 1000 && kill(-pid, 0) == 0; ++i) usleep(10'000);
}

TEST(Batch, ResumeAfterAnInterruptionFinishesOnlyWhatWasMissing) {
  testing::TempDir dir;
  const std::string file = dir.File("fund.db");
  ASSERT_EQ(Shell(kQelba + " init-db --demo " + Quote(file) + " >/dev/null; echo $?"), "0\n");
  GrowPortfolio(file, 3);  // 4 x 28 + 1 loans
  const std::string out = dir.File("out");
  const pid_t pid = Start("--db " + Quote(file) + " --out " + Quote(out) + " --jobs 1");
  WaitForFolders(out, 5);
  Kill(pid);
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(out)) {
    // A worker killed between its last file and the rename leaves a staged
    // folder (a dot name) with every file in it: not a loan's folder.
    const std::string name = e.path().filename().string();
    if (!name.starts_with(".") && fs::exists(e.path() / "statement.json")) before.insert(name);
  }
  ASSERT_LT(before.size(), 100u) << "the batch ended before it was interrupted";

  int rc = 0;
  const std::string said = Shell(kQelba + " batch --resume --db " + Quote(file) + " --out " + Quote(out) + " 2>&1", &rc);
  EXPECT_EQ(rc, 1) << said;  // the broken loan
  const auto lines = ReadManifest(out + "/manifest.tsv");
  ASSERT_EQ(lines.size(), 113u);
  std::size_t skipped = 0;
  for (const Line& l : lines) {
    if (l.outcome == "skipped") {
      ++skipped;
      EXPECT_TRUE(before.contains(l.folder)) << l.folder;
    } else if (l.outcome == "ok") {
      EXPECT_FALSE(before.contains(l.folder)) << l.folder << " printed again";
    }
  }
  EXPECT_EQ(skipped, before.size());
  EXPECT_EQ(CheckFolders(out, lines).size(), 112u);
}

TEST(Batch, AKilledClaimWorkerLosesNoLoanAndNoLoanIsPrintedTwice) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  testing::TempDir dir;
  const std::string server = testing::NewServerDatabase("batch_claim", "");
  {
    std::unique_ptr<dict::Database> db;
    ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kCreate, &db).ok());
    ASSERT_TRUE(db->Execute("DROP TABLE MSP, CMP, EMP, TNM, FPF, MAM, LIB, CPR, PCD, CPT, VSV, VCG").ok());
  }
  int rc = 0;
  Shell(kQelba + " init-db --demo " + Quote(server) + " >/dev/null", &rc);
  ASSERT_EQ(rc, 0);
  GrowPortfolio(server, 2);  // 85 loans
  const std::string out = dir.File("out");
  const std::string common = " --db " + Quote(server) + " --out " + Quote(out) + " --claim --batch kill --lease 2";
  const pid_t doomed = Start(common + " --jobs 2");
  WaitForFolders(out, 4);
  Kill(doomed);
  // Two more machines' worth, at once.
  const std::string a = Shell(kQelba + " batch" + common + " --jobs 2 2>&1 & " + kQelba + " batch" + common +
                              " --jobs 1 2>&1; wait");
  EXPECT_NE(a.find("batch:"), std::string::npos) << a;

  // Every loan is complete exactly once: one folder each, at most one "ok"
  // line in all the manifests (and in what the killed workers had written);
  // a loan a killed worker finished without saying so is found complete
  // ("skipped") by the worker that takes it over.
  std::map<std::string, int> ok, skipped;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (!(name.starts_with("manifest-") || name.starts_with(".manifest-"))) continue;
    std::string text = testing::ReadFile(e.path().string());
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("ok\t") || line.starts_with("skipped\t")) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) c.push_back(col);
        ++(c[0] == "ok" ? ok : skipped)[c[3]];
      }
    }
  }
  int folders = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;  // what a killed worker left half-made
    if (!fs::exists(e.path() / "statement.json")) continue;
    ++folders;
    EXPECT_TRUE(ok[name] == 1 || (ok[name] == 0 && skipped[name] >= 1)) << name << ": ok " << ok[name] << ", skipped " << skipped[name];
  }
  EXPECT_EQ(folders, 84);
  for (const auto& [folder, n] : ok) EXPECT_LE(n, 1) << folder << " printed " << n << " times";
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kReadOnly, &db).ok());
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM qelba_batch_work WHERE batch = 'kill' AND state = 'done'", {}), "84");
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM qelba_batch_work WHERE batch = 'kill' AND state = 'failed'", {}), "1");
  // The loans the killed workers held were taken over once their lease ran out.
  const auto taken_over = db->QueryText("SELECT count(*) FROM qelba_batch_work WHERE batch = 'kill' AND attempts > 1", {});
  ASSERT_TRUE(taken_over.has_value());
  EXPECT_GE(std::atoi(taken_over->c_str()), 1);

  // Once the class is there, --resume tries the failed loan again, alone.
  {
    std::unique_ptr<dict::Database> rw;
    ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kReadWrite, &rw).ok());
    ASSERT_TRUE(rw->Execute("INSERT INTO CMP (CLASE, DESCRIPCION) SELECT 'ZZZ', 'Nueva' ").ok());
  }
  const std::string again = Shell(kQelba + " batch --resume" + common + " 2>&1");
  EXPECT_NE(again.find("1 loan(s): 1 printed"), std::string::npos) << again;
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM qelba_batch_work WHERE batch = 'kill' AND state = 'done'", {}), "85");
}

}  // namespace
}  // namespace qelba

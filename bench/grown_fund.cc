// The same typical loan printed from its own small fund and from that fund
// grown to many loans (each with its employee, ledger and postings), the
// two measured in turns: what a statement costs must depend on its loan,
// not on the size of the fund. Goal: the grown fund at most 1.15 times the
// small one.
//
//   grown_fund [--loans N] [--runs N] [--qelba PATH] [--keep DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fund.h"

// POSIX leaves this declaration to the program; RunOnce passes it on so that the child runs in the
// caller's environment.
extern char** environ;

namespace {

// Runs one command to its end and returns the wall time in seconds, process start and exit
// included. A spawn that fails, a death by signal or a non-zero exit code gives -1, so a failed
// run can't pass for a fast one.
double RunOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn; posix_spawn takes them as non-const, hence the cast.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to /dev/null, so neither a terminal nor a pipe adds to the time
  // measured.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  double seconds = -1;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

// Takes its own copy to sort, so the caller's samples keep their order. An even count gives the
// mean of the middle two: with 30 runs, v[14] and v[15]. An empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Copies of the loan "1001"/"L1" under employees G1, G2, ...: the loan, its
// employee, its ledger and its postings, so that every keyed and SQL table
// the run reads grows with the fund.
std::string Grow(const std::string& path, int loans) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open " + path;
  // The recursion always yields k = 1 and stops at loans - 1, so with the original loan the fund
  // holds `loans` of them: 100000 asks for the copies G1 to G99999.
  const std::string n = fmt::format(
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {}) ", loans - 1);
  // A WITH clause belongs to one statement, so each INSERT repeats it. The filter on '1001' picks
  // the original's rows alone, each multiplied by every k. One transaction spares a commit per
  // table, and VACUUM has to follow COMMIT because SQLite refuses it inside a transaction.
  const std::string sql =
      "BEGIN;" + n +
      "INSERT INTO MSP SELECT 'G' || k, N_PRESTAMO, DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO, "
      "VALOR, SALDO_REF, AJUSTE_REF, PLAZO, AMORTIZACION, MOD_INT, I, VLR_NOEXC, DIAS_INT, VLR_CUOTA, FACTOR, "
      "BASE_ANO, FORMAPAGO FROM MSP, n WHERE EMPLEADO = '1001';" +
      n + "INSERT INTO EMP SELECT 'G' || k, APELLIDOS, NOMBRES, TIPO_NOM, CLASE_NOM FROM EMP, n WHERE CODIGO = '1001';" +
      n + "INSERT INTO LIB SELECT 'G' || k, N_PRESTAMO, FECHA, CONCEPTO, VALOR, VLR_PAGADO, VAL_POR, INDICADOR, TIPO, "
      "VALOR2 FROM LIB, n WHERE EMPLEADO = '1001';" +
      n + "INSERT INTO PCD SELECT TIPO_NOM, CLASE_NOM, 'G' || k, N_PRESTAMO, ANO, MES, PERIODO, VALOR1, VALOR2, "
      "VALOR3 FROM PCD, n WHERE EMPLEADO = '1001';"
      "COMMIT; VACUUM;";
  char* msg = nullptr;
  std::string error;
  // sqlite3_exec stops at the first statement that fails; closing the connection then rolls back a
  // transaction still open.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) error = msg != nullptr ? msg : "error";
  sqlite3_free(msg);
  sqlite3_close(db);
  return error;
}

// Rows of `table`, or -1 when the file can't be opened or the query fails. A table name can't be a
// bound parameter, so it is formatted into the SQL.
long Count(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, fmt::format("SELECT count(*) FROM {}", table).c_str(), -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no branch of its own.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int loans = 100000, runs = 30;
  std::string qelba = QELBA_BINARY, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--loans" && has_value) {
      // At least 2, since Grow adds at least one copy; a value that is no number reads as 0 and
      // becomes 2.
      loans = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--runs" && has_value) {
      // At least one round, so that the medians have a sample.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--qelba" && has_value) {
      qelba = argv[++i];
    } else if (a == "--keep" && has_value) {
      keep = argv[++i];
    } else {
      std::cerr << "usage: grown_fund [--loans N] [--runs N] [--qelba PATH] [--keep DIR]\n";
      return 2;
    }
  }
  namespace fs = std::filesystem;
  const std::string dir =
      keep.empty() ? (fs::temp_directory_path() / fmt::format("qelba-grown-{}", getpid())).string() : keep;
  fs::create_directories(dir);
  const qelba::bench::LoanShape typical{"typical", 24, 15, 10};
  const std::string small = dir + "/typical.db", grown = dir + "/grown.db";
  if (std::string e = qelba::bench::WriteFund(small, typical); !e.empty()) {
    std::cerr << "grown_fund: " << e << "\n";
    return 1;
  }
  // Copied before growing, so both files hold the identical loan and differ only by what Grow
  // adds. Overwriting lets a kept folder be used again.
  fs::copy_file(small, grown, fs::copy_options::overwrite_existing);
  std::cerr << fmt::format("grown_fund: growing the fund to {} loans...\n", loans);
  if (std::string e = Grow(grown, loans); !e.empty()) {
    std::cerr << "grown_fund: " << e << "\n";
    return 1;
  }
  // Both commands come from here and differ only in the database and the output names, which
  // leaves the size of the fund as the one variable.
  auto args = [&](const std::string& db, const std::string& stem) {
    return std::vector<std::string>{qelba, "statement", "--db", db, "--employee", "1001", "--loan", "L1",
                                    "--user", "bench", "--destination", "MetaFile", "--stem", dir + "/" + stem,
                                    "--pdf", dir + "/" + stem + ".pdf", "--preview", "none", "--print", "no"};
  };
  const auto a_small = args(small, "small"), a_grown = args(grown, "grown");
  // These two results are dropped; a run that fails here fails again in the loop, where it is
  // checked.
  RunOnce(a_small);  // the page cache warmed for both
  RunOnce(a_grown);
  std::vector<double> ts, tg;
  for (int r = 0; r < runs; ++r) {  // in turns: a machine whose speed moves slows both alike
    const double s = RunOnce(a_small), g = RunOnce(a_grown);
    // One failed run ends the benchmark, so both lists stay equally long and no -1 reaches a
    // median.
    if (s < 0 || g < 0) {
      std::cerr << "grown_fund: a statement failed (run it by hand: " << qelba << " statement --db " << grown
                << " --employee 1001 --loan L1)\n";
      return 1;
    }
    ts.push_back(s);
    tg.push_back(g);
  }
  // Seconds become milliseconds. The ratio printed below is grown over own: 11.5 ms against 10 ms
  // would be 1.15, just within the goal. It is reported only and does not change the exit code.
  const double ms = Median(ts) * 1e3, mg = Median(tg) * 1e3;
  std::cout << "| fund | loans | postings | ledger rows | end to end ms (median of " << runs << ") |\n"
            << "|---|---:|---:|---:|---:|\n"
            << fmt::format("| the loan's own | {} | {} | {} | {:.2f} |\n", Count(small, "MSP"), Count(small, "PCD"),
                           Count(small, "LIB"), ms)
            << fmt::format("| grown | {} | {} | {} | {:.2f} |\n", Count(grown, "MSP"), Count(grown, "PCD"),
                           Count(grown, "LIB"), mg)
            << fmt::format("\ngrown / own: {:.2f} (goal at most 1.15)\n", mg / ms);
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}

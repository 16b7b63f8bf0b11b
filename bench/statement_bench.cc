// The statement command end to end against the SQL it needs.
//
// For a typical loan (24 fortnightly instalments, 10 ledger rows, 2 pages),
// a long one (10,001 daily instalments, about 190 pages) and the longest a
// statement may have (20,000 daily instalments, about 380 pages) it writes the
// fund, runs the statement once in this process to capture the statements
// it sends, then, in turns, replays them in a bare loop four ways (the
// floor), runs the real `qelba statement` binary to page files, index and
// PDF, and runs a bare process that only sends the same statements once
// (bare_replay: what a start and cold SQL cost on this machine before any
// work of the command's own). It prints the median times from process start
// to exit, their ratios to the floor and the peak memory of the processes.
//
//   statement_bench [--runs N] [--long-runs N] [--pin CPU] [--only typical|long|longest] [--qelba PATH]
//   statement_bench --write-funds DIR   (only writes DIR/typical.db, DIR/long.db, DIR/longest.db)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fund.h"
#include "cli/cli.h"
#include "projection/projection.h"
#include "sql_floor.h"

extern char** environ;

namespace qelba::bench {
namespace {

#ifndef QELBA_BINARY
#define QELBA_BINARY "qelba"
#endif

#ifndef QELBA_BARE_REPLAY
#define QELBA_BARE_REPLAY "bare_replay"
#endif

// The command measured; --qelba replaces it (to compare two builds).
std::string& Qelba() {
  static std::string path = QELBA_BINARY;
  return path;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct ProcessRun {
  double seconds = -1;
  double cpu_seconds = -1;  // user and system
  int status = -1;
};

ProcessRun Spawn(const std::vector<std::string>& args, const char* out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ProcessRun r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

struct Timed {
  double median = 0;  // seconds
  double cpu_median = 0;
  long max_rss_kb = 0;
};

// Peak resident memory of one run in kB, 0 when unknown. A child spawned from
// this process starts with this process's high-water mark, so the measure is
// taken by /usr/bin/time, which is small.
long PeakMemoryKb(const std::vector<std::string>& args, const std::string& dir) {
  if (access("/usr/bin/time", X_OK) != 0) return 0;
  const std::string report = dir + "/time.out";
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), args.begin(), args.end());
  Spawn(timed);
  // The last line; a line before it tells a non-zero exit status.
  long kb = 0;
  if (std::FILE* f = std::fopen(report.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) kb = std::atol(line);
    std::fclose(f);
  }
  return kb;
}

// The runs of one measure, which may be taken in turns with others.
struct Series {
  int expected = 0;  // the exit status every run must end with
  std::vector<double> t, cpu;
  int status = 0;  // of a run that ended otherwise

  // False, with the status kept, for a run that did not end as expected.
  bool Add(const ProcessRun& r, bool counted = true) {
    if (r.status != expected) {
      status = r.status;
      return false;
    }
    if (counted) {
      t.push_back(r.seconds);
      cpu.push_back(r.cpu_seconds);
    }
    return true;
  }
  Timed Summary(long max_rss_kb) const { return {Median(t), Median(cpu), max_rss_kb}; }
};

// `runs` runs after one that warms the page cache; a run that ends with
// another exit status stops the measure.
Timed SpawnMany(const std::vector<std::string>& args, int runs, const std::string& dir, int expected_status = 0) {
  Series series;
  series.expected = expected_status;
  Spawn(args);
  for (int i = 0; i < runs; ++i) {
    if (!series.Add(Spawn(args))) break;
  }
  return series.Summary(PeakMemoryKb(args, dir));
}

std::vector<std::string> StatementArgs(const std::string& db, const std::string& out) {
  return {"statement", "--db",   db,      "--employee", "1001", "--loan", "L1", "--user",
          "bench",     "--destination", "MetaFile", "--stem", out,    "--pdf",  out + ".pdf"};
}

// Removes what a run of the statement left under `stem`: page files, index, PDF.
void RemoveOutput(const std::string& dir, const std::string& stem_name) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (f.rfind(stem_name, 0) == 0 && (ext == ".wmf" || ext == ".wsy" || ext == ".pdf")) {
      std::filesystem::remove(e.path());
    }
  }
}

int CountPageFiles(const std::string& dir, const std::string& stem_name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.rfind(stem_name, 0) == 0 && e.path().extension() == ".wmf") ++n;
  }
  return n;
}

struct Result {
  LoanShape shape;
  int pages = 0;
  std::size_t statements = 0;
  double floor[4] = {};  // each-time/implicit, each-time/one, once/implicit, once/one
  Timed run;        // into a folder without the files of an earlier run
  Timed replacing;  // over the files of the run before
  Timed bare;       // a bare process sending the same statements once
};

// "longest" is the longest loan a statement may have (the projection's cap,
// projection::kMaxInstalments): its time and memory are what the cap allows.
constexpr LoanShape kShapes[] = {
    {"typical", 24, 15, 10}, {"long", 10001, 1, 10}, {"longest", projection::kMaxInstalments, 1, 10}};

constexpr const char* kWays[4] = {"prepared each time, implicit transactions",
                                  "prepared each time, one read transaction",
                                  "prepared once per text, implicit transactions",
                                  "prepared once per text, one read transaction"};

bool Measure(const std::string& dir, const LoanShape& shape, int runs, Result* out) {
  Result r;
  r.shape = shape;
  const std::string db = fmt::format("{}/{}.db", dir, shape.name);
  if (std::string e = WriteFund(db, shape); !e.empty()) {
    std::cerr << shape.name << ": the fund could not be written: " << e << "\n";
    return false;
  }
  const std::string stem = fmt::format("{}/{}", dir, shape.name);
  std::vector<SentStatement> sent;
  {
    Capture capture(db);
    std::ostringstream sink_out, sink_err;
    const int rc = cli::Run(StatementArgs(db, stem), sink_out, sink_err);
    if (rc != 0) {
      std::cerr << shape.name << ": the statement failed (" << rc << "): " << sink_err.str() << "\n";
      return false;
    }
    sent = capture.statements();
  }
  r.statements = sent.size();
  std::cout << fmt::format("{}: {}\n", shape.name, Describe(sent));

  const std::string saved = fmt::format("{}/{}.sent", dir, shape.name);
  if (!SaveStatements(saved, sent)) {
    std::cerr << shape.name << ": the statements could not be saved to " << saved << "\n";
    return false;
  }
  std::vector<std::string> args = StatementArgs(db, stem);
  args.insert(args.begin(), Qelba());
  const std::vector<std::string> bare = {QELBA_BARE_REPLAY, db, saved};
  // Replacing files costs what the file system does to keep a replaced
  // file's new data safe (ext4 starts writing it out at the rename).
  const bool replacing = shape.instalments < 1000;

  // The measures are taken in turns, one of each a round, so that all of
  // them see the same minutes of a machine whose speed moves. The first
  // round warms the caches and is not counted.
  std::vector<double> floor[4];
  Series run, replaced, bare_run;
  const int rounds = std::max(2, runs);
  const auto take = [&](Series& series, const std::vector<std::string>& a, bool counted) {
    if (series.Add(Spawn(a), counted)) return true;
    std::cerr << shape.name << ": " << a[0] << " exited with " << series.status << "\n";
    return false;
  };
  for (int round = -1; round < rounds; ++round) {
    const bool counted = round >= 0;
    for (int way = 0; way < 4; ++way) {
      const double t = Replay(db, sent, way < 2 ? Prepare::kEachTime : Prepare::kOncePerText,
                              way % 2 == 0 ? Transactions::kImplicit : Transactions::kOneRead);
      if (t < 0) {
        std::cerr << shape.name << ": a captured statement does not replay\n";
        return false;
      }
      if (counted) floor[way].push_back(t);
    }
    RemoveOutput(dir, shape.name);
    if (!take(run, args, counted) || (replacing && !take(replaced, args, counted)) ||
        !take(bare_run, bare, counted)) {
      return false;
    }
  }
  for (int way = 0; way < 4; ++way) r.floor[way] = Median(floor[way]);
  r.pages = CountPageFiles(dir, shape.name);
  RemoveOutput(dir, shape.name);
  r.run = run.Summary(PeakMemoryKb(args, dir));
  if (replacing) r.replacing = replaced.Summary(0);
  r.bare = bare_run.Summary(PeakMemoryKb(bare, dir));
  *out = r;
  return true;
}

void PrintTables(const std::vector<Result>& results, const Timed& version, const Timed& no_loan) {
  std::cout << "\nThe SQL floor: the run's own statements in a bare loop (median ms)\n";
  std::cout << fmt::format("| {:<46} |", "way");
  for (const Result& r : results) std::cout << fmt::format(" {:>10} |", r.shape.name);
  std::cout << "\n|" << std::string(48, '-') << "|";
  for (std::size_t i = 0; i < results.size(); ++i) std::cout << std::string(12, '-') << "|";
  std::cout << "\n";
  for (int way = 0; way < 4; ++way) {
    std::cout << fmt::format("| {:<46} |", kWays[way]);
    for (const Result& r : results) std::cout << fmt::format(" {:>10.3f} |", r.floor[way] * 1e3);
    std::cout << "\n";
  }

  std::cout << "\n`qelba statement` to page files, index and PDF (median of the runs; floor: prepared once per "
               "text, one read transaction)\n";
  std::cout << "| loan | instalments | pages | statements | end to end ms | cpu ms | per instalment us | floor ms "
               "| ratio | above floor per instalment us | peak memory MB |\n";
  std::cout << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Result& r : results) {
    std::cout << fmt::format("| {} | {} | {} | {} | {:.2f} | {:.2f} | {:.1f} | {:.3f} | {:.2f} | {:.1f} | {:.1f} |\n",
                             r.shape.name, r.shape.instalments, r.pages, r.statements, r.run.median * 1e3,
                             r.run.cpu_median * 1e3, r.run.median * 1e6 / r.shape.instalments, r.floor[3] * 1e3,
                             r.run.median / r.floor[3], (r.run.median - r.floor[3]) * 1e6 / r.shape.instalments,
                             static_cast<double>(r.run.max_rss_kb) / 1024);
    if (r.replacing.median > 0) {
      std::cout << fmt::format("| {}, replacing the files of the run before | | | | {:.2f} | {:.2f} | | | {:.2f} | | |\n",
                               r.shape.name, r.replacing.median * 1e3, r.replacing.cpu_median * 1e3,
                               r.replacing.median / r.floor[3]);
    }
    std::cout << fmt::format("| {}, a bare process sending the same statements once "
                             "| | | | {:.2f} | {:.2f} | | | {:.2f} | | {:.1f} |\n",
                             r.shape.name, r.bare.median * 1e3, r.bare.cpu_median * 1e3, r.bare.median / r.floor[3],
                             static_cast<double>(r.bare.max_rss_kb) / 1024);
  }
  std::cout << fmt::format("| start-up: `qelba --version` | | | | {:.2f} | {:.2f} | | | | | {:.1f} |\n",
                           version.median * 1e3, version.cpu_median * 1e3,
                           static_cast<double>(version.max_rss_kb) / 1024);
  std::cout << fmt::format("| database opened, no such loan | | | | {:.2f} | {:.2f} | | | | | {:.1f} |\n",
                           no_loan.median * 1e3, no_loan.cpu_median * 1e3,
                           static_cast<double>(no_loan.max_rss_kb) / 1024);
  std::cout << "\n";
  for (const Result& r : results) {
    if (r.shape.instalments < 1000) {
      std::cout << fmt::format("{} loan, the one-shot command / a bare process sending the same statements: {:.2f} "
                               "(goal at most 1.5)\n",
                               r.shape.name, r.run.median / r.bare.median);
    } else if (r.shape.instalments <= 10001) {
      std::cout << fmt::format("{} loan, the one-shot command / its floor: {:.3f} (goal at most 1.08)\n", r.shape.name,
                               r.run.median / r.floor[3]);
    }
  }
}

}  // namespace
}  // namespace qelba::bench

int main(int argc, char** argv) {
  using namespace qelba::bench;
  int runs = 30, long_runs = 3, pin = -1;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--runs" && has_value) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--long-runs" && has_value) {
      long_runs = std::atoi(argv[++i]);
    } else if (a == "--pin" && has_value) {
      pin = std::atoi(argv[++i]);
    } else if (a == "--only" && has_value) {
      only = argv[++i];
    } else if (a == "--qelba" && has_value) {
      Qelba() = argv[++i];
    } else if (a == "--write-funds" && has_value) {
      // Only the funds, for profiling: DIR/typical.db, DIR/long.db, DIR/longest.db.
      const std::string dir = argv[++i];
      for (const LoanShape& s : kShapes) {
        if (std::string e = WriteFund(fmt::format("{}/{}.db", dir, s.name), s); !e.empty()) {
          std::cerr << e << "\n";
          return 1;
        }
      }
      return 0;
    } else {
      std::cerr << "usage: statement_bench [--runs N] [--long-runs N] [--pin CPU] [--only typical|long|longest] [--qelba PATH] | --write-funds DIR\n";
      return 1;
    }
  }
  if (pin >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(pin, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "qelba-sbench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;

  std::vector<Result> results;
  int rc = 0;
  for (const LoanShape& s : kShapes) {
    if (!only.empty() && only != s.name) continue;
    Result r;
    if (!Measure(dir, s, s.instalments > 1000 ? long_runs : runs, &r)) {
      rc = 1;
      continue;
    }
    results.push_back(r);
  }
  const Timed version = SpawnMany({Qelba(), "--version"}, runs, dir);
  std::string any_db = results.empty() ? dir + "/none.db" : fmt::format("{}/{}.db", dir, results[0].shape.name);
  const Timed no_loan = SpawnMany(
      {Qelba(), "statement", "--db", any_db, "--employee", "1001", "--loan", "NONE", "--cancel-output"}, runs, dir, 3);
  PrintTables(results, version, no_loan);
  std::filesystem::remove_all(dir);
  return rc;
}

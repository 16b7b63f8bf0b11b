// qelba batch: prints the statements of every loan of the database (or of a
// selection), each into a folder of its own, by worker processes: the
// host's GLO: and SYF: settings are one set per process, so two loans never
// share them nor any file. A manifest tells what became of every loan.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/batch_claims.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"

namespace qelba::cli {
namespace {

namespace fs = std::filesystem;
using batch::Loan;
using batch::Outcome;

struct BatchArgs {
  batch::Settings s;
  std::string employee, clase, loan_list, at, shard;
  int jobs = 1;
  bool resume = false;
};

// Counters the workers share with the parent through shared memory.
struct Shared {
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> failed{0};
};

OptionTable BatchOptions(BatchArgs& a, std::ostream& err) {
  auto text = [](std::string& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  OptionTable t;
  t.command = "batch";
  t.options = {
      {"--db", "DB", "the host database, as for statement (default QELBA_DB)", text(a.s.db)},
      {"--out", "DIR", "where each loan's folder goes (made when missing)", text(a.s.out)},
      {"--jobs", "N", "worker processes (default 1; 0: one per core)",
       [&a, &err](const std::string& v) {
         if (!ParseWholeNumber("batch", "--jobs", v, &a.jobs, err)) return false;
         if (a.jobs < 0 || a.jobs > 512) {
           err << "qelba batch: --jobs must be between 0 and 512\n";
           return false;
         }
         if (a.jobs == 0) a.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
         return true;
       }},
      {"--resume", "", "skip loans whose folder is already complete; with\n--claim, the batch's failed loans are tried again",
       [&a](const std::string&) {
         a.resume = true;
         return true;
       }},
      {"--employee", "CODE", "only the loans of this employee", text(a.employee), "Selection"},
      {"--class", "CODE", "only the loans of this loan class", text(a.clase)},
      {"--loan-list", "FILE", "only the loans listed in FILE: one \"EMPLOYEE<tab>LOAN\"\na line (# starts a comment)",
       text(a.loan_list)},
      {"--shard", "K/N", "only every N-th loan of the stable order, from the\nK-th (0 <= K < N); \"N\" alone takes K "
                         "from\nJOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID",
       text(a.shard), "Many machines"},
      {"--claim", "", "take loans from a work table on the PostgreSQL\nserver, with workers of other machines",
       [&a](const std::string&) {
         a.s.claim = true;
         return true;
       }},
      {"--batch", "NAME", "the batch's name in the work table (default\n\"portfolio\"); one name per period",
       text(a.s.batch_name)},
      {"--lease", "SECONDS", "how long a taken loan stays a worker's (default 300)",
       [&a, &err](const std::string& v) {
         if (!ParseWholeNumber("batch", "--lease", v, &a.s.lease_seconds, err)) return false;
         if (a.s.lease_seconds < 1) {
           err << "qelba batch: --lease must be at least 1 second\n";
           return false;
         }
         return true;
       }},
      {"--as-of", "MOMENT",
       "\"YYYY-MM-DD HH:MM:SS\": the run date and time of every\nstatement (default SOURCE_DATE_EPOCH when set, else\n"
       "the batch's start)",
       text(a.at), "Content"},
      {"--user", "NAME", "user shown in the page header (default \"batch\")", text(a.s.user)},
      {"--company-name", "TEXT", "company name shown; default: the company header's", text(a.s.company_name)},
  };
  return t;
}

bool ParseShard(const std::string& text, int* k, int* n, std::ostream& err) {
  const std::size_t slash = text.find('/');
  std::string ks, ns = text;
  if (slash != std::string::npos) {
    ks = text.substr(0, slash);
    ns = text.substr(slash + 1);
  } else if (const char* j = std::getenv("JOB_COMPLETION_INDEX"); j != nullptr && *j != '\0') {
    ks = j;
  } else if (const char* t = std::getenv("SLURM_ARRAY_TASK_ID"); t != nullptr && *t != '\0') {
    const char* min = std::getenv("SLURM_ARRAY_TASK_MIN");
    ks = std::to_string(std::atoi(t) - (min != nullptr ? std::atoi(min) : 0));
  } else {
    err << "qelba batch: --shard N needs JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID (or give K/N)\n";
    return false;
  }
  if (!ParseWholeNumber("batch", "--shard", ks, k, err) || !ParseWholeNumber("batch", "--shard", ns, n, err)) {
    return false;
  }
  if (*n < 1 || *k < 0 || *k >= *n) {
    err << "qelba batch: --shard K/N needs 0 <= K < N\n";
    return false;
  }
  return true;
}

std::optional<std::set<std::pair<std::string, std::string>>> ReadLoanList(const std::string& file, std::ostream& err) {
  std::ifstream in(file);
  if (!in) {
    err << "qelba batch: cannot read --loan-list " << file << "\n";
    return std::nullopt;
  }
  std::set<std::pair<std::string, std::string>> loans;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      err << fmt::format("qelba batch: {} line {}: expected EMPLOYEE<tab>LOAN\n", file, n);
      return std::nullopt;
    }
    loans.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return loans;
}

long ProcKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

std::string Duration(double s) {
  if (s < 0 || s > 1e7) return "?";
  const long t = static_cast<long>(s + 0.5);
  return t >= 3600 ? fmt::format("{}h{:02}m", t / 3600, t / 60 % 60) : fmt::format("{}m{:02}s", t / 60, t % 60);
}

void DrawProgress(std::int64_t done, std::int64_t failed, std::int64_t total, double elapsed) {
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const int width = 30;
  const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
  std::fprintf(stderr, "\r[%s%s] %lld/%lld done, %lld failed, %.1f/s, %s left  ",
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(width - filled), '.').c_str(), static_cast<long long>(done),
               static_cast<long long>(total), static_cast<long long>(failed), rate,
               rate > 0 ? Duration(static_cast<double>(total - done) / rate).c_str() : "?");
  std::fflush(stderr);
}

// Removes the half-made folders of this machine's workers that are gone (a
// batch killed before it finished); others' may still be in use.
void RemoveLeftovers(const std::string& out) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string mine = fmt::format("-{}-", host);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    const std::size_t at = name.rfind(mine);
    if (!name.starts_with(".tmp-") || at == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + at + mine.size()));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
  }
}

// The body of one worker process; never returns.
[[noreturn]] void WorkerMain(const BatchArgs& a, const std::vector<Loan>& todo, Shared* shared, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a batch stopped stops its workers
  int rc = 0;
  {
    std::ofstream part(fmt::format("{}/.manifest-{}-{}.part", a.s.out, parent, getpid()));
    batch::Worker worker(a.s);
    long rss_first = 0;
    std::int64_t count = 0;
    auto record = [&](const Outcome& o) {
      part << batch::ManifestLine(o) << "\n" << std::flush;
      (o.state == "failed" ? shared->failed : shared->done)++;
      if (++count == 1) rss_first = ProcKb("VmRSS:");
    };
    if (a.s.claim) {
      // The work table failing is the worker's failure, said here and in
      // its exit status: the loans it did not finish stay in the table.
      Status st;
      try {
        st = batch::RunClaims(a.s, worker, record);
      } catch (const std::exception& e) {
        st = Status::Database(e.what());
      }
      if (!st.ok()) {
        std::cerr << fmt::format("qelba batch: worker {}: {}\n", getpid(), st.message());
        rc = 1;
      }
    }
    while (!a.s.claim) {
      const std::int64_t i = shared->next++;
      if (i >= static_cast<std::int64_t>(todo.size())) break;
      record(worker.Print(todo[static_cast<std::size_t>(i)]));
    }
    part << fmt::format("#worker\t{}\t{}\t{}\t{}\t{}\n", getpid(), count, rss_first, ProcKb("VmRSS:"),
                        ProcKb("VmHWM:"));
  }
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace

std::string BatchUsage() {
  BatchArgs a;
  std::ostringstream sink;
  return "  qelba batch [--db DB] --out DIR [--jobs N] [selection] [--shard K/N | --claim]\n"
         "      Print the statement of every loan (or of a selection), each into\n"
         "      DIR/EMPLOYEE__LOAN (page files p001.wmf... with index p.wsy,\n"
         "      statement.pdf, statement.json); DIR/manifest.tsv tells what became\n"
         "      of each. Exit status 1 when any loan failed.\n\n" +
         OptionsUsage(BatchOptions(a, sink));
}

int BatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  BatchArgs a;
  if (!ParseOptions(BatchOptions(a, err), args, err)) return kExitError;
  if (a.s.out.empty()) {
    err << "qelba batch: --out is required (see qelba batch --help)\n";
    return kExitError;
  }
  if (a.s.claim && !a.shard.empty()) {
    err << "qelba batch: --claim and --shard split the work in two different ways: give one\n";
    return kExitError;
  }
  std::error_code ec;
  fs::create_directories(a.s.out, ec);
  a.s.out = fs::absolute(a.s.out, ec).lexically_normal().string();
  while (a.s.out.size() > 1 && a.s.out.back() == '/') a.s.out.pop_back();
  if (!fs::is_directory(a.s.out)) {
    err << "qelba batch: cannot make the folder " << a.s.out << "\n";
    return kExitError;
  }
  std::string as_of_problem;
  if (const std::optional<AsOf> at = ChooseAsOf(a.at, &as_of_problem)) {
    a.s.at = *at;
  } else if (!as_of_problem.empty()) {
    err << "qelba batch: " << as_of_problem << "\n";
    return kExitError;
  } else {
    // One moment for the whole batch, in whole seconds as a statement's.
    a.s.at.day = Today();
    a.s.at.time = (ClockNow() - 1) / 100 * 100 + 1;
  }
  int shard_k = 0, shard_n = 1;
  if (!a.shard.empty() && !ParseShard(a.shard, &shard_k, &shard_n, err)) return kExitError;
  std::optional<std::set<std::pair<std::string, std::string>>> listed;
  if (!a.loan_list.empty() && !(listed = ReadLoanList(a.loan_list, err))) return kExitError;

  // The portfolio, in its stable order, then the selection.
  std::vector<Loan> loans;
  {
    std::unique_ptr<dict::Database> db;
    if (Status st = dict::OpenDatabase(a.s.db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
      err << "qelba batch: " << st.message() << "\n";
      return st.code() == Status::Code::kIo ? kExitCancelled : kExitError;
    }
    std::vector<batch::ListedLoan> all;
    try {
      if (Status st = batch::ListLoans(*db, &all); !st.ok()) {
        err << "qelba batch: " << st.message() << "\n";
        return kExitError;
      }
    } catch (const dict::ConnectionLost& lost) {
      err << "qelba batch: " << lost.what() << "\n";
      return kExitCancelled;
    }
    std::size_t index = 0;
    for (const batch::ListedLoan& l : all) {
      if (!a.employee.empty() && l.loan.employee != a.employee) continue;
      if (!a.clase.empty() && l.clase != a.clase) continue;
      if (listed && !listed->contains({l.loan.employee, l.loan.loan})) continue;
      if (index++ % static_cast<std::size_t>(shard_n) != static_cast<std::size_t>(shard_k)) continue;
      loans.push_back(l.loan);
    }
  }  // no connection crosses the fork

  std::vector<Outcome> skipped;
  std::vector<Loan> todo;
  std::int64_t total = static_cast<std::int64_t>(loans.size());
  if (a.s.claim) {
    std::unique_ptr<batch::Claims> claims;
    batch::FolderMark mark;
    Status st = batch::ClaimFolder(a.s, a.resume, &mark);
    if (st.ok()) st = batch::Claims::Open(a.s, &claims);
    if (st.ok()) st = claims->Join(mark.token, loans);
    if (st.ok() && a.resume) st = claims->Retry();
    if (st.ok()) st = claims->Remaining(&total);
    if (!st.ok()) {
      if (st.code() == Status::Code::kInvalid) batch::UnmarkFolder(a.s, mark);
      err << "qelba batch: " << st.message() << "\n";
      return kExitError;
    }
  } else {
    for (const Loan& l : loans) {
      if (a.resume && batch::IsComplete(a.s, l)) {
        skipped.push_back(batch::Skipped(a.s, l));
      } else {
        todo.push_back(l);
      }
    }
    total = static_cast<std::int64_t>(todo.size());
  }

  RemoveLeftovers(a.s.out);
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    err << "qelba batch: no shared memory for the workers\n";
    return kExitError;
  }
  Shared* shared = new (mem) Shared();
  const auto t0 = std::chrono::steady_clock::now();
  const int jobs = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(a.jobs, std::max<std::int64_t>(total, 1))));
  std::vector<pid_t> workers;
  std::fflush(nullptr);
  const pid_t self = getpid();
  for (int j = 0; j < jobs; ++j) {
    const pid_t pid = fork();
    if (pid == 0) WorkerMain(a, todo, shared, self);
    if (pid < 0) {
      err << "qelba batch: cannot start a worker\n";
      break;
    }
    workers.push_back(pid);
  }
  const bool tty = isatty(2) != 0;
  int worker_failures = 0;
  for (std::size_t alive = workers.size(); alive > 0;) {
    int status = 0;
    const pid_t p = waitpid(-1, &status, WNOHANG);
    if (p > 0) {
      --alive;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++worker_failures;
      continue;
    }
    if (p < 0) break;
    if (tty) {
      DrawProgress(shared->done + shared->failed, shared->failed, total,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (tty) {
    DrawProgress(shared->done + shared->failed, shared->failed, total, elapsed);
    std::fputc('\n', stderr);
  }
  munmap(mem, sizeof(Shared));

  // The manifest: the workers' lines, in the portfolio's order.
  // With claims, batches of several machines may share the folder: each
  // writes a manifest of the loans it printed under its own name.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string suffix = a.s.claim ? fmt::format("-{}-{}", host, self) : std::string();
  const std::string manifest_file = fmt::format("{}/manifest{}.tsv", a.s.out, suffix);
  const std::string own_parts = fmt::format(".manifest-{}-", self);
  std::map<std::string, std::string> lines;  // folder -> line
  std::ofstream workers_file(fmt::format("{}/workers{}.tsv", a.s.out, suffix));
  workers_file << "pid\tloans\trss_after_first_kb\trss_end_kb\tpeak_kb\n";
  for (const auto& e : fs::directory_iterator(a.s.out, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(own_parts) || !name.ends_with(".part")) continue;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("#worker\t")) {
        workers_file << line.substr(8) << "\n";
        continue;
      }
      const std::vector<std::string> cols = [&] {
        std::vector<std::string> c;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) c.push_back(col);
        return c;
      }();
      if (cols.size() >= 4) lines[cols[3]] = line;
    }
    fs::remove(e.path(), ec);
  }
  for (const Outcome& o : skipped) lines[o.loan.folder] = batch::ManifestLine(o);
  std::int64_t ok = 0, failed = 0, skip = 0;
  {
    std::ofstream manifest(manifest_file);
    manifest << batch::ManifestHeader() << "\n";
    auto count = [&](const std::string& line) {
      if (line.starts_with("ok\t")) ++ok;
      else if (line.starts_with("skipped\t")) ++skip;
      else ++failed;
      manifest << line << "\n";
    };
    if (a.s.claim) {
      for (const auto& [folder, line] : lines) count(line);
    } else {
      for (const Loan& l : loans) {
        const auto it = lines.find(l.folder);
        if (it != lines.end()) {
          count(it->second);
        } else {
          Outcome o;
          o.loan = l;
          o.state = "failed";
          o.message = "its worker ended before the loan was finished";
          count(batch::ManifestLine(o));
        }
      }
    }
  }
  const double rate = elapsed > 0 ? static_cast<double>(ok) / elapsed : 0;
  out << fmt::format("batch: {} loan(s): {} printed, {} skipped, {} failed, in {:.1f} s ({:.1f} statements/s, {} "
                     "worker(s)); manifest {}\n",
                     ok + skip + failed, ok, skip, failed, elapsed, rate, workers.size(), manifest_file);
  if (worker_failures > 0) err << "qelba batch: " << worker_failures << " worker(s) ended abnormally\n";
  const bool batch_done = !a.s.claim || batch::ReportClaims(a.s, {ok, skip, failed, 0, 0}, out, err);
  return failed > 0 || worker_failures > 0 || !batch_done ? kExitError : kExitOk;
}

}  // namespace qelba::cli

// The parent of a batch's workers: forks them, shows how far they are,
// stops them between loans when interrupted, and gathers what each wrote
// into the manifest of the run.
#include "cli/batch_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "cli/batch_claims.h"
#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t g_signal = 0;   // the first interrupting signal
volatile sig_atomic_t g_signals = 0;  // how many came
// The workers' stop flag, set from the handler itself (a lock-free atomic),
// so that they take no further loan however soon the parent looks.
std::atomic<int>* g_stop = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int sig) {
  if (g_signal == 0) g_signal = sig;
  g_signals = g_signals + 1;
  if (g_stop != nullptr) g_stop->store(1);
}

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, SIGINT, SIGTERM and SIGHUP ask the batch to stop (the
// first between loans, a second at once) instead of ending it.
class Interruptions {
 public:
  explicit Interruptions(std::atomic<int>* stop) {
    g_signal = 0;
    g_signals = 0;
    g_stop = stop;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kInterrupting); ++i) {
      ::sigaction(kInterrupting[i], nullptr, &old_[i]);
      // A signal the caller chose to ignore (nohup) stays ignored.
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(kInterrupting[i], &sa, nullptr);
    }
  }
  ~Interruptions() {
    for (std::size_t i = 0; i < std::size(kInterrupting); ++i) ::sigaction(kInterrupting[i], &old_[i], nullptr);
    g_stop = nullptr;
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

 private:
  struct sigaction old_[std::size(kInterrupting)]{};
};

// The shared counters, unmapped when the run ends.
class SharedMemory {
 public:
  SharedMemory() {
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) shared_ = new (mem) Shared();
  }
  ~SharedMemory() {
    if (shared_ != nullptr) {
      shared_->~Shared();
      munmap(shared_, sizeof(Shared));
    }
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  Shared* get() const { return shared_; }

 private:
  Shared* shared_ = nullptr;
};

std::string Duration(double s) {
  if (s < 0 || s > 1e7) return "?";
  const long t = static_cast<long>(s + 0.5);
  return t >= 3600 ? fmt::format("{}h{:02}m", t / 3600, t / 60 % 60) : fmt::format("{}m{:02}s", t / 60, t % 60);
}

// A bar redrawn in place on a terminal; elsewhere (a log, a scheduler's
// output file) a plain line at each tenth of the loans and at least every
// half minute.
class Progress {
  using Clock = std::chrono::steady_clock;

 public:
  explicit Progress(std::int64_t total) : total_(total), tty_(isatty(2) != 0), t0_(Clock::now()), last_(t0_) {}

  void Show(std::int64_t done, std::int64_t failed) {
    const auto now = Clock::now();
    if (tty_) {
      const double elapsed = std::chrono::duration<double>(now - t0_).count();
      const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
      const std::string left = rate > 0 ? Duration(static_cast<double>(total_ - done) / rate) : "?";
      const int width = 30;
      const int filled = total_ > 0 ? static_cast<int>(width * done / total_) : width;
      std::fputc('\r', stderr);
      std::fprintf(stderr, _("[%s%s] %lld/%lld done, %lld failed, %.1f/s, %s left  "),
                   std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(width - filled), '.').c_str(), static_cast<long long>(done),
                   static_cast<long long>(total_), static_cast<long long>(failed), rate, left.c_str());
      std::fflush(stderr);
      return;
    }
    const std::int64_t tenth = total_ > 0 ? done * 10 / total_ : 10;
    if (done == 0 || (tenth <= tenth_ && now - last_ < std::chrono::seconds(30))) return;
    tenth_ = tenth;
    Line(done, failed, now);
  }

  void End(std::int64_t done, std::int64_t failed) {
    if (!tty_) {
      if (done > 0 && done != shown_) Line(done, failed, Clock::now());
      return;
    }
    Show(done, failed);
    std::fputc('\n', stderr);
  }

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - t0_).count(); }

 private:
  void Line(std::int64_t done, std::int64_t failed, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - t0_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const std::string left = rate > 0 ? Duration(static_cast<double>(total_ - done) / rate) : "?";
    last_ = now;
    shown_ = done;
    std::fprintf(stderr, _("batch: %lld/%lld done, %lld failed, %.1f/s, %s left\n"), static_cast<long long>(done),
                 static_cast<long long>(total_), static_cast<long long>(failed), rate, left.c_str());
    std::fflush(stderr);
  }

  std::int64_t total_;
  bool tty_;
  Clock::time_point t0_, last_;
  std::int64_t tenth_ = 0;
  std::int64_t shown_ = -1;  // done at the last plain line
};

// The progress of the run for a program that watches it, kept in a file
// replaced whole; the last line, written however the run ends, says so.
class ProgressFile {
 public:
  ProgressFile(const std::string& path, std::int64_t total) : path_(path), total_(total) { Write(0, 0, 0, false); }
  ~ProgressFile() { Write(done_, failed_, seconds_, true); }
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;

  // Written when the counts change, and now and then for the rate.
  void Update(std::int64_t done, std::int64_t failed, double seconds) {
    if (done == done_ && failed == failed_ && seconds - seconds_ < 1) return;
    Write(done, failed, seconds, false);
  }
  void Final(std::int64_t done, std::int64_t failed, double seconds) {
    done_ = done;
    failed_ = failed;
    seconds_ = seconds;
  }

 private:
  void Write(std::int64_t done, std::int64_t failed, double seconds, bool ended) {
    done_ = done;
    failed_ = failed;
    seconds_ = seconds;
    // Progress is a courtesy to the watcher: a file that cannot be written
    // does not stop the batch.
    if (!path_.empty()) {
      (void)engine::WriteFileAtomically(path_, ProgressLine(getpid(), done, failed, total_, seconds, ended) + "\n");
    }
  }

  std::string path_;
  std::int64_t total_;
  std::int64_t done_ = 0, failed_ = 0;
  double seconds_ = 0;
};

struct Gathered {
  std::map<std::string, Outcome> own, adopted;  // folder -> outcome
  std::string workers = "pid\tloans\trss_after_first_kb\trss_end_kb\tpeak_kb\tprivate_end_kb\n";
};

// Reads and removes the manifest parts of batch `self`: its workers' and
// those it adopted from ended batches (PARENT-0-N).
Gathered Gather(const std::string& out, pid_t self) {
  const std::string own_parts = fs::path(PartName(out, self, 0)).filename().string();
  const std::string prefix = own_parts.substr(0, own_parts.size() - std::string("0.part").size());
  Gathered g;
  std::error_code ec;
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".part")) parts.push_back(e.path());
  }
  std::sort(parts.begin(), parts.end());
  for (const fs::path& part : parts) {
    const bool adopted = part.filename().string().compare(prefix.size(), 2, "0-") == 0;
    std::ifstream in(part);
    std::string line;
    while (std::getline(in, line)) {
      Outcome o;
      if (line.starts_with("#worker\t")) {
        if (!adopted) g.workers += line.substr(8) + "\n";
      } else if (ParseManifestLine(line, &o)) {
        (adopted ? g.adopted : g.own)[o.loan.folder] = std::move(o);
      }
    }
    fs::remove(part, ec);
  }
  return g;
}

}  // namespace

std::string ProgressLine(long pid, std::int64_t done, std::int64_t failed, std::int64_t total, double seconds,
                         bool ended) {
  return fmt::format("pid={} done={} failed={} total={} seconds={:.1f} state={}", pid, done, failed, total, seconds,
                     ended ? "ended" : "running");
}

int RunBatch(const RunPlan& plan, std::ostream& out, std::ostream& err) {
  const Settings& s = plan.s;
  std::vector<Outcome> skipped;
  std::vector<Loan> todo;
  std::int64_t total = 0;
  if (s.claim) {
    std::unique_ptr<Claims> claims;
    FolderMark mark;
    Status st = ClaimFolder(s, plan.resume, &mark);
    if (st.ok()) st = Claims::Open(s, &claims);
    if (st.ok()) st = claims->Join(mark.token, plan.loans);
    if (st.ok() && plan.resume) st = claims->Retry();
    if (st.ok()) st = claims->Remaining(&total);
    if (!st.ok()) {
      if (st.code() == Status::Code::kInvalid) UnmarkFolder(s, mark);
      err << "qelba batch: " << st.message() << "\n";
      return 1;
    }
  } else {
    const KnownFiles known = plan.resume ? FilesInManifests(s.out) : KnownFiles();
    for (const Loan& l : plan.loans) {
      if (plan.resume && IsComplete(s, l, known)) {
        skipped.push_back(Skipped(s, l));
      } else {
        todo.push_back(l);
      }
    }
    total = static_cast<std::int64_t>(todo.size());
  }

  SharedMemory memory;
  Shared* shared = memory.get();
  if (shared == nullptr) {
    err << "qelba batch: " << _("no shared memory for the workers") << "\n";
    return 1;
  }
  Interruptions interruptions(&shared->stop);
  Progress progress(total);
  ProgressFile watched(plan.progress_file, total);
  const int jobs = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(plan.jobs, total), 1, 512));
  std::map<pid_t, bool> workers;  // pid -> still running
  std::fflush(nullptr);
  const pid_t self = getpid();
  for (int j = 0; j < jobs && g_signal == 0; ++j) {
    const pid_t pid = fork();
    if (pid == 0) WorkerMain(plan, todo, shared, self);
    if (pid < 0) {
      err << "qelba batch: " << _("cannot start a worker") << "\n";
      break;
    }
    workers[pid] = true;
  }
  int worker_failures = 0;
  bool killed = false;
  for (std::size_t alive = workers.size(); alive > 0;) {
    if (g_signal != 0) shared->stop = 1;
    if (g_signals >= 2 && !killed) {
      // Asked twice: the loans being printed are left for --resume.
      for (const auto& [pid, running] : workers) {
        if (running) kill(pid, SIGKILL);
      }
      killed = true;
    }
    int status = 0;
    const pid_t p = waitpid(-1, &status, WNOHANG);
    if (p > 0) {
      --alive;
      workers[p] = false;
      if (!killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) ++worker_failures;
      continue;
    }
    if (p < 0 && errno != EINTR) break;
    progress.Show(shared->done + shared->failed, shared->failed);
    watched.Update(shared->done + shared->failed, shared->failed, progress.Elapsed());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::int64_t done_now = shared->done + shared->failed;
  progress.End(done_now, shared->failed);
  const double elapsed = progress.Elapsed();
  watched.Final(done_now, shared->failed, elapsed);

  // The workers' lines, then their staged folders and parts are gone.
  Gathered lines = Gather(s.out, self);
  RemoveLeftovers(s.out, {}, /*adopter=*/0);  // the staged folders of the workers just ended

  std::vector<Outcome> outcomes;
  const bool interrupted = g_signal != 0;
  if (s.claim) {
    // What the workers of ended batches of this machine printed of the
    // batch, then this run's.
    for (auto& [folder, o] : lines.own) lines.adopted[folder] = std::move(o);
    for (auto& [folder, o] : lines.adopted) outcomes.push_back(std::move(o));
  } else {
    // A loan an ended batch printed is "skipped" now, its folder found
    // complete; without --resume it was printed again.
    std::map<std::string, Outcome> earlier;
    for (Outcome& o : skipped) earlier[o.loan.folder] = std::move(o);
    for (const Loan& l : plan.loans) {
      if (auto it = lines.own.find(l.folder); it != lines.own.end()) {
        outcomes.push_back(std::move(it->second));
      } else if (auto was = earlier.find(l.folder); was != earlier.end()) {
        outcomes.push_back(std::move(was->second));
      } else {
        Outcome o;
        o.loan = l;
        o.state = interrupted ? State::kNotDone : State::kFailed;
        o.message = interrupted ? _("the batch was interrupted before the loan was finished")
                                : _("its worker ended before the loan was finished");
        outcomes.push_back(std::move(o));
      }
    }
  }
  for (const Outcome& o : plan.not_found) outcomes.push_back(o);

  std::map<State, std::int64_t> count;
  for (const Outcome& o : outcomes) ++count[o.state];
  const std::string manifest = plan.files.Manifest(s.out);
  if (Status st = WriteManifest(manifest, outcomes); !st.ok()) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("the manifest cannot be written whole: {}; the folders printed are in place: "
                                      "make room and run the same command with --resume")),
                       st.message())
        << "\n";
    return 1;
  }
  if (Status st = engine::WriteFileAtomically(plan.files.Workers(s.out), lines.workers); !st.ok()) {
    err << "qelba batch: " << st.message() << "\n";
    return 1;
  }
  const std::int64_t ok = count[State::kOk];
  const double rate = elapsed > 0 ? static_cast<double>(ok) / elapsed : 0;
  out << fmt::format(fmt::runtime(_("batch: {} loan(s): {} printed, {} skipped, {} failed, {} not found")),
                     outcomes.size(), ok, count[State::kSkipped], count[State::kFailed], count[State::kNotFound]);
  if (count[State::kNotDone] > 0) out << fmt::format(fmt::runtime(_(", {} not done")), count[State::kNotDone]);
  out << fmt::format(fmt::runtime(_(", in {:.1f} s ({:.1f} statements/s, {} worker(s)); manifest {}")), elapsed, rate,
                     workers.size(), manifest)
      << "\n";
  if (worker_failures > 0) {
    err << "qelba batch: " << fmt::format(fmt::runtime(_("{} worker(s) ended abnormally")), worker_failures) << "\n";
  }
  // A claim batch's account is the work table's: every machine's loans.
  const bool batch_done =
      !s.claim || ReportClaims(s, {ok, count[State::kSkipped], count[State::kFailed], 0, 0}, out, err);
  if (interrupted && (count[State::kNotDone] > 0 || s.claim)) {
    err << "qelba batch: "
        << fmt::format(fmt::runtime(_("interrupted after {} of {}; run the same command with --resume")), done_now,
                       total)
        << "\n";
    return 128 + g_signal;
  }
  return count[State::kFailed] > 0 || count[State::kNotFound] > 0 || worker_failures > 0 || !batch_done ? 1 : 0;
}

}  // namespace qelba::cli::batch

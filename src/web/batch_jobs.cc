#include "web/batch_jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>


#include "web/child_environment.h"

namespace qelba::web {
namespace {

using namespace std::chrono_literals;

// One child batch and the thread that watches it.
struct Job {
  pid_t pid = -1;
  int output = -1;  // what it writes to its standard output and error (a memory file)
  std::atomic<bool> ended{false};
  std::atomic<int> exit_status{0};
  std::atomic<bool> leaving{false};  // the server's end: stop the batch
  std::thread watcher;

  ~Job() {
    leaving = true;
    if (watcher.joinable()) watcher.join();
    if (output >= 0) ::close(output);
  }

  std::string Said() const {
    std::string text;
    struct stat st {};
    if (output < 0 || fstat(output, &st) != 0) return text;
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = pread(output, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }
};

void Watch(Job* job, std::atomic<bool>* stopping, std::string progress_file) {
  bool asked = false;
  while (true) {
    int status = 0;
    const pid_t p = waitpid(job->pid, &status, WNOHANG);
    if (p == job->pid || (p < 0 && errno != EINTR)) {
      job->exit_status = p < 0 ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      job->ended = true;
      return;
    }
    // Asked to stop only once the batch says it has started: by then it
    // acts on SIGTERM between loans instead of dying of it.
    // (At the server's very end it is asked in any case.)
    const bool stop = job->leaving || (stopping != nullptr && *stopping);
    if (stop && !asked && (job->leaving || ReadBatchProgress(progress_file).pid == job->pid)) {
      kill(job->pid, SIGTERM);
      asked = true;
    }
    std::this_thread::sleep_for(50ms);
  }
}

class Registry {
 public:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Job>> last;  // by folder
  std::vector<std::shared_ptr<Job>> earlier;         // replaced while still running
};

Registry& Jobs() {
  static Registry registry;
  return registry;
}

// posix_spawn's resources, released however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

BatchProgress ReadBatchProgress(const std::string& file) {
  BatchProgress p;
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return p;
  std::istringstream fields(line);
  int seen = 0;
  for (std::string field; fields >> field;) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) return p;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    try {
      if (key == "pid") p.pid = std::stol(value), ++seen;
      else if (key == "done") p.done = std::stoll(value), ++seen;
      else if (key == "failed") p.failed = std::stoll(value), ++seen;
      else if (key == "total") p.total = std::stoll(value), ++seen;
      else if (key == "seconds") p.seconds = std::stod(value), ++seen;
      else if (key == "state") p.ended = value == "ended", ++seen;
    } catch (const std::exception&) {
      return BatchProgress{};
    }
  }
  p.found = seen == 6;
  return p.found ? p : BatchProgress{};
}

BatchStarted StartBatch(const std::string& folder, const BatchChild& child, std::atomic<bool>* stopping) {
  BatchStarted out;
  auto job = std::make_shared<Job>();
  job->output = memfd_create("qelba-batch", MFD_CLOEXEC);
  if (job->output < 0) {
    out.said = std::string("no memory file for the batch's messages: ") + std::strerror(errno);
    return out;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, job->output, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, job->output, 2);
  // Nothing else of the server (its sockets, its database) reaches the batch.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The batch handles its interruptions itself, whatever the server blocks
  // or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{child.program};
  argv.insert(argv.end(), child.args.begin(), child.args.end());
  std::vector<std::string> env = ChildEnvironment(child.db, child.language);
  std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
  pid_t pid = -1;
  if (const int rc = posix_spawn(&pid, child.program.c_str(), &setup.actions, &setup.attributes, argp.data(),
                                 envp.data());
      rc != 0) {
    out.said = child.program + ": " + std::strerror(rc);
    return out;
  }
  job->pid = pid;
  job->watcher = std::thread(Watch, job.get(), stopping, child.progress_file);

  // Started, or ended: the batch says one or the other soon. One that says
  // neither for long (a database server that does not answer) is taken as
  // started: its page shows it waiting.
  const auto given_up = std::chrono::steady_clock::now() + 60s;
  while (!job->ended && ReadBatchProgress(child.progress_file).pid != pid &&
         std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(20ms);
  }
  const bool started = ReadBatchProgress(child.progress_file).pid == pid || !job->ended;
  if (!started) {
    out.said = job->Said();
    return out;  // the job is reaped; its watcher has returned
  }
  out.started = true;
  const std::lock_guard lock(Jobs().mutex);
  auto& slot = Jobs().last[folder];
  if (slot && !slot->ended) Jobs().earlier.push_back(std::move(slot));
  slot = std::move(job);
  return out;
}

bool BatchRunning(const std::string& folder) {
  const std::lock_guard lock(Jobs().mutex);
  const auto it = Jobs().last.find(folder);
  return it != Jobs().last.end() && !it->second->ended;
}

std::optional<BatchEnd> LastBatch(const std::string& folder) {
  const std::lock_guard lock(Jobs().mutex);
  const auto it = Jobs().last.find(folder);
  if (it == Jobs().last.end()) return std::nullopt;
  return BatchEnd{it->second->ended, it->second->exit_status, it->second->Said()};
}

}  // namespace qelba::web

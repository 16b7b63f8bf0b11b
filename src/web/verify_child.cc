#include "web/verify_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>


#include "web/child_environment.h"

namespace qelba::web {
namespace {

using namespace std::chrono_literals;

// A file descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Contents(int fd) {
  std::string text;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return text;
  text.resize(static_cast<std::size_t>(st.st_size));
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Between fork and exec the child of a threaded server may only make
// async-signal-safe calls: everything it needs is prepared before.
struct Prepared {
  rlimit cpu, memory, file, core;
  bool limit_memory;
  int input, output, errors;
  const char* program;
  char* const* argv;
  char* const* envp;
};

[[noreturn]] void BecomeChild(const Prepared& p) {
  setrlimit(RLIMIT_CPU, &p.cpu);
  if (p.limit_memory) setrlimit(RLIMIT_AS, &p.memory);
  setrlimit(RLIMIT_FSIZE, &p.file);
  setrlimit(RLIMIT_CORE, &p.core);
  // The check handles its own signals, whatever the server blocks or ignores.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ, SIGXCPU}) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(p.input, 0) < 0 || dup2(p.output, 1) < 0 || dup2(p.errors, 2) < 0) _exit(127);
  // Nothing else of the server (its sockets, its database) reaches the check.
  close_range(3, ~0U, 0);
  execve(p.program, p.argv, p.envp);
  _exit(127);
}

}  // namespace

VerifyChildEnd RunVerifyChild(const VerifyChild& child, const ReaderLimits& limits) {
  VerifyChildEnd end;
  const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Descriptor output(memfd_create("qelba-verify-out", MFD_CLOEXEC));
  const Descriptor errors(memfd_create("qelba-verify-err", MFD_CLOEXEC));
  if (input.get() < 0 || output.get() < 0 || errors.get() < 0) {
    end.said = std::string("no files for the check's messages: ") + std::strerror(errno);
    return end;
  }
  std::vector<std::string> argv{child.program, "verify", child.file, "--json", "--name", child.name};
  std::vector<std::string> env = ChildEnvironment(child.db, child.language, {"QELBA_VERIFY_CPU_SECONDS"});
  std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
  const auto cpu = static_cast<rlim_t>(limits.cpu_seconds);
  Prepared p{};
  // The warning (SIGXCPU) at the limit, the kernel's SIGKILL a second later.
  p.cpu = {cpu, cpu + 1};
  p.memory = {limits.memory_bytes, limits.memory_bytes};
  p.file = {limits.file_bytes, limits.file_bytes};
  p.core = {0, 0};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized build reserves terabytes of address space it never uses.
  p.limit_memory = false;
#else
  p.limit_memory = limits.memory_bytes > 0;
#endif
  p.input = input.get();
  p.output = output.get();
  p.errors = errors.get();
  p.program = child.program.c_str();
  p.argv = argp.data();
  p.envp = envp.data();

  const pid_t pid = fork();
  if (pid < 0) {
    end.said = std::string("the check could not be started: ") + std::strerror(errno);
    return end;
  }
  if (pid == 0) BecomeChild(p);

  end.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds);
  bool killed = false;
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      end.exhausted = true;  // cannot happen to our own child; taken as lost
      break;
    }
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    if (!killed) std::this_thread::sleep_for(20ms);
  }
  end.out = Contents(output.get());
  end.said = Contents(errors.get());
  if (killed || WIFSIGNALED(status)) {
    end.exhausted = true;
  } else if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
    if (end.exit_code == 127 && end.out.empty() && end.said.empty()) {
      end.started = false;
      end.said = child.program + ": the program could not be run";
    }
  }
  return end;
}

}  // namespace qelba::web

/*
 * Keeps a fixed table of paths and deletes what they name when a cleanup signal ends the process.
 * A Registration claims a slot and frees it again. OnSignal hands the signal to Die, which clears
 * the table and raises the signal anew, or, while a NoInterruption lives, parks its number for the
 * last destructor to act on. The table is global and its slot states atomic, because the handler
 * can run between two steps of a registration.
 */
#include "platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>

namespace qelba::temp {
namespace {

constexpr int kSlots = 64;

// RemoveRegistered skips a slot in kFilling, so a signal that lands while the path is being copied
// does not delete by half a name.
enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  Kind kind = Kind::kFile;
  char path[PATH_MAX] = {};
};

Slot g_slots[kSlots];
std::atomic<int> g_no_interruption{0};
std::atomic<int> g_pending_signal{0};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the plain entries of `folder` whose names begin with `prefix`
// (every one but "." and ".." for an empty prefix), with system calls only
// (no allocation, no stdio).
void RemoveEntries(const char* folder, const char* prefix) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const std::size_t length = std::strlen(prefix);
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      const char* name = d->d_name;
      const bool dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
      // Without AT_REMOVEDIR a subfolder is left in place, and the rmdir in RemoveFolder then
      // fails.
      if (!dot && std::strncmp(name, prefix, length) == 0) ::unlinkat(fd, name, 0);
      off += d->d_reclen;
    }
  }
  ::close(fd);
}

// Removes the plain entries of a folder, then the folder.
void RemoveFolder(const char* path) {
  RemoveEntries(path, "");
  ::rmdir(path);
}

// Removes the plain entries of the folder of `path` whose names begin with
// the last part of `path`.
void RemoveWithPrefix(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    if (*path != '\0') RemoveEntries(".", path);
    return;
  }
  // A trailing slash would leave an empty prefix, which RemoveEntries takes as every entry.
  if (slash[1] == '\0') return;
  char folder[PATH_MAX];
  // "/tmp/ab" gives 4, so folder "/tmp" and prefix "ab"; "/ab" keeps its one slash.
  const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, n);
  folder[n] = '\0';
  RemoveEntries(folder, slash + 1);
}

void Die(int sig) {
  RemoveRegistered();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // A signal is blocked while its handler runs; unblocked here, the raise takes the default action
  // at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void OnSignal(int sig) {
  const int saved = errno;
  if (g_no_interruption.load() > 0) {
    g_pending_signal.store(sig);
    errno = saved;
    return;
  }
  Die(sig);
  errno = saved;
}

}  // namespace

Registration::Registration(const std::string& path, Kind kind) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    // A failed exchange overwrites `expected` with the state it found, so it is set anew for each
    // slot.
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    g_slots[i].kind = kind;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kInUse);
    slot_ = i;
    return;
  }
}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void Registration::Release() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(kFree);
  slot_ = -1;
}

NoInterruption::NoInterruption() { g_no_interruption.fetch_add(1); }

NoInterruption::~NoInterruption() {
  // fetch_sub answers the count before the subtraction: 1 means this was the last stretch.
  if (g_no_interruption.fetch_sub(1) == 1) {
    if (const int sig = g_pending_signal.exchange(0); sig != 0) Die(sig);
  }
}

void RemoveRegistered() {
  for (Slot& s : g_slots) {
    if (s.state.load() != kInUse) continue;
    if (s.kind == Kind::kFolder) {
      RemoveFolder(s.path);
    } else if (s.kind == Kind::kPrefix) {
      RemoveWithPrefix(s.path);
    } else {
      ::unlink(s.path);
    }
  }
}

void InstallSignalCleanup() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Each cleanup signal blocks the others, so one cleanup does not interrupt another on the same
  // thread.
  for (const int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
  for (const int sig : kCleanupSignals) {
    struct sigaction old {};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    registration_ = Registration(path_, Kind::kFolder);
  }
}

// The body runs before registration_ is destroyed, so the folder stays registered while it is
// being removed.
ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace qelba::temp

#include "platform/engine/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/messages.h"

namespace qelba::engine {
namespace {

Status IoError(const std::string& path, std::string_view what, int err) {
  return Status::Io(messages::FileErrorText(path, what, err));
}

void RandomName(char* out, std::size_t n) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16];
  if (n > sizeof bytes) n = sizeof bytes;
  if (::getrandom(bytes, n, 0) != static_cast<ssize_t>(n)) {
    // Without the random source, a name from the clock and the process; the
    // exclusive create still refuses any name already taken.
    static std::atomic<unsigned> counter{0};
    unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                      static_cast<unsigned long>(::time(nullptr)) ^ (++counter * 40503u);
    // The upper bits are taken because the low bits of a multiply-and-add generator repeat after
    // short cycles.
    for (std::size_t i = 0; i < n; ++i, v = v * 6364136223846793005ul + 1442695040888963407ul) {
      bytes[i] = static_cast<unsigned char>(v >> 33);
    }
  }
  // sizeof counts the closing zero, so the divisor is 62: byte 61 gives "9", and byte 255 gives
  // 255 % 62 = 7, the letter "H".
  for (std::size_t i = 0; i < n; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// Writers such as the PDF surface hand over many pieces of a few bytes each.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

Status CreateUniqueFile(std::string& pattern, const std::string& subject, int* fd) {
  constexpr std::size_t kX = 6;
  if (pattern.size() < kX || pattern.compare(pattern.size() - kX, kX, "XXXXXX") != 0) {
    return Status::Invalid(fmt::format("{}: bad temporary name {}", subject, pattern));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    RandomName(pattern.data() + pattern.size() - kX, kX);
    const int f = ::open(pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f >= 0) {
      *fd = f;
      return Status::Ok();
    }
    // Only a taken name is worth another try; a missing folder, say, would fail the same way for
    // the next name.
    if (errno != EEXIST) return IoError(subject, "cannot create", errno);
  }
  return IoError(subject, "cannot create", EEXIST);
}

// The owner, group and permissions of the regular file `st` (as stat found
// it) given to the new file `fd`.
void KeepPermissionsOf(const struct stat& st, int fd) {
  if (!S_ISREG(st.st_mode)) return;
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return;
  if (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) {
    // Allowed to root, and to an owner for a group of its own; else the
    // file is ours.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  ::fchmod(fd, st.st_mode & 0777);
}

void KeepPermissionsOf(const std::string& target, int fd) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) KeepPermissionsOf(st, fd);
}

Status WriteAll(int fd, std::string_view bytes, const std::string& subject) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError(subject, "cannot write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

std::string KindOfFile(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    case S_IFBLK: return "a block device";
    case S_IFCHR: return "a character device";
    case S_IFIFO: return "a FIFO";
    case S_IFLNK: return "a symbolic link";
    default: return "a special file";
  }
}

namespace {

// What is at `path` now: the name itself (lstat) and what it leads to
// (stat), each looked up once.
struct PathState {
  bool link = false;     // the name is a symbolic link
  bool reached = false;  // it leads to a file; `st` is that file's
  struct stat st {};
};

PathState StateOf(const std::string& path) {
  PathState p;
  if (::lstat(path.c_str(), &p.st) != 0) return p;
  p.link = S_ISLNK(p.st.st_mode);
  p.reached = !p.link || ::stat(path.c_str(), &p.st) == 0;
  return p;
}

Status CheckWritable(const PathState& p, const std::string& subject) {
  if (p.reached) {
    if (S_ISREG(p.st.st_mode) || S_ISFIFO(p.st.st_mode) || S_ISCHR(p.st.st_mode)) return Status::Ok();
    return Status::Io(fmt::format("{}: is {}, which is not written over", subject, KindOfFile(p.st.st_mode)));
  }
  if (p.link) {
    return Status::Io(fmt::format("{}: is a symbolic link to nothing, which is not written over", subject));
  }
  return Status::Ok();
}

}  // namespace

Status CheckWritable(const std::string& path, const std::string& subject) {
  if (path == "-") return Status::Ok();
  return CheckWritable(StateOf(path), subject);
}

namespace {
thread_local StraightWrites* straight_writes = nullptr;
}  // namespace

StraightWrites::StraightWrites(std::string folder, bool working_folder)
    : folder_(std::move(folder)), working_folder_(working_folder), before_(straight_writes) {
  straight_writes = this;
}

StraightWrites::~StraightWrites() { straight_writes = before_; }

bool StraightWrites::Cover(const std::string& path) {
  const StraightWrites* w = straight_writes;
  if (w == nullptr || path.empty() || path == "-" || path.back() == '/') return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return w->working_folder_;
  return std::string_view(path).substr(0, slash) == w->folder_;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  buffer_.clear();
  digest_.Forget();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  straight_ = false;
  if (made_) {
    ::unlink(path_.c_str());
    made_ = false;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  registration_.Release();
}

Status AtomicFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  target_ = path;
  if (StraightWrites::Cover(path)) {
    // A new file in a new folder of this thread's own: made under its name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_ = fd;
      straight_ = made_ = true;
      registration_ = temp::Registration(path_, temp::Kind::kFile);
      digest_.Start();
      status_ = Status::Ok();
      return status_;
    }
    if (errno != EEXIST) {
      status_ = IoError(path, "cannot create", errno);
      return status_;
    }
    // Taken after all: looked at and replaced as any other.
  }
  // The name is looked up once here; what is found decides the rest.
  // (Standard output, "-", is no name: nothing is found.)
  const PathState at = path == "-" ? PathState{} : StateOf(path);
  status_ = CheckWritable(at, path);
  if (!status_.ok()) return status_;
  if (path == "-" || (at.reached && (S_ISFIFO(at.st.st_mode) || S_ISCHR(at.st.st_mode)))) {
    // A stream: what is written cannot be taken back, and a temporary file
    // renamed over it would put a regular file in its place.
    const int fd = path == "-" ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      status_ = IoError(path == "-" ? std::string("standard output") : path, "cannot write", errno);
      return status_;
    }
    fd_ = fd;
    straight_ = true;
    return status_;
  }
  if (at.link) {
    // The file the link reaches is replaced; the link stays.
    if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
      target_ = real;
      std::free(real);
    }
  }
  std::string name = target_ + ".XXXXXX";
  int fd = -1;
  status_ = CreateUniqueFile(name, path, &fd);
  if (!status_.ok()) return status_;
  fd_ = fd;
  temp_ = name;
  registration_ = temp::Registration(temp_, temp::Kind::kFile);
  if (at.reached) KeepPermissionsOf(at.st, fd_);
  digest_.Start();
  return status_;
}

Status AtomicFile::Write(std::string_view bytes) {
  if (!status_.ok()) return status_;
  if (fd_ < 0) {
    status_ = Status::Io(fmt::format("{}: not open", path_));
    return status_;
  }
  digest_.Update(bytes);
  if (buffer_.size() + bytes.size() < kBlock) {
    buffer_.append(bytes);
    return status_;
  }
  if (Status s = Flush(); !s.ok()) return s;
  if (bytes.size() < kBlock) {
    buffer_.append(bytes);
    return status_;
  }
  return WriteOut(bytes);
}

Status AtomicFile::Flush() {
  if (buffer_.empty()) return status_;
  const Status s = WriteOut(buffer_);
  buffer_.clear();
  return s;
}

Status AtomicFile::WriteOut(std::string_view bytes) {
  status_ = WriteAll(fd_, bytes, path_);
  return status_;
}

Status AtomicFile::Commit() {
  if (!status_.ok()) {
    Discard();
    return status_;
  }
  if (fd_ < 0) return Status::Io(fmt::format("{}: not open", path_));
  if (!Flush().ok()) {
    Discard();
    return status_;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    status_ = IoError(path_, "cannot write", errno);
    Discard();
    return status_;
  }
  if (straight_) {
    straight_ = false;
    if (made_) {
      made_ = false;
      registration_.Release();
      digest_.Placed(path_);
    }
    return status_;
  }
  // An existing file is exchanged with the new one and then removed under
  // the temporary name: a rename over it would make ext4 start writing the
  // new data out, and the removal of the old data wait for it. Where the
  // file system cannot exchange (or there is nothing to exchange with), the
  // new file is renamed over the target.
  struct stat st {};
  const bool exists = ::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists && ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp_.c_str());
  } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    status_ = IoError(path_, "cannot replace", errno);
    Discard();
    return status_;
  }
  temp_.clear();
  registration_.Release();
  digest_.Placed(path_);
  return status_;
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFile file;
  Status s = file.Open(path);
  if (s.ok()) s = file.Write(bytes);
  if (s.ok()) s = file.Commit();
  return s;
}

}  // namespace qelba::engine

#include "platform/engine/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace qelba::engine {
namespace {

Status IoError(const std::string& path, std::string_view what, int err) {
  return Status::Io(fmt::format("{}: {}: {}", path, what, std::strerror(err)));
}

// Writers such as the PDF surface hand over many pieces of a few bytes each.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  buffer_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Status AtomicFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  status_ = Status::Ok();
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    status_ = IoError(path, "cannot create", errno);
    return status_;
  }
  temp_ = name.data();
  // mkstemp makes the file private; a page file is an ordinary document.
  // (Reading the umask would change it for every thread for a moment.)
  ::fchmod(fd_, 0644);
  return status_;
}

Status AtomicFile::Write(std::string_view bytes) {
  if (!status_.ok()) return status_;
  if (fd_ < 0) {
    status_ = Status::Io(fmt::format("{}: not open", path_));
    return status_;
  }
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
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status_ = IoError(path_, "cannot write", errno);
      return status_;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    status_ = IoError(path_, "cannot replace", errno);
    Discard();
    return status_;
  }
  temp_.clear();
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

/*
 * Keeps an append-only log of tab-separated event lines. Open vets the file through its descriptor
 * and hands that descriptor to the AuditLog, which closes it when destroyed. Write stamps the
 * current time, has Line build the whole text, and sends it with a single write call.
 */
#include "web/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::web {

Status AuditLog::Open(const std::string& path, std::unique_ptr<AuditLog>* out) {
  // O_NONBLOCK: a FIFO put in the log's place must not hold the start up;
  // it is refused below like any other file that is not a regular one.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    // With O_NOFOLLOW, a path whose last part is a symbolic link fails with ELOOP, which gets its
    // own message.
    if (errno == ELOOP)
      return Status::Invalid(fmt::format(fmt::runtime(_("{}: the audit log is a link; give the file itself")), path));
    return Status::Io(messages::FileErrorText(path, "cannot create", errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Status::Invalid(fmt::format(fmt::runtime(_("{}: the audit log is {}, not a regular file")), path,
                                       engine::KindOfFile(st.st_mode)));
  }
  // A file of ours with mode 0640 has 0040 left under the mask and is changed to 0600; one of
  // another owner is refused. Working on the descriptor keeps the check and the change on the same
  // file.
  if ((st.st_mode & 077) != 0 && (st.st_uid != geteuid() || fchmod(fd, st.st_mode & 0700) != 0)) {
    close(fd);
    return Status::Invalid(
        fmt::format(fmt::runtime(_("{}: the audit log may be read by others and cannot be made private")), path));
  }
  // O_NONBLOCK served only the opening; setting the flags without it makes later writes ordinary
  // blocking ones.
  fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  out->reset(new AuditLog(path, fd));
  return Status::Ok();
}

AuditLog::~AuditLog() { close(fd_); }

namespace {

// The backslash is escaped too, so a typed "\x09" becomes "\x5cx09" and cannot pass for a real
// tab, which becomes "\x09". Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
void AppendField(std::string* line, std::string_view field) {
  if (field.empty()) {
    *line += '-';
    return;
  }
  for (const char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      *line += fmt::format("\\x{:02x}", c);
    } else {
      *line += ch;
    }
  }
}

}  // namespace

std::string AuditLog::Line(long long seconds, std::string_view user, std::string_view client,
                           std::string_view action, std::string_view what) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = when;
  for (const std::string_view field : {user, client, action, what}) {
    line += '\t';
    AppendField(&line, field);
  }
  line += '\n';
  return line;
}

void AuditLog::Write(std::string_view user, std::string_view client, std::string_view action,
                     std::string_view what) {
  const std::string line = Line(static_cast<long long>(std::time(nullptr)), user, client, action, what);
  ssize_t n;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    // A short write sets no errno, so it is reported as a full disk.
    const int err = n < 0 ? errno : ENOSPC;
    std::call_once(told_, [&] { std::cerr << "qelba serve: " << messages::FileErrorText(path_, "cannot write", err) << "\n"; });
  }
}

}  // namespace qelba::web

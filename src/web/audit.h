// The audit log of the web office: one line per event (a sign-in, a failed
// sign-in, a print, a download, a batch started), "TIME\tUSER\tCLIENT\tACTION\tWHAT"
// with the time in UTC. Each line goes to the file in one write() on a
// descriptor opened for appending, so lines of different threads never mix.
// No password, token or connection text is ever given to it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace qelba::web {

class AuditLog {
 public:
  // Opens (creating it 0600) the file at `path` for appending. A path that
  // is a link, or is not a regular file, is refused; so is a file others
  // may read, which is made private instead when it is ours.
  static Status Open(const std::string& path, std::unique_ptr<AuditLog>* out);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Writes one line. Control characters of the fields are shown as \xNN, so
  // a field can neither end a line nor forge one. A failed write is told
  // once on the standard error.
  void Write(std::string_view user, std::string_view client, std::string_view action, std::string_view what);

  const std::string& path() const { return path_; }

  // The line Write would write at `seconds` since the epoch (for tests).
  static std::string Line(long long seconds, std::string_view user, std::string_view client,
                          std::string_view action, std::string_view what);

 private:
  AuditLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
  std::once_flag told_;
};

}  // namespace qelba::web

// A file written whole or not at all: bytes go to a temporary file beside the
// target, which replaces the target only on Commit(). A writer destroyed
// without a successful Commit() removes its temporary file, so a failed write
// never leaves a half-written page behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace qelba::engine {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file. Errors name `path`.
  Status Open(const std::string& path);
  // Appends bytes. Small writes are gathered in memory and go to the file in
  // large blocks, so an error may show only at a later Write or at Commit;
  // the first error sticks and is returned by every later call.
  Status Write(std::string_view bytes);
  // Flushes, closes and renames over the target. After an earlier error,
  // returns it and leaves the target untouched.
  Status Commit();

  const std::string& path() const { return path_; }

 private:
  void Discard();
  Status WriteOut(std::string_view bytes);
  Status Flush();

  std::string path_;
  std::string buffer_;  // bytes not yet written
  std::string temp_;
  int fd_ = -1;
  Status status_;
};

// Writes `bytes` to `path` through an AtomicFile.
Status WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace qelba::engine

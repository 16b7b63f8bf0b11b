// A file written whole or not at all: bytes go to a temporary file beside the
// target, which replaces the target only on Commit(). A writer destroyed
// without a successful Commit() removes its temporary file, so a failed write
// never leaves a half-written page behind; the temporary file is also
// removed when the program is interrupted (platform/temp_files.h).
//
// The temporary file is created exclusively under a name of its own
// (TARGET.XXXXXX, never opened through an existing link). A new target gets
// the permissions the umask gives; a target that exists keeps its own
// permissions (and, where the system allows, its owner and group).
//
// What is not a regular file is never replaced by one: a FIFO or a
// character device (a pipe, a terminal, /dev/null) is written straight to,
// without a temporary file, and so is the standard output, named "-"; a
// link to a regular file has that file replaced and stays a link; any other
// kind of file (a folder, a socket, a block device, a link to nothing) is
// refused before anything is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/temp_files.h"
#include "platform/engine/written_digests.h"

struct stat;

namespace qelba::engine {

// Files made inside a new folder of the thread's own: a folder it has just
// made, that nothing else writes to, and that it puts in place whole (a
// batch's staged folder for one loan). While one lives on a thread, what
// that thread writes in `folder` through an AtomicFile or a page set goes
// straight under its name, created exclusively: a temporary name and a
// rename for each file would guard nothing the folder's own rename does not.
// A name that is already taken there is written as usual.
class StraightWrites {
 public:
  // `working_folder`: the process's working folder is `folder` while this
  // lives, so a bare name (no "/") is in it too.
  StraightWrites(std::string folder, bool working_folder);
  ~StraightWrites();
  StraightWrites(const StraightWrites&) = delete;
  StraightWrites& operator=(const StraightWrites&) = delete;

  // Whether `path` names a file in the folder of the one living on this
  // thread.
  static bool Cover(const std::string& path);

 private:
  std::string folder_;
  bool working_folder_;
  StraightWrites* before_;
};

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file (or opens a FIFO, a device or the standard
  // output). Errors name `path`.
  Status Open(const std::string& path);
  // Appends bytes. Small writes are gathered in memory and go to the file in
  // large blocks, so an error may show only at a later Write or at Commit;
  // the first error sticks and is returned by every later call.
  Status Write(std::string_view bytes);
  // Flushes, closes and renames over the target. After an earlier error,
  // returns it and leaves the target untouched. A recorder listening on the
  // thread (written_digests.h) learns the digest of what `path` now holds.
  Status Commit();

  const std::string& path() const { return path_; }

 private:
  void Discard();
  Status WriteOut(std::string_view bytes);
  Status Flush();

  std::string path_;
  std::string target_;  // what the temporary file replaces: path_, or the file its link reaches
  std::string buffer_;  // bytes not yet written
  std::string temp_;
  bool straight_ = false;  // written to directly: nothing to rename
  bool made_ = false;      // ...and made by this writer (StraightWrites): removed unless committed
  temp::Registration registration_;
  int fd_ = -1;
  Status status_;
  DigestOfWrite digest_;
};

// Ok when `path` may be written by an AtomicFile: it is "-", does not
// exist, or is a regular file, a link to one, a FIFO or a character device.
// Else an error naming `subject` and what the file is.
Status CheckWritable(const std::string& path, const std::string& subject);

// What kind of file the mode is, in words ("a folder", "a socket", ...).
std::string KindOfFile(unsigned mode);

// Writes `bytes` to `path` through an AtomicFile.
Status WriteFileAtomically(const std::string& path, std::string_view bytes);

// Creates `pattern` (ending in "XXXXXX", replaced by a random name) for
// writing, exclusively: an existing file or link of that name is never
// opened. The mode is 0666 less the umask. On success *fd is open and
// `pattern` holds the name; errors name `subject`.
Status CreateUniqueFile(std::string& pattern, const std::string& subject, int* fd);

// Gives the open file `fd` the permissions of `target` when `target` is an
// existing regular file (owner and group too, when allowed); otherwise
// leaves `fd` as the umask made it.
void KeepPermissionsOf(const std::string& target, int fd);
// The same for a target already looked at: `st` as stat found it (a file
// other than a regular one gives nothing).
void KeepPermissionsOf(const struct stat& st, int fd);

// Writes all of `bytes` to `fd`; errors name `subject`.
Status WriteAll(int fd, std::string_view bytes, const std::string& subject);

}  // namespace qelba::engine

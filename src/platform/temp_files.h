// Temporary files and folders that must not outlive the process: each is
// named in a small fixed registry while it exists, and a process that is
// interrupted (SIGINT, SIGTERM, SIGHUP, once InstallSignalCleanup() has been
// called) removes every name still registered before it dies by that signal.
//
// The registry never allocates and its cleanup is async-signal-safe. It
// holds a limited number of names; a name that finds no free slot is simply
// not cleaned up on a signal (the program works as before).
#pragma once

#include <string>

namespace qelba::temp {

enum class Kind {
  kFile,    // the file is removed
  kFolder,  // the files directly in the folder are removed, then the folder
  kPrefix,  // the files of the path's folder whose names begin with its last part
};

// Names `path` for cleanup while the object lives; Release() ends that early
// (for instance once the file has been renamed into place).
class Registration {
 public:
  Registration() = default;
  Registration(const std::string& path, Kind kind);
  ~Registration() { Release(); }
  Registration(Registration&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void Release();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// A stretch of work that must not be cut in two by the cleanup signals (the
// renames that put a set of files in place): a signal that arrives inside is
// acted on when the last such stretch ends.
class NoInterruption {
 public:
  NoInterruption();
  ~NoInterruption();
  NoInterruption(const NoInterruption&) = delete;
  NoInterruption& operator=(const NoInterruption&) = delete;
};

// Removes everything registered. Async-signal-safe.
void RemoveRegistered();

// Installs the handler for SIGINT, SIGTERM and SIGHUP: it removes everything
// registered and then lets the signal end the process as it would have.
// For programs only: a library loaded by a host leaves signals to the host.
void InstallSignalCleanup();

// A private folder under TMPDIR (else /tmp), named `prefix` and six random
// characters, removed with everything in it when the object goes, or by
// the cleanup on a signal. path() is empty when it could not be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Registration registration_;
};

}  // namespace qelba::temp

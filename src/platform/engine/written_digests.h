// The SHA-256 of every file a thread puts in place while it listens: the
// writers (AtomicFile, the page files' staged set) hash the bytes as they
// write them, so whoever accounts for what was written (a batch's manifest,
// a claim's account) need not read the files back.
//
// Only a thread with a recorder pays for the hashing. A file written
// straight to a stream (a FIFO, a device, the standard output) is not put
// in place and is not recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace qelba::engine {

class WrittenDigests {
 public:
  // Listens on this thread until destroyed; a recorder that was listening
  // before listens again afterwards.
  WrittenDigests();
  ~WrittenDigests();
  WrittenDigests(const WrittenDigests&) = delete;
  WrittenDigests& operator=(const WrittenDigests&) = delete;

  // The recorder listening on this thread, or nullptr.
  static WrittenDigests* Current();

  // `path` (as the writer was given it) now holds bytes of digest `hex`; a
  // later file under the same path replaces the entry.
  void Record(const std::string& path, std::string hex);
  // The digest of the file last put in place under `path`; empty if none.
  std::string Of(const std::string& path) const;
  const std::map<std::string, std::string>& files() const { return files_; }

 private:
  friend class UnrecordedWrites;
  std::map<std::string, std::string> files_;
  WrittenDigests* before_;
};

// Files written while this lives (a run's own scratch files, which nobody
// accounts for) are not hashed, even when a recorder listens.
class UnrecordedWrites {
 public:
  UnrecordedWrites();
  ~UnrecordedWrites();
  UnrecordedWrites(const UnrecordedWrites&) = delete;
  UnrecordedWrites& operator=(const UnrecordedWrites&) = delete;

 private:
  WrittenDigests* before_;
};

// The hash a writer keeps while a recorder listens on its thread.
class DigestOfWrite {
 public:
  // Starts hashing only when a recorder listens.
  void Start() {
    if (WrittenDigests::Current() != nullptr) hash_.emplace();
  }
  void Update(std::string_view bytes) {
    if (hash_) hash_->Update(bytes);
  }
  // Tells the recorder that `path` now holds what was hashed.
  void Placed(const std::string& path) {
    if (!hash_) return;
    if (WrittenDigests* r = WrittenDigests::Current()) r->Record(path, HexOf(hash_->Finish()));
    hash_.reset();
  }
  void Forget() { hash_.reset(); }

 private:
  std::optional<Sha256> hash_;
};

}  // namespace qelba::engine

/*
 * Keeps a per-thread stack of recorders linked through before_: constructing one pushes it, an
 * UnrecordedWrites pushes nullptr, and destruction restores the saved pointer, so these objects
 * must end on their own thread, in reverse order of creation.
 */
#include "platform/engine/written_digests.h"

namespace qelba::engine {
namespace {
thread_local WrittenDigests* current = nullptr;
}  // namespace

WrittenDigests::WrittenDigests() : before_(current) { current = this; }
WrittenDigests::~WrittenDigests() { current = before_; }

UnrecordedWrites::UnrecordedWrites() : before_(current) { current = nullptr; }
UnrecordedWrites::~UnrecordedWrites() { current = before_; }

WrittenDigests* WrittenDigests::Current() { return current; }

void WrittenDigests::Record(const std::string& path, std::string hex) { files_[path] = std::move(hex); }

std::string WrittenDigests::Of(const std::string& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

}  // namespace qelba::engine

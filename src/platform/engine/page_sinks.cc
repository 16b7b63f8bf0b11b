#include "platform/engine/page_sinks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/engine/wmf_writer.h"
#include "platform/engine/written_digests.h"

namespace qelba::engine {
namespace {

// Where the private page directory goes: $TMPDIR when it is set; else the
// memory-backed /dev/shm when it has room to spare, since the page images
// live only for the run and a disk file system pays for every file made
// and removed; else /tmp.
std::string TemporaryBase() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  constexpr const char* kMemory = "/dev/shm";
  constexpr unsigned long long kRoom = 512ULL << 20;
  struct stat st {};
  struct statvfs fs {};
  if (::stat(kMemory, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
      ::access(kMemory, W_OK | X_OK) == 0 && ::statvfs(kMemory, &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kRoom) {
    return kMemory;
  }
  return "/tmp";
}

}  // namespace

Status PageCollector::Page(const engine::Page& page) {
  pages_.push_back(page);
  return Status::Ok();
}

PageImageSink::PageImageSink(std::vector<std::string>& page_list, Cleanup cleanup,
                             std::string directory)
    : page_list_(page_list), cleanup_(cleanup), directory_(std::move(directory)) {}

PageImageSink::~PageImageSink() {
  if (cleanup_ != Cleanup::kRemoveOnDestroy) return;
  for (const std::string& f : written_) ::unlink(f.c_str());
  // Only a directory this sink made, and only when nothing else was put in it.
  if (created_directory_) ::rmdir(directory_.c_str());
  registration_.Release();
}

Status PageImageSink::Prepare() {
  if (!directory_.empty()) return Status::Ok();
  std::string pattern = fmt::format("{}/qelba-pages-XXXXXX", TemporaryBase());
  if (::mkdtemp(pattern.data()) == nullptr) {
    const Status s = Status::Io(
        fmt::format("{}: cannot create the page directory: {}", pattern, std::strerror(errno)));
    status_.Update(s);
    return s;
  }
  directory_ = pattern;
  created_directory_ = true;
  if (cleanup_ == Cleanup::kRemoveOnDestroy) registration_ = temp::Registration(directory_, temp::Kind::kFolder);
  return Status::Ok();
}

Status PageImageSink::Page(const engine::Page& page) {
  if (directory_.empty()) {
    if (Status s = Prepare(); !s.ok()) return s;
  }
  // Numbered in arrival order, not by page number: a report opened again
  // counts its pages from 1 and must not overwrite listed files.
  std::string file = fmt::format("{}/page{:04d}.wmf", directory_, written_.size() + 1);
  const UnrecordedWrites scratch;  // the page files copied from it are what counts
  Status s = WriteWmf(page, file);
  if (!s.ok()) {
    status_.Update(s);
    return s;
  }
  written_.push_back(file);
  page_list_.push_back(std::move(file));
  return Status::Ok();
}

}  // namespace qelba::engine

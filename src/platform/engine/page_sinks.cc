#include "platform/engine/page_sinks.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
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

constexpr std::string_view kPagesPrefix = "qelba-pages-";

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

void RemovePageDirectoriesOfGoneProcesses(const std::string& base) {
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kPagesPrefix, 0) != 0) continue;
    // PID, a dash, then mkdtemp's six characters.
    const std::string_view rest = std::string_view(name).substr(kPagesPrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() != dash + 7) continue;
    pid_t pid = 0;
    bool digits = true;
    for (const char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0) continue;
    // A process that is there, or one this user may not signal, keeps it.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
      continue;
    }
    std::error_code rm;
    std::filesystem::remove_all(path, rm);
  }
}

Status PageImageSink::Prepare() {
  if (!directory_.empty()) return Status::Ok();
  const std::string base = TemporaryBase();
  static std::once_flag swept;
  std::call_once(swept, [&base] { RemovePageDirectoriesOfGoneProcesses(base); });
  std::string pattern = fmt::format("{}/{}{}-XXXXXX", base, kPagesPrefix, ::getpid());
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
  std::string bytes = EncodeWmf(page);
  // Only this sink writes in a directory it made: no temporary names there.
  std::optional<StraightWrites> own;
  if (created_directory_) own.emplace(directory_, false);
  Status s = WriteFileAtomically(file, bytes);
  if (!s.ok()) {
    status_.Update(s);
    return s;
  }
  written_.push_back(file);
  images_.push_back(std::move(bytes));
  page_list_.push_back(std::move(file));
  return Status::Ok();
}

const std::string* PageImageSink::ImageOf(const std::string& name) const {
  // Listed in order as page0001.wmf, page0002.wmf, ...: the number finds
  // the entry, the name confirms it.
  constexpr std::string_view kTail = ".wmf";
  constexpr std::size_t kDigits = 4;
  if (name.size() < kTail.size() + kDigits || name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return nullptr;
  }
  std::size_t n = 0;
  for (std::size_t i = name.size() - kTail.size() - kDigits; i < name.size() - kTail.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return nullptr;
    n = n * 10 + static_cast<std::size_t>(name[i] - '0');
  }
  if (n >= 1 && n <= written_.size() && written_[n - 1] == name) return &images_[n - 1];
  return nullptr;
}

}  // namespace qelba::engine

// The loan folders of a batch: their names, when one is complete, how a
// staged folder is put in place, what dead batches left behind, and the
// lock that keeps two batches out of one folder.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "cli/batch.h"
#include "platform/sha256.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

// The files a complete folder holds besides the page files.
constexpr const char* kIndex = "p.wsy";
constexpr const char* kPdf = "statement.pdf";
constexpr const char* kExport = "statement.json";

bool Capital(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// A code that keeps its own spelling in the folder name: capitals, digits,
// "-", "." (not first) and single "_" inside. Then EMPLOYEE__LOAN has one
// "__" only, so two such names never meet; and no such name holds a small
// letter, which every escaped name does ("-h").
bool Plain(const std::string& code) {
  if (code.empty() || code.front() == '.' || code.front() == '_' || code.back() == '_') return false;
  char previous = 0;
  for (const char c : code) {
    if (!Capital(c) && c != '.' && c != '_') return false;
    if (c == '_' && previous == '_') return false;
    previous = c;
  }
  return true;
}

// "_" only as the start of an escape, so "__" between the two codes stays
// the only one in the name.
std::string Escaped(const std::string& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (Capital(c) || (c >= 'a' && c <= 'z') || (c == '.' && i > 0)) {
      out += c;
    } else {
      out += fmt::format("_{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool IsLockFile(const std::string& name) { return name.ends_with(".lock"); }

}  // namespace

std::string FolderOf(const std::string& employee, const std::string& loan) {
  if (Plain(employee) && Plain(loan)) return employee + "__" + loan;
  std::uint32_t h = 2166136261u;  // FNV-1a of the exact codes
  for (const char c : employee + '\0' + loan) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return fmt::format("{}__{}-h{:08x}", Escaped(employee), Escaped(loan), h);
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return Sha256Hex(s.str());
}

void HashFolder(const std::string& dir, Outcome& o, const std::map<std::string, std::string>& written) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!IsLockFile(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  o.files.clear();
  o.pages = 0;
  for (const std::string& name : names) {
    const auto known = written.find(name);
    o.files.emplace_back(name, known != written.end() ? known->second : Sha256OfFile(dir + "/" + name));
    if (name.ends_with(".wmf")) ++o.pages;
  }
}

bool IsComplete(const Settings& s, const Loan& loan, const KnownFiles& known) {
  const std::string dir = s.out + "/" + loan.folder;
  std::error_code ec;
  for (const char* name : {kIndex, kPdf, kExport}) {
    if (!fs::is_regular_file(dir + "/" + name, ec)) return false;
  }
  // The index names every page file (after its first line).
  std::ifstream index(dir + "/" + kIndex, std::ios::binary);
  std::string line;
  int pages = 0;
  for (bool first = true; std::getline(index, line); first = false) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first || line.empty()) continue;
    if (line.find('/') != std::string::npos || !fs::is_regular_file(dir + "/" + line, ec)) return false;
    ++pages;
  }
  if (pages == 0) return false;
  const auto listed = known.find(loan.folder);
  if (listed == known.end()) return true;
  std::map<std::string, std::string> hashes;
  for (const auto& files : listed->second) {
    const bool all_there = std::all_of(files.begin(), files.end(), [&](const auto& file) {
      if (IsLockFile(file.first)) return true;
      auto it = hashes.find(file.first);
      if (it == hashes.end()) it = hashes.emplace(file.first, Sha256OfFile(dir + "/" + file.first)).first;
      return !it->second.empty() && it->second == file.second;
    });
    if (all_there) return true;
  }
  return false;
}

Outcome Skipped(const Settings& s, const Loan& loan) {
  Outcome o;
  o.loan = loan;
  o.state = State::kSkipped;
  HashFolder(s.out + "/" + loan.folder, o);
  return o;
}

Status PlaceFolder(const std::string& staged, const std::string& target) {
  if (::rename(staged.c_str(), target.c_str()) == 0) return Status::Ok();
  if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) {
    return Status::Io(fmt::format(fmt::runtime(_("cannot put {} in place: {}")), target,
                                  messages::Translate(std::strerror(errno))));
  }
  // The earlier folder and the new one change places in one step; the
  // earlier one, now under the staged name, goes after.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return Status::Io(fmt::format(fmt::runtime(_("cannot put {} in place: {}")), target,
                                    messages::Translate(std::strerror(errno))));
    }
    // A file system that cannot swap: the earlier folder is set aside whole
    // first, so the name never holds half of either.
    const std::string aside = staged + ".old";
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (::rename(target.c_str(), aside.c_str()) != 0 || ::rename(staged.c_str(), target.c_str()) != 0) {
      return Status::Io(fmt::format(fmt::runtime(_("cannot put {} in place: {}")), target,
                                    messages::Translate(std::strerror(errno))));
    }
    fs::remove_all(aside, ec);
    return Status::Ok();
  }
  std::error_code ec;
  fs::remove_all(staged, ec);
  return Status::Ok();
}

std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

std::string StagedFolder(const std::string& out, const std::string& folder, long pid) {
  return fmt::format("{}/.tmp-{}-{}-{}", out, folder, HostName(), pid);
}

bool ProcessEnded(long pid) {
  if (pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  // A process that has exited but is not reaped yet is still found.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  const char state = text[paren + 2];
  return state == 'Z' || state == 'X';
}

void RemoveLeftovers(const std::string& out, const std::vector<std::string>& own, long adopter) {
  const std::string host = HostName();
  const std::string staged_host = fmt::format("-{}-", host);
  const std::string part_prefix = fmt::format(".manifest-{}-", host);
  // The atomic writer's temporary file: NAME.XXXXXX.
  auto own_temporary = [&own](const std::string& name) {
    return std::any_of(own.begin(), own.end(), [&](const std::string& file) {
      const std::string prefix = fs::path(file).filename().string() + ".";
      return name.size() == prefix.size() + 6 && name.starts_with(prefix);
    });
  };
  std::error_code ec;
  std::vector<fs::path> gone, orphans;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp-")) {
      // .tmp-FOLDER-HOST-PID, and .tmp-FOLDER-HOST-PID.old
      const std::size_t at = name.rfind(staged_host);
      if (at != std::string::npos && ProcessEnded(std::atol(name.c_str() + at + staged_host.size()))) {
        gone.push_back(e.path());
      }
    } else if (name.starts_with(part_prefix) && name.ends_with(".part")) {
      // .manifest-HOST-PARENT-WORKER.part: the parent gathers them, so they
      // are left over once it has ended.
      if (adopter > 0 && ProcessEnded(std::atol(name.c_str() + part_prefix.size()))) orphans.push_back(e.path());
    } else if (own_temporary(name)) {
      gone.push_back(e.path());
    }
  }
  for (const fs::path& p : gone) fs::remove_all(p, ec);
  int n = 0;
  for (const fs::path& p : orphans) {
    // Another batch may adopt the same part at once: one rename wins.
    std::string to;
    do {
      to = fmt::format("{}/{}{}-0-{}.part", out, part_prefix, adopter, ++n);
    } while (fs::exists(to, ec));
    fs::rename(p, to, ec);
  }
}

// ---------------------------------------------------------------------------

namespace {

std::string Holder(int fd) {
  char text[512] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  while (!holder.empty() && holder.back() == '\n') holder.pop_back();
  return holder.empty() ? std::string(_("another batch")) : holder;
}

int OpenLock(const std::string& path, Status* st) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *st = Status::Io(fmt::format(fmt::runtime(_("cannot open the lock {}: {}")), path,
                                 messages::Translate(std::strerror(errno))));
  }
  return fd;
}

Status LockFailed(const std::string& out, int err) {
  return Status::Io(
      fmt::format(fmt::runtime(_("cannot lock {}: {}")), out, messages::Translate(std::strerror(err))));
}

// The holder's name, for the messages of other batches: kept in the file
// as written, whatever the language of the batch that reads it.
void Sign(int fd, const std::string& what) {
  const std::string me = fmt::format("the batch{} of host {}, process {}\n", what, HostName(), getpid());
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, me.data(), me.size(), 0);
}

}  // namespace

FolderLock::~FolderLock() {
  if (shard_fd_ >= 0) ::close(shard_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

Status FolderLock::Take(const std::string& out, const std::string& shard) {
  Status st;
  folder_fd_ = OpenLock(out + "/.batch.lock", &st);
  if (folder_fd_ < 0) return st;
  auto refused = [&out](const std::string& holder) {
    return Status::Invalid(
        fmt::format(fmt::runtime(_("{} is writing into {} now; wait until it ends, or give another --out")), holder,
                    out));
  };
  if (flock(folder_fd_, (shard.empty() ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return LockFailed(out, errno);
    if (!shard.empty()) return refused(Holder(folder_fd_));
    // Shards hold it together: name those that are running.
    std::string holders;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with(".batch-shard-") || !name.ends_with(".lock")) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      if (flock(fd, LOCK_SH | LOCK_NB) != 0) holders += (holders.empty() ? "" : "; ") + Holder(fd);
      ::close(fd);
    }
    return refused(holders.empty() ? Holder(folder_fd_) : holders);
  }
  if (shard.empty()) {
    Sign(folder_fd_, "");
    return Status::Ok();
  }
  shard_fd_ = OpenLock(fmt::format("{}/.batch{}.lock", out, shard), &st);
  if (shard_fd_ < 0) return st;
  if (flock(shard_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return LockFailed(out, errno);
    return refused(Holder(shard_fd_));
  }
  std::string what = shard;
  std::replace(what.begin(), what.end(), '-', ' ');
  Sign(shard_fd_, what);
  return Status::Ok();
}

}  // namespace qelba::cli::batch

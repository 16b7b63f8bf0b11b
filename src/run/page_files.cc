#include "run/page_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
#include "platform/engine/page_sinks.h"
#include "platform/engine/written_digests.h"
#include "platform/fields.h"
#include "platform/messages.h"
#include "platform/temp_files.h"

namespace qelba::run {
namespace {

Status IoError(const std::string& path, std::string_view what, int err) {
  return Status::Io(messages::FileErrorText(path, what, err));
}

// The bytes of a page image; false when it does not open or holds nothing.
bool ReadImage(const std::string& name, std::string* bytes) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buf[65536];
  ssize_t n = 0;
  bool ok = true;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok && !bytes->empty();
}

// An exclusive lock on a file, held while the object lives.
class StemLock {
 public:
  ~StemLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  Status Take(const std::string& name, std::chrono::milliseconds wait) {
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return IoError(name, "cannot create", errno);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Status::Ok();
      if (errno != EWOULDBLOCK && errno != EINTR) return IoError(name, "cannot lock", errno);
      if (std::chrono::steady_clock::now() >= until) {
        return Status::Io(fmt::format(
            "{}: another run is writing these page files; waited {} s", name,
            std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int fd_ = -1;
};

PlacedFile PlacedFileOf(const std::string& name, const struct stat& st) {
  return PlacedFile{name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::optional<PlacedFile> Identify(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return PlacedFileOf(name, st);
}

// A page set is renamed into place entry by entry: an entry that is there
// and is not a regular file (a FIFO, a device, a link, a folder) would be
// replaced by one, so it stops the set before anything is written.
Status PlainOrMissing(const std::string& name, struct stat* found = nullptr) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) st.st_mode = 0;
  if (found != nullptr) *found = st;
  if (st.st_mode == 0 || S_ISREG(st.st_mode)) return Status::Ok();
  return Status::Io(fmt::format("{}: is {}, which page files are not written over", name,
                                engine::KindOfFile(st.st_mode)));
}

// The new set, written beside its targets under names of its own and then
// renamed into place. The first of those names is made exclusively and the
// others extend it (STEM.wsy.XXXXXX, STEM.wsy.XXXXXX.2, ...), so one
// registration covers them all; no folder is made for them, since making
// and removing one costs a disk file system more than the files themselves.
class StagedSet {
 public:
  // The set of the page files of `stem`. `straight`: the set goes into a
  // new folder of the thread's own (engine::StraightWrites), where a file
  // is made under its target's name and only a name already taken is
  // staged.
  StagedSet(std::string stem, bool straight) : straight_(straight), stem_(std::move(stem)) {}
  ~StagedSet() {
    if (first_fd_ >= 0) close(first_fd_);
    for (const Entry& e : entries_) {
      if (e.made) {
        // Made under its name: not put in place means not kept.
        if (!e.placed) unlink(e.target.c_str());
        continue;
      }
      // A placed file has its target's name now; an exchanged one left the
      // earlier file under its staged name.
      if (!e.placed || e.exchanged) unlink(e.staged.c_str());
      if (!e.backup.empty()) unlink(e.backup.c_str());
    }
    if (!prefix_.empty() && staged_ == 0) unlink(prefix_.c_str());
  }

  // Makes the first staged name (an Add that stages does it when needed).
  Status Start() {
    std::string pattern = stem_ + ".wsy.XXXXXX";
    int fd = -1;
    if (Status s = engine::CreateUniqueFile(pattern, PageFileName(stem_, 1), &fd); !s.ok()) return s;
    prefix_ = pattern;
    first_fd_ = fd;
    registration_ = temp::Registration(prefix_, temp::Kind::kPrefix);
    return Status::Ok();
  }

  // Writes the file that is to become `target`; errors name `target`.
  Status Add(const std::string& target, std::string_view bytes) {
    Entry e;
    e.target = target;
    int fd = -1;
    if (straight_) {
      fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 && errno != EEXIST) return IoError(target, "cannot create", errno);
      e.made = fd >= 0;
    }
    if (!e.made) {
      struct stat found {};
      if (Status st = PlainOrMissing(target, &found); !st.ok()) return st;
      if (prefix_.empty()) {
        if (Status st = Start(); !st.ok()) return st;
      }
      if (staged_ == 0 && first_fd_ >= 0) {
        e.staged = prefix_;
        std::swap(fd, first_fd_);
      } else {
        e.staged = fmt::format("{}.{}", prefix_, staged_ + 1);
        fd = open(e.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return IoError(target, "cannot create", errno);
      }
      ++staged_;
      // Found a regular file or nothing: as stat would find it.
      engine::KeepPermissionsOf(found, fd);
    }
    // Hashed here, while the bytes are at hand, for a recorder that wants
    // the digests of what the set puts in place.
    if (engine::WrittenDigests::Current() != nullptr) e.sha256 = Sha256Hex(bytes);
    entries_.push_back(e);
    Status st = engine::WriteAll(fd, bytes, target);
    if (st.ok() && e.made) {
      // No rename follows: the file is now as it is put in place.
      struct stat now {};
      if (fstat(fd, &now) == 0) entries_.back().made_as = PlacedFileOf(target, now);
    }
    if (close(fd) != 0) st.Update(IoError(target, "cannot write", errno));
    return st;
  }

  // The files as they were put in place (the rename keeps the inode; the
  // change time is the rename's).
  std::vector<PlacedFile> Placed() const {
    std::vector<PlacedFile> out;
    for (const Entry& e : entries_) {
      if (!e.placed) continue;
      if (e.made_as) {
        out.push_back(*e.made_as);
      } else if (auto p = Identify(e.target)) {
        out.push_back(*p);
      }
    }
    return out;
  }

  // Renames every file into place, in the order added. On a failure the
  // targets already replaced get their earlier files back.
  //
  // An existing target is exchanged with its staged file (renameat2 with
  // RENAME_EXCHANGE): the target's name holds the earlier file or the new
  // one at every moment, and the earlier file, now under the staged name,
  // is removed when the set is done. A rename over an existing file makes
  // ext4 start writing the new data out, and removing the earlier file then
  // waits for that write; an exchange does not. Where the file system
  // cannot exchange, the earlier file is linked aside and the new one
  // renamed over it.
  Status Commit() {
    temp::NoInterruption whole;
    bool exchange = true;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (e.made) {
        e.placed = true;  // already under its name
        continue;
      }
      struct stat st {};
      const bool exists = lstat(e.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
      if (exists && exchange) {
        if (renameat2(AT_FDCWD, e.staged.c_str(), AT_FDCWD, e.target.c_str(), RENAME_EXCHANGE) == 0) {
          e.placed = e.exchanged = true;
          continue;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
          const Status s = IoError(e.target, "cannot replace", errno);
          RollBack(i);
          return s;
        }
        exchange = false;
      }
      if (exists) {
        const std::string backup = fmt::format("{}.{}.old", prefix_, i + 1);
        if (link(e.target.c_str(), backup.c_str()) == 0) {
          e.backup = backup;
        } else if (errno != EEXIST && rename(e.target.c_str(), backup.c_str()) == 0) {
          e.backup = backup;
          e.moved_away = true;
        } else {
          const Status s = IoError(e.target, "cannot replace", errno);
          RollBack(i);
          return s;
        }
      }
      if (rename(e.staged.c_str(), e.target.c_str()) != 0) {
        const Status s = IoError(e.target, "cannot replace", errno);
        if (e.moved_away) rename(e.backup.c_str(), e.target.c_str());
        RollBack(i);
        return s;
      }
      e.placed = true;
    }
    if (engine::WrittenDigests* recorder = engine::WrittenDigests::Current()) {
      for (const Entry& e : entries_) {
        if (!e.sha256.empty()) recorder->Record(e.target, e.sha256);
      }
    }
    return Status::Ok();
  }

 private:
  struct Entry {
    std::string target, staged, backup;
    std::string sha256;  // of the bytes written, when a recorder listens
    bool moved_away = false;  // the earlier file was renamed, not linked
    bool placed = false;
    bool exchanged = false;   // placed by an exchange: `staged` names the earlier file
    bool made = false;        // made under its target's name (a straight set)
    std::optional<PlacedFile> made_as;  // such a file as it was made
  };

  // Undoes the first `count` renames.
  void RollBack(std::size_t count) {
    for (std::size_t j = count; j-- > 0;) {
      Entry& e = entries_[j];
      if (!e.placed) continue;
      if (e.made) {
        unlink(e.target.c_str());
      } else if (e.exchanged) {
        renameat2(AT_FDCWD, e.staged.c_str(), AT_FDCWD, e.target.c_str(), RENAME_EXCHANGE);
        e.exchanged = false;
      } else if (!e.backup.empty()) {
        rename(e.backup.c_str(), e.target.c_str());
        e.backup.clear();
      } else {
        unlink(e.target.c_str());
      }
      e.placed = false;
    }
  }

  bool straight_;
  std::string stem_;
  std::string prefix_;  // the first staged name, made exclusively
  int first_fd_ = -1;   // open on it until the first staged file is added
  std::size_t staged_ = 0;  // entries staged under the prefix
  temp::Registration registration_;
  std::vector<Entry> entries_;
};

}  // namespace

std::string PageFileName(const std::string& stem, int number) {
  return fmt::format("{}{:03}.wmf", TrimRight(stem), number);
}

std::string PageIndexName(const std::string& stem) { return std::string(TrimRight(stem)) + ".wsy"; }
std::string PageLockName(const std::string& stem) { return PageIndexName(stem) + ".lock"; }

PageFilesResult ExportPageFiles(const std::vector<std::string>& page_list, const std::string& stem,
                                window::WindowServices& windows, std::chrono::milliseconds lock_wait,
                                const engine::PageImageSink* images) {
  PageFilesResult result;
  auto fail = [&](const Status& st) {
    windows.Stop(fmt::format("Las paginas no se grabaron: {}", st.message()));
    result.status = st;
    return result;
  };
  const std::string base(TrimRight(stem));
  // A set in a new folder of this thread's own is made under its names
  // (engine::StraightWrites): nobody else writes there to lock out, and
  // the folder's own rename puts the set in place.
  const bool straight = !IsBlank(base) && engine::StraightWrites::Cover(PageIndexName(base));
  StemLock lock;
  StagedSet set(base, straight);
  bool first = true;
  std::vector<std::string> names;
  std::string read;
  for (const std::string& entry : page_list) {
    const std::string name(TrimRight(entry));
    const std::string* kept = images != nullptr ? images->ImageOf(name) : nullptr;
    if (kept == nullptr && !ReadImage(name, &read)) continue;
    const std::string& bytes = kept != nullptr ? *kept : read;
    if (bytes.empty()) continue;
    if (first) {
      first = false;
      if (IsBlank(base)) {
        return fail(Status::Invalid("the page files have no name (the stem SYF:TMPFILE is blank)"));
      }
      // The index lists one page file a line.
      if (std::any_of(base.begin(), base.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return fail(Status::Invalid(
            "the page files' stem (SYF:TMPFILE) holds a control character, which would break the index's lines"));
      }
      if (!straight) {
        for (const std::string& name : {PageLockName(base), PageIndexName(base)}) {
          if (Status st = PlainOrMissing(name); !st.ok()) return fail(st);
        }
        if (Status st = lock.Take(PageLockName(base), lock_wait); !st.ok()) return fail(st);
        if (Status st = set.Start(); !st.ok()) return fail(st);
      }
    }
    names.push_back(PageFileName(base, static_cast<int>(names.size()) + 1));
    if (Status st = set.Add(names.back(), bytes); !st.ok()) return fail(st);
  }
  if (names.empty()) return result;

  std::string index = std::string(kPageIndexHeader) + "\r\n";
  for (const std::string& name : names) index += name + "\r\n";
  if (Status st = set.Add(PageIndexName(base), index); !st.ok()) return fail(st);
  if (Status st = set.Commit(); !st.ok()) return fail(st);
  result.pages_copied = static_cast<int>(names.size());
  result.files = names;
  result.files.push_back(PageIndexName(base));
  result.placed = set.Placed();
  return result;
}

std::vector<std::string> StillPlaced(const std::vector<PlacedFile>& placed) {
  std::vector<std::string> names;
  for (const PlacedFile& p : placed) {
    const std::optional<PlacedFile> now = Identify(p.name);
    if (now && now->device == p.device && now->inode == p.inode && now->changed_ns == p.changed_ns) {
      names.push_back(p.name);
    }
  }
  return names;
}

}  // namespace qelba::run

#include "cli/output_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

namespace fs = std::filesystem;

// A name, its folder with links resolved, and the file it reaches.
struct Where {
  std::string entry;     // resolved folder + the name itself (a link not followed)
  std::string resolved;  // the whole path resolved, links followed
  std::optional<std::pair<dev_t, ino_t>> inode;
};

std::string Normal(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal().string();
  fs::path p = fs::weakly_canonical(abs, ec);
  if (ec) p = abs.lexically_normal();
  return p.string();
}

// The folder of `path` and its last part ("out/x" gives "out" and "x").
std::pair<std::string, std::string> Split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The check asks for the same few names many times over (each output
// against each database file and each other output), all in one or two
// folders: each folder is resolved once and each name costs one lstat.
class Locations {
 public:
  const Where& Of(const std::string& path) {
    auto it = known_.find(path);
    if (it == known_.end()) it = known_.emplace(path, Locate(path)).first;
    return it->second;
  }

 private:
  Where Locate(const std::string& path) {
    Where w;
    const auto [folder, name] = Split(path);
    const std::string& real_folder = Folder(folder);
    w.entry = (fs::path(real_folder) / name).lexically_normal().string();
    // A name that is no link (or not there) resolves to its entry; a link,
    // a dot or a folder that did not resolve takes the full path walk.
    struct stat st {};
    const bool plain_name = !name.empty() && name != "." && name != ".." && real_folder.starts_with('/');
    const int found = plain_name ? ::lstat(path.c_str(), &st) : -1;
    const bool missing = plain_name && found != 0 && errno == ENOENT;
    if (found == 0 && !S_ISLNK(st.st_mode)) {
      w.resolved = w.entry;
      w.inode.emplace(st.st_dev, st.st_ino);
    } else if (missing) {
      w.resolved = w.entry;
    } else {
      w.resolved = Normal(path);
      if (::stat(path.c_str(), &st) == 0) w.inode.emplace(st.st_dev, st.st_ino);
    }
    return w;
  }

  const std::string& Folder(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it != folders_.end()) return it->second;
    std::string real;
    if (char* r = ::realpath(folder.c_str(), nullptr); r != nullptr) {
      real = r;
      std::free(r);
    } else {
      real = Normal(folder);
    }
    return folders_.emplace(folder, std::move(real)).first->second;
  }

  std::map<std::string, Where> known_;
  std::map<std::string, std::string> folders_;
};

bool Same(const Where& a, const Where& b) {
  if (a.inode && b.inode && *a.inode == *b.inode) return true;
  return a.entry == b.entry || a.resolved == b.resolved || a.entry == b.resolved || a.resolved == b.entry;
}

// Whether `file` is named as a page file of the page set `stem`.
bool IsPageFileOf(Locations& where, const std::string& file, const std::string& stem) {
  const Where& s = where.Of(stem);
  const Where& f = where.Of(file);
  // The stem's entry is its resolved folder plus its last part, which may
  // be empty ("out/"): the page files are that text plus digits and ".wmf".
  const std::string prefix = stem.ends_with("/") ? s.entry + "/" : s.entry;
  for (const std::string& name : {f.entry, f.resolved}) {
    if (name.size() < prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!name.ends_with(".wmf")) continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.size() >= 3 && digits.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

// The plain files an output writes (for a page set, besides its pages).
std::vector<std::string> FilesOf(const RunOutput& o) {
  if (o.kind == RunOutput::Kind::kFile) return {o.path};
  return {o.path + ".wsy", o.path + ".wsy.lock"};
}

// Whether output `o` writes the file `file`.
bool Writes(Locations& where, const RunOutput& o, const std::string& file) {
  const Where& w = where.Of(file);
  for (const std::string& f : FilesOf(o)) {
    if (Same(where.Of(f), w)) return true;
  }
  return o.kind == RunOutput::Kind::kPageSet && IsPageFileOf(where, file, o.path);
}

std::string Describe(const RunOutput& o) {
  return o.kind == RunOutput::Kind::kPageSet ? fmt::format("{} ({}001.wmf ...)", o.what, o.path)
                                             : fmt::format("{} {}", o.what, o.path);
}

// An output that is there and is not a file it may write: a single file
// may be a regular file (or a link to one), a FIFO or a character device
// (written straight to); the index and lock of a page set are renamed over
// and opened without following links, so they must be regular files.
Status CheckKinds(const std::vector<RunOutput>& outputs) {
  for (const RunOutput& o : outputs) {
    if (o.kind == RunOutput::Kind::kFile) {
      if (Status st = engine::CheckWritable(o.path, Describe(o)); !st.ok()) return st;
      continue;
    }
    for (const std::string& f : FilesOf(o)) {
      struct stat st {};
      if (::lstat(f.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return Status::Invalid(fmt::format("{}: {} is {}, which page files are not written over", Describe(o), f,
                                           engine::KindOfFile(st.st_mode)));
      }
    }
  }
  return Status::Ok();
}

// Ok when the folder `o` writes into is there and `o` names no folder
// itself, else the error naming that folder.
Status CheckFolder(const RunOutput& o) {
  const auto [folder, name] = Split(o.path);
  // "x/" names no file at all: that is refused by the name, not the folder.
  if (o.kind == RunOutput::Kind::kFile && name.empty()) return Status::Ok();
  std::error_code ec;
  const fs::file_status folder_status = fs::status(folder, ec);
  if (!fs::exists(folder_status)) {
    return Status::Invalid(fmt::format(
        fmt::runtime(_("{}: the folder {} does not exist; make it first (mkdir -p {})")), Describe(o), folder,
        folder));
  }
  if (!fs::is_directory(folder_status)) {
    return Status::Invalid(fmt::format(fmt::runtime(_("{}: {} is not a folder")), Describe(o), folder));
  }
  if (o.kind == RunOutput::Kind::kFile && fs::is_directory(o.path, ec)) {
    return Status::Invalid(
        fmt::format(fmt::runtime(_("{} {} is a folder; give the name of a file in it")), o.what, o.path));
  }
  return Status::Ok();
}

}  // namespace

Status CheckOutputs(const std::string& database, const std::vector<RunOutput>& outputs) {
  for (const RunOutput& o : outputs) {
    if (Status st = CheckFolder(o); !st.ok()) return st;
  }
  if (Status st = CheckKinds(outputs); !st.ok()) return st;
  Locations where;
  const Where& db = where.Of(database);
  std::vector<std::string> database_files{database};
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    database_files.push_back(database + suffix);
    database_files.push_back(db.resolved + suffix);
  }
  for (const RunOutput& o : outputs) {
    for (const std::string& f : database_files) {
      if (Writes(where, o, f)) {
        return Status::Invalid(
            fmt::format(fmt::runtime(_("{} would overwrite the database {} that the statement is read from")),
                        Describe(o), database));
      }
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const RunOutput& a = outputs[i];
      const RunOutput& b = outputs[j];
      bool clash = false;
      for (const std::string& f : FilesOf(b)) clash = clash || Writes(where, a, f);
      for (const std::string& f : FilesOf(a)) clash = clash || Writes(where, b, f);
      if (a.kind == RunOutput::Kind::kPageSet && b.kind == RunOutput::Kind::kPageSet) {
        clash = clash || Same(where.Of(a.path), where.Of(b.path));
      }
      if (clash) {
        return Status::Invalid(
            fmt::format(fmt::runtime(_("{} and {} would write the same file")), Describe(a), Describe(b)));
      }
    }
  }
  return Status::Ok();
}

}  // namespace qelba::cli

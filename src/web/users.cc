/*
 * Keeps the users file, a text of name:role:hash lines with comments and blank lines allowed.
 * ReadUsers checks the file's mode and loads it into a map; AddUser writes a whole new file with
 * one user's line added or replaced. Both go through ParseUsers, so a malformed file is refused
 * before it is used or rewritten. Passwords are stored only as libsodium hash strings, which
 * PasswordMatches checks.
 */
#include "web/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::web {

// Matches the exact lower-case words. Any other word, "none" included, gives kNone, which
// ParseUsers refuses.
Role RoleNamed(std::string_view name) {
  if (name == "clerk") return Role::kClerk;
  if (name == "administrator") return Role::kAdministrator;
  return Role::kNone;
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kClerk: return "clerk";
    case Role::kAdministrator: return "administrator";
    case Role::kNone: break;
  }
  return "none";
}

// A colon would split the line in the wrong place, and blanks and control characters are refused
// too. The limit counts bytes, not letters. Without the unsigned cast, bytes from 0x80 up could be
// negative and fail the first test, refusing names in UTF-8.
bool ValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f || c == ':') return false;
  }
  return true;
}

// Reading by the group is allowed: 0640 passes, 0660 fails for the group's writing and 0644 for
// everyone's reading.
Status PrivateEnough(const std::string& path, unsigned mode, const std::string& what) {
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::Invalid(fmt::format(
        fmt::runtime(_("{}: {} may be changed by other users of this machine; make it private (chmod 600 {})")),
        path, what, path));
  }
  if ((mode & S_IROTH) != 0) {
    return Status::Invalid(fmt::format(
        fmt::runtime(_("{}: {} may be read by every user of this machine; make it private (chmod 600 {})")), path,
        what, path));
  }
  return Status::Ok();
}

namespace {

// The file's text; an absent file is an empty one when `absent_ok`. A
// `trusted` file must be private enough.
Status ReadWhole(const std::string& path, bool absent_ok, std::string* text, bool trusted = false) {
  // lstat does not follow a symbolic link, so a link is refused below as not a regular file.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // `text` is left untouched here, so the caller must hand in an empty string.
    if (errno == ENOENT && absent_ok) return Status::Ok();
    return Status::Io(messages::FileErrorText(path, "cannot open", errno));
  }
  if (!S_ISREG(st.st_mode))
    return Status::Invalid(fmt::format(fmt::runtime(_("{}: the users file is {}, not a regular file")), path,
                                       engine::KindOfFile(st.st_mode)));
  // The file the server trusts for who may do what: one that others may
  // change would let them make themselves administrators, and one that
  // every user of the machine may read gives away the password hashes.
  if (trusted) {
    if (Status s = PrivateEnough(path, st.st_mode, _("the users file")); !s.ok()) return s;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Io(messages::FileErrorText(path, "cannot open", errno));
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return Status::Ok();
}

// Stops at the first bad line with an error, leaving the users before it in the map; use the map
// only when the result is Ok.
Status ParseUsers(const std::string& path, const std::string& text, std::map<std::string, User>* users) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts comments and blank lines too, so the number in a message is the one an editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto a = line.find(':');
    // In "u1:clerk:HASH" the colons are at 2 and 8, so the role is the five characters from 3 and
    // the hash is all that follows. With no first colon the second is not looked for, and b stays
    // npos.
    const auto b = a == std::string::npos ? a : line.find(':', a + 1);
    User u;
    if (b != std::string::npos) {
      u.role = RoleNamed(std::string_view(line).substr(a + 1, b - a - 1));
      u.hash = line.substr(b + 1);
    }
    const std::string name = line.substr(0, a);
    // crypto_pwhash_STRBYTES includes the closing zero byte, so a hash must be shorter than that.
    if (b == std::string::npos || !ValidUserName(name) || u.role == Role::kNone ||
        u.hash.rfind("$argon2", 0) != 0 || u.hash.size() >= crypto_pwhash_STRBYTES)
      return Status::Invalid(fmt::format(
          fmt::runtime(_("{}:{}: not a users line (NAME:clerk|administrator:HASH, as qelba serve --add-user writes)")),
          path, number));
    if (!users->emplace(name, std::move(u)).second)
      return Status::Invalid(fmt::format(fmt::runtime(_("{}:{}: the user {} is named twice")), path, number, name));
  }
  return Status::Ok();
}

}  // namespace

// A file that cannot be read leaves the caller's map as it was, since it is cleared only after the
// reading. A file with no users at all is an error.
Status ReadUsers(const std::string& path, std::map<std::string, User>* users) {
  std::string text;
  if (Status s = ReadWhole(path, false, &text, true); !s.ok()) return s;
  users->clear();
  if (Status s = ParseUsers(path, text, users); !s.ok()) return s;
  if (users->empty()) return Status::Invalid(fmt::format(fmt::runtime(_("{}: the users file names nobody")), path));
  return Status::Ok();
}

// An absent file counts as empty, so the first user creates it. Expects a name that ValidUserName
// accepts and a real role, or ParseUsers would refuse the line later.
Status AddUser(const std::string& path, const std::string& name, Role role, const std::string& password) {
  if (sodium_init() < 0) return Status::Io("libsodium: cannot start");
  std::string text;
  if (Status s = ReadWhole(path, true, &text); !s.ok()) return s;
  std::map<std::string, User> users;
  if (Status s = ParseUsers(path, text, &users); !s.ok()) return s;
  char hash[crypto_pwhash_STRBYTES];
  // The string made holds its random salt and cost settings beside the hash, so nothing else has
  // to be stored, and the same password gives a different string each time.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return Status::Io("libsodium: out of memory while hashing the password");
  std::string out;
  bool replaced = false;
  std::istringstream in(text);
  std::string line;
  const std::string mine = name + ":" + RoleName(role) + ":" + hash + "\n";
  while (std::getline(in, line)) {
    // The colon belongs to the comparison: "u1:" does not match a line for u10. The new line takes
    // the old one's place, and comments and order are kept.
    if (line.rfind(name + ":", 0) == 0) {
      if (!replaced) out += mine;
      replaced = true;
    } else {
      // getline drops the line end; putting it back also ends a last line that had none, so an
      // appended user starts on a line of its own.
      out += line + "\n";
    }
  }
  if (!replaced) out += mine;
  sodium_memzero(hash, sizeof hash);

  // Made private before a byte is written, then put in the file's place.
  std::string temp = path + ".XXXXXX";
  // The temporary name is in the same folder because rename works only within one file system.
  int fd = -1;
  if (Status s = engine::CreateUniqueFile(temp, path, &fd); !s.ok()) return s;
  Status s;
  if (fchmod(fd, 0600) != 0) s = Status::Io(messages::FileErrorText(temp, "cannot write", errno));
  if (s.ok()) s = engine::WriteAll(fd, out, temp);
  // The data must reach the disk before the rename, or a crash could leave the file's name on
  // incomplete contents.
  if (s.ok() && fsync(fd) != 0) s = Status::Io(messages::FileErrorText(temp, "cannot write", errno));
  // Closes the file after a failure as well, but keeps the first error.
  if (close(fd) != 0 && s.ok()) s = Status::Io(messages::FileErrorText(temp, "cannot write", errno));
  if (s.ok() && rename(temp.c_str(), path.c_str()) != 0)
    s = Status::Io(messages::FileErrorText(path, "cannot write", errno));
  // After any failure the temporary file goes and the old users file stays as it was.
  if (!s.ok()) unlink(temp.c_str());
  return s;
}

// The salt and cost are read from `hash` itself, so hashes made with other limits still verify.
bool PasswordMatches(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace qelba::web

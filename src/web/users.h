// The users file of the web office: one line per person, "NAME:ROLE:HASH",
// the hash libsodium's crypto_pwhash_str (argon2id) of the password. Lines
// that are empty or start with '#' are passed over. The file is written
// whole or not at all, readable by its owner only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "web/http.h"

namespace qelba::web {

struct User {
  Role role = Role::kNone;
  std::string hash;
};

// "clerk" / "administrator" and back; kNone for any other word.
Role RoleNamed(std::string_view name);
const char* RoleName(Role role);

// Whether `name` may be a user's name: 1 to 64 characters, none of them a
// control character, a space or ':'.
bool ValidUserName(std::string_view name);

// Reads `path` into `users`. Errors name the file and the line.
Status ReadUsers(const std::string& path, std::map<std::string, User>* users);

// Refuses a file the server trusts (the users file, the TLS key) that other
// users of the machine may change, or that every user may read; a file the
// owner's group may read stays allowed (a key shared with a service group).
// `mode` is the file's st_mode; `what` names the file in the message.
Status PrivateEnough(const std::string& path, unsigned mode, const std::string& what);

// Adds `name` with `role` and `password` to `path`, or replaces its line;
// the other lines are kept. The file is replaced atomically and left 0600.
Status AddUser(const std::string& path, const std::string& name, Role role, const std::string& password);

// Whether `password` is the one `hash` was made of.
bool PasswordMatches(const std::string& hash, const std::string& password);

}  // namespace qelba::web

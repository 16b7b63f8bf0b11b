/*
 * Prepares the environment and the pointer arrays for starting a child process. ChildEnvironment
 * copies the server's variables, leaves out those it sets itself or is told to drop, and appends
 * its own; Pointers then gives the null-ended form that posix_spawn takes.
 */
#include "web/child_environment.h"

#include <unistd.h>

namespace qelba::web {

std::vector<std::string> ChildEnvironment(const std::string& db, const std::string& language,
                                          std::initializer_list<std::string_view> dropped) {
  std::vector<std::string> env;
  auto drop = [&](std::string_view v) {
    for (const std::string_view name : {"QELBA_DB=", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="}) {
      if (v.starts_with(name)) return true;
    }
    for (const std::string_view name : dropped) {
      // Names in `dropped` come without "=": "FOO" drops "FOO=1" but keeps "FOOBAR=1".
      if (v.starts_with(name) && v.size() > name.size() && v[name.size()] == '=') return true;
    }
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!drop(*e)) env.emplace_back(*e);
  }
  env.push_back("QELBA_DB=" + db);
  env.push_back(std::string("LC_ALL=") + (language == "es" ? "es_ES.UTF-8" : "en_US.UTF-8"));
  env.push_back(std::string("LANGUAGE=") + (language == "es" ? "es" : "en"));
  return env;
}

// The pointers lead into `texts`, which must outlive them unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace qelba::web

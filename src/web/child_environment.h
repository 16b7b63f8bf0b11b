// What a child process of the office (a batch, the check of an uploaded
// PDF) is started with: the server's environment, but the database and the
// language of the request that started it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qelba::web {

// The server's environment without any database, language or `dropped`
// variables it had, then QELBA_DB=db and the language ("es" or "en") in
// LC_ALL and LANGUAGE.
std::vector<std::string> ChildEnvironment(const std::string& db, const std::string& language,
                                          std::initializer_list<std::string_view> dropped = {});

// The argv/envp form of `texts`, ending in nullptr; it points into `texts`.
std::vector<char*> Pointers(std::vector<std::string>& texts);

}  // namespace qelba::web

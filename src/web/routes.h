// The web office's addresses: one table, which the server matches each
// request against and which the README lists. A pattern is a path whose
// "{}" segments each match one percent-decoded segment, handed to the page
// as Request::params.
#pragma once

#include <string>
#include <vector>

#include "web/http.h"

namespace qelba::web {

struct Route {
  const char* method;   // "GET" or "POST"
  const char* pattern;  // "/loans/{}/{}"
  Role least;           // the least role that may ask (kNone: anyone, signed in or not)
  bool changes_state;   // a POST that prints, starts or uploads: the CSRF token is checked
  Handler handler;
};

const std::vector<Route>& Routes();

// The route of `method` and `path` (the path as sent, without the query),
// with its parameters decoded into `params`. nullptr when none matches;
// `path_known` then says whether the path matches under another method
// (405 rather than 404). False parameters (a malformed escape, a NUL) match
// nothing.
const Route* FindRoute(const std::string& method, const std::string& path, std::vector<std::string>* params,
                       bool* path_known);
// The same in another table (a test's).
const Route* FindRoute(const std::string& method, const std::string& path, std::vector<std::string>* params,
                       bool* path_known, const std::vector<Route>& table);

}  // namespace qelba::web

/*
 * Holds the table of addresses and finds the row that answers a request. FindRoute cuts the path
 * at its slashes before any decoding and tries the rows in order; the first whose pattern and
 * method both fit wins. A row that fits by path alone sets `path_known` and the search goes on.
 * The Route returned points into the table, so it is valid as long as the table is.
 */
#include "web/routes.h"

#include <cstring>
#include <string_view>

#include "web/html.h"
#include "web/pages.h"

namespace qelba::web {

const std::vector<Route>& Routes() {
  // Order matters: the GET rows ending in "explain" and "print" stand before "/loans/{}/{}/{}",
  // which would match those paths as well.
  static const std::vector<Route> table{
      {"GET", "/", Role::kClerk, false, SearchPage},
      {"GET", "/loans", Role::kClerk, false, SearchResults},
      {"GET", "/loans/{}/{}", Role::kClerk, false, StatementPage},
      {"GET", "/loans/{}/{}/pages/{}", Role::kClerk, false, StatementPageImage},
      {"GET", "/loans/{}/{}/explain", Role::kClerk, false, ExplainRow},
      {"GET", "/loans/{}/{}/print", Role::kClerk, false, PrintForm},
      {"POST", "/loans/{}/{}/print", Role::kClerk, true, PrintSubmit},
      {"GET", "/loans/{}/{}/{}", Role::kClerk, false, Download},
      {"GET", "/verify", Role::kClerk, false, VerifyForm},
      {"POST", "/verify", Role::kClerk, true, VerifySubmit},
      {"GET", "/reconcile", Role::kClerk, false, ReconcilePage},
      {"GET", "/batch", Role::kAdministrator, false, BatchForm},
      {"POST", "/batch", Role::kAdministrator, true, BatchStart},
      {"GET", "/batch/{}", Role::kAdministrator, false, BatchStatus},
      {"GET", "/batch/{}/events", Role::kAdministrator, false, BatchEvents},
      {"POST", "/batch/{}/retry", Role::kAdministrator, true, BatchRetry},
      {"GET", "/login", Role::kNone, false, LoginForm},
      {"POST", "/login", Role::kNone, false, LoginSubmit},
      {"POST", "/logout", Role::kClerk, true, Logout},
      {"GET", "/static/{}", Role::kNone, false, StaticFile},
  };
  return table;
}

namespace {

// "/loans/7/P-1" gives "loans", "7" and "P-1"; "/loans/" gives "loans" and an empty segment, so a
// trailing slash makes a different path. The views point into the text behind `path`, which must
// outlive them.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  if (path.empty()) return out;
  while (true) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Matches one pattern; the decoded parameters go to `params`.
bool Matches(const char* pattern, const std::vector<std::string_view>& have, std::vector<std::string>* params,
             bool* malformed) {
  const std::vector<std::string_view> want = Segments(pattern);
  if (want.size() != have.size()) return false;
  std::vector<std::string> found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      std::string value;
      // Decoded only after the split, so "%2F" puts a slash inside a parameter instead of starting
      // a new segment. An empty segment is refused as well.
      if (have[i].empty() || !UrlDecode(have[i], false, &value) || value.find('\0') != std::string::npos) {
        *malformed = true;
        return false;
      }
      found.push_back(std::move(value));
    } else if (want[i] != have[i]) {
      // Fixed segments are compared as sent, escapes and case included: "/Login" does not match
      // "/login".
      return false;
    }
  }
  *params = std::move(found);
  return true;
}

}  // namespace

const Route* FindRoute(const std::string& method, const std::string& path, std::vector<std::string>* params,
                       bool* path_known) {
  return FindRoute(method, path, params, path_known, Routes());
}

const Route* FindRoute(const std::string& method, const std::string& path, std::vector<std::string>* params,
                       bool* path_known, const std::vector<Route>& table) {
  *path_known = false;
  // Segments gives an empty list for such a path as it does for "/", so without this test it would
  // reach the search page.
  if (path.empty() || path.front() != '/') return nullptr;
  const std::vector<std::string_view> have = Segments(path);
  for (const Route& r : table) {
    bool malformed = false;
    std::vector<std::string> found;
    if (!Matches(r.pattern, have, &found, &malformed)) continue;
    // HEAD is served by the GET row. Otherwise the search continues, because the same pattern may
    // follow with another method: POST /login passes over the GET row first.
    if (method != r.method && !(method == "HEAD" && std::strcmp(r.method, "GET") == 0)) {
      *path_known = true;
      continue;
    }
    *params = std::move(found);
    return &r;
  }
  return nullptr;
}

}  // namespace qelba::web

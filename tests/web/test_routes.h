// A route table for the server's tests: small pages that tell what the
// server handed them, beside the real sign-in pages and static files.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "web/pages.h"
#include "web/routes.h"
#include "web/site.h"

namespace qelba::web::testing {

// What the page saw: who, the parameters, the query and form, the uploads.
inline Response EchoPage(const Request& r) {
  Response out;
  out.content_type = "text/plain; charset=utf-8";
  out.body = "user=" + r.user + "\ncsrf=" + r.csrf_token + "\nlanguage=" + r.language + "\n";
  for (const std::string& p : r.params) out.body += "param=" + p + "\n";
  for (const auto& [k, v] : r.query) out.body += "query " + k + "=" + v + "\n";
  for (const auto& [k, v] : r.form) out.body += "form " + k + "=" + v + "\n";
  for (const Upload& u : r.uploads)
    out.body += "upload " + u.field + " " + u.filename + " " + std::to_string(u.bytes.size()) + "\n";
  out.body += std::string("text=") + _("Search") + "\n";
  return out;
}

inline Response ThrowingPage(const Request&) { throw std::runtime_error("a page's fault"); }

inline Response DownloadPage(const Request&) {
  Response out;
  out.content_type = "application/pdf";
  out.body = "%PDF-1.4\n";
  out.download_name = "../evil\"\r\nX-Bad: 1.pdf";
  return out;
}

// Set by the slow page when it has begun sending.
inline std::atomic<bool> slow_begun{false};

// A stream that sends one piece, then the last one only once the server is
// stopping: a SIGTERM always finds it in flight.
inline Response SlowPage(const Request& r) {
  Response out;
  out.content_type = "text/plain; charset=utf-8";
  out.body = "begin\n";
  const std::atomic<bool>* stopping = r.site->stopping;
  auto sent = std::make_shared<int>(0);
  out.stream = [stopping, sent]() -> std::optional<std::string> {
    if (*sent == 1) return std::nullopt;
    slow_begun = true;
    while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++*sent;
    return std::string("end\n");
  };
  return out;
}

inline const std::vector<Route>& TestRoutes() {
  static const std::vector<Route> table{
      {"GET", "/", Role::kClerk, false, EchoPage},
      {"GET", "/open/{}", Role::kNone, false, EchoPage},
      {"POST", "/upload", Role::kClerk, true, EchoPage},
      {"GET", "/batch", Role::kAdministrator, false, EchoPage},
      {"POST", "/batch", Role::kAdministrator, true, EchoPage},
      {"GET", "/throw", Role::kNone, false, ThrowingPage},
      {"GET", "/download", Role::kClerk, false, DownloadPage},
      {"GET", "/slow", Role::kClerk, false, SlowPage},
      {"GET", "/login", Role::kNone, false, LoginForm},
      {"POST", "/login", Role::kNone, false, LoginSubmit},
      {"POST", "/logout", Role::kClerk, true, Logout},
      {"GET", "/static/{}", Role::kNone, false, StaticFile},
  };
  return table;
}

}  // namespace qelba::web::testing

// The web office's server as its tests meet it: started in the test's own
// process on a free port, on the real route table or one the test gives,
// and asked through curl.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "web/server.h"
#include "web/site.h"

namespace qelba::web::testing {

struct Reply {
  int status = 0;  // 0: no answer (the connection was refused)
  std::map<std::string, std::string> headers;  // lower-case names; Set-Cookie values joined by "\n"
  std::string body;
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Ask {
  std::string method = "GET";
  std::vector<std::string> headers = {};  // "Name: value"
  std::string cookie = {};                // "a=b; c=d"
  std::string form = {};                  // an urlencoded body
  std::vector<std::string> parts = {};    // curl -F parts ("pdf=@FILE", "name=value")
  bool insecure = false;             // https with a certificate of its own
  std::string body = {};             // a body as it is (give its Content-Type in headers)
};

inline std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Asks `url` with curl; the answer as it came.
inline Reply Fetch(const std::string& url, const Ask& ask = {}) {
  ::qelba::testing::TempDir dir;
  std::string cmd = "curl -s --path-as-is --max-time 120 -o " + Quoted(dir.File("body")) + " -D " +
                    Quoted(dir.File("headers")) + " -w '%{http_code}' -X " + Quoted(ask.method);
  if (ask.insecure) cmd += " -k";
  for (const std::string& h : ask.headers) cmd += " -H " + Quoted(h);
  if (!ask.cookie.empty()) cmd += " -b " + Quoted(ask.cookie);
  if (!ask.form.empty()) cmd += " --data-binary " + Quoted(ask.form) + " -H 'Content-Type: application/x-www-form-urlencoded'";
  for (const std::string& p : ask.parts) cmd += " -F " + Quoted(p);
  if (!ask.body.empty()) {
    FILE* f = std::fopen(dir.File("sent").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(ask.body.data(), 1, ask.body.size(), f);
      std::fclose(f);
    }
    cmd += " --data-binary @" + Quoted(dir.File("sent"));
  }
  cmd += " " + Quoted(url) + " 2>/dev/null";
  Reply r;
  r.status = std::atoi(::qelba::testing::Shell(cmd).c_str());
  r.body = ::qelba::testing::ReadFile(dir.File("body"));
  // The last block of headers (after any "100 Continue").
  std::istringstream in(::qelba::testing::ReadFile(dir.File("headers")));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      r.headers.clear();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    auto [it, fresh] = r.headers.emplace(name, value);
    if (!fresh && name == "set-cookie") it->second += "\n" + value;
  }
  return r;
}

// The value of cookie `name` in a reply's Set-Cookie headers.
inline std::string CookieOf(const Reply& r, const std::string& name) {
  std::istringstream in(r.Header("set-cookie"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1, line.find(';') - name.size() - 1);
  }
  return {};
}

// A server of the test: its site and settings, started on port 0.
class Running {
 public:
  explicit Running(ServerSettings settings = {}, const std::vector<Route>* routes = nullptr) {
    settings.port = 0;
    if (settings.threads == 0) settings.threads = 4;
    site.stopping = &stopping;
    const Status s = Server::Start(settings, &site, &server, routes);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  bool ok() const { return server != nullptr; }
  std::string Url(const std::string& path) const { return server->Origin() + path; }
  // Signs in with the start token; the session cookie's value.
  std::string SignInByToken() {
    const Reply r = Fetch(server->SignInAddress(), Ask{.insecure = true});
    EXPECT_EQ(r.status, 303);
    return CookieOf(r, "qelba_session");
  }

  std::atomic<bool> stopping{false};
  Site site;
  std::unique_ptr<Server> server;
};

inline std::string SessionCookie(const std::string& id) { return "qelba_session=" + id; }

// A self-signed certificate for localhost in `dir`: cert.pem and key.pem
// (the key private, as openssl writes it). False when openssl failed.
inline bool MakeCertificate(const std::string& dir) {
  int status = 0;
  ::qelba::testing::Shell("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                          "-out cert.pem -days 2 -subj /CN=localhost 2>/dev/null", &status);
  return status == 0;
}

}  // namespace qelba::web::testing

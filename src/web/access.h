// Who may use the web office: the sessions of those signed in, the slowing
// of failed sign-ins, and the rules the server checks on every request (the
// Host it answers to, the origin of a sign-in). One Access lives as long as
// the server; every member function may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/users.h"

namespace qelba::web {

using Clock = std::chrono::steady_clock;

struct Session {
  std::string id;    // the cookie's value: 32 random bytes, in hex
  std::string user;
  Role role = Role::kNone;
  std::string csrf;  // the session's token for state-changing requests
};

// 32 random bytes (libsodium's randombytes), in hex.
std::string RandomToken();
// Whether two texts are equal, in a time that does not depend on where they
// differ.
bool SameSecret(const std::string& a, const std::string& b);

class Sessions {
 public:
  explicit Sessions(std::chrono::seconds idle = std::chrono::minutes(30)) : idle_(idle) {}
  Session Create(const std::string& user, Role role);
  // The live session of `id`, its idle time started again; none when there
  // is none or it has been idle too long.
  std::optional<Session> Find(const std::string& id, Clock::time_point now = Clock::now());
  void Remove(const std::string& id);

 private:
  struct Entry {
    Session session;
    Clock::time_point last_use;
  };
  std::chrono::seconds idle_;
  std::mutex mutex_;
  std::map<std::string, Entry> live_;
};

// Failed sign-ins, by user name and by client address: each failure makes
// the next attempt of either wait longer, up to a cap. Forgotten after a
// quiet while.
class Throttle {
 public:
  // How long the next attempt of `user` from `client` waits.
  std::chrono::milliseconds Delay(const std::string& user, const std::string& client,
                                  Clock::time_point now = Clock::now());
  void Failed(const std::string& user, const std::string& client, Clock::time_point now = Clock::now());
  void Succeeded(const std::string& user);

  // The wait after `failures` failures in a row: none, then 250 ms doubling
  // to at most 8 s.
  static std::chrono::milliseconds DelayAfter(int failures);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
  };
  int FailuresOf(const std::string& key, Clock::time_point now);
  std::mutex mutex_;
  std::map<std::string, Entry> failures_;
};

// The names the session and language cookies go by.
inline constexpr const char* kSessionCookie = "qelba_session";
inline constexpr const char* kLanguageCookie = "lang";

class Access {
 public:
  // `users` empty: sign-in by `token` only, as an administrator.
  Access(std::map<std::string, User> users, std::string token, bool tls, std::vector<std::string> hosts);

  bool by_token() const { return users_.empty(); }
  bool tls() const { return tls_; }
  // Host header values the server answers to ("127.0.0.1:8080", ...), lower case.
  const std::vector<std::string>& hosts() const { return hosts_; }
  bool HostAllowed(const std::string& host) const;
  // Whether the request's Origin (else Referer) is this server; a request
  // with neither is refused.
  bool SameOrigin(const Request& request) const;

  // The session of the request's cookie, if live.
  std::optional<Session> SessionOf(const Request& request);
  // Signs in by the start token; none when it is not the token.
  std::optional<Session> SignInByToken(const std::string& token);
  // Signs in by name and password, after the wait that earlier failures
  // earned (slept without a lock held); none when they do not match. While
  // a few attempts are already waiting, another that would wait is refused
  // at once (*busy set), so failing sign-ins cannot hold every server
  // thread.
  std::optional<Session> SignIn(const std::string& user, const std::string& password, const std::string& client,
                                bool* busy);
  void SignOut(const Request& request);

  // The Set-Cookie value that gives the browser `session`, or ends it.
  std::string SessionCookie(const Session& session) const;
  std::string EndedSessionCookie() const;

  Sessions& sessions() { return sessions_; }
  Throttle& throttle() { return throttle_; }

 private:
  std::map<std::string, User> users_;
  std::string token_;
  bool tls_;
  std::vector<std::string> hosts_;
  std::string nobody_hash_;  // checked against for a name nobody has
  std::atomic<int> waiting_{0};  // sign-ins sleeping off earlier failures
  Sessions sessions_;
  Throttle throttle_;
};

}  // namespace qelba::web

/*
 * Signs users in by password or by one shared token, keeps their sessions in memory, slows
 * repeated failures and checks which host a request names. SignIn waits out the throttle's delay,
 * checks the password hash, then records the failure or creates a session whose id travels in the
 * cookie. Later requests bring that id to SessionOf, which looks it up and renews its idle time.
 * Sessions and Throttle hold a lock while they use their tables.
 */
#include "web/access.h"

#include <sodium.h>

#include <algorithm>
#include <thread>

namespace qelba::web {

std::string RandomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits per byte plus the closing zero: 32 bytes give 64 characters, the length
  // Sessions::Find insists on.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // sodium_memcmp needs equal lengths. Two empty strings do not count as a match.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Session Sessions::Create(const std::string& user, Role role) {
  Session s{RandomToken(), user, role, RandomToken()};
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  // Sessions idle too long go when new ones come, so the table stays small.
  for (auto it = live_.begin(); it != live_.end();) {
    // erase returns the next entry, so the loop header must not advance the iterator itself.
    it = now - it->second.last_use > idle_ ? live_.erase(it) : std::next(it);
  }
  live_[s.id] = Entry{s, now};
  return s;
}

std::optional<Session> Sessions::Find(const std::string& id, Clock::time_point now) {
  if (id.size() != 64) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = live_.find(id);
  if (it == live_.end()) return std::nullopt;
  if (now - it->second.last_use > idle_) {
    live_.erase(it);
    return std::nullopt;
  }
  // A caller's `now` may be older than the stored time; max keeps last_use from moving back.
  it->second.last_use = std::max(it->second.last_use, now);
  return it->second.session;
}

void Sessions::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
}

namespace {
constexpr auto kForgetFailures = std::chrono::minutes(15);
constexpr std::size_t kMostFailureEntries = 10000;
}  // namespace

std::chrono::milliseconds Throttle::DelayAfter(int failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  const int doublings = std::min(failures - 1, 5);
  // The delay doubles from 250 ms: 1 failure gives 250, 3 give 1000, and 6 or more stay at 8000.
  return std::chrono::milliseconds(250 << doublings);
}

// The caller must hold mutex_, as this may erase the entry it looks up.
int Throttle::FailuresOf(const std::string& key, Clock::time_point now) {
  const auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  if (now - it->second.last > kForgetFailures) {
    failures_.erase(it);
    return 0;
  }
  return it->second.failures;
}

std::chrono::milliseconds Throttle::Delay(const std::string& user, const std::string& client,
                                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The larger count decides: 2 failures for the user and 4 for the client give 2000 ms. The
  // prefixes keep a user and a client of the same text apart.
  return DelayAfter(std::max(FailuresOf("u:" + user, now), FailuresOf("c:" + client, now)));
}

void Throttle::Failed(const std::string& user, const std::string& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (failures_.size() > kMostFailureEntries) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      it = now - it->second.last > kForgetFailures ? failures_.erase(it) : std::next(it);
    }
  }
  for (const std::string& key : {"u:" + user, "c:" + client}) {
    Entry& e = failures_[key];
    if (now - e.last > kForgetFailures) e.failures = 0;
    e.failures = std::min(e.failures + 1, 1000);
    e.last = now;
  }
}

void Throttle::Succeeded(const std::string& user) {
  std::lock_guard lock(mutex_);
  // The client's count stays, so one good sign-in does not wipe its failures under other names.
  failures_.erase("u:" + user);
}

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// "https://host:port/path" -> "host:port"; empty when not http(s).
std::string HostOfUrl(const std::string& url, bool tls) {
  const std::string scheme = tls ? "https://" : "http://";
  if (Lower(url.substr(0, scheme.size())) != scheme) return {};
  const std::string rest = url.substr(scheme.size());
  // Without a delimiter find_first_of returns npos, and substr takes the whole rest.
  return Lower(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

bool Access::HostAllowed(const std::string& host) const {
  const std::string h = Lower(host);
  // Only the argument is lowered, so entries of hosts_ match only when stored in lower case.
  return !h.empty() && std::find(hosts_.begin(), hosts_.end(), h) != hosts_.end();
}

bool Access::SameOrigin(const Request& request) const {
  for (const char* name : {"origin", "referer"}) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end() || it->second.empty()) continue;
    // The first header present and not empty decides alone: a foreign origin is refused whatever
    // the referer says. With neither header the answer is false.
    return HostAllowed(HostOfUrl(it->second, tls_));
  }
  return false;
}

Access::Access(std::map<std::string, User> users, std::string token, bool tls, std::vector<std::string> hosts)
    : users_(std::move(users)), token_(std::move(token)), tls_(tls), hosts_(std::move(hosts)) {
  if (!users_.empty()) {
    char hash[crypto_pwhash_STRBYTES];
    // The hash of a random value that is not kept; SignIn checks unknown names against it.
    const std::string nobody = RandomToken();
    if (crypto_pwhash_str(hash, nobody.data(), nobody.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
      nobody_hash_ = hash;
  }
}

std::optional<Session> Access::SessionOf(const Request& request) {
  const auto it = request.cookies.find(kSessionCookie);
  if (it == request.cookies.end()) return std::nullopt;
  return sessions_.Find(it->second);
}

std::optional<Session> Access::SignInByToken(const std::string& token) {
  if (!by_token() || !SameSecret(token, token_)) return std::nullopt;
  return sessions_.Create("admin", Role::kAdministrator);
}

std::optional<Session> Access::SignIn(const std::string& user, const std::string& password,
                                      const std::string& client, bool* busy) {
  *busy = false;
  if (by_token()) return std::nullopt;
  if (const auto wait = throttle_.Delay(user, client); wait.count() > 0) {
    constexpr int kMostWaiting = 2;
    // fetch_add returns the earlier value: 0 and 1 may sleep, a third caller gets 2, takes its own
    // count back and is told busy at once.
    if (waiting_.fetch_add(1) >= kMostWaiting) {
      waiting_.fetch_sub(1);
      *busy = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(wait);
    waiting_.fetch_sub(1);
  }
  // The hash check stands first in the && below; testing the name first would skip it for unknown
  // names.
  const auto it = users_.find(user);
  // An unknown name costs a hash too, so the time does not tell names apart.
  const bool ok = PasswordMatches(it == users_.end() ? nobody_hash_ : it->second.hash, password) &&
                  it != users_.end();
  if (!ok) {
    throttle_.Failed(user, client);
    return std::nullopt;
  }
  throttle_.Succeeded(user);
  return sessions_.Create(user, it->second.role);
}

void Access::SignOut(const Request& request) {
  const auto it = request.cookies.find(kSessionCookie);
  // Removing the entry ends the session even if the browser keeps its cookie.
  if (it != request.cookies.end()) sessions_.Remove(it->second);
}

std::string Access::SessionCookie(const Session& session) const {
  return std::string(kSessionCookie) + "=" + session.id + "; HttpOnly; SameSite=Strict; Path=/" +
         (tls_ ? "; Secure" : "");
}

std::string Access::EndedSessionCookie() const {
  // Name and Path must equal those of SessionCookie for the browser to replace that cookie;
  // Max-Age=0 makes it expire at once.
  return std::string(kSessionCookie) + "=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/" + (tls_ ? "; Secure" : "");
}

}  // namespace qelba::web

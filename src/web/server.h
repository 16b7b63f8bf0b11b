// The web office's HTTP server: libmicrohttpd with a pool of threads, each
// answering its requests in turn (so a page's database connection can be
// the thread's own). It turns each exchange into a Request, checks who asks
// (web/access.h) and what they may do (the route table), runs the page and
// sends its Response with the headers every answer carries.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "web/routes.h"
#include "web/site.h"

namespace qelba::web {

struct ServerSettings {
  std::string address = "127.0.0.1";  // numeric, or "localhost"
  int port = 8080;                     // 0: a free one (Server::port tells it)
  int threads = 0;                     // 0: one per processor
  std::string users_file;              // empty: sign-in by the start token
  std::string cert_file, key_file;     // PEM files; both or neither
  std::vector<std::string> names;      // further Host names the server answers to
  std::size_t upload_limit = 16u << 20;  // bytes of a request body
  std::chrono::seconds idle = std::chrono::minutes(30);  // a session's idle life
};

// The connections one client address may hold at once, on any address but
// this machine's own (the server takes a thousand in all).
inline constexpr int kMostConnectionsPerClient = 100;

// "ADDRESS:PORT" ("127.0.0.1:8080", "[::1]:0", "0.0.0.0:443"). False with a
// message when it is not one.
bool ParseListen(const std::string& text, std::string* address, int* port, std::string* problem);
// Whether `address` is this machine's own (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& address);

class Server {
 public:
  // Starts serving `site` (which must outlive the server) on the settings'
  // address; `routes` (default: Routes()) must too. Refuses, saying why, a
  // non-loopback address without both TLS and a users file, an address
  // that cannot be listened on, and unreadable key, certificate or users
  // files. On success the threads are answering when it returns.
  static Status Start(const ServerSettings& settings, Site* site, std::unique_ptr<Server>* out,
                      const std::vector<Route>* routes = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "http://127.0.0.1:8080" (https under TLS; the address as given).
  std::string Origin() const;
  // The address a person opens to sign in: with the token when there is no
  // users file ("http://127.0.0.1:8080/login?token=..."), else /login.
  std::string SignInAddress() const;

  // Stops taking connections, sets *site.stopping, lets the requests in
  // flight finish (streams are ended after `grace`), then stops the
  // threads. Called again, or by the destructor, it does nothing more.
  void Stop(std::chrono::seconds grace = std::chrono::seconds(30));

  struct Core;

 private:
  explicit Server(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

// Holds SIGTERM and SIGINT back from every thread made after it (make it
// before Server::Start), so that Wait takes them.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Blocks until SIGTERM or SIGINT comes; returns it.
  int Wait();

 private:
  sigset_t previous_;
  sigset_t set_;
};

}  // namespace qelba::web

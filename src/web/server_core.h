// What the server's callbacks share (server.cc starts and stops the
// library's daemon; exchange.cc answers its requests; respond.cc sends).
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "web/access.h"
#include "web/server.h"

namespace qelba::web {

class StreamPump;

struct Server::Core {
  ServerSettings settings;
  Site* site = nullptr;
  const std::vector<Route>* routes = nullptr;
  std::unique_ptr<Access> access;
  std::string token;     // empty with a users file
  std::string cert, key;  // PEM text, kept while the daemon lives
  bool tls = false;
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> own_stopping{false};  // when the site has no flag of its own
  std::atomic<bool> stopped{false};

  // Requests between their first callback and their end, and the streams
  // still sending.
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  std::set<StreamPump*> pumps;
  int producers = 0;  // stream threads still running

  bool stopping() const { return site->stopping->load(); }
};

// The one answer a request gets, in the library's terms. Adds the headers
// every answer carries; `path` decides the caching rule.
MHD_Result Send(Server::Core& core, MHD_Connection* connection, const std::string& path, struct Response response,
                bool close_after);

// A stream's pieces, made on a thread of their own and handed to the
// library as it asks: the connection is suspended while there is nothing
// to send and resumed when there is.
class StreamPump {
 public:
  StreamPump(Server::Core& core, MHD_Connection* connection, std::string first);
  // Starts the thread that calls `next` until it gives none.
  static void Run(const std::shared_ptr<StreamPump>& pump, std::function<std::optional<std::string>()> next);
  // The library's reader and its end.
  static ssize_t Read(void* cls, uint64_t pos, char* buf, size_t max);
  static void Free(void* cls);
  // Ends the stream at once (the server is stopping and the grace is over).
  void Cut();

 private:
  void Push(std::optional<std::string> piece);
  Server::Core& core_;
  std::mutex mutex_;
  MHD_Connection* connection_;  // null once the library has let the response go
  std::deque<std::string> pieces_;
  std::size_t offset_ = 0;  // into pieces_.front()
  bool ended_ = false;
  bool suspended_ = false;
};

}  // namespace qelba::web

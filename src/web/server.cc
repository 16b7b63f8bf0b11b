/*
 * Starts and stops the libmicrohttpd daemon and ties its callbacks to the exchanges. Start checks
 * the settings, reads the users or makes a token, loads the TLS files and launches the daemon.
 * OnRequest then opens an Exchange at a request's first call and hands the calls to Answer, and
 * OnCompleted closes it. The Core's mutex guards the counts of requests and stream threads and the
 * set of pumps; Stop waits on `changed` for the counts to reach zero. A StopSignals has to exist
 * before Start, because threads inherit the signal mask of their maker.
 */
#include "web/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/messages.h"
#include "web/exchange.h"
#include "web/users.h"

namespace qelba::web {

bool ParseListen(const std::string& text, std::string* address, int* port, std::string* problem) {
  std::string host, digits;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    // For "[::1]:8080" the bracket closes at 4 and the colon must be at 5, leaving "::1" and
    // "8080". "[::1]" alone is refused, as nothing follows the bracket.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *problem = fmt::format(fmt::runtime(_("{} is not ADDRESS:PORT")), text);
      return false;
    }
    host = text.substr(1, close - 1);
    digits = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // First and last colon must be the same one; an IPv6 address without brackets has several, and
    // its port could not be told apart.
    if (colon == std::string::npos || text.find(':') != colon) {
      *problem = fmt::format(fmt::runtime(_("{} is not ADDRESS:PORT (an IPv6 address goes in brackets: [::1]:8080)")), text);
      return false;
    }
    host = text.substr(0, colon);
    digits = text.substr(colon + 1);
  }
  // The tests run left to right: stoi sees only one to five digits, so it can neither throw nor
  // overflow. "65536" passes the length test and fails the last one.
  const bool number = !digits.empty() && digits.size() <= 5 &&
                      digits.find_first_not_of("0123456789") == std::string::npos && std::stoi(digits) <= 65535;
  in6_addr six{};
  in_addr four{};
  // Parsed, not looked up: any host name but "localhost" is refused without asking a resolver. The
  // outputs are written only when the whole text is good.
  const bool numeric = inet_pton(AF_INET, host.c_str(), &four) == 1 || inet_pton(AF_INET6, host.c_str(), &six) == 1;
  if (!number || (!numeric && host != "localhost")) {
    *problem = fmt::format(fmt::runtime(_("{} is not ADDRESS:PORT with a numeric address and a port from 0 to 65535")),
                           text);
    return false;
  }
  *address = host;
  *port = std::stoi(digits);
  return true;
}

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr four{};
  return inet_pton(AF_INET, address.c_str(), &four) == 1 && (ntohl(four.s_addr) >> 24) == 127;
}

namespace {

Status ReadPem(const std::string& path, std::string* text, bool secret) {
  // Only the key's file mode is judged; a certificate is shown to each client anyway.
  if (secret) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Status::Io(messages::FileErrorText(path, "cannot open", errno));
    if (Status s = PrivateEnough(path, st.st_mode, _("the TLS key")); !s.ok()) return s;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Io(messages::FileErrorText(path, "cannot open", errno));
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return Status::Ok();
}

std::string HostText(const std::string& address, int port) {
  // Only an IPv6 address holds a colon, and it needs brackets to keep the port apart: "::1" and
  // 8080 give "[::1]:8080".
  const bool six = address.find(':') != std::string::npos;
  return (six ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::vector<std::string> AllowedHosts(const ServerSettings& s, int port) {
  std::vector<std::string> hosts{HostText(s.address, port)};
  // Listening on every address takes in this machine's own too.
  const bool everywhere = s.address == "0.0.0.0" || s.address == "::";
  if (IsLoopback(s.address) || everywhere) {
    for (const char* h : {"localhost", "127.0.0.1", "::1"}) hosts.push_back(HostText(h, port));
  }
  for (const std::string& name : s.names) {
    hosts.push_back(name);
    // Browsers leave the port out of Host when it is the scheme's default, so a name without one
    // is listed both ways: "office" on port 8443 gives "office" and "office:8443". A name with its
    // own port stays as given.
    if (name.find(':') == std::string::npos || name.front() == '[') hosts.push_back(name + ":" + std::to_string(port));
  }
  // Host names are the same in either case, so the list is kept in lower case.
  for (std::string& h : hosts) {
    for (char& c : h) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return hosts;
}

// The library gives the path and the query's names and values as they were
// sent; the server decodes them itself, so a malformed escape is an error
// rather than a guess.
size_t KeepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

void Log(void*, const char* format, va_list args) {
  // A longer message is cut to 511 bytes, and vsnprintf still ends it with a NUL.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::cerr << "qelba serve: " << line << "\n";
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* data, size_t* size, void** state) {
  auto& core = *static_cast<Server::Core*>(cls);
  // The library calls this several times for one request: first with the headers, then for the
  // body's pieces and its end. `*state` is null at the first call and carries the Exchange to the
  // later ones.
  if (*state == nullptr) {
    *state = BeginExchange(core, connection, url, method);
    {
      std::lock_guard lock(core.mutex);
      ++core.in_flight;
    }
    return Answer(core, connection, *static_cast<Exchange*>(*state), true, data, size);
  }
  return Answer(core, connection, *static_cast<Exchange*>(*state), false, data, size);
}

void OnCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  auto& core = *static_cast<Server::Core*>(cls);
  // A null state means that OnRequest did not count this request, so lowering `in_flight` here
  // would upset the balance.
  if (*state == nullptr) return;
  // Ended before the count drops, so when Stop sees zero no Exchange is still being taken down.
  EndExchange(static_cast<Exchange*>(*state));
  *state = nullptr;
  std::lock_guard lock(core.mutex);
  --core.in_flight;
  core.changed.notify_all();
}

}  // namespace

Server::Server(std::unique_ptr<Core> core) : core_(std::move(core)) {}

Status Server::Start(const ServerSettings& settings, Site* site, std::unique_ptr<Server>* out,
                     const std::vector<Route>* routes) {
  // A return of 1 means that the library was already initialised, which is fine; only a negative
  // one is a failure.
  if (sodium_init() < 0) return Status::Io("libsodium: cannot start");
  auto core = std::make_unique<Core>();
  core->settings = settings;
  core->site = site;
  core->routes = routes != nullptr ? routes : &Routes();
  if (site->stopping == nullptr) site->stopping = &core->own_stopping;
  // Pages record what they do without asking whether there is a log.
  if (!site->audit) site->audit = [](const Request&, std::string_view, std::string_view) {};
  core->tls = !settings.cert_file.empty() || !settings.key_file.empty();
  if (core->tls && (settings.cert_file.empty() || settings.key_file.empty()))
    return Status::Invalid(_("--cert and --key go together: give both, or neither"));
  if (!IsLoopback(settings.address) && (!core->tls || settings.users_file.empty()))
    return Status::Invalid(fmt::format(
        fmt::runtime(_("{} is not this machine's own address: the office is then open to the network, and it starts "
                       "only with TLS (--cert and --key) and a users file (--users)")),
        settings.address));
  std::map<std::string, User> users;
  if (!settings.users_file.empty()) {
    if (Status s = ReadUsers(settings.users_file, &users); !s.ok()) return s;
  } else {
    core->token = RandomToken();
  }
  if (core->tls) {
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) return Status::Invalid(_("this libmicrohttpd has no TLS"));
    if (Status s = ReadPem(settings.cert_file, &core->cert, false); !s.ok()) return s;
    if (Status s = ReadPem(settings.key_file, &core->key, true); !s.ok()) return s;
  }

  // The lookup below takes numeric hosts only, so "localhost" is replaced by its IPv4 address.
  const std::string host = settings.address == "localhost" ? "127.0.0.1" : settings.address;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(settings.port).c_str(), &hints, &found) != 0 || found == nullptr)
    return Status::Invalid(fmt::format(fmt::runtime(_("{} is not an address to listen on")), settings.address));
  // Frees the list on each return below. It must last until the daemon has started, because the
  // options point at its socket address.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> address(found, freeaddrinfo);

  // Suspend and resume must be allowed here, or StreamPump could not put a connection to sleep.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_AUTO;
  if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
  if (core->tls) flags |= MHD_USE_TLS;
  // hardware_concurrency may return 0 when the number is unknown; one thread is then used.
  const unsigned threads =
      settings.threads > 0 ? static_cast<unsigned>(settings.threads) : std::max(1u, std::thread::hardware_concurrency());
  // In each item a number or a callback goes in the second field, and a data pointer or the
  // callback's argument in the third.
  std::vector<MHD_OptionItem> options{
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Log), nullptr},
      {MHD_OPTION_SOCK_ADDR, 0, found->ai_addr},
      {MHD_OPTION_CONNECTION_TIMEOUT, 120, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, 1000, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), core.get()},
      {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&KeepEscapes), nullptr},
  };
  // On the network one client may not take every connection (opened and
  // left half-sent, they would lock every clerk out until they time out).
  // On this machine's own address every client has the same one.
  if (!IsLoopback(settings.address))
    options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMostConnectionsPerClient, nullptr});
  // One thread is the library's own polling thread; more are its pool.
  if (threads > 1) options.push_back({MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr});
  if (core->tls) {
    // Bare pointers into the Core's strings, which live as long as the daemon does.
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, core->cert.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, core->key.data()});
  }
  // Ends the array; without it the library would read past the vector.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // The callbacks keep this raw Core pointer. Moving the unique_ptr into the Server later does not
  // move the Core itself, so the pointer stays good.
  core->daemon = MHD_start_daemon(flags, static_cast<uint16_t>(settings.port), nullptr, nullptr, &OnRequest,
                                  core.get(), MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (core->daemon == nullptr)
    return Status::Io(fmt::format(fmt::runtime(_("cannot listen on {} (in use, not this machine's, or a bad "
                                                  "certificate or key)")),
                                  HostText(settings.address, settings.port)));
  // With port 0 the system picks one, so the bound port is asked for; the allowed Host names and
  // Origin need the real number.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(core->daemon, MHD_DAEMON_INFO_BIND_PORT);
  core->port = info != nullptr && info->port != 0 ? info->port : settings.port;
  core->access =
      std::make_unique<Access>(std::move(users), core->token, core->tls, AllowedHosts(settings, core->port));
  site->access = core->access.get();
  // The constructor is private, so make_unique could not call it.
  out->reset(new Server(std::move(core)));
  return Status::Ok();
}

Server::~Server() {
  Stop();
  // Comes after Stop, which still writes through this pointer. A flag the caller supplied is left
  // in place.
  if (core_->site->stopping == &core_->own_stopping) core_->site->stopping = nullptr;
}

int Server::port() const { return core_->port; }

std::string Server::Origin() const {
  return std::string(core_->tls ? "https://" : "http://") + HostText(core_->settings.address, core_->port);
}

std::string Server::SignInAddress() const {
  return Origin() + (core_->token.empty() ? "/login" : "/login?token=" + core_->token);
}

void Server::Stop(std::chrono::seconds grace) {
  Core& c = *core_;
  // The exchange lets one caller through; a second returns at once, even while the first is still
  // waiting.
  if (c.stopped.exchange(true) || c.daemon == nullptr) return;
  // Quiescing ends accepting but leaves open connections running, and hands the listening socket
  // over to be closed here.
  const MHD_socket listening = MHD_quiesce_daemon(c.daemon);
  if (listening != MHD_INVALID_SOCKET) close(listening);
  // Set before the wait, so pages that watch the flag can finish within the grace time.
  c.site->stopping->store(true);
  std::unique_lock lock(c.mutex);
  // Waiting releases the mutex, which OnCompleted needs to lower the count. With the default
  // grace, the two waits together last at most about 35 seconds.
  if (!c.changed.wait_for(lock, grace, [&] { return c.in_flight == 0; })) {
    // The lock is held throughout the loop: Free must take it to remove a pump before letting go
    // of it, so these raw pointers stay valid.
    for (StreamPump* p : c.pumps) p->Cut();
    c.changed.wait_for(lock, std::chrono::seconds(5), [&] { return c.in_flight == 0; });
  }
  // MHD_stop_daemon waits for the library's threads, and their last callbacks, OnCompleted and
  // StreamPump::Free, take this mutex; holding it here would deadlock.
  lock.unlock();
  MHD_stop_daemon(c.daemon);
  c.daemon = nullptr;
  // A stream's thread may still be in its page's code; it owns what it
  // touches but the count it lowers at the end.
  lock.lock();
  // Without a time limit, since the threads are detached and still use the Core: a page function
  // that does not return keeps Stop here.
  c.changed.wait(lock, [&] { return c.producers == 0; });
  if (c.site->access == c.access.get()) c.site->access = nullptr;
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  // A blocked signal stays pending instead of ending the process, so one that arrives before Wait
  // is not lost.
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

// The mask belongs to a thread, so this must run on the one that made the object. A signal still
// pending is delivered as soon as it is unblocked.
StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int StopSignals::Wait() {
  int signal = 0;
  // A nonzero return is an error, not a signal, so the wait starts again.
  while (sigwait(&set_, &signal) != 0) {
  }
  return signal;
}

}  // namespace qelba::web

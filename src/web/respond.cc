/*
 * Sends a Response through libmicrohttpd, as one buffer or as a stream. For a stream, a detached
 * thread calls the page's function and Push queues its pieces, while the library's Read takes them
 * off and suspends the connection when there are none. The pump's mutex guards the queue and the
 * connection pointer; the core's mutex guards the set of pumps and the count of producers. Thread
 * and library each hold a shared_ptr to the pump, so it lives until both are done.
 */
#include <algorithm>
#include <thread>

#include "web/http.h"
#include "web/html.h"
#include "web/request_parse.h"
#include "web/server_core.h"

namespace qelba::web {

namespace {

struct ResponseDeleter {
  void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};
using ResponseHandle = std::unique_ptr<MHD_Response, ResponseDeleter>;

void AddHeaders(MHD_Response* r, const std::string& path, const Response& response, bool close_after) {
  MHD_add_response_header(r, "Content-Type", response.content_type.c_str());
  MHD_add_response_header(r, "Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // A page may give a policy of its own (the sign-in form's: see auth.cc).
  const bool own_policy = std::any_of(response.headers.begin(), response.headers.end(),
                                      [](const auto& h) { return h.first == "Referrer-Policy"; });
  if (!own_policy) MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
  // An error under /static/ gets no-store too, so a passing 404 is not kept by the browser.
  const bool is_static = path.rfind("/static/", 0) == 0 && response.status < 400;
  if (!is_static) MHD_add_response_header(r, "Cache-Control", "no-store");
  if (!response.download_name.empty()) {
    // SafeFileName leaves no quote or line break, so the name can stand between the quotes as it
    // is.
    const std::string name = SafeFileName(response.download_name);
    const std::string value = "attachment; filename=\"" + name + "\"";
    MHD_add_response_header(r, "Content-Disposition", value.c_str());
  }
  for (const auto& [name, value] : response.headers) {
    // A header of a page never carries a line break into the answer.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    MHD_add_response_header(r, name.c_str(), value.c_str());
  }
  if (close_after) MHD_add_response_header(r, "Connection", "close");
}

}  // namespace

MHD_Result Send(Server::Core& core, MHD_Connection* connection, const std::string& path, Response response,
                bool close_after) {
  ResponseHandle r;
  std::shared_ptr<StreamPump> pump;
  if (response.stream) {
    pump = std::make_shared<StreamPump>(core, connection, std::move(response.body));
    r.reset(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &StreamPump::Read,
                                              new std::shared_ptr<StreamPump>(pump), &StreamPump::Free));
  } else {
    // Copied, because `response` dies when Send returns and the library may still be sending.
    r.reset(MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY));
  }
  if (!r) return MHD_NO;
  AddHeaders(r.get(), path, response, close_after);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), r.get());
  // The thread starts only once the answer is queued. If queueing fails, dropping `r` leads the
  // library to Free, which takes the pump out of the core's set.
  if (pump && queued == MHD_YES) StreamPump::Run(pump, std::move(response.stream));
  return queued;
}

StreamPump::StreamPump(Server::Core& core, MHD_Connection* connection, std::string first)
    : core_(core), connection_(connection) {
  if (!first.empty()) pieces_.push_back(std::move(first));
  std::lock_guard lock(core_.mutex);
  core_.pumps.insert(this);
}

void StreamPump::Run(const std::shared_ptr<StreamPump>& pump, std::function<std::optional<std::string>()> next) {
  {
    // Counted before the thread exists, so a stopping server cannot see zero while one is about to
    // run.
    std::lock_guard lock(pump->core_.mutex);
    ++pump->core_.producers;
  }
  std::thread([pump, next = std::move(next)] {
    for (;;) {
      std::optional<std::string> piece;
      try {
        // A throw ends the stream just as nullopt does; let out of the thread, it would end the
        // process.
        piece = next();
      } catch (...) {
        piece.reset();
      }
      const bool end = !piece;
      pump->Push(std::move(piece));
      if (end) break;
      std::lock_guard lock(pump->mutex_);
      if (pump->ended_ || pump->connection_ == nullptr) break;
    }
    Server::Core& core = pump->core_;
    std::lock_guard lock(core.mutex);
    // Last use of the Core: once the count is zero, Server::Stop may return and the Core be
    // destroyed. Notifying under the lock keeps Stop from getting ahead of this call.
    --core.producers;
    core.changed.notify_all();
  }).detach();
}

void StreamPump::Push(std::optional<std::string> piece) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  if (piece) {
    // An empty piece would make Read return 0 bytes without suspending the connection.
    if (piece->empty()) return;
    pieces_.push_back(std::move(*piece));
  } else {
    ended_ = true;
  }
  // Resumes only what Read suspended, and clears the flag first, so the next Push does not resume
  // a running connection.
  if (suspended_ && connection_ != nullptr) {
    suspended_ = false;
    MHD_resume_connection(connection_);
  }
}

// Pieces already queued still go out, since Read looks at `ended_` only when the queue is empty.
void StreamPump::Cut() { Push(std::nullopt); }

ssize_t StreamPump::Read(void* cls, uint64_t, char* buf, size_t max) {
  StreamPump& p = **static_cast<std::shared_ptr<StreamPump>*>(cls);
  std::lock_guard lock(p.mutex_);
  if (p.pieces_.empty()) {
    if (p.ended_) return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing yet: the connection sleeps until Push wakes it, instead of
    // the library asking again and again.
    p.suspended_ = true;
    // Done under the lock Push needs, so no piece can slip in between the look at the queue and
    // the suspension and leave the connection asleep.
    MHD_suspend_connection(p.connection_);
    return 0;
  }
  std::string& front = p.pieces_.front();
  // A piece larger than `max` goes out in parts: with `max` 32768, one of 40000 bytes is sent as
  // 32768 and then 7232.
  const std::size_t n = std::min(max, front.size() - p.offset_);
  std::copy_n(front.data() + p.offset_, n, buf);
  p.offset_ += n;
  if (p.offset_ == front.size()) {
    p.pieces_.pop_front();
    p.offset_ = 0;
  }
  return static_cast<ssize_t>(n);
}

void StreamPump::Free(void* cls) {
  auto* holder = static_cast<std::shared_ptr<StreamPump>*>(cls);
  StreamPump& p = **holder;
  {
    std::lock_guard lock(p.mutex_);
    p.connection_ = nullptr;
    p.ended_ = true;
  }
  {
    // Taken after the pump's lock is released, not inside it: Server::Stop holds the core's lock
    // while Cut takes the pump's, and the opposite nesting could deadlock.
    std::lock_guard lock(p.core_.mutex);
    p.core_.pumps.erase(&p);
    p.core_.changed.notify_all();
  }
  // May destroy the pump, so it comes after both locks on it are gone.
  delete holder;
}

}  // namespace qelba::web

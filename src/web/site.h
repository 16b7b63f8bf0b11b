// The web office's settings and what its requests share: made once by
// `qelba serve` and read by every page.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "web/verify_child.h"

namespace qelba::web {

struct Request;
class Access;

struct Site {
  std::string db;          // the connection text the statement run reads (never shown)
  std::string batch_root;  // batches write only below this folder; empty: no batches
  std::string printer;     // the print spooler's destination a print defaults to; empty: its default
  // The `qelba` command a batch runs as a child process; empty: the one
  // beside the server's own program.
  std::string qelba_program;
  // The limits of the child that checks an uploaded PDF (tests lower them).
  ReaderLimits reader_limits;
  // Set when the server is asked to stop: long work (a batch) ends the way
  // an interrupted batch ends.
  std::atomic<bool>* stopping = nullptr;
  // Records who did what (printed, downloaded, started a batch). Always
  // set once the server runs (doing nothing when there is no audit log).
  std::function<void(const Request&, std::string_view action, std::string_view what)> audit;
  // Sign-in and sessions (web/access.h): set by the server.
  Access* access = nullptr;
};

}  // namespace qelba::web

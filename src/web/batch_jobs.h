// The batches the web office started: each a `qelba batch` child process
// of the server (never a fork of the server itself, whose threads would be
// copied half-way), watched by a thread of its own that reaps it and, when
// the server is stopping, asks it to stop (SIGTERM) the way an interrupted
// batch stops: between loans, with its manifest written, resumable.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelba::web {

// What a batch's --progress-file says (see cli/batch_run.h).
struct BatchProgress {
  bool found = false;  // the file is there and reads as a progress line
  long pid = 0;
  std::int64_t done = 0, failed = 0, total = 0;
  double seconds = 0;
  bool ended = false;
};
BatchProgress ReadBatchProgress(const std::string& file);

struct BatchChild {
  std::string program;            // the qelba command
  std::vector<std::string> args;  // after the program's name
  std::string db;                 // the connection text: given through QELBA_DB, never on the command line
  std::string language;           // "es" or "en": the batch's messages
  std::string progress_file;      // the --progress-file among `args`
};

struct BatchStarted {
  bool started = false;
  std::string said;  // when not started: what the batch wrote (why it refused)
};

// Starts `child` for the output folder `folder` and waits until it says it
// has started (its progress file names it: it holds the folder's lock and
// has its loans) or it has ended (refused, or nothing to do). `stopping`
// (may be null) is watched for as long as the batch runs.
BatchStarted StartBatch(const std::string& folder, const BatchChild& child, std::atomic<bool>* stopping);

// Whether a batch this server started into `folder` is running.
bool BatchRunning(const std::string& folder);

// What the last batch this server started into `folder` wrote, and its exit
// status once it has ended; none when this server started none there.
struct BatchEnd {
  bool ended = false;
  int exit_status = 0;  // as a shell reports it (128 + signal)
  std::string said;
};
std::optional<BatchEnd> LastBatch(const std::string& folder);

}  // namespace qelba::web

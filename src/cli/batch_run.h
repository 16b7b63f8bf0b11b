// One run of a batch on this machine: the parent that forks the workers,
// shows the progress, stops them when interrupted and writes the manifest;
// and the body of each worker.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "cli/batch.h"

namespace qelba::cli::batch {

struct RunPlan {
  Settings s;
  int jobs = 1;
  bool resume = false;
  std::vector<Loan> loans;         // the selection, in the stable order
  std::vector<Outcome> not_found;  // lines of the loan list that name no loan
  RunFiles files;
  // Where the run keeps its progress for a program that watches it (--progress-file); empty: nowhere.
  std::string progress_file;
};

// The progress file's one line: "pid=P done=D failed=F total=T seconds=S
// state=running|ended" (S with one decimal). It is replaced whole each
// time, first once the run has its loans and its folder's lock, last when
// the run ends (after its manifest is written, or failed to be).
std::string ProgressLine(long pid, std::int64_t done, std::int64_t failed, std::int64_t total, double seconds,
                         bool ended);

// Counters the workers share with the parent through shared memory.
struct Shared {
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> failed{0};
  std::atomic<int> stop{0};  // the batch was interrupted: take no more loans
};

// Prints the plan's loans; the exit status.
int RunBatch(const RunPlan& plan, std::ostream& out, std::ostream& err);

// The name of the manifest part of worker `worker` of batch `parent`.
std::string PartName(const std::string& out, long parent, long worker);

// The body of one worker process; never returns.
[[noreturn]] void WorkerMain(const RunPlan& a, const std::vector<Loan>& todo, Shared* shared, pid_t parent);

}  // namespace qelba::cli::batch

// The work table that batch workers on many machines take loans from, on a
// PostgreSQL server. One row per loan of a batch: who has it, until when,
// and, once it is done, who printed it with what outcome, pages and files,
// so that the batch's account survives any machine killed along the way.
//
// Every statement sends its values as parameters; a failed statement is a
// Status (never "nothing left"), and a lost connection is a Status of code
// kIo rather than an exception.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "platform/dict/database.h"
#include "platform/status.h"

namespace qelba::cli::batch {

// A loan taken from the work table.
struct Claim {
  Loan loan;
  // The worker that had begun putting the loan's folder in place when it
  // last held the loan, or empty: when the folder is complete, that worker
  // printed it and was gone before it could say so.
  std::string placed_by;
};

// How the loans of a batch stand.
struct Tally {
  std::int64_t printed = 0, skipped = 0, failed = 0;  // done
  std::int64_t waiting = 0, taken = 0;                // left
  std::int64_t total() const { return printed + skipped + failed + waiting + taken; }
  std::int64_t left() const { return waiting + taken; }
};

// The claim of the next loans: $1 the batch, $2 the worker, $3 the lease in
// seconds, $4 how many.
extern const char* const kTakeStatement;

class Claims {
 public:
  // Connects and makes (or brings up to date) the work table. The worker's
  // name is "HOST:PID" of the calling process.
  static Status Open(const Settings& s, std::unique_ptr<Claims>* out);
  ~Claims();
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

  const std::string& worker() const { return worker_; }

  // Ties the batch to the folder of `token` (its loans not yet tied to a
  // folder are tied to this one); Invalid when loans of the batch belong to
  // another folder. Fill() then ties the loans it adds.
  Status Adopt(const std::string& token);
  // Adds the batch's loans (again: those already there are kept as they are).
  Status Fill(const std::vector<Loan>& loans);
  // Adopt() then Fill(), one machine at a time: two folders starting the
  // same batch at once cannot both have it.
  Status Join(const std::string& token, const std::vector<Loan>& loans);
  // Makes the loans that failed in an earlier run of the batch wait again.
  Status Retry();
  // Takes the next loan that is waiting, or one whose lease ran out; *claim
  // is left empty when none is waiting now (others may still be taken).
  // Loans are taken from the table kTakeBlock at a time and handed out one
  // by one; all are this worker's (and their leases renewed) from then on.
  Status Take(std::optional<Claim>* claim);
  static constexpr int kTakeBlock = 4;
  // Gives back the loans taken and not handed out yet (a worker that stops
  // early).
  Status GiveBack();
  // Just before the loan's folder is put in place: marks that this worker is
  // placing it, then locks the claim so that nobody takes it over until
  // Finish() or Release(). *owned is false when the loan is no longer this
  // worker's (its lease ran out and another took it).
  Status Hold(const Loan& loan, bool* owned);
  // Records the outcome of a loan this worker holds; `printer` names the
  // worker that printed it when that was not this one.
  Status Finish(const Loan& loan, const Outcome& o, const std::string& printer = "");
  // Gives a loan back to the waiting ones, if it is still this worker's.
  Status Release(const Loan& loan);
  // Extends the lease of every loan this worker holds by a whole lease.
  // Unlike the other calls, it may come from another thread: calls on one
  // object take turns on its connection.
  Status Renew();
  // Loans of the batch not done yet (waiting or taken).
  Status Remaining(std::int64_t* n);
  // How every loan of the batch stands.
  Status Count(Tally* t);
  // The batch's account, one manifest line per loan in the batch's order
  // (its outcome: ok, skipped, failed, or todo and taken for those left),
  // with the worker that printed or holds it as a last column.
  Status Account(std::string* text);

 private:
  Claims(const Settings& s, std::unique_ptr<dict::Database> db);
  Status Value(const char* what, const char* sql, const std::vector<std::string>& params,
               std::optional<std::string>* value);
  Status Exec(const char* what, const char* sql);
  // The statements in one round trip; an error only when the connection
  // was lost (each answer tells of its statement).
  Status Together(const char* what, const std::vector<dict::TogetherStatement>& statements,
                  std::vector<dict::TogetherAnswer>* answers);
  Status Refused(const char* what, const Status& st) const;
  Settings s_;
  std::unique_ptr<dict::Database> db_;
  std::string worker_;
  bool in_hold_ = false;
  std::deque<Claim> pending_;
  std::string token_;  // of the folder the batch is printed into
  std::recursive_mutex mutex_;
};

// The header line of the batch's account.
std::string AccountHeader();

// The name of the batch's account file in the output folder.
std::string AccountFile(const Settings& s);

// The batch an output folder belongs to, as the folder records it, and a
// token of the folder's own that the work table keeps with the batch's
// loans (so that one batch is never printed into two folders).
struct FolderMark {
  std::string batch, token;
  bool made = false;  // by this call: the folder was of no batch yet
};

// Refuses an output folder that holds another batch's statements. A folder
// of no batch yet is marked for this one when it holds no statements, or
// when `resume` is given.
Status ClaimFolder(const Settings& s, bool resume, FolderMark* mark);
// Takes back a mark that ClaimFolder made, when the batch is refused
// after all: the folder is left as it was found.
void UnmarkFolder(const Settings& s, const FolderMark& mark);

// The claim side of a worker process: takes loans and prints them with
// `worker` until none is left, renewing its leases from a thread of its
// own while it prints. `record` is called with each outcome before the
// claim is closed. The first failure of the work table ends the loop.
Status RunClaims(const Settings& s, Worker& worker, const std::function<void(const Outcome&)>& record,
                 const std::function<bool()>& stopping);

// The end of a claim batch: writes the batch's account from the work table
// and says how its loans stand. False when any loan failed or is left, or
// when the work table could not be read (then `run` is what this run
// counted itself).
bool ReportClaims(const Settings& s, const Tally& run, std::ostream& out, std::ostream& err);

}  // namespace qelba::cli::batch

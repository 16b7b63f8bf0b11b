// The work table that batch workers on many machines take loans from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "platform/dict/database.h"
#include "platform/status.h"

namespace qelba::cli::batch {

// The work table of claims on a PostgreSQL server.
class Claims {
 public:
  static Status Open(const Settings& s, std::unique_ptr<Claims>* out);
  ~Claims();
  // Adds the batch's loans (again: those already there are kept as they are).
  Status Fill(const std::vector<Loan>& loans);
  // Makes the loans that failed in an earlier run of the batch wait again.
  Status Retry();
  // Takes the next loan that is waiting, or one whose lease ran out; false
  // when none is left.
  bool Take(Loan* loan);
  // Within the lease: locks the claim so nobody takes it over, true when it
  // is still this worker's. Finish() then records the outcome.
  bool Hold(const Loan& loan);
  void Finish(const Loan& loan, const Outcome& o);
  // Gives a loan back (its folder was already complete elsewhere, or the
  // hold failed).
  void Release(const Loan& loan, bool done);
  // Loans not done yet in the batch.
  std::int64_t Remaining();

 private:
  Claims(const Settings& s, std::unique_ptr<dict::Database> db);
  Settings s_;
  std::unique_ptr<dict::Database> db_;
  std::string worker_;
  bool in_hold_ = false;
};

}  // namespace qelba::cli::batch

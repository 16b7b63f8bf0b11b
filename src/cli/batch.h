// qelba batch: the statements of a whole portfolio, printed by worker
// processes, each loan into a folder of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/as_of.h"
#include "platform/dict/database.h"
#include "platform/status.h"

namespace qelba::cli::batch {

struct Loan {
  std::string employee, loan;  // UTF-8
  std::string folder;          // name of its folder under the output folder
  bool operator==(const Loan& o) const { return employee == o.employee && loan == o.loan; }
};

struct Settings {
  std::string db;          // as given (may hold a password: never shown)
  std::string out;         // absolute output folder
  std::string user = "batch";
  std::string company_name;  // empty: the company header's description
  AsOf at;                   // run date and time stamped on every statement
  // Claims (PostgreSQL): the batch's name in the work table and the lease.
  bool claim = false;
  std::string batch_name = "portfolio";
  int lease_seconds = 300;
};

// What became of one loan: one line of the manifest.
struct Outcome {
  Loan loan;
  std::string state;  // "ok", "failed", "skipped"
  int pages = 0;
  std::vector<std::pair<std::string, std::string>> files;  // name, SHA-256
  double seconds = 0;
  std::string message;
  bool claim_lost = false;  // the loan was another worker's by the time it was done
};

// The folder name of a loan: its codes made safe for a file name, with a
// short hash of the codes when anything had to be changed (so that no two
// loans ever share a folder).
std::string FolderOf(const std::string& employee, const std::string& loan);

// Every loan of the database in a stable order (employee code, then loan
// number, compared byte by byte), with the class of each.
struct ListedLoan {
  Loan loan;
  std::string clase;
};
Status ListLoans(dict::Database& db, std::vector<ListedLoan>* out);

// A finished folder holds every file of the loan (it was renamed into place
// only when all were written).
bool IsComplete(const Settings& s, const Loan& loan);

// The outcome of a loan whose folder is already complete, read from it.
Outcome Skipped(const Settings& s, const Loan& loan);

// One manifest line (tab-separated: outcome, employee, loan, folder,
// pages, seconds, files as name=sha256 separated by commas, message).
std::string ManifestLine(const Outcome& o);
std::string ManifestHeader();

// Hex SHA-256 of a file; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// A worker: its own database connection, its own globals.
class Worker {
 public:
  explicit Worker(const Settings& s);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Opens (or opens again) the database; false with the reason kept.
  bool Connect();
  // Prints one loan into its folder. `owned` (claims) is asked just before
  // the folder is put in place, and must still say yes.
  Outcome Print(const Loan& loan, const std::function<bool()>& still_owned = nullptr);

 private:
  Settings s_;
  std::string connect_error_;
  bool connected_ = false;
};

}  // namespace qelba::cli::batch

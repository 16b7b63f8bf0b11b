// qelba batch: the statements of a whole portfolio, printed by worker
// processes, each loan into a folder of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/as_of.h"
#include "cli/loans.h"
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

// What became of one loan. The manifest spells each as its text.
enum class State {
  kOk,        // "ok": printed by this run
  kFailed,    // "failed"
  kSkipped,   // "skipped": its folder was already complete
  kNotFound,  // "not found": a line of the loan list that names no loan
  kNotDone,   // "not done": the batch was interrupted before it
};
std::string_view StateText(State s);
std::optional<State> StateOf(std::string_view text);
// Whether the loan's statements are in its folder.
inline bool Printed(State s) { return s == State::kOk || s == State::kSkipped; }

// One line of the manifest.
struct Outcome {
  Loan loan;
  State state = State::kFailed;
  int pages = 0;
  std::vector<std::pair<std::string, std::string>> files;  // name, SHA-256
  double seconds = 0;
  std::string message;
  bool claim_lost = false;  // the loan was another worker's by the time it was done
};

// The folder name of a loan. Codes of capitals, digits, "-", "." and single
// inner "_" keep their name EMPLOYEE__LOAN; any other code is escaped ("_"
// and bytes outside those as _XX) and the name ends in "-h" and a short
// hash of the exact codes. No two loans share a name, nor one that differs
// only in letter case (the hash keeps those apart where a file system
// folds case).
std::string FolderOf(const std::string& employee, const std::string& loan);

// Every loan of the database that `filter` selects (the rule of `qelba
// loans`), in a stable order (employee code, then loan number, compared byte
// by byte). The database is the calling thread's.
Status ListLoans(dict::ThreadSet& thread, const LoanFilter& filter, std::vector<Loan>* out);

// A line of a --loan-list file: "EMPLOYEE<tab>LOAN".
struct ListLine {
  int number = 0;
  std::string employee, loan;
};
Status ReadLoanList(const std::string& file, std::vector<ListLine>* out);

// Keeps of `loans` those the list names (exactly: letter case counts, as for
// `qelba statement`). Each line that names no loan of the database becomes
// an outcome "not found", with its line number and what `qelba statement`
// would say of it.
std::vector<Outcome> KeepListed(dict::ThreadSet& thread, const std::string& list_file,
                                const std::vector<ListLine>& list, std::vector<Loan>* loans);

// Ok, or why the batch would write over its database: `out` holds the
// database file, or one of `files` or of the loans' folders is the database
// or one of its journal files.
Status CheckApartFromDatabase(const std::string& db, const std::string& out, const std::vector<std::string>& files,
                              const std::vector<Loan>& loans);

// Two loans whose folder names differ only in letter case; empty when none.
std::optional<std::pair<Loan, Loan>> FoldersAlike(const std::vector<Loan>& loans);

// The moment kept in `file`; empty when there is none.
std::optional<AsOf> ReadAsOfFile(const std::string& file);

// What each run of a batch writes into its folder is named after the run:
// "" for a whole batch, "-shard-K-of-N" for a shard, "-HOST-PID" for a
// claims batch (manifest{suffix}.tsv, workers{suffix}.tsv, as-of{suffix}.txt).
struct RunFiles {
  std::string suffix;
  std::string Manifest(const std::string& out) const { return out + "/manifest" + suffix + ".tsv"; }
  std::string Workers(const std::string& out) const { return out + "/workers" + suffix + ".tsv"; }
  std::string AsOf(const std::string& out) const { return out + "/as-of" + suffix + ".txt"; }
};

// The files each earlier manifest of the folder lists for a loan folder
// (folder -> one entry per manifest line that printed it).
using KnownFiles = std::map<std::string, std::vector<std::vector<std::pair<std::string, std::string>>>>;
KnownFiles FilesInManifests(const std::string& out);

// A folder is complete when its index, PDF and export are there, every page
// file its index names is there, and (when a manifest lists the folder) the
// files of one of those lines are all there with their hash.
bool IsComplete(const Settings& s, const Loan& loan, const KnownFiles& known = {});

// The outcome of a loan whose folder is already complete, read from it.
Outcome Skipped(const Settings& s, const Loan& loan);

// The files of a loan folder (without the empty page-set lock file), each
// with its hash, and the number of page files among them. A file named in
// `written` (name -> hash, as its writer hashed it) is not read back.
void HashFolder(const std::string& dir, Outcome& o, const std::map<std::string, std::string>& written = {});

// One manifest line (tab-separated: outcome, employee, loan, folder,
// pages, seconds, files as name=sha256 separated by commas, message); the
// reverse, false for a line that is not one.
std::string ManifestLine(const Outcome& o);
std::string ManifestHeader();
bool ParseManifestLine(const std::string& line, Outcome* o);

// Writes the manifest whole, or not at all (then the earlier one stays).
Status WriteManifest(const std::string& path, const std::vector<Outcome>& outcomes);

// The account of every manifest of the folder, merged (a loan printed by
// any run counts as printed): printed, failed, not found, left to do; the
// loans of `selection` (when given) that no manifest names are left to do.
// Returns the exit status: 0 when every loan is printed.
int Summary(const std::string& out, const std::vector<Loan>* selection, std::ostream& text, std::ostream& err);

// Puts the complete folder `staged` in place as `target` with one rename
// (over an empty or missing target), or by swapping it with the earlier
// folder, which is then removed: `target` is never missing nor half-made.
Status PlaceFolder(const std::string& staged, const std::string& target);

// The staged folder of `folder` for worker `pid` of this machine.
std::string StagedFolder(const std::string& out, const std::string& folder, long pid);
// This machine's name.
std::string HostName();

// Whether process `pid` of this machine has ended (a zombie has).
bool ProcessEnded(long pid);

// Clears what the batches of this machine whose processes have ended left
// in the folder: removes their staged folders and the temporary files of
// `own` (the caller's manifest and such, which no other run writes); and,
// when `adopter` is a process id, renames the manifest parts of ended
// batches (.manifest-HOST-PARENT-WORKER.part) into that process's, so that
// their lines are gathered into its manifest instead of lost.
void RemoveLeftovers(const std::string& out, const std::vector<std::string>& own, long adopter);

// A lock held while a batch writes into a folder: the whole batch takes the
// folder's lock alone; each shard shares it with the other shards and takes
// one of its own. The other holder is named (its host and process) when
// the lock is refused.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // `shard` empty for a whole batch, else like "-shard-0-of-3".
  Status Take(const std::string& out, const std::string& shard);

 private:
  int folder_fd_ = -1, shard_fd_ = -1;
};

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

// Which loans a batch prints, and the checks made before it writes
// anything: the list's lines that name no loan, folder names alike but for
// letter case, and outputs that would be the database.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/host_code.h"
#include "cli/output_paths.h"
#include "cli/statement_hints.h"
#include "platform/encoding.h"
#include "platform/fields.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

// Reads the loans without names, since only the two key texts are needed, and replaces what out
// held. A failed read returns before out is touched, so the caller's list is then as it was.
Status ListLoans(dict::ThreadSet& thread, const LoanFilter& filter, std::vector<Loan>* out) {
  std::vector<LoanSummary> loans;
  if (Status st = ReadLoans(thread, filter, &loans, /*with_names=*/false); !st.ok()) {
    return Status::Database(fmt::format(fmt::runtime(_("the loans cannot be listed: {}")), st.message()));
  }
  out->clear();
  for (const LoanSummary& l : loans) {
    out->push_back(Loan{l.employee, l.loan, FolderOf(l.employee, l.loan)});
  }
  // Byte order, whatever the server's collation: shards of one batch agree.
  std::sort(out->begin(), out->end(),
            [](const Loan& a, const Loan& b) { return std::tie(a.employee, a.loan) < std::tie(b.employee, b.loan); });
  return Status::Ok();
}

// The file is opened before out is cleared, but a malformed line returns midway with the earlier
// lines already in out, so the list is good only when the status is Ok.
Status ReadLoanList(const std::string& file, std::vector<ListLine>* out) {
  std::ifstream in(file);
  if (!in) return Status::Io(fmt::format(fmt::runtime(_("cannot read --loan-list {}")), file));
  out->clear();
  std::string line;
  // n counts blank and comment lines too, so the numbers in messages match what an editor shows.
  for (int n = 1; std::getline(in, line); ++n) {
    // getline leaves the carriage return of a CRLF file; it must go first, or an empty line would
    // not look empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first tab splits the line; later ones stay in the loan text, which then names a
    // different loan.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos)
      return Status::Invalid(fmt::format(fmt::runtime(_("{} line {}: expected EMPLOYEE<tab>LOAN")), file, n));
    out->push_back({n, std::string(TrimRight(line.substr(0, tab))), std::string(TrimRight(line.substr(tab + 1)))});
  }
  return Status::Ok();
}

// The list narrows the selection but does not order it: loans keeps its own order. Texts are
// compared exactly as they stand in both.
std::vector<Outcome> KeepListed(dict::ThreadSet& thread, const std::string& list_file,
                                const std::vector<ListLine>& list, std::vector<Loan>* loans) {
  std::set<std::pair<std::string, std::string>> wanted;
  for (const ListLine& l : list) wanted.emplace(l.employee, l.loan);
  std::set<std::pair<std::string, std::string>> selected;
  for (const Loan& l : *loans) selected.emplace(l.employee, l.loan);
  std::erase_if(*loans, [&](const Loan& l) { return !wanted.contains({l.employee, l.loan}); });

  // Lines whose loan is in the database but outside the rest of the
  // selection are simply not taken; those whose loan is nowhere are said.
  std::vector<Outcome> not_found;
  std::set<std::pair<std::string, std::string>> said;
  const std::string db_name = thread.database() != nullptr ? thread.database()->name() : std::string();
  for (const ListLine& l : list) {
    if (selected.contains({l.employee, l.loan}) || !said.emplace(l.employee, l.loan).second) continue;
    std::string unused;
    // A text with no host form cannot be a key, so it counts as not found without a read.
    const auto employee = HostCode(l.employee, dict::msp::EMPLEADO, "--loan-list", &unused);
    const auto loan = HostCode(l.loan, dict::msp::N_PRESTAMO, "--loan-list", &unused);
    bool exists = false;
    if (employee && loan) {
      // The record buffer belongs to the thread and is used again on each turn; clearing it keeps
      // the last line's values out of this key.
      thread.Clear(dict::RecordId::kMSP);
      thread.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, *employee);
      thread.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, *loan);
      exists = thread.Read(dict::RecordId::kMSP).ok();
    }
    if (exists) continue;
    std::string why = NoSuchLoan(thread, l.employee, l.loan, db_name);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // The reason may span several lines; here it becomes one line of text.
    std::replace(why.begin(), why.end(), '\n', ' ');
    Outcome o;
    o.loan = Loan{l.employee, l.loan, ""};
    o.state = State::kNotFound;
    o.message = fmt::format(fmt::runtime(_("{} line {}: {}")), list_file, l.number, why);
    not_found.push_back(std::move(o));
  }
  return not_found;
}

namespace {

// An inode number is unique only within its device, hence the pair. stat follows symbolic links,
// so two names of one file compare equal. Nothing at the path gives nullopt.
std::optional<std::pair<dev_t, ino_t>> InodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

Status CheckApartFromDatabase(const std::string& db, const std::string& out, const std::vector<std::string>& files,
                              const std::vector<Loan>& loans) {
  // A server's database has no local file that an output could overwrite.
  if (db.empty() || dict::IsServerText(db)) return Status::Ok();
  std::error_code ec;
  // The weak form resolves links in the part of the path that exists and accepts the rest, as the
  // output folder may not be there yet.
  const fs::path real_db = fs::weakly_canonical(fs::absolute(db, ec), ec);
  const fs::path real_out = fs::weakly_canonical(out, ec);
  // The slash ends the folder's name: with --out /data/run, a database at /data/run2/x.db is not
  // taken to be inside.
  const std::string inside = real_out.string() + "/";
  if (real_db.string().starts_with(inside)) {
    return Status::Invalid(
        fmt::format(fmt::runtime(_("the database {} is inside --out {}: the batch would write beside it and "
                                   "over it; give a folder of its own; nothing was written")),
                    db, out));
  }
  std::vector<RunOutput> outputs;
  for (const std::string& f : files) outputs.push_back({_("the batch's file"), f});
  if (Status st = CheckOutputs(db, outputs); !st.ok()) {
    return Status::Invalid(fmt::format(fmt::runtime(_("{}; nothing was written")), st.message()));
  }
  std::set<std::pair<dev_t, ino_t>> database;
  // SQLite keeps these files beside its database. Those absent now are left out of the set.
  for (const char* end : {"", "-journal", "-wal", "-shm"}) {
    if (const auto inode = InodeOf(db + end)) database.insert(*inode);
  }
  for (const Loan& l : loans) {
    // Comparing inodes also catches a link whose path looks unrelated to the database.
    const auto inode = InodeOf(out + "/" + l.folder);
    if (inode && database.contains(*inode)) {
      return Status::Invalid(
          fmt::format(fmt::runtime(_("the folder of loan {} of employee {}, {}/{}, is the database {} or one "
                                     "of its journal files; nothing was written")),
                      l.loan, l.employee, out, l.folder, db));
    }
  }
  return Status::Ok();
}

// Returns the first clash in list order, the earlier loan first: A-1 and a-1 both fold to a-1, and
// would share one folder where the file system ignores case. The map points into loans, which must
// not change meanwhile.
std::optional<std::pair<Loan, Loan>> FoldersAlike(const std::vector<Loan>& loans) {
  std::map<std::string, const Loan*> seen;
  for (const Loan& l : loans) {
    std::string folded = l.folder;
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto [it, fresh] = seen.emplace(folded, &l);
    if (!fresh) return std::make_pair(*it->second, l);
  }
  return std::nullopt;
}

// Only the first line counts. A file that cannot be opened or is empty gives nullopt.
std::optional<AsOf> ReadAsOfFile(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return ParseAsOf(line);
}

}  // namespace qelba::cli::batch

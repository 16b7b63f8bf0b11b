// qelba verify: whether a statement's PDF on file is still the statement
// the data gives for its loan and moment, and if not which rows differ.
#include <fstream>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/fingerprint.h"
#include "cli/loan_run.h"
#include "cli/options.h"

namespace qelba::cli {
namespace {

struct VerifyArgs {
  std::string db, pdf;
};

// The handlers keep references to `a` and `err`, so both must outlive the returned table.
OptionTable VerifyOptions(VerifyArgs& a, std::ostream& err) {
  OptionTable t;
  t.command = "verify";
  t.options = {
      {"--db", "FILE", "the host database the statement is checked against", [&a](const std::string& v) {
         a.db = v;
         return true;
       }},
  };
  t.positional = [&a, &err](const std::string& v) {
    // A second file name is refused instead of replacing the first.
    if (!a.pdf.empty()) {
      err << "qelba verify: only one FILE.pdf may be given\n";
      return false;
    }
    a.pdf = v;
    return true;
  };
  return t;
}

}  // namespace

// Builds the same option table the command parses with, so the help cannot drift from it. The
// arguments and the sink are there only for the handlers to refer to.
std::string VerifyUsage() {
  VerifyArgs a;
  std::ostringstream sink;
  return "  qelba verify FILE.pdf --db FILE\n"
         "      Make the statement again for the loan and moment FILE.pdf was made for\n"
         "      and say whether it still matches (exit 0) or which rows differ (exit 5).\n" +
         OptionsUsage(VerifyOptions(a, sink));
}

// Takes loan, company and moment from the fingerprint inside the PDF, makes the statement again
// from the database and compares hashes. Bad arguments, an unreadable file or a missing
// fingerprint end in kExitError, which keeps them apart from kExitMismatch, a real difference.
int VerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  VerifyArgs a;
  if (!ParseOptions(VerifyOptions(a, err), args, err)) return kExitError;
  if (a.pdf.empty() || a.db.empty()) {
    err << "qelba verify: FILE.pdf and --db are required (see qelba verify --help)\n";
    return kExitError;
  }
  std::ifstream f(a.pdf, std::ios::binary);
  if (!f) {
    err << "qelba verify: " << a.pdf << " cannot be read\n";
    return kExitError;
  }
  std::ostringstream bytes;
  bytes << f.rdbuf();
  std::string problem;
  const auto then = ReadFingerprint(bytes.str(), &problem);
  if (!then) {
    err << "qelba verify: " << a.pdf << ": " << problem << "\n";
    return kExitError;
  }
  // The moment is the one stored in the PDF and not the current time, so the passing of time alone
  // is not taken for a change.
  const auto at = ParseAsOf(then->as_of);
  const LoanRun run = RunLoanQuietly({a.db, then->company, then->employee, then->loan}, at, nullptr);
  if (!run.statement) {
    err << fmt::format("qelba verify: the statement of loan {} of employee {} cannot be made again: {}\n",
                       then->loan, then->employee, run.error);
    // A run can end without a statement and still carry code 0, which a caller would read as a
    // match, so that becomes kExitError.
    return run.exit_code == 0 ? kExitError : run.exit_code;
  }
  const Fingerprint now = MakeFingerprint(*run.statement, run.company, then->employee, then->loan, *at);
  // The overall hash decides; the finer hashes are compared only to say where the difference lies.
  if (now.sha256 == then->sha256) {
    out << fmt::format("{}: matches: the statement of loan {} of employee {} as of {} is unchanged (sha256 {})\n",
                       a.pdf, then->loan, then->employee, AsOfText(*at), now.sha256);
    return kExitOk;
  }
  out << fmt::format("{}: DOES NOT MATCH the data: the statement of loan {} of employee {} as of {} is now different\n",
                     a.pdf, then->loan, then->employee, AsOfText(*at));
  // The opening line, when there is one, is entry 0 of the row hashes and moves the rows along by
  // one. Index 3 is then row 3, but without an opening line it is row 4.
  const bool has_opening = run.statement->opening.has_value();
  for (const RowDifference& d : DifferingRows(*then, now)) {
    auto name = [&](int index) {
      if (has_opening && index == 0) return std::string("the opening line");
      const int row = has_opening ? index : index + 1;
      const auto& rows = run.statement->rows;
      // Dates come from the statement just made. A row number past its end, as when the PDF had
      // more rows, is named without a date.
      const std::string date =
          row >= 1 && static_cast<std::size_t>(row) <= rows.size() ? " (" + rows[static_cast<std::size_t>(row - 1)].date + ")" : "";
      return fmt::format("row {:03}{}", row, date);
    };
    if (d.first == d.last) {
      out << "  differs: " << name(d.first) << "\n";
    } else {
      out << "  differs: " << name(d.first) << " to " << name(d.last) << "\n";
    }
  }
  // The totals have their own hash and can differ even where no row is listed.
  if (now.totals_hash != then->totals_hash) out << "  differs: the totals\n";
  if (then->row_hashes.size() != now.row_hashes.size()) {
    out << fmt::format("  the statement had {} row entries, now {}\n", then->row_hashes.size(), now.row_hashes.size());
  }
  return kExitMismatch;
}

}  // namespace qelba::cli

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
#include "platform/messages.h"

namespace qelba::cli {
namespace {

struct VerifyArgs {
  std::string db, pdf;
};

OptionTable VerifyOptions(VerifyArgs& a, std::ostream& err) {
  OptionTable t;
  t.command = "verify";
  t.options = {
      DbOption(a.db),
  };
  t.positional = [&a, &err](const std::string& v) {
    if (!a.pdf.empty()) {
      err << "qelba verify: " << _("only one FILE.pdf may be given") << "\n";
      return false;
    }
    a.pdf = v;
    return true;
  };
  return t;
}

}  // namespace

std::string VerifyUsage() {
  VerifyArgs a;
  std::ostringstream sink;
  return "  qelba verify FILE.pdf [--db DB]\n      " +
         fmt::format(fmt::runtime(_("Make the statement again for the loan and moment FILE.pdf was made for\n"
                                    "      and say whether it still matches (exit {}) or which rows differ (exit {}).")),
                     kExitOk, kExitMismatch) +
         "\n\n" + OptionsUsage(VerifyOptions(a, sink));
}

int VerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  VerifyArgs a;
  if (!ParseOptions(VerifyOptions(a, err), args, err)) return kExitError;
  if (a.pdf.empty()) {
    err << "qelba verify: " << _("FILE.pdf is required (see qelba verify --help)") << "\n";
    return kExitError;
  }
  std::ifstream f(a.pdf, std::ios::binary);
  if (!f) {
    err << "qelba verify: " << fmt::format(fmt::runtime(_("{} cannot be read")), a.pdf) << "\n";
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
  const auto at = ParseAsOf(then->as_of);
  const LoanRun run = RunLoanQuietly({a.db, then->company, then->employee, then->loan}, at, nullptr);
  if (!run.statement) {
    err << "qelba verify: "
        << fmt::format(fmt::runtime(_("the statement of loan {} of employee {} cannot be made again: {}")),
                       then->loan, then->employee, run.error)
        << "\n";
    return run.exit_code == 0 ? kExitError : run.exit_code;
  }
  const Fingerprint now = MakeFingerprint(*run.statement, run.company, then->employee, then->loan, *at);
  if (now.sha256 == then->sha256) {
    out << fmt::format(
               fmt::runtime(_("{}: matches: the statement of loan {} of employee {} as of {} is unchanged (sha256 {})")),
               a.pdf, then->loan, then->employee, AsOfText(*at), now.sha256)
        << "\n";
    return kExitOk;
  }
  out << fmt::format(fmt::runtime(_("{}: DOES NOT MATCH the data: the statement of loan {} of employee {} as of {} is "
                                    "now different")),
                     a.pdf, then->loan, then->employee, AsOfText(*at))
      << "\n";
  const bool has_opening = run.statement->opening.has_value();
  for (const RowDifference& d : DifferingRows(*then, now)) {
    auto name = [&](int index) {
      if (has_opening && index == 0) return std::string(_("the opening line"));
      const int row = has_opening ? index : index + 1;
      const auto& rows = run.statement->rows;
      const std::string date =
          row >= 1 && static_cast<std::size_t>(row) <= rows.size() ? " (" + rows[static_cast<std::size_t>(row - 1)].date + ")" : "";
      return fmt::format(fmt::runtime(_("row {:03}{}")), row, date);
    };
    if (d.first == d.last) {
      out << "  " << fmt::format(fmt::runtime(_("differs: {}")), name(d.first)) << "\n";
    } else {
      out << "  " << fmt::format(fmt::runtime(_("differs: {} to {}")), name(d.first), name(d.last)) << "\n";
    }
  }
  if (now.totals_hash != then->totals_hash) out << "  " << _("differs: the totals") << "\n";
  if (then->row_hashes.size() != now.row_hashes.size()) {
    out << "  "
        << fmt::format(fmt::runtime(_("the statement had {} row entries, now {}")), then->row_hashes.size(),
                       now.row_hashes.size())
        << "\n";
  }
  return kExitMismatch;
}

}  // namespace qelba::cli

/*
 * Settles whether a PDF still shows the statement its recorded fingerprint describes, taking the
 * cheap evidence before the dear. The bytes are checked for damage, the fingerprint is read from
 * them, and the statement is run again with the settings that fingerprint holds. A different
 * content hash ends the check with the rows that differ; an equal one leads to rendering the PDF
 * again and comparing bytes. Where the bytes differ, both PDFs go through the PDF reader and their
 * pages are compared. The verdict goes to the streams, the differences also into the returned
 * outcome.
 */
#include "cli/verify_check.h"

#include <ostream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/fingerprint.h"
#include "cli/loan_run.h"
#include "cli/verify_input.h"
#include "cli/verify_pages.h"
#include "platform/engine/cairo_render.h"
#include "platform/engine/pdf_reading.h"
#include "platform/messages.h"
#include "platform/temp_files.h"

namespace qelba::cli {
namespace {

// Caps the page differences alone, not the rows. PageDifferences may add one closing line that
// counts the rest, so up to 21 lines come back.
constexpr std::size_t kMostDifferences = 20;

// The PDF the statement command writes for `pages` with `fingerprint`;
// empty, with the reason in `error`, when it cannot be made.
std::optional<std::string> PdfOf(const std::vector<engine::Page>& pages, const Fingerprint& fingerprint,
                                 std::string* error) {
  // Held until the function returns, because the rendered file is read back from this folder in
  // the last statement.
  const temp::ScratchFolder folder("qelba-verify-");
  if (folder.path().empty()) {
    *error = _("no temporary folder could be made for the statement's PDF");
    return std::nullopt;
  }
  const std::string file = folder.path() + "/statement.pdf";
  if (Status st = engine::RenderPdf(pages, file, PdfMetadataOf(fingerprint)); !st.ok()) {
    *error = st.message();
    return std::nullopt;
  }
  return ReadStatementPdf(file, error);
}

// The rows whose hashes differ, named by number and date.
void ReportRows(const Fingerprint& then, const Fingerprint& now, const report::StatementRecord& statement,
                std::ostream& out, std::vector<std::string>* said) {
  // With an opening line, hash 0 belongs to it and hash 4 to row 004; without one, hash 0 is row
  // 001 and hash 4 is row 005.
  const bool has_opening = statement.opening.has_value();
  auto say = [&](const std::string& text) {
    out << "  " << text << "\n";
    said->push_back(text);
  };
  for (const RowDifference& d : DifferingRows(then, now)) {
    auto name = [&](int index) {
      if (has_opening && index == 0) return std::string(_("the opening line"));
      const int row = has_opening ? index : index + 1;
      const auto& rows = statement.rows;
      // Dates come from the statement made now. If the PDF had 12 rows and the data now gives 10,
      // rows 11 and 12 have no date to show, and the bounds check keeps them from indexing past
      // the end.
      const std::string date =
          row >= 1 && static_cast<std::size_t>(row) <= rows.size() ? " (" + rows[static_cast<std::size_t>(row - 1)].date + ")" : "";
      return fmt::format(fmt::runtime(_("row {:03}{}")), row, date);
    };
    say(d.first == d.last ? fmt::format(fmt::runtime(_("differs: {}")), name(d.first))
                          : fmt::format(fmt::runtime(_("differs: {} to {}")), name(d.first), name(d.last)));
  }
  if (now.totals_hash != then.totals_hash) say(_("differs: the totals"));
  if (then.row_hashes.size() != now.row_hashes.size()) {
    say(fmt::format(fmt::runtime(_("the statement had {} row entries, now {}")), then.row_hashes.size(),
                    now.row_hashes.size()));
  }
}

}  // namespace

VerifyOutcome VerifyStatementPdf(const std::string& db, const std::string& name, const std::string& bytes,
                                 std::ostream& out, std::ostream& err) {
  VerifyOutcome outcome;
  std::string problem;
  // Called on the spot, so that each early return below becomes the exit code while
  // outcome.differences is filled by reference on the way.
  outcome.exit_code = [&]() -> int {
    auto refuse = [&](const std::string& why) {
      err << "qelba verify: " << fmt::format(fmt::runtime(_("{} is damaged or not a statement's PDF: {}")), name, why)
          << "\n";
      return kExitError;
    };
    // Keeps two failures apart: without a PDF reader nothing can be said about the file's pages,
    // so it is not called damaged; with one, the failure to open it is the file's own.
    auto unread = [&](const engine::PdfReading& r) {
      if (!r.no_reader) return refuse(r.problem);
      err << "qelba verify: "
          << fmt::format(fmt::runtime(_("{} is not, byte for byte, the PDF this program writes, and it cannot be "
                                        "read to compare its pages: {}")),
                         name, r.problem)
          << "\n";
      return kExitError;
    };
    if (const auto damage = DamageOf(bytes)) return refuse(*damage);

    // The file as a PDF reader shows it, read once, when the bytes alone do
    // not settle the question.
    std::optional<engine::PdfReading> reading;
    // The reading is made at most once and kept in the optional, so the references handed out stay
    // valid for the rest of the check.
    auto read = [&]() -> const engine::PdfReading& {
      if (!reading) reading = engine::ReadPdf(bytes);
      return *reading;
    };
    std::optional<Fingerprint> then = ReadFingerprint(bytes, &problem);
    if (!then) {
      // Rewritten by another program, its document information may sit in a
      // compressed object stream, out of reach of the scan.
      const engine::PdfReading& r = read();
      if (!r.opened) return unread(r);
      std::string second;
      then = ParseFingerprint(r.keywords, r.subject, &second);
      if (!then) {
        err << "qelba verify: " << name << ": " << second << "\n";
        return kExitError;
      }
    }
    const auto at = ParseAsOf(then->as_of);
    const LoanRun run = RunLoanQuietly({db, then->company, then->employee, then->loan, then->pages}, at, nullptr);
    // A run that ends without a statement yet reports exit code 0 is turned into kExitError, or
    // the caller would take it for a match.
    if (!run.statement) {
      err << "qelba verify: "
          << fmt::format(fmt::runtime(_("the statement of loan {} of employee {} cannot be made again: {}")), then->loan,
                         then->employee, run.error)
          << "\n";
      return run.exit_code == 0 ? kExitError : run.exit_code;
    }
    Fingerprint now = MakeFingerprint(*run.statement, run.company, then->employee, then->loan, *at);
    // Has to come before PdfOf, which turns the fingerprint into the PDF's metadata: page settings
    // the file never recorded must not be added to the one made again.
    if (!then->pages) now.pages.reset();
    // The pages are not compared in this case: they would belong to two different statements, and
    // the row hashes already tell where the content parted.
    if (now.sha256 != then->sha256) {
      out << fmt::format(fmt::runtime(_("{}: DOES NOT MATCH the data: the statement of loan {} of employee {} as of {} "
                                        "is now different")),
                         name, then->loan, then->employee, AsOfText(*at))
          << "\n";
      ReportRows(*then, now, *run.statement, out, &outcome.differences);
      return kExitMismatch;
    }

    // The content agrees; so must the pages. The statement is reproducible:
    // an untouched PDF is, byte for byte, the one made again.
    const std::optional<std::string> again = PdfOf(run.pages, now, &problem);
    if (!again) {
      err << "qelba verify: "
          << fmt::format(fmt::runtime(_("the PDF of loan {} of employee {} cannot be made again: {}")), then->loan,
                         then->employee, problem)
          << "\n";
      return kExitError;
    }
    const std::string matches = fmt::format(
        fmt::runtime(_("{}: matches: the statement of loan {} of employee {} as of {} is unchanged (sha256 {})")), name,
        then->loan, then->employee, AsOfText(*at), now.sha256);
    // Equal bytes need no PDF reader, so an untouched file can be confirmed even where none is
    // available.
    if (*again == bytes) {
      out << matches << "\n";
      return kExitOk;
    }
    const engine::PdfReading& found = read();
    if (!found.opened) return unread(found);
    // A file the reader had to mend is refused even if its pages would compare equal; the first
    // complaint alone is quoted.
    if (!found.complaints.empty()) {
      return refuse(fmt::format(fmt::runtime(_("the PDF reader had to repair it ({})")), found.complaints.front()));
    }
    // The PDF made again is read by the same reader, so word splitting and measurements are
    // compared like with like.
    const engine::PdfReading expected = engine::ReadPdf(*again);
    if (!expected.opened) {
      err << "qelba verify: " << _("the statement's PDF made again cannot be read back: ") << expected.problem << "\n";
      return kExitError;
    }
    std::vector<std::string> differences = PageDifferences(expected, found, kMostDifferences);
    // The sha256 values are already equal here, so this compares the other recorded parts. A
    // fingerprint with one altered row hash can get this far with faultless pages, and this is
    // what stops it from matching.
    const bool label_agrees = then->block == now.block && then->row_hashes == now.row_hashes &&
                              then->totals_hash == now.totals_hash && then->company == now.company;
    if (differences.empty() && label_agrees) {
      out << matches << "; "
          << _("the file is not the bytes this program writes (another program rewrote it), but its pages read and "
               "look the same")
          << "\n";
      return kExitOk;
    }
    out << fmt::format(fmt::runtime(_("{}: DOES NOT MATCH: the data still gives the statement of loan {} of employee {} "
                                      "as of {}, but this PDF is not that statement")),
                       name, then->loan, then->employee, AsOfText(*at))
        << "\n";
    if (!label_agrees) {
      const std::string changed = _("its fingerprint's row hashes are not those of its own content: it was changed");
      out << "  " << changed << "\n";
      outcome.differences.push_back(changed);
    }
    for (const std::string& d : differences) {
      out << "  " << d << "\n";
      outcome.differences.push_back(d);
    }
    // Printed but not put into outcome.differences: it explains how the pages were made again and
    // is not itself a difference.
    if (!then->pages) {
      out << "  ("
          << _("an earlier version wrote this PDF without its user, company name and font; its pages were made "
               "again with the defaults")
          << ")\n";
    }
    return kExitMismatch;
  }();
  return outcome;
}

}  // namespace qelba::cli

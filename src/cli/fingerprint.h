// The fingerprint a statement's PDF carries in its document information: a
// SHA-256 of the statement's content (the canonical JSON export), the loan's
// identity and the moment it was made as of, and a short hash per row (or
// per block of rows, for long statements) so that a later check can say
// which rows no longer match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/as_of.h"
#include "cli/page_settings.h"
#include "platform/engine/cairo_render.h"
#include "report/band_recorder.h"

namespace qelba::cli {

struct Fingerprint {
  std::string sha256;  // of StatementJson()
  std::string company, employee, loan;  // UTF-8
  std::string as_of;   // "YYYY-MM-DDTHH:MM:SS"
  int block = 1;       // rows per row hash
  std::vector<std::string> row_hashes;  // opening line first
  std::string totals_hash;
  // What the pages were made with; none in a PDF of an earlier version,
  // which did not record it.
  std::optional<PageSettings> pages;
};

// `pages` defaults to what the globals hold: the settings of the run that
// just made the statement.
Fingerprint MakeFingerprint(const report::StatementRecord& s, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at,
                            const PageSettings& pages = CurrentPageSettings());

// The same, of the statement's canonical JSON already made (StatementJson(s),
// for instance by the run's CanonicalJson).
Fingerprint MakeFingerprint(const report::StatementRecord& s, std::string_view json, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at,
                            const PageSettings& pages = CurrentPageSettings());

// The PDF's document information for a fingerprint: keywords and subject,
// the as-of moment as creation date, and a title naming the loan.
engine::PdfMetadata PdfMetadataOf(const Fingerprint& f);

// The fingerprint in the bytes of a PDF written with PdfMetadataOf, found
// by a scan of its document information as this program writes it; empty,
// with a reason in `error`, when there is none or it is malformed. A PDF
// that another program rewrote (its objects compressed into streams) can
// carry a fingerprint this scan does not find: read its document
// information with a PDF reader and give it to ParseFingerprint.
std::optional<Fingerprint> ReadFingerprint(const std::string& pdf, std::string* error);

// The fingerprint in a PDF's keywords and subject. Every number is checked
// against its range; anything malformed gives empty, the reason in `error`.
std::optional<Fingerprint> ParseFingerprint(const std::string& keywords, const std::string& subject,
                                            std::string* error);

// Which rows of `now` differ from `then` (1-based numbers of the statement's
// rows, 0 for the opening line; a block of rows is given as its first and
// last row). Empty when the row hashes agree.
struct RowDifference {
  int first = 0, last = 0;
};
std::vector<RowDifference> DifferingRows(const Fingerprint& then, const Fingerprint& now);

}  // namespace qelba::cli

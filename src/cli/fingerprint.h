// The fingerprint a statement's PDF carries in its document information: a
// SHA-256 of the statement's content (the canonical JSON export), the loan's
// identity and the moment it was made as of, and a short hash per row (or
// per block of rows, for long statements) so that a later check can say
// which rows no longer match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/as_of.h"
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
};

Fingerprint MakeFingerprint(const report::StatementRecord& s, const std::string& company,
                            const std::string& employee, const std::string& loan, const AsOf& at);

// The PDF's document information for a fingerprint: keywords and subject,
// the as-of moment as creation date, and a title naming the loan.
engine::PdfMetadata PdfMetadataOf(const Fingerprint& f);

// The fingerprint in the bytes of a PDF written with PdfMetadataOf; empty,
// with a reason in `error`, when there is none or it is malformed.
std::optional<Fingerprint> ReadFingerprint(const std::string& pdf, std::string* error);

// Which rows of `now` differ from `then` (1-based numbers of the statement's
// rows, 0 for the opening line; a block of rows is given as its first and
// last row). Empty when the row hashes agree.
struct RowDifference {
  int first = 0, last = 0;
};
std::vector<RowDifference> DifferingRows(const Fingerprint& then, const Fingerprint& now);

}  // namespace qelba::cli

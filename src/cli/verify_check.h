// The check `qelba verify` makes of a statement's PDF, given its bytes:
// made again for its loan and moment with the settings recorded in it, the
// statement either matches, or the rows and page lines that differ are
// named, or the file is refused as damaged or not a statement's PDF.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qelba::cli {

struct VerifyOutcome {
  int exit_code = 0;  // as the command exits: kExitOk (matches), kExitMismatch, else refused
  // What differs, one text per line the command indents under its verdict
  // (a row or rows, the totals, a page line); empty unless kExitMismatch.
  std::vector<std::string> differences;
};

// Checks `bytes`, named `name` in the texts, against the database `db` as
// `qelba verify` does, and writes to `out` and `err` what the command
// writes. The caller has read the bytes with the command's limits
// (ReadStatementPdf, kMaxStatementPdfBytes).
VerifyOutcome VerifyStatementPdf(const std::string& db, const std::string& name, const std::string& bytes,
                                 std::ostream& out, std::ostream& err);

}  // namespace qelba::cli

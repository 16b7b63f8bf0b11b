// The statement's content as a file: JSON, or CSV for spreadsheets (by the
// file name's ending).
#pragma once

#include <string>

#include "platform/status.h"
#include "report/band_recorder.h"

namespace qelba::cli {

// The canonical form of a statement's content: the JSON export. Its bytes
// are what a statement's fingerprint is taken of.
std::string StatementJson(const report::StatementRecord& s);
// One row, and the totals, as compact JSON (for per-row fingerprints).
std::string RowJson(const report::RowRecord& r);
std::string TotalsJson(const report::TotalsRecord& t);
// One header line, then one line per row, the opening line first; numbers
// unformatted.
std::string StatementCsv(const report::StatementRecord& s);

// Writes to `path` through a private temporary file beside it, renamed into
// place (engine::AtomicFile), so a failed write leaves no half-written file
// and concurrent runs never share a temporary name. CSV when the name ends in ".csv"
// (letter case ignored), JSON otherwise.
Status WriteStatement(const report::StatementRecord& s, const std::string& path);

}  // namespace qelba::cli

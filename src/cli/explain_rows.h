// What `qelba explain` says of one statement row, as its text: the row's
// figures, the ledger rows behind it and each projection pass that made it
// (interest rule, insurance, the step to the next date, payroll period).
// The command prints it for every row; the web office shows it for one.
#pragma once

#include <ostream>

#include "cli/trace_reader.h"
#include "report/band_recorder.h"

namespace qelba::cli {

// The row's block of the explain text, from the blank line before its
// figures to the last line of its sources.
void WriteRowExplanation(std::ostream& out, const report::RowRecord& r, const RowSources& src,
                         const CollectedTrace& trace);

}  // namespace qelba::cli

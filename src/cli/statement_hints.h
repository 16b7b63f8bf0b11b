// What `qelba statement` tells besides the statement: which loans there are
// when the one asked for is not, why a run produced nothing, and the loan's
// identity for the export.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/export.h"
#include "platform/dict/dictionary.h"
#include "platform/host/utility.h"
#include "report/band_recorder.h"

namespace qelba::cli {

// The message for a loan that is not in the database: the employee's loans,
// the one that differs only in letter case, or that the employee has none.
// Ends in a newline.
std::string NoSuchLoan(dict::ThreadSet& thread, const std::string& employee, const std::string& loan,
                       const std::string& db);

// Why the run ended without a statement, in words a clerk acts on: looks
// again at what the run checks (loan class, employee, payroll type, the
// output choice) with the thread's database still attached.
std::string WhyNotProduced(dict::ThreadSet& thread, const dict::Globals& globals);

// The part of WhyNotProduced that names a record of the loan missing from
// its table (loan class, employee, payroll type) and how to mend it; empty
// when none is missing.
std::string MissingRecord(dict::ThreadSet& thread);

// Whether the export's name ends in .json, .csv or .xlsx; when it does not,
// writes why to `err`: that it would overwrite the database or another
// output of the run when it would (the graver fault), else its ending.
bool ExportNameAccepted(const std::string& db, const std::optional<host::OutputChoice>& choice,
                        const std::string& pdf, const std::string& export_file, std::ostream& err);

// The loan of the run, from the records it left in the thread's buffers.
LoanIdentity IdentityOf(const report::StatementRecord& s);

}  // namespace qelba::cli

// The search of the office's one box: an employee code, a name, a loan
// number or a class, letter case and accents aside.
//
// The rule is the one of `qelba loans`: a loan is found when its employee
// code, its employee's name, its number or its description holds the text
// (cli::LoanPasses with --match), or when its class is the text (--class),
// both compared through cli::FoldedForComparison. The text typed never
// reaches the SQL: the database is read with fixed statements that fetch
// only the columns the table shows (the names in one read of EMP, the loans
// in one of MSP in the order of `qelba loans`), the comparison is made as
// the rows arrive, and the read of the loans stops as soon as the block
// after the one asked for has its first loan. So SQLite and PostgreSQL find
// exactly what `qelba loans` finds, beyond ASCII too, with no function of
// ours registered on either and nothing read past the block shown.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/loans.h"
#include "platform/dict/dictionary.h"
#include "platform/status.h"

namespace qelba::web {

struct SearchBlock {
  std::vector<cli::LoanSummary> loans;  // at most `limit`, from the `from`-th found (0-based)
  bool more = false;                    // another loan is found after them
};

inline constexpr std::size_t kSearchLimit = 50;

// Whether `loan` is found by `text`.
bool SearchFinds(const std::string& text, const cli::LoanSummary& loan);

// The loans found by `text` in the thread's attached database (all loans
// when `text` is blank), by employee then loan number.
Status SearchLoans(dict::ThreadSet& thread, const std::string& text, std::size_t from, std::size_t limit,
                   SearchBlock* out);

}  // namespace qelba::web

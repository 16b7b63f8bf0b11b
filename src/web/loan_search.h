// The search of the office's one box: an employee code, a name, a loan
// number or a class, letter case and accents aside.
//
// The rule is the one of `qelba loans`: a loan is found when its employee
// code, its employee's name, its number or its description holds the text
// (cli::LoanPasses with --match), or when its class is the text (--class),
// both compared through cli::FoldedForComparison. The text typed never
// reaches the SQL: the database is read with fixed statements that fetch
// only the code and text columns the comparison needs, each table in the
// order it is stored (no sort, no index walk: on SQLite a sequential read
// of 100,000 loans is a few tens of milliseconds, where the walk of the
// key index costs several times that). The comparison is made as the rows
// arrive; only the codes of the loans found are kept, put in order as far
// as the block asked for, and the figures and name of the loans shown are
// then read by key. So SQLite and PostgreSQL find exactly what `qelba
// loans` finds, beyond ASCII too, with no function of ours registered on
// either. (Measured on a fund of 100,800 loans and 79,200 employees:
// 70 ms for the first block of all loans, 125 to 175 ms when the text must
// be compared with every name and loan.)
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

// The loans found by `text` in the thread's attached database (all loans
// when `text` is blank), by employee then loan number.
Status SearchLoans(dict::ThreadSet& thread, const std::string& text, std::size_t from, std::size_t limit,
                   SearchBlock* out);

}  // namespace qelba::web

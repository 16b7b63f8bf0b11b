// The funds of the statement benchmark: one loan each, written as SQL into a
// fresh SQLite file with the reference schema.
#pragma once

#include <string>

namespace qelba::bench {

struct LoanShape {
  const char* name;
  int instalments;  // projected instalments of 100 each
  int step_days;    // 15: fortnightly on the commercial calendar; 1: daily
  int ledger_rows;
};

// A fund with the loan employee "1001" loan "L1" of `shape`: interest in
// arrears at a rate that rounds to 0 (so the loan lasts exactly its
// instalments while every pass still works the interest out), insurance on
// the balance (a concept variable read every pass), `ledger_rows` ledger rows
// of 0 over the loan's first months, and a payroll calendar of three payroll
// types and two classes over the whole life of the loan (the loan's own type
// has 24 periods a year) with postings of the loan every other month.
std::string FundSql(const LoanShape& shape);

// Writes the fund into a new file `path` (removed first). Empty on success,
// else the error.
std::string WriteFund(const std::string& path, const LoanShape& shape);

}  // namespace qelba::bench

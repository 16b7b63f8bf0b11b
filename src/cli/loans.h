// The loans of the host database as the loan file holds them, for the
// `loans` command and for the hints of `statement` when a loan is not found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/status.h"

namespace qelba::cli {

// One loan; texts in UTF-8.
struct LoanSummary {
  std::string employee, name, loan, loan_class, description;
  double value = 0;
  DayNumber start = 0;       // first instalment; 0 when the loan has none
  double instalments = 0;    // term / days between instalments
  double reference_balance = 0;
};

struct LoanFilter {
  std::string employee;    // exact (trailing spaces ignored); empty: any
  std::string loan_class;  // letter case and accents ignored; empty: any
  std::string match;       // in employee, name, loan or description, letter
                           // case and accents ignored; empty: any
};

// Whether `loan` passes `filter`: the one rule of every command that selects
// loans (`loans`, `batch`). The name is looked at only for `match`.
bool LoanPasses(const LoanFilter& filter, const LoanSummary& loan);

// Every loan of the thread's attached database that passes `filter`, by
// employee then loan number. Uses the thread's MSP and EMP buffers. Without
// `with_names`, names are read only when `filter.match` needs them (and
// left empty otherwise): one read fewer per employee.
Status ReadLoans(dict::ThreadSet& thread, const LoanFilter& filter, std::vector<LoanSummary>* out,
                 bool with_names = true);

// What a person types is compared with what is stored without regard to
// letter case or accents, beyond ASCII too: "GARCÍA", "garcia" and "García"
// are one text. UTF-8 in and out; the stored text is not changed.
std::string FoldedForComparison(std::string_view text);

// Whether `text` holds `part`, compared as FoldedForComparison.
bool ContainsIgnoringCase(const std::string& text, const std::string& part);
// Whether `a` and `b` are one text, compared as FoldedForComparison.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qelba::cli

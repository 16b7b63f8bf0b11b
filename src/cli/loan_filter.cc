// The selection rule of loans, shared by every command that selects them,
// so that `batch --class X` prints exactly what `loans --class X` lists.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/loans.h"
#include "platform/fields.h"

namespace qelba::cli {

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

bool LoanPasses(const LoanFilter& filter, const LoanSummary& l) {
  if (!filter.employee.empty() && !TextEquals(l.employee, filter.employee)) return false;
  if (!filter.loan_class.empty() && Upper(l.loan_class) != Upper(TrimRight(filter.loan_class))) return false;
  if (filter.match.empty()) return true;
  const std::string* searched[] = {&l.employee, &l.name, &l.loan, &l.description};
  return std::any_of(std::begin(searched), std::end(searched),
                     [&](const std::string* s) { return ContainsIgnoringCase(*s, filter.match); });
}

}  // namespace qelba::cli

// The selection rule of loans, shared by every command that selects them,
// so that `batch --class X` prints exactly what `loans --class X` lists.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/loans.h"
#include "platform/fields.h"

namespace qelba::cli {

std::string FoldedForComparison(std::string_view text) {
  // The letters of Latin-1 (U+00C0..U+00FF) by their plain ASCII letter;
  // '*' for the two signs of that range that are not letters.
  static constexpr std::string_view kBase = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"
                                             "aaaaaaaceeeeiiiidnooooo*ouuuuyty";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x80) {
      out += static_cast<char>(std::tolower(c));
      ++i;
    } else if (c == 0xC3 && (next & 0xC0) == 0x80 && next >= 0x80) {
      const char base = kBase[next - 0x80];
      if (base == '*') {
        out.append(text.substr(i, 2));
      } else {
        out += base;
        if (next == 0x9F) out += 's';  // ß
      }
      i += 2;
    } else if (c == 0xCC || (c == 0xCD && next < 0xB0)) {
      i += 2;  // a combining accent (U+0300..U+036F) of a decomposed letter
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  return FoldedForComparison(text).find(FoldedForComparison(part)) != std::string::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return FoldedForComparison(a) == FoldedForComparison(b);
}

bool LoanPasses(const LoanFilter& filter, const LoanSummary& l) {
  if (!filter.employee.empty() && !TextEquals(l.employee, filter.employee)) return false;
  if (!filter.loan_class.empty() && !EqualsIgnoringCase(l.loan_class, TrimRight(filter.loan_class))) return false;
  if (filter.match.empty()) return true;
  const std::string* searched[] = {&l.employee, &l.name, &l.loan, &l.description};
  return std::any_of(std::begin(searched), std::end(searched),
                     [&](const std::string* s) { return ContainsIgnoringCase(*s, filter.match); });
}

}  // namespace qelba::cli

/*
 * Ties statement rows to the trace of their run by date, and formats the dates and numbers used to
 * explain them.
 */
#include "cli/trace_reader.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/picture.h"

namespace qelba::cli {

// When a pass has several periods the last one wins. The pointer leads into `periods` and lasts
// until that vector changes.
const data::PeriodTrace* CollectedTrace::PeriodOfPass(int pass) const {
  const data::PeriodTrace* found = nullptr;
  for (const PassPeriod& p : periods) {
    if (p.pass == pass) found = &p.period;
  }
  return found;
}

// The result points into `trace`, which must outlive it unchanged. A row without a day number gets
// no sources.
RowSources SourcesOf(const report::RowRecord& row, const CollectedTrace& trace) {
  RowSources s;
  if (!row.day_number) return s;
  for (const auto& l : trace.ledger) {
    if (l.date == *row.day_number && l.use != data::LedgerRowTrace::Use::kSkipped) s.ledger.push_back(&l);
  }
  for (const auto& p : trace.passes) {
    if (p.row_added && p.date == *row.day_number) s.passes.push_back(&p);
  }
  return s;
}

std::string PrintedDate(DayNumber d) {
  if (d <= 0) return "no date";
  return picture::Format("d6.", d);
}

std::string Money(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  // This is the reverse of Number's test, so the two never call each other in a loop. The bound
  // also keeps the cast below within long long.
  if (v != std::trunc(v) || std::fabs(v) >= 1e18) return Number(v);
  const long long whole = static_cast<long long>(v);
  std::string digits = std::to_string(whole < 0 ? -whole : whole);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 a comma goes in where 6 and then 3 digits remain, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return whole < 0 ? "-" + out : out;
}

std::string Number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e18) return Money(v);
  std::string t = fmt::format("{:.6f}", v);
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The point stops the loop above, so zeros of the whole part survive: 0.0000001 becomes
  // 0.000000, then "0." and finally "0".
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

}  // namespace qelba::cli

#include "data/working_data.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "platform/picture.h"

namespace qelba::data {

WholeMoney StoreMoney(double value, int digits, std::string_view field) {
  const auto m = WholeMoney::FromReal(value, digits);
  if (!m) {
    if (!std::isfinite(value)) {
      throw RunStop(fmt::format("{}: the value to store is not a number ({})", field, value));
    }
    throw RunStop(fmt::format("{}: the value {:.2f} does not fit in {} digits", field, value, digits));
  }
  return *m;
}

WholeMoney StoreMoneyUnread(double value, int digits) {
  if (const auto m = WholeMoney::FromReal(value, digits)) return *m;
  if (std::isnan(value)) return WholeMoney();
  const double largest = std::pow(10.0, digits) - 1;
  return WholeMoney::FromUnits(static_cast<std::int64_t>(value < 0 ? -largest : largest));
}

double QcpList::TakeDue(double day) {
  if (indexed_version_ != version_) {
    // Entries are kept in text order of their key, which is not day order
    // when day numbers have different numbers of digits.
    day_of_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) day_of_[i] = DateTextToNumber(entries_[i].fecha);
    by_day_.resize(entries_.size());
    std::iota(by_day_.begin(), by_day_.end(), std::size_t{0});
    std::stable_sort(by_day_.begin(), by_day_.end(),
                     [&](std::size_t a, std::size_t b) { return day_of_[a] < day_of_[b]; });
    taken_ = 0;
    indexed_version_ = version_;
  }
  // Whole units add up exactly in a double, so the order of the sum does not
  // change it.
  double due = 0;
  while (taken_ < by_day_.size() && day_of_[by_day_[taken_]] <= day) {
    QcpEntry& e = entries_[by_day_[taken_]];
    due += e.vlrfut.ToReal();
    e.vlrfut = WholeMoney();
    ++taken_;
  }
  return due;
}

PicturedField::PicturedField(std::string_view name, std::string_view picture, std::size_t width)
    : name_(name), picture_(picture), width_(width), text_(width, ' ') {}

double PicturedField::Read() const { return picture::Deformat(picture_, text_); }

void PicturedField::Write(double value) {
  if (!std::isfinite(value)) {
    throw RunStop(fmt::format("{}: the value to write is not a number ({})", name_, value));
  }
  text_ = picture::Format(picture_, value);
}

}  // namespace qelba::data

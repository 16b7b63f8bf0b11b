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
      throw RunAbort(fmt::format("{}: the value to store is not a number ({})", field, value));
    }
    throw RunAbort(fmt::format("{}: the value {:.2f} does not fit in {} digits", field, value, digits));
  }
  return *m;
}

namespace {
template <class Entry>
bool KeyLess(const Entry& a, const Entry& b) {
  return a.fecha < b.fecha;
}
}  // namespace

void QliList::Add() {
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), buffer, KeyLess<QliEntry>);
  current_ = static_cast<std::size_t>(at - entries_.begin());
  entries_.insert(at, buffer);
}

bool QliList::Find() {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), buffer, KeyLess<QliEntry>);
  if (at == entries_.end() || at->fecha != buffer.fecha) return false;
  current_ = static_cast<std::size_t>(at - entries_.begin());
  buffer = *at;
  return true;
}

bool QliList::Rewrite() {
  if (current_ >= entries_.size()) return false;
  entries_[current_] = buffer;
  return true;
}

bool QliList::Get(std::size_t position) {
  if (position < 1 || position > entries_.size()) return false;
  current_ = position - 1;
  buffer = entries_[current_];
  return true;
}

void QliList::Free() {
  entries_.clear();
  entries_.shrink_to_fit();
  current_ = kNone;
}

void QcpList::Add() {
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), buffer, KeyLess<QcpEntry>);
  current_ = static_cast<std::size_t>(at - entries_.begin());
  entries_.insert(at, buffer);
  Invalidate();
}

bool QcpList::Find() {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), buffer, KeyLess<QcpEntry>);
  if (at == entries_.end() || at->fecha != buffer.fecha) return false;
  current_ = static_cast<std::size_t>(at - entries_.begin());
  buffer = *at;
  return true;
}

bool QcpList::Rewrite() {
  if (current_ >= entries_.size()) return false;
  entries_[current_] = buffer;
  Invalidate();
  return true;
}

bool QcpList::Get(std::size_t position) {
  if (position < 1 || position > entries_.size()) return false;
  current_ = position - 1;
  buffer = entries_[current_];
  return true;
}

void QcpList::Free() {
  entries_.clear();
  current_ = kNone;
  Invalidate();
}

double QcpList::TakeDue(double day) {
  if (!by_day_valid_) {
    // Entries are kept in text order of their key, which is not day order
    // when day numbers have different numbers of digits.
    day_of_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) day_of_[i] = DateTextToNumber(entries_[i].fecha);
    by_day_.resize(entries_.size());
    std::iota(by_day_.begin(), by_day_.end(), std::size_t{0});
    std::stable_sort(by_day_.begin(), by_day_.end(),
                     [&](std::size_t a, std::size_t b) { return day_of_[a] < day_of_[b]; });
    taken_ = 0;
    by_day_valid_ = true;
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
    throw RunAbort(fmt::format("{}: the value to write is not a number ({})", name_, value));
  }
  text_ = picture::Format(picture_, value);
}

}  // namespace qelba::data

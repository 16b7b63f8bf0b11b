/*
 * Moves numbers, texts and dates between a record's bytes and C++ values, with the span the caller
 * passes as the limit of each copy. The named number accessors only pick a type for one pair of
 * templates, which date fields use too, byte by byte, with the calendar functions turning their
 * parts into day numbers. Text stores cut first and then pad the rest of the field. No state is
 * kept between calls, so a store changes only the caller's bytes.
 */
#include "platform/fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace qelba {
namespace {

// Host records are little-endian whatever machine reads them. Values go
// through a byte array with memcpy, which is the defined way to read a
// number at an offset that need not be aligned.
template <typename T>
T LoadLittle(ConstBytes field) {
  // The zeros stand in for the high bytes a short field lacks: the single byte 0x05 read as a
  // 32-bit number gives 5. Negative values are therefore not sign-extended.
  std::array<std::byte, sizeof(T)> raw{};
  std::memcpy(raw.data(), field.data(), std::min(field.size(), raw.size()));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  T v;
  std::memcpy(&v, raw.data(), sizeof(T));
  return v;
}

template <typename T>
void StoreLittle(Bytes field, T v) {
  std::array<std::byte, sizeof(T)> raw{};
  std::memcpy(raw.data(), &v, sizeof(T));
  // Reversing must come before the copy, so that a short field keeps the low-order bytes: 0x1234
  // in one byte stores 0x34.
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  std::memcpy(field.data(), raw.data(), std::min(field.size(), raw.size()));
}

void CopyText(Bytes field, std::string_view value, std::size_t count) {
  // An empty view may hold a null pointer, as TrimRight's blank result does, and memcpy must not
  // get one even for zero bytes. The caller keeps count within both sizes.
  if (count > 0) std::memcpy(field.data(), value.data(), count);
}

}  // namespace

void StoreText(Bytes field, std::string_view value) {
  const std::size_t n = std::min(field.size(), value.size());
  CopyText(field, value, n);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::byte{' '});
}

std::string LoadText(ConstBytes field) {
  return std::string(reinterpret_cast<const char*>(field.data()), field.size());
}

void StoreZText(Bytes field, std::string_view value) {
  if (field.empty()) return;  // not even room for the zero byte
  const std::size_t n = std::min(field.size() - 1, value.size());
  CopyText(field, value, n);
  // Zeros after the text as well, so equal texts give equal record bytes.
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::byte{0});
}

std::string LoadZText(ConstBytes field) {
  if (field.empty()) return {};
  const char* p = reinterpret_cast<const char*>(field.data());
  const void* zero = std::memchr(p, 0, field.size());
  // The search stops at the field's end, so a field with no zero byte yields its full width.
  const std::size_t n = zero == nullptr ? field.size() : static_cast<std::size_t>(static_cast<const char*>(zero) - p);
  return std::string(p, n);
}

// The result points into the caller's text and must not outlive it. Tabs and zero bytes are kept.
std::string_view TrimRight(std::string_view s) {
  const std::size_t last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool TextEquals(std::string_view a, std::string_view b) { return TrimRight(a) == TrimRight(b); }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside a to z, accented code page letters included, stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string FitText(std::string_view value, std::size_t n) {
  std::string out(value.substr(0, std::min(n, value.size())));
  out.resize(n, ' ');
  return out;
}

std::int32_t LoadLong(ConstBytes field) { return LoadLittle<std::int32_t>(field); }
void StoreLong(Bytes field, std::int32_t v) { StoreLittle(field, v); }
std::int16_t LoadShort(ConstBytes field) { return LoadLittle<std::int16_t>(field); }
void StoreShort(Bytes field, std::int16_t v) { StoreLittle(field, v); }
std::uint8_t LoadByte(ConstBytes field) { return LoadLittle<std::uint8_t>(field); }
void StoreByte(Bytes field, std::uint8_t v) { StoreLittle(field, v); }
double LoadReal(ConstBytes field) { return LoadLittle<double>(field); }
void StoreReal(Bytes field, double v) { StoreLittle(field, v); }

DayNumber LoadDateField(ConstBytes field) {
  // The offsets are clamped because subspan past the end is undefined; parts beyond a short field
  // read as 0. Bytes 0F 03 EA 07 give day 15, month 3, year 0x07EA = 2026.
  const auto day = LoadLittle<std::uint8_t>(field.subspan(0, std::min<std::size_t>(1, field.size())));
  const auto month = LoadLittle<std::uint8_t>(field.subspan(std::min<std::size_t>(1, field.size())));
  const auto year = LoadLittle<std::uint16_t>(field.subspan(std::min<std::size_t>(2, field.size())));
  if (day == 0 && month == 0 && year == 0) return 0;
  return DayNumberOf(month, day, year);
}

void StoreDateField(Bytes field, DayNumber d) {
  if (d <= 0) {
    // Bytes after the fourth are left alone. A negative day number is not preserved: it reads back
    // as 0.
    std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, field.size())),
              std::byte{0});
    return;
  }
  StoreDateField(field, CivilDateOf(d));
}

void StoreDateField(Bytes field, const CivilDate& c) {
  std::array<std::byte, 4> raw{};
  StoreLittle(Bytes(raw).subspan(0, 1), static_cast<std::uint8_t>(c.day));
  StoreLittle(Bytes(raw).subspan(1, 1), static_cast<std::uint8_t>(c.month));
  StoreLittle(Bytes(raw).subspan(2, 2), static_cast<std::uint16_t>(c.year));
  std::memcpy(field.data(), raw.data(), std::min(field.size(), raw.size()));
}

std::string DateText(DayNumber d) {
  std::array<char, 16> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  (void)ec;  // 16 characters hold every 32-bit number
  // The width grows with the number, since FitText would otherwise cut digits: 123456789 keeps its
  // nine characters.
  return FitText(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())),
                 std::max<std::size_t>(8, static_cast<std::size_t>(end - buf.data())));
}

double DateTextToNumber(std::string_view text) {
  std::string_view s = TrimRight(text);
  // from_chars does not skip leading blanks, so they are removed here.
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0.0;
  s.remove_prefix(first);
  // from_chars takes no "+"; a second sign after it is not a number.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0.0;
  // The fixed format takes no exponent, so "12e3" reads as 12. A number out of double's range sets
  // ec and gives 0.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  (void)end;  // what follows the number is ignored, as the host does
  return ec == std::errc() ? v : 0.0;
}

}  // namespace qelba

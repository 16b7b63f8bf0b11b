// Field access over packed record bytes, and the text rules of the host.
//
// text(N): exactly N bytes, padded with spaces; storing cuts what does not fit.
// ztext(N): at most N-1 characters followed by a zero byte; storing cuts.
// Numbers are little-endian and may stand at any offset (records are packed).
// Database date fields are 4 bytes: day, month, then the year as 16-bit
// unsigned little-endian; all four 0 means "no date" (day number 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/calendar.h"

namespace qelba {

using Bytes = std::span<std::byte>;
using ConstBytes = std::span<const std::byte>;

// Texts.
void StoreText(Bytes field, std::string_view value);    // text(N), N = size
std::string LoadText(ConstBytes field);                  // all N bytes
void StoreZText(Bytes field, std::string_view value);   // ztext(N)
std::string LoadZText(ConstBytes field);                 // up to the zero byte

std::string_view TrimRight(std::string_view s);          // trailing spaces off
bool IsBlank(std::string_view s);                        // only spaces or nothing
// Equal when equal after trailing spaces are removed; letter case counts.
bool TextEquals(std::string_view a, std::string_view b);
std::string Upper(std::string_view s);                   // ASCII upper case

// A text cut (never refused) to n characters and padded with spaces.
std::string FitText(std::string_view value, std::size_t n);
// A text as a ztext(capacity) keeps it: its first capacity - 1 characters.
inline std::string FitZText(std::string_view value, std::size_t capacity) {
  return std::string(value.substr(0, capacity - 1));
}

// Numbers. A field shorter than its number reads as if padded with zero
// bytes and is written only as far as it reaches.
std::int32_t LoadLong(ConstBytes field);
void StoreLong(Bytes field, std::int32_t v);
std::int16_t LoadShort(ConstBytes field);
void StoreShort(Bytes field, std::int16_t v);
std::uint8_t LoadByte(ConstBytes field);
void StoreByte(Bytes field, std::uint8_t v);
double LoadReal(ConstBytes field);
void StoreReal(Bytes field, double v);

// Database date fields.
// 0 when all bytes are 0; otherwise the day number of (month, day, year) as
// DayNumberOf reckons it, so a day or month out of range counts on.
DayNumber LoadDateField(ConstBytes field);
void StoreDateField(Bytes field, DayNumber d); // d <= 0 stores four zero bytes
void StoreDateField(Bytes field, const CivilDate& c);  // a date known valid

// Date text: the day number in decimal digits (a "-" first if negative),
// left-aligned and padded with spaces to 8 characters.
std::string DateText(DayNumber d);
// A date text read as a decimal number, trailing spaces ignored; 0 if blank.
// What follows the number is ignored; a text that starts with no number
// reads as 0.
double DateTextToNumber(std::string_view text);

}  // namespace qelba

// The host keeps texts in its records in code page 1252, one byte a
// character, so a field of N characters is N bytes. The database and the
// outputs speak UTF-8; these two conversions sit at those edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelba {

// Characters that code page 1252 cannot hold become "?"; malformed UTF-8
// bytes are taken as code page 1252 bytes as they stand.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);
// The same, but only for a text that code page 1252 holds unchanged: empty
// when any character has no place in it, a byte is not well-formed UTF-8
// or the text holds a zero byte (which would end it in a ztext field).
std::optional<std::string> Utf8ToCp1252Exact(std::string_view utf8);

// The character at `at` of a UTF-8 text, `at` moved past it; empty, and `at`
// left as it was, when the bytes there are not a well-formed character (or
// the text ends there).
inline std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& at) {
  if (at >= s.size()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b < 0x80) {
    len = 1;
    cp = b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  }
  if (len == 0 || at + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  at += len;
  return cp;
}

// The character a code page 1252 byte stands for; "?" for the five bytes
// that stand for none (as Cp1252ToUtf8 shows them).
char32_t Cp1252Character(unsigned char b);

// A UTF-8 text cut to at most n characters (never inside a character) and
// padded with spaces to n characters. A malformed byte counts as one.
std::string FitUtf8(std::string_view utf8, std::size_t n);

}  // namespace qelba

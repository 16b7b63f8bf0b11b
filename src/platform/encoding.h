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

// A UTF-8 text cut to at most n characters (never inside a character) and
// padded with spaces to n characters. A malformed byte counts as one.
std::string FitUtf8(std::string_view utf8, std::size_t n);

}  // namespace qelba

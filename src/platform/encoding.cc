/*
 * Converts text between code page 1252 and UTF-8, and fits UTF-8 text to a width counted in
 * characters. Both directions go through code points and share the kHigh table for bytes 0x80 to
 * 0x9F; the other bytes equal their code points. Characters without a counterpart become "?", so a
 * plain conversion can lose text, which Utf8ToCp1252Exact detects by converting back.
 */
#include "platform/encoding.h"

#include <array>
#include <cstdint>

namespace qelba {
namespace {

// Code points of bytes 0x80..0x9F in code page 1252 (0 = unassigned).
constexpr std::array<char32_t, 32> kHigh{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough for the code points of this page: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char ToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] != 0 && kHigh[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

char32_t Cp1252Character(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  const char32_t cp = kHigh[b - 0x80];
  return cp == 0 ? U'?' : cp;
}

std::string Utf8ToCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The loop has no step of its own: NextUtf8 must move i past the character it returns.
    if (const std::optional<char32_t> cp = NextUtf8(s, i)) {
      out += ToCp1252(*cp);
    } else {
      out += s[i++];  // a malformed byte, as it stands
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCp1252Exact(std::string_view utf8) {
  // A zero byte would survive the round trip below, so it has to be refused here.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out = Utf8ToCp1252(utf8);
  // Whatever did not convert shows as a changed round trip: a "?" put in
  // place of a character, or a malformed byte taken as it stands.
  if (Cp1252ToUtf8(out) != utf8) return std::nullopt;
  return out;
}

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (const char ch : s) AppendUtf8(out, Cp1252Character(static_cast<unsigned char>(ch)));
  return out;
}

std::string FitUtf8(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < s.size() && chars < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end of the text, or broken inside, counts as single bytes, one
    // character each.
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
    ++chars;
  }
  std::string out(s.substr(0, i));
  // The loop stops at n characters, so the difference cannot go below zero. "é" fitted to 3 gets
  // two spaces and takes 4 bytes.
  out.append(n - chars, ' ');
  return out;
}

}  // namespace qelba

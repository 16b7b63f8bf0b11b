#include "cli/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace qelba::cli::json_text {
namespace {

// The length of the well-formed UTF-8 sequence that starts `v` at `i`
// (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when none starts there.
std::size_t Utf8Length(std::string_view v, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(v[k]); };
  const unsigned char c = at(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > v.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

// Which bytes below 0x80 need an escape, and the letter of the short ones
// (0: as \u00xx).
struct Escapes {
  std::array<char, 128> letter{};
  std::array<bool, 128> needed{};
  constexpr Escapes() {
    for (int c = 0; c < 0x20; ++c) needed[c] = true;
    needed['"'] = needed['\\'] = true;
    letter['\b'] = 'b';
    letter['\t'] = 't';
    letter['\n'] = 'n';
    letter['\f'] = 'f';
    letter['\r'] = 'r';
    letter['"'] = '"';
    letter['\\'] = '\\';
  }
};
constexpr Escapes kEscapes;

}  // namespace

void AppendString(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(v, i);
      if (n == 0) {
        // Not UTF-8: the error is the one dumping the text raises.
        out.resize(start);
        out += nlohmann::json(std::string(v)).dump();
        return;
      }
      i += n;
      continue;
    }
    if (!kEscapes.needed[c]) {
      ++i;
      continue;
    }
    out.append(v.data() + plain, i - plain);
    out += '\\';
    if (const char letter = kEscapes.letter[c]; letter != 0) {
      out += letter;
    } else {
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    plain = ++i;
  }
  out.append(v.data() + plain, v.size() - plain);
  out += '"';
}

void AppendInteger(std::string& out, std::int64_t v) {
  std::array<char, 24> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
}

void AppendReal(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // nlohmann's own formatting, so the text is the one its dump writes.
  std::array<char, 64> buf;
  const char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

}  // namespace qelba::cli::json_text

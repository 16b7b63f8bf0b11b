#include "platform/picture.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/calendar.h"
#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::picture {
namespace {

// Widths and decimal counts beyond these are typing errors, not pictures;
// the bounds also keep the parse free of overflow.
constexpr int kMaxWidth = 4096;
constexpr int kMaxDecimals = 15;

// Powers of ten up to 10^15 are exact doubles, so scaling by one of them
// is a single rounding step, the same as std::round(v * 10^d) by hand.
constexpr double kPow10[kMaxDecimals + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

constexpr int kDateWidth = 10;  // dd.mm.yyyy
constexpr int kTimeWidth = 8;   // hh.mm.ss

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitPosition(char c) { return c == '<' || c == '#'; }

Picture Fixed(Kind kind, int width) {
  Picture p;
  p.kind = kind;
  p.width = width;
  return p;
}

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// An unsigned decimal count at s[i...]; false when there is no digit or the
// count passes `limit`.
bool ReadCount(std::string_view s, std::size_t& i, int limit, int& out) {
  const std::size_t start = i;
  out = 0;
  while (i < s.size() && IsDigit(s[i])) {
    out = out * 10 + (s[i] - '0');
    if (out > limit) return false;
    ++i;
  }
  return i > start;
}

// s is what follows the "n": ["-"]["0"]width["." decimals]["b"].
Picture ParseNumber(std::string_view s) {
  Picture p;
  p.kind = Kind::kNumber;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    p.minus = true;
    ++i;
  }
  // A "0" marks zero fill only when a width follows it ("n03"); "n0" alone
  // would be a picture of width 0.
  if (i + 1 < s.size() && s[i] == '0' && IsDigit(s[i + 1])) {
    p.zero_fill = true;
    ++i;
  }
  if (!ReadCount(s, i, kMaxWidth, p.width) || p.width < 1) return {};
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!ReadCount(s, i, kMaxDecimals, p.decimals)) return {};
  }
  if (i < s.size() && s[i] == 'b') {
    p.blank_zero = true;
    ++i;
  }
  if (i != s.size()) return {};
  return p;
}

// The whole number `r` (already rounded, finite) as its decimal digits
// without sign. fmt prints an integral double exactly, so this is no second
// rounding.
std::string Digits(double r) {
  const double a = std::fabs(r);
  if (a < 9223372036854775808.0 && a == std::trunc(a)) {
    // Below 2^63 the whole number converts exactly: its digits as an integer.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(a));
    if (ec == std::errc()) return std::string(buf, end);
  }
  return fmt::format("{:.0f}", a);
}

std::string Grouped(const std::string& int_digits) {
  std::string out;
  out.reserve(int_digits.size() + int_digits.size() / 3);
  const std::size_t n = int_digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += int_digits[i];
  }
  return out;
}

void PadLeft(std::string& s, int width, char fill) {
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), fill);
}

std::string FormatNumber(const Picture& p, double value) {
  if (!std::isfinite(value)) return Spaces(p.width);
  double r = std::round(value * kPow10[p.decimals]);
  if (!std::isfinite(r)) return Spaces(p.width);  // overflowed by the scaling
  if (r == 0) {
    if (p.blank_zero) return Spaces(p.width);
    r = 0.0;  // -0.0 prints without a sign
  }
  const bool negative = r < 0;
  const auto decimals = static_cast<std::size_t>(p.decimals);

  std::string digits = Digits(r);
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string int_part = digits.substr(0, digits.size() - decimals);
  const std::string frac_part = digits.substr(digits.size() - decimals);

  std::string out;
  if (p.zero_fill) {
    // Zeros fill the whole width, the sign and the decimals counted in, as
    // printf's "%0Nd" does; grouping would break the fixed digit count.
    const std::size_t rest = (decimals > 0 ? decimals + 1 : 0) + (negative ? 1 : 0);
    if (int_part.size() + rest < static_cast<std::size_t>(p.width)) {
      int_part.insert(0, static_cast<std::size_t>(p.width) - rest - int_part.size(), '0');
    }
    out = int_part;
  } else {
    out = Grouped(int_part);
  }
  if (decimals > 0) {
    out += '.';
    out += frac_part;
  }
  if (negative) out.insert(0, 1, '-');
  PadLeft(out, p.width, ' ');
  return out;
}

// A date or time value is a whole number held in a real: the fraction is
// dropped, and values past the 32-bit range stop at its end.
std::int32_t WholeValue(double value) {
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(t);
}

std::string FormatDate(double value) {
  if (!std::isfinite(value)) return Spaces(kDateWidth);
  const DayNumber d = WholeValue(value);
  if (d <= 0) return Spaces(kDateWidth);
  const CivilDate c = CivilDateOf(d);
  return fmt::format("{:02d}.{:02d}.{:04d}", c.day, c.month, c.year);
}

std::string FormatTime(double value) {
  if (!std::isfinite(value)) return Spaces(kTimeWidth);
  const ClockTime t = WholeValue(value);
  if (t <= 0) return Spaces(kTimeWidth);
  const std::int32_t h = (t - 1) / 100;  // whole seconds after midnight
  return fmt::format("{:02d}.{:02d}.{:02d}", h / 3600, h / 60 % 60, h % 60);
}

std::string FormatPattern(const Picture& p, double value) {
  if (!std::isfinite(value)) return Spaces(p.width);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < p.pattern.size(); ++i) {
    if (IsDigitPosition(p.pattern[i])) positions.push_back(i);
  }
  const double r = std::round(value);
  const bool negative = r < 0;
  // Zero has no digit of its own: only "#" positions show it.
  const std::string digits = r == 0 ? std::string() : Digits(r);

  std::string out = p.pattern;
  const std::size_t count = positions.size();
  // A "#" forces a digit, so every position right of it is inside the shown
  // number too and prints "0" rather than blank.
  std::size_t first_hash = count;
  for (std::size_t j = 0; j < count; ++j) {
    if (p.pattern[positions[j]] == '#') {
      first_hash = j;
      break;
    }
  }
  std::size_t first_shown = count;  // leftmost position holding a digit
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t j = count - 1 - k;
    char c = ' ';
    if (k < digits.size()) {
      c = digits[digits.size() - 1 - k];
    } else if (j >= first_hash) {
      c = '0';
    }
    out[positions[j]] = c;
    if (c != ' ') first_shown = j;
  }

  // What the positions cannot hold is written in front of them: the digits
  // beyond the last position, and the sign when no blank position is left
  // for it.
  std::string extra =
      digits.size() > count ? digits.substr(0, digits.size() - count) : std::string();
  if (negative) {
    if (extra.empty() && first_shown > 0 && first_shown < count) {
      out[positions[first_shown - 1]] = '-';
    } else {
      extra.insert(0, 1, '-');
    }
  }
  if (!extra.empty() && count > 0) out.insert(positions.front(), extra);
  return out;
}

// The number a text shows by the "n" rules: spaces and "," ignored, an
// optional sign, digits with an optional "."; what follows the number is
// ignored; a blank text or one that starts with no number reads as 0.
double ReadNumber(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != ',') clean += c;
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < clean.size() && (clean[i] == '-' || clean[i] == '+')) {
    negative = clean[i] == '-';
    ++i;
  }
  if (i == clean.size() || !(IsDigit(clean[i]) || clean[i] == '.')) return 0.0;
  double v = 0.0;
  const auto [end, ec] =
      std::from_chars(clean.data() + i, clean.data() + clean.size(), v, std::chars_format::fixed);
  (void)end;
  if (ec != std::errc()) return 0.0;
  if (v == 0) return 0.0;  // "-0" reads as plain 0
  return negative ? -v : v;
}

// "a.b.c" as three unsigned numbers; false for any other text.
bool ReadTriple(std::string_view text, int (&out)[3]) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = TrimRight(text.substr(first));
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    if (!ReadCount(text, i, 999999, out[k])) return false;
  }
  return i == text.size();
}

double DeformatDate(std::string_view text) {
  int f[3] = {0, 0, 0};
  if (!ReadTriple(text, f)) return 0.0;
  return DayNumberOf(f[1], f[0], f[2]);
}

double DeformatTime(std::string_view text) {
  int f[3] = {0, 0, 0};
  if (!ReadTriple(text, f)) return 0.0;
  return ClockTimeOf(f[0], f[1], f[2]);
}

double DeformatPattern(const Picture& p, std::string_view text) {
  const std::size_t first = p.pattern.find_first_of("<#");
  if (first == std::string::npos) return 0.0;
  const std::size_t last = p.pattern.find_last_of("<#");
  // The literal text around the digit positions may itself hold digits
  // ("No. 1 <<#"), so it is taken off before the digits are read.
  const std::string_view prefix = std::string_view(p.pattern).substr(0, first);
  const std::string_view suffix = std::string_view(p.pattern).substr(last + 1);
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
    text.remove_suffix(suffix.size());
  }
  std::string digits;
  bool negative = false;
  for (char c : text) {
    if (IsDigit(c)) {
      digits += c;
    } else if (c == '-' && digits.empty()) {
      negative = true;
    }
  }
  if (digits.empty()) return 0.0;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  (void)end;
  if (ec != std::errc() || v == 0) return 0.0;
  return negative ? -v : v;
}

// A number's plain decimal text, as a string picture shows it: the shortest
// text that reads back as the same double.
std::string PlainText(double value) {
  if (!std::isfinite(value)) return {};
  if (value == 0) return "0";
  return fmt::format("{}", value);
}

}  // namespace

Picture Parse(std::string_view text) {
  if (text.empty()) return {};
  const char kind = text.front();
  const std::string_view rest = text.substr(1);
  switch (kind) {
    case 's': {
      Picture p;
      std::size_t i = 0;
      if (!ReadCount(rest, i, kMaxWidth, p.width) || i != rest.size() || p.width < 1) return {};
      p.kind = Kind::kString;
      return p;
    }
    case 'n':
      return ParseNumber(rest);
    case 'd':
      // Only the day.month.year form is in use.
      if (rest != "6.") return {};
      return Fixed(Kind::kDate, kDateWidth);
    case 't':
      if (rest != "4.") return {};
      return Fixed(Kind::kTime, kTimeWidth);
    case 'p': {
      if (rest.empty() || rest.back() != 'p') return {};
      Picture p;
      p.kind = Kind::kPattern;
      p.pattern = std::string(rest.substr(0, rest.size() - 1));
      p.width = static_cast<int>(p.pattern.size());
      return p;
    }
    default:
      return {};
  }
}

std::string Format(const Picture& p, double value) {
  switch (p.kind) {
    case Kind::kString: return FitText(PlainText(value), static_cast<std::size_t>(p.width));
    case Kind::kNumber: return FormatNumber(p, value);
    case Kind::kDate: return FormatDate(value);
    case Kind::kTime: return FormatTime(value);
    case Kind::kPattern: return FormatPattern(p, value);
    case Kind::kInvalid: break;
  }
  return PlainText(value);
}

std::string Format(std::string_view picture, double value) { return Format(Parse(picture), value); }

std::string FormatText(const Picture& p, std::string_view text) {
  switch (p.kind) {
    case Kind::kString: return FitUtf8(text, static_cast<std::size_t>(p.width));
    case Kind::kInvalid: return std::string(text);
    default: return Format(p, ReadNumber(text));
  }
}

std::string FormatText(std::string_view picture, std::string_view text) {
  return FormatText(Parse(picture), text);
}

double Deformat(const Picture& p, std::string_view text) {
  switch (p.kind) {
    case Kind::kDate: return DeformatDate(text);
    case Kind::kTime: return DeformatTime(text);
    case Kind::kPattern: return DeformatPattern(p, text);
    default: return ReadNumber(text);
  }
}

double Deformat(std::string_view picture, std::string_view text) { return Deformat(Parse(picture), text); }

}  // namespace qelba::picture

#include "platform/dict/column_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/fields.h"
#include "platform/messages.h"

namespace qelba::dict {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Whether `t` (already trimmed) is [sign] digits [. digits] [e [sign] digits]
// with at least one digit before the exponent; `whole` tells whether it has
// neither a point nor an exponent.
bool IsNumberText(std::string_view t, bool* whole) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  *whole = true;
  if (i < t.size() && t[i] == '.') {
    *whole = false;
    for (++i; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    *whole = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i) ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

// "NaN", "Infinity", "-inf" and the like, as servers and C libraries
// write the values that are not finite numbers.
bool IsNonFiniteWord(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  const std::string u = Upper(t);
  return u == "NAN" || u == "INF" || u == "INFINITY";
}

// The text of a value for a message: as stored, cut as the date message
// cuts it.
std::string Shown(const ColumnValue& v) {
  switch (v.kind) {
    case ColumnValue::Kind::kText: return std::string(v.text.substr(0, 40));
    case ColumnValue::Kind::kInteger: return fmt::format("{}", v.integer);
    case ColumnValue::Kind::kReal: return fmt::format("{}", v.real);
    case ColumnValue::Kind::kNull: break;
  }
  return {};
}

// Why a value is refused, translated where the message is made.
constexpr std::string_view kNotFinite = N_("is not a finite number");
constexpr std::string_view kNotInFull = N_("is not a number written in full");

Status Refused(const RecordBuffer& buffer, const Field& f, const ColumnValue& v, std::string_view why) {
  return Status::Database(
      fmt::format(fmt::runtime(_("column {}.{} holds \"{}\", which {}")), buffer.definition().prefix, f.name, Shown(v),
                  messages::Translate(std::string(why).c_str())));
}

// The range of a whole-number field.
std::pair<std::int64_t, std::int64_t> RangeOf(FieldType t) {
  switch (t) {
    case FieldType::kShort: return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case FieldType::kByte: return {0, std::numeric_limits<std::uint8_t>::max()};
    default: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  }
}

Status LoadReal(const ColumnValue& v, const Field& f, RecordBuffer& buffer) {
  double d = 0;
  switch (v.kind) {
    case ColumnValue::Kind::kNull: break;
    case ColumnValue::Kind::kInteger: d = static_cast<double>(v.integer); break;
    case ColumnValue::Kind::kReal:
      if (!std::isfinite(v.real)) return Refused(buffer, f, v, kNotFinite);
      d = v.real;
      break;
    case ColumnValue::Kind::kText: {
      const std::optional<double> n = ParseFullNumber(v.text);
      if (!n) {
        bool whole = false;
        const std::string_view t = Trimmed(v.text);
        return Refused(buffer, f, v,
                       IsNumberText(t, &whole) || IsNonFiniteWord(t) ? kNotFinite : kNotInFull);
      }
      d = *n;
      break;
    }
  }
  buffer.SetReal(f, d);
  return Status::Ok();
}

Status LoadWhole(const ColumnValue& v, const Field& f, RecordBuffer& buffer) {
  const std::int64_t lo = RangeOf(f.type).first, hi = RangeOf(f.type).second;
  // Made only for a refusal: a translated, formatted text for every whole
  // number read would cost more than the read.
  const auto why = [&] {
    return fmt::format(fmt::runtime(_("does not fit the field (a whole number from {} to {})")), lo, hi);
  };
  std::int64_t n = 0;
  // A real loses its fraction, as a real put in a whole-number field does.
  const auto from_real = [&](double d, std::int64_t* out) {
    if (!std::isfinite(d)) return Refused(buffer, f, v, kNotFinite);
    const double t = std::trunc(d);
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi)) return Refused(buffer, f, v, why());
    *out = static_cast<std::int64_t>(t);
    return Status::Ok();
  };
  switch (v.kind) {
    case ColumnValue::Kind::kNull: break;
    case ColumnValue::Kind::kInteger: n = v.integer; break;
    case ColumnValue::Kind::kReal:
      if (Status st = from_real(v.real, &n); !st.ok()) return st;
      break;
    case ColumnValue::Kind::kText: {
      std::string_view t = Trimmed(v.text);
      bool whole = false;
      if (!IsNumberText(t, &whole)) {
        return Refused(buffer, f, v, IsNonFiniteWord(t) ? kNotFinite : kNotInFull);
      }
      if (whole) {
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || end != t.data() + t.size()) return Refused(buffer, f, v, why());
      } else {
        const std::optional<double> d = ParseFullNumber(t);
        if (!d) return Refused(buffer, f, v, kNotFinite);
        if (Status st = from_real(*d, &n); !st.ok()) return st;
      }
      break;
    }
  }
  if (n < lo || n > hi) return Refused(buffer, f, v, why());
  buffer.SetLong(f, static_cast<std::int32_t>(n));
  return Status::Ok();
}

Status LoadText(const ColumnValue& v, const Field& f, RecordBuffer& buffer) {
  switch (v.kind) {
    case ColumnValue::Kind::kNull: buffer.SetText(f, ""); break;
    case ColumnValue::Kind::kText:
      // Most texts are plain ASCII, the same in both code pages.
      if (std::all_of(v.text.begin(), v.text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        buffer.SetText(f, v.text);
      } else {
        buffer.SetText(f, Utf8ToCp1252(v.text));
      }
      break;
    case ColumnValue::Kind::kInteger:
    case ColumnValue::Kind::kReal: buffer.SetText(f, Shown(v)); break;
  }
  return Status::Ok();
}

// A date column that holds something other than a date (or nothing) is
// refused: read as "no date" it would print a wrong statement.
Status LoadDate(const ColumnValue& v, const Field& f, RecordBuffer& buffer) {
  constexpr std::string_view kWhy = N_("is not a date of 1801 to 9999");
  if (v.kind == ColumnValue::Kind::kNull) {
    buffer.SetDate(f, DayNumber{0});
    return Status::Ok();
  }
  if (v.kind != ColumnValue::Kind::kText) return Refused(buffer, f, v, kWhy);
  CivilDate written;
  switch (ReadIsoDate(v.text, &written)) {
    case IsoDateReading::kNotADate: return Refused(buffer, f, v, kWhy);
    case IsoDateReading::kBlank: buffer.SetDate(f, DayNumber{0}); break;
    case IsoDateReading::kDate: buffer.SetDate(f, written); break;  // the day, month and year written
  }
  return Status::Ok();
}

}  // namespace

std::optional<double> ParseFullNumber(std::string_view text) {
  std::string_view t = Trimmed(text);
  bool whole = false;
  if (!IsNumberText(t, &whole)) return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // Out of range: a magnitude too large is infinite; one too small is 0, as
  // the databases read it.
  if (ec == std::errc::result_out_of_range) {
    const std::string copy(t);
    d = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != t.data() + t.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

Status LoadColumnValue(const ColumnValue& v, const Field& f, RecordBuffer& buffer) {
  switch (f.type) {
    case FieldType::kZText:
    case FieldType::kText: return LoadText(v, f, buffer);
    case FieldType::kReal: return LoadReal(v, f, buffer);
    case FieldType::kLong:
    case FieldType::kShort:
    case FieldType::kByte: return LoadWhole(v, f, buffer);
    case FieldType::kDate: return LoadDate(v, f, buffer);
  }
  return Status::Ok();
}

}  // namespace qelba::dict

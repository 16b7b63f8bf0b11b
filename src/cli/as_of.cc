/*
 * Turns text or a count of epoch seconds into a day number plus a clock time, and turns such a
 * pair back into text. ChooseAsOf picks the source and hands it to one of the two parsers, which
 * answer malformed or out-of-range input with an empty optional. RunMoment instead reads the pair
 * from the shared globals.
 */
#include "cli/as_of.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/dict/dictionary.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

// Accepts exactly n ASCII digits, so signs and spaces fail; *out is written only on success.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<AsOf> ParseAsOf(std::string_view t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length test comes first, so the fixed indexes after it stay inside the text.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  if (!Digits(t, 0, 4, &y) || !Digits(t, 5, 2, &mo) || !Digits(t, 8, 2, &d) || !Digits(t, 11, 2, &h) ||
      !Digits(t, 14, 2, &mi) || !Digits(t, 17, 2, &s)) {
    return std::nullopt;
  }
  // The day's upper bound is left to the round trip below: no civil day exceeds 31, so 32 to 99
  // cannot match.
  if (y < 1801 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const DayNumber day = DayNumberOf(mo, d, y);
  if (CivilDateOf(day).day != d) return std::nullopt;  // 31 April and the like
  return AsOf{day, ClockTimeOf(h, mi, s)};
}

std::optional<AsOf> AsOfFromEpoch(std::string_view text) {
  long long seconds = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The end pointer check refuses trailing text such as "12x".
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  const long long kEpochDay = DayNumberOf(1, 1, 1970);
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so moments before 1970 borrow a day: -1 gives day -1 and
  // 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const long long day = kEpochDay + days;
  // Checked while still long long, before the cast to DayNumber could lose bits.
  if (day < 4 || day > DayNumberOf(12, 31, 9999)) return std::nullopt;
  const int sec = static_cast<int>(rest);
  return AsOf{static_cast<DayNumber>(day), ClockTimeOf(sec / 3600, sec / 60 % 60, sec % 60)};
}

// A malformed option does not fall back to the environment. Since *error is left alone when
// neither source is set, it tells the two empty results apart.
std::optional<AsOf> ChooseAsOf(const std::string& option, std::string* error) {
  if (!option.empty()) {
    // A date alone is that day's first moment.
    auto at = ParseAsOf(option.size() == 10 ? option + " 00:00:00" : option);
    if (!at) {
      *error = fmt::format(
          fmt::runtime(_("--as-of takes a date (\"YYYY-MM-DD\") or a moment (\"YYYY-MM-DD HH:MM:SS\"), not \"{}\"")),
          option);
    }
    return at;
  }
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    auto at = AsOfFromEpoch(epoch);
    if (!at) *error = fmt::format(fmt::runtime(_("SOURCE_DATE_EPOCH must be whole seconds since 1970, not \"{}\"")), epoch);
    return at;
  }
  return std::nullopt;
}

std::string AsOfText(const AsOf& at) {
  const CivilDate c = CivilDateOf(at.day);
  // Clock times count hundredths from 1 at midnight: 4530101 becomes 4530100, then 45301 seconds,
  // 12:35:01. Zero also reads as midnight.
  const int hundredths = at.time > 0 ? at.time - 1 : 0;
  const int secs = hundredths / 100;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

std::string AsOfIso(const AsOf& at) {
  std::string t = AsOfText(at);
  t[10] = 'T';
  return t;
}

AsOf RunMoment() {
  const dict::Globals& g = dict::SharedGlobals();
  return AsOf{g.fecha.load(), g.hora.load()};
}

}  // namespace qelba::cli

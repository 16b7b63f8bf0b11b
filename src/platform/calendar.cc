#include "platform/calendar.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace qelba {
namespace {

// Days from 1 January 1970 to a proleptic Gregorian date, and back; the
// algorithms work in 400-year eras, so they hold for any year with no table
// and no special case for the century rule. Computed in 64 bits so that a
// far-off month or year normalised by DayNumberOf cannot overflow.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

constexpr std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;                                  // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Civil64 {
  std::int64_t year;
  int month;
  int day;
};

constexpr Civil64 CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);         // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                              // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Day 4 is 1 January 1801, so day 0 is 28 December 1800.
constexpr std::int64_t kEpochOffset = DaysFromCivil(1801, 1, 1) - 4;

constexpr std::int64_t DayOfCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  return DaysFromCivil(y, m, d) - kEpochOffset;
}

// The fixed points every stored date and every date text depends on.
static_assert(DayOfCivil(1801, 1, 1) == 4);
static_assert(DayOfCivil(1828, 5, 15) == 10000);
static_assert(DayOfCivil(2074, 10, 11) == 99999);
static_assert(DayOfCivil(2000, 3, 1) - DayOfCivil(2000, 2, 28) == 2);  // 400-year leap
static_assert(DayOfCivil(1900, 3, 1) - DayOfCivil(1900, 2, 28) == 1);  // century, common
static_assert(CivilFromDays(DaysFromCivil(9999, 12, 31)).year == 9999);
static_assert(CivilFromDays(DaysFromCivil(9999, 12, 31)).month == 12);
static_assert(CivilFromDays(DaysFromCivil(9999, 12, 31)).day == 31);

bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Local broken-down time of a moment; localtime_r keeps this thread-safe
// (the host calls in from several threads).
std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

DayNumber DayNumberOf(int month, int day, int year) {
  if (month >= 1 && month <= 12) {
    // A month of the year itself, as every stored date has: nothing to
    // carry into the year.
    return static_cast<DayNumber>(DayOfCivil(year, month, 1) + (static_cast<std::int64_t>(day) - 1));
  }
  // Months count on from January of `year`: month 13 is January of the next
  // year, month 0 December of the year before. Days count on linearly from
  // day 1 of the normalised month.
  const std::int64_t months = static_cast<std::int64_t>(month) - 1;
  const std::int64_t y = static_cast<std::int64_t>(year) + FloorDiv(months, 12);
  const std::int64_t m = months - FloorDiv(months, 12) * 12 + 1;
  return static_cast<DayNumber>(DayOfCivil(y, m, 1) + (static_cast<std::int64_t>(day) - 1));
}

CivilDate CivilDateOf(DayNumber d) {
  const Civil64 c = CivilFromDays(static_cast<std::int64_t>(d) + kEpochOffset);
  return {c.day, c.month, static_cast<int>(c.year)};
}

int DaysInMonthOf(DayNumber d) {
  const Civil64 c = CivilFromDays(static_cast<std::int64_t>(d) + kEpochOffset);
  return DaysIn(c.year, c.month);
}

namespace {
// A fixed "now" for reproducible pages; 0 means the real clock.
std::atomic<DayNumber> fixed_day{0};
std::atomic<ClockTime> fixed_time{0};
}  // namespace

void FixNow(DayNumber day, ClockTime time) {
  fixed_day = day;
  fixed_time = time;
}

std::pair<DayNumber, ClockTime> FixedNow() { return {fixed_day.load(), fixed_time.load()}; }

DayNumber Today() {
  if (const DayNumber d = fixed_day; d > 0) return d;
  const std::tm tm = LocalTime(std::time(nullptr));
  return DayNumberOf(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

ClockTime ClockNow() {
  if (fixed_day > 0) return fixed_time;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::tm tm = LocalTime(system_clock::to_time_t(now));
  const auto since_second = now.time_since_epoch() - duration_cast<seconds>(now.time_since_epoch());
  int hundredths = static_cast<int>(duration_cast<milliseconds>(since_second).count() / 10);
  if (hundredths < 0) hundredths = 0;  // a clock before 1970 rounds the other way
  // A leap second (tm_sec 60) is folded into the last second of its minute.
  return ClockTimeOf(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, hundredths);
}

ClockTime ClockTimeOf(int hours, int minutes, int seconds, int hundredths) {
  // Reckoned in 64 bits: no int argument can overflow it. A time that does
  // not fit a ClockTime is held at the nearest one that does.
  const std::int64_t t = ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 100 +
                         static_cast<std::int64_t>(hundredths) + 1;
  return static_cast<ClockTime>(std::clamp<std::int64_t>(t, std::numeric_limits<ClockTime>::min(),
                                                          std::numeric_limits<ClockTime>::max()));
}

namespace {

// Reads `count` digits at `at`; false when they are not all digits.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// A time zone at the end of a timestamp: "Z", or a sign and hours with
// optional minutes and seconds ("+05", "+05:30", "+0530", "-03:00:00").
bool IsZone(std::string_view z) {
  if (z == "Z" || z == "z") return true;
  if (z.empty() || (z[0] != '+' && z[0] != '-')) return false;
  int v = 0;
  if (!Digits(z, 1, 2, v) || v > 23) return false;
  std::size_t at = 3;
  for (int part = 0; part < 2 && at < z.size(); ++part) {
    if (z[at] == ':') ++at;
    if (!Digits(z, at, 2, v) || v > 59) return false;
    at += 2;
  }
  return at == z.size();
}

// What may follow the date: nothing, or a time of day and an optional zone.
bool IsTimeOfDay(std::string_view t) {
  if (t.empty()) return true;
  if (t[0] != 'T' && t[0] != 't' && t[0] != ' ') return false;
  int h = 0, m = 0, sec = 0;
  if (!Digits(t, 1, 2, h) || t.size() < 6 || t[3] != ':' || !Digits(t, 4, 2, m)) return false;
  std::size_t at = 6;
  if (at < t.size() && t[at] == ':') {
    if (!Digits(t, at + 1, 2, sec)) return false;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      const std::size_t from = ++at;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
      if (at == from) return false;
    }
  }
  // 24:00:00 ends the day in PostgreSQL; 60 seconds is a leap second.
  if (h > 24 || m > 59 || sec > 60 || (h == 24 && (m != 0 || sec != 0))) return false;
  std::string_view zone = t.substr(at);
  if (!zone.empty() && zone[0] == ' ') zone.remove_prefix(1);
  return zone.empty() || IsZone(zone);
}

}  // namespace

DayNumber ParseIsoDate(std::string_view text) { return ParseIsoDate(text, nullptr); }

IsoDateReading ReadIsoDate(std::string_view text, CivilDate* civil) {
  // Blank counts as empty: a fixed-width column may come back as spaces. A
  // bare date, the common case, has nothing to trim.
  if (text.size() != 10 || text.front() == ' ' || text.back() == ' ') {
    if (text.find_first_not_of(' ') == std::string_view::npos) return IsoDateReading::kBlank;
    text = text.substr(0, text.find_last_not_of(' ') + 1);
  }
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return IsoDateReading::kNotADate;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day)) {
    return IsoDateReading::kNotADate;
  }
  if (year < 1801 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return IsoDateReading::kNotADate;
  if (!IsTimeOfDay(text.substr(10))) return IsoDateReading::kNotADate;
  *civil = CivilDate{day, month, year};
  return IsoDateReading::kDate;
}

DayNumber ParseIsoDate(std::string_view text, CivilDate* civil) {
  CivilDate c;
  switch (ReadIsoDate(text, &c)) {
    case IsoDateReading::kBlank: return 0;
    case IsoDateReading::kNotADate: return -1;
    case IsoDateReading::kDate: break;
  }
  if (civil != nullptr) *civil = c;
  return static_cast<DayNumber>(DayOfCivil(c.year, c.month, c.day));
}

DayNumber LastDayNumber() { return static_cast<DayNumber>(DayOfCivil(9999, 12, 31)); }

std::string IsoDateText(DayNumber d) {
  if (d <= 0) return {};
  const CivilDate c = CivilDateOf(d);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

}  // namespace qelba

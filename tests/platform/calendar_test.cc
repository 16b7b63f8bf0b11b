#include "platform/calendar.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace qelba {
namespace {

namespace chr = std::chrono;

// The Gregorian rule written out on its own, as the model the sweep checks
// against.
bool ModelLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int ModelDaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && ModelLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 by the standard library's calendar, a second model.
long SysDays(int y, int m, int d) {
  return chr::sys_days(chr::year(y) / chr::month(static_cast<unsigned>(m)) / chr::day(static_cast<unsigned>(d)))
      .time_since_epoch()
      .count();
}

TEST(DayNumber, KnownPoints) {
  struct Case {
    int day, month, year;
    DayNumber number;
  };
  // Worked out independently of this code, from the day count of an
  // ordinary calendar library.
  const Case cases[] = {
      {1, 1, 1801, 4},         {15, 5, 1828, 10000},  {11, 10, 2074, 99999},
      {28, 2, 1900, 36221},    {1, 3, 1900, 36222},   {1, 1, 1970, 61730},
      {29, 2, 2000, 72746},    {29, 2, 2024, 81512},  {31, 12, 9999, 2994626},
      {31, 12, 1800, 3},       {29, 12, 1800, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." + std::to_string(c.year));
    EXPECT_EQ(DayNumberOf(c.month, c.day, c.year), c.number);
    const CivilDate back = CivilDateOf(c.number);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(DayOf(c.number), c.day);
    EXPECT_EQ(MonthOf(c.number), c.month);
    EXPECT_EQ(YearOf(c.number), c.year);
  }
}

TEST(DayNumber, LeapDaysFollowTheCenturyRule) {
  // 1900 and 2100 are common years, 2000 is a leap year.
  EXPECT_EQ(DayNumberOf(3, 1, 1900) - DayNumberOf(2, 28, 1900), 1);
  EXPECT_EQ(DayNumberOf(3, 1, 2100) - DayNumberOf(2, 28, 2100), 1);
  EXPECT_EQ(DayNumberOf(3, 1, 2000) - DayNumberOf(2, 28, 2000), 2);
  EXPECT_EQ(DayNumberOf(3, 1, 2024) - DayNumberOf(2, 28, 2024), 2);
  EXPECT_EQ(MonthOf(DayNumberOf(2, 29, 1900)), 3);  // no 29 February 1900
  EXPECT_EQ(MonthOf(DayNumberOf(2, 29, 2024)), 2);
}

// Every day of the supported range, in order: each one is the day after the
// one before, converts back to its own day, month and year, agrees with the
// standard library's calendar and with the ISO text, and its month has the
// model's length.
TEST(DayNumber, EveryDayFrom1801To9999RoundTrips) {
  DayNumber expected = 4;
  const long offset = SysDays(1801, 1, 1) - 4;
  int failures = 0;
  auto fail = [&](const std::string& what, int y, int m, int d) {
    ADD_FAILURE() << what << " at " << y << "-" << m << "-" << d;
    return ++failures > 20;
  };
  for (int y = 1801; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      const int month_days = ModelDaysInMonth(y, m);
      for (int d = 1; d <= month_days; ++d, ++expected) {
        if (DayNumberOf(m, d, y) != expected && fail("DayNumberOf", y, m, d)) return;
        if (expected != SysDays(y, m, d) - offset && fail("standard calendar", y, m, d)) return;
        const CivilDate c = CivilDateOf(expected);
        if ((c.day != d || c.month != m || c.year != y) && fail("CivilDateOf", y, m, d)) return;
        if (DaysInMonthOf(expected) != month_days && fail("DaysInMonthOf", y, m, d)) return;
        const std::string iso = IsoDateText(expected);
        if (ParseIsoDate(iso) != expected && fail("ISO text " + iso, y, m, d)) return;
      }
    }
  }
  EXPECT_EQ(expected - 1, 2994626);  // 31 December 9999
}

TEST(DayNumber, MonthAndDayNormalisation) {
  struct Case {
    int month, day, year;     // as given
    int n_month, n_day, n_year;  // the plain date it stands for
  };
  const Case cases[] = {
      {13, 1, 2023, 1, 1, 2024},    // month 13: January of the next year
      {13, 31, 1999, 1, 31, 2000},
      {14, 29, 2023, 2, 29, 2024},  // into a leap February
      {25, 1, 2000, 1, 1, 2002},
      {24, 15, 2000, 12, 15, 2001},
      {0, 1, 2024, 12, 1, 2023},    // month 0: December of the year before
      {-11, 1, 2024, 1, 1, 2023},
      {-12, 1, 2024, 12, 1, 2022},
      {2, 30, 2023, 3, 2, 2023},    // days count on past the month's end
      {2, 30, 2024, 3, 1, 2024},
      {14, 31, 2023, 3, 2, 2024},
      {1, 366, 2024, 12, 31, 2024},
      {1, 367, 2023, 1, 2, 2024},
      {3, 0, 2024, 2, 29, 2024},    // day 0: last day of the month before
      {3, 0, 2023, 2, 28, 2023},
      {1, 0, 2024, 12, 31, 2023},
      {1, -1, 2024, 12, 30, 2023},
      {13, 0, 2023, 12, 31, 2023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year));
    EXPECT_EQ(DayNumberOf(c.month, c.day, c.year), DayNumberOf(c.n_month, c.n_day, c.n_year));
    const CivilDate back = CivilDateOf(DayNumberOf(c.month, c.day, c.year));
    EXPECT_EQ(back.day, c.n_day);
    EXPECT_EQ(back.month, c.n_month);
    EXPECT_EQ(back.year, c.n_year);
  }
}

TEST(DayNumber, DaysInMonth) {
  struct Case {
    int month, year, days;
  };
  const Case cases[] = {
      {1, 2023, 31},  {2, 2023, 28},  {3, 2023, 31},  {4, 2023, 30},  {5, 2023, 31},
      {6, 2023, 30},  {7, 2023, 31},  {8, 2023, 31},  {9, 2023, 30},  {10, 2023, 31},
      {11, 2023, 30}, {12, 2023, 31}, {2, 2024, 29},  {2, 1900, 28},  {2, 2000, 29},
      {2, 2100, 28},  {2, 1804, 29},  {12, 9999, 31}, {2, 9996, 29},  {1, 1801, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.year));
    // Any day of the month gives the month's length.
    EXPECT_EQ(DaysInMonthOf(DayNumberOf(c.month, 1, c.year)), c.days);
    EXPECT_EQ(DaysInMonthOf(DayNumberOf(c.month, c.days, c.year)), c.days);
    EXPECT_EQ(DaysInMonthOf(DayNumberOf(c.month, 15, c.year)), c.days);
  }
}

TEST(ClockTime, FromParts) {
  EXPECT_EQ(ClockTimeOf(0, 0, 0), 1);
  EXPECT_EQ(ClockTimeOf(0, 0, 0, 99), 100);
  EXPECT_EQ(ClockTimeOf(0, 0, 1), 101);
  EXPECT_EQ(ClockTimeOf(0, 1, 0), 6001);
  EXPECT_EQ(ClockTimeOf(1, 0, 0), 360001);
  EXPECT_EQ(ClockTimeOf(13, 5, 9, 42), 4710943);
  EXPECT_EQ(ClockTimeOf(23, 59, 59, 99), 8640000);
}

TEST(ClockTime, NowAndTodayAreInRange) {
  const ClockTime t = ClockNow();
  EXPECT_GE(t, 1);
  EXPECT_LE(t, 8640000);
  // Local time is within a day of UTC.
  const auto utc = chr::floor<chr::days>(chr::system_clock::now()).time_since_epoch().count();
  const long offset = SysDays(1801, 1, 1) - 4;
  const DayNumber today = Today();
  EXPECT_GE(today, utc - offset - 1);
  EXPECT_LE(today, utc - offset + 1);
}

TEST(IsoDate, Parse) {
  struct Case {
    const char* text;
    DayNumber expected;
  };
  const Case cases[] = {
      {"", 0},
      {"          ", 0},
      {"1801-01-01", 4},
      {"1828-05-15", 10000},
      {"2074-10-11", 99999},
      {"2024-02-29", 81512},
      {"9999-12-31", 2994626},
      {"2023-02-29", -1},  // not a leap year
      {"1900-02-29", -1},
      {"2024-04-31", -1},
      {"2024-13-01", -1},
      {"2024-00-10", -1},
      {"2024-01-00", -1},
      {"1800-12-31", -1},  // before the supported range
      {"0000-01-01", -1},
      {"2024-1-01", -1},
      {"2024-01-1", -1},
      {"2024/01/01", -1},
      {"20240101", -1},
      {"2024-01-01x", -1},
      {" 2024-01-01", -1},
      {"abcd-ef-gh", -1},
      {"2024-0a-01", -1},
      {"+024-01-01", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIsoDate(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(IsoDate, Text) {
  EXPECT_EQ(IsoDateText(0), "");
  EXPECT_EQ(IsoDateText(-7), "");
  EXPECT_EQ(IsoDateText(1), "1800-12-29");
  EXPECT_EQ(IsoDateText(4), "1801-01-01");
  EXPECT_EQ(IsoDateText(10000), "1828-05-15");
  EXPECT_EQ(IsoDateText(81512), "2024-02-29");
  EXPECT_EQ(IsoDateText(2994626), "9999-12-31");
}

}  // namespace
}  // namespace qelba

// Small functions that take outside text: date texts in the forms
// databases write, clock times from any numbers, the SQL literal of a
// field value, and the exact code-page conversion of selecting codes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/calendar.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"

namespace qelba {
namespace {

TEST(DateForms, WhatDatabasesWriteIsADate) {
  const DayNumber day = ParseIsoDate("2026-03-31");
  ASSERT_GT(day, 0);
  for (const char* text : {
           "2026-03-31 00:00:00",            // SQLite datetime()
           "2026-03-31 23:59:59.999",        // strftime('%Y-%m-%d %H:%M:%f')
           "2026-03-31T12:00",               // strftime('%Y-%m-%dT%H:%M')
           "2026-03-31T12:00:00Z",           // ISO 8601
           "2026-03-31T12:00:00.5+02:00",
           "2026-03-31 00:00:00+00",         // PostgreSQL timestamptz, ISO style
           "2026-03-31 00:00:00-03:30",
           "2026-03-31 00:00:00.123456+0530",
           "2026-03-31 00:00:00 +05",
           "2026-03-31 24:00:00",            // PostgreSQL's end of day
           "2026-03-31 23:59:60",            // a leap second
           "2026-03-31   ",                  // fixed-width column
       }) {
    EXPECT_EQ(ParseIsoDate(text), day) << '"' << text << '"';
  }
  // The date as written comes with it, the one its number stands for, at
  // the ends of the range and across leap days.
  for (const char* text : {"1801-01-01", "1900-02-28", "2000-02-29", "2024-12-31", "9999-12-31 23:59:59"}) {
    CivilDate written;
    const DayNumber d = ParseIsoDate(text, &written);
    ASSERT_GT(d, 0) << text;
    const CivilDate back = CivilDateOf(d);
    EXPECT_EQ(written.year, back.year) << text;
    EXPECT_EQ(written.month, back.month) << text;
    EXPECT_EQ(written.day, back.day) << text;
  }
}

TEST(DateForms, AnythingElseIsNot) {
  for (const char* text : {
           "31/03/2026", "31.03.2026", "03/31/2026", "Tue Mar 31 00:00:00 2026", "2026-03-31T", "2026-03-31 12",
           "2026-03-31 12:0", "2026-03-31 25:00:00", "2026-03-31 24:00:01", "2026-03-31 12:60", "2026-03-31 12:00:00.",
           "2026-03-31 12:00:00+", "2026-03-31 12:00:00+5", "2026-03-31 12:00:00+24:00", "2026-03-31 12:00:00 UTC",
           "2026-03-31x", "2026-02-30 00:00:00", "1800-12-31 00:00:00", "10000-01-01", "2461130.5", "infinity",
           "-infinity", "2026-03-31 00:00:00 BC",
       }) {
    EXPECT_EQ(ParseIsoDate(text), -1) << '"' << text << '"';
  }
  EXPECT_EQ(ParseIsoDate("    "), 0);
  EXPECT_EQ(ParseIsoDate(""), 0);
  EXPECT_EQ(IsoDateText(LastDayNumber()), "9999-12-31");
}

TEST(ClockTimes, AnyNumbersGiveADefinedTime) {
  EXPECT_EQ(ClockTimeOf(0, 0, 0), 1);
  EXPECT_EQ(ClockTimeOf(23, 59, 59, 99), 8640000);
  EXPECT_EQ(ClockTimeOf(INT_MAX, INT_MAX, INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(ClockTimeOf(INT_MIN, INT_MIN, INT_MIN, INT_MIN), INT_MIN);
  EXPECT_EQ(ClockTimeOf(6000, 0, 0), INT_MAX);  // 2.16e9 hundredths: past the range
  EXPECT_EQ(ClockTimeOf(596, 0, 0), 596 * 360000 + 1);
}

TEST(SqlLiterals, AFieldValueLeavesItsTrailingBlanksOut) {
  EXPECT_EQ(host::FNSQLFMT("1001 "), "'1001'");
  EXPECT_EQ(host::FNSQLFMT("   "), "''");
  EXPECT_EQ(host::FNSQLFMT(" 1001"), "' 1001'");  // leading blanks are part of the code
  EXPECT_EQ(host::FNSQLFMT("O'Brien  "), "'O''Brien'");
  EXPECT_EQ(host::FNSQLFMT("a\tb\t"), "'a\tb\t'");  // only spaces are padding
  // Numbers: any finite one has its digits (found by fuzzing: 6e222 once
  // went through a 64-bit integer).
  EXPECT_EQ(host::FNSQLFMT(2026.9), "'2026'");
  EXPECT_EQ(host::FNSQLFMT(-0.5), "'0'");
  EXPECT_EQ(host::FNSQLFMT(1e20), "'100000000000000000000'");
  EXPECT_EQ(host::FNSQLFMT(std::nan("")), "'0'");
}

TEST(ExactCodePage, OnlyTextsThatConvertUnchanged) {
  EXPECT_EQ(Utf8ToCp1252Exact("P-2026-001"), "P-2026-001");
  EXPECT_EQ(Utf8ToCp1252Exact("N\u00FA\u00F1ez \u20AC?"), "N\xFA\xF1" "ez \x80?");
  EXPECT_EQ(Utf8ToCp1252Exact(""), "");
  for (const std::string& bad : {std::string("\u03A9"), std::string("\xC3"), std::string("\xC1\x81"),
                                std::string("\xED\xA0\x80"), std::string("a\0b", 3), std::string("\xF4\x90\x80\x80")}) {
    EXPECT_FALSE(Utf8ToCp1252Exact(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qelba

// Calendar dates as day numbers and times of day as clock times.
//
// A DayNumber counts days so that day 4 is 1 January 1801 (day 10000 is
// 15 May 1828, day 99999 is 11 October 2074). Conversions are valid for
// every date from 1 January 1801 to 31 December 9999 (proleptic Gregorian).
// A day number of 0 or less means "no date".
#pragma once

#include <cstdint>
#include <utility>
#include <string>
#include <string_view>

namespace qelba {

using DayNumber = std::int32_t;

// Hundredths of a second after midnight, plus one (1 = 00:00:00.00).
// 0 or less means "no time".
using ClockTime = std::int32_t;

struct CivilDate {
  int day = 0;    // 1..31
  int month = 0;  // 1..12
  int year = 0;
};

// The day number of (month, day, year). A month above 12 counts on into the
// following years (13 = January of year + 1) and a month below 1 back into
// earlier ones; a day outside its month counts on linearly from day 1 of the
// month (day 0 is the last day of the month before).
DayNumber DayNumberOf(int month, int day, int year);

// Day, month and year of a day number. Precondition: d >= 1 (smaller
// numbers give the proleptic dates before 29 December 1800).
CivilDate CivilDateOf(DayNumber d);
inline int DayOf(DayNumber d) { return CivilDateOf(d).day; }
inline int MonthOf(DayNumber d) { return CivilDateOf(d).month; }
inline int YearOf(DayNumber d) { return CivilDateOf(d).year; }

// Days of the month that holds d: the day of month of the day before the
// first day of the following month (31 for a December date).
int DaysInMonthOf(DayNumber d);

// Today's date and the current time of day, local time.
DayNumber Today();
ClockTime ClockNow();

// Makes Today() and ClockNow() answer `day` and `time` (reproducible pages
// for tests and golden files); a day of 0 goes back to the real clock.
void FixNow(DayNumber day, ClockTime time);
// What FixNow fixed: day 0 while the real clock is in force.
std::pair<DayNumber, ClockTime> FixedNow();

// A clock time from hours, minutes, seconds and hundredths. Any arguments
// give a defined answer: one beyond the range of a ClockTime is held at its
// nearest end.
ClockTime ClockTimeOf(int hours, int minutes, int seconds, int hundredths = 0);

// A date as databases write it, to a day number: "YYYY-MM-DD", optionally
// followed by a time of day ("T" or a space, then HH:MM, HH:MM:SS or
// HH:MM:SS.fff...) and a time zone ("Z", "+HH", "+HH:MM", "+HHMM", with
// "+" or "-", optionally after a space): the forms of SQLite's date(),
// datetime() and strftime() and of PostgreSQL's date and timestamp output
// in its ISO style. The date is the one written; a time or zone changes
// nothing. 0 for an empty text (or one of spaces only, which fixed-width
// columns give back), -1 for any other text, and for a date outside
// 1801..9999.
DayNumber ParseIsoDate(std::string_view text);
// The same, also giving the date as written when the result is above 0.
DayNumber ParseIsoDate(std::string_view text, CivilDate* civil);
// The same reading without the day number, for a caller that keeps the
// date as written: what the text is, and the date when it is one.
enum class IsoDateReading { kBlank, kDate, kNotADate };
IsoDateReading ReadIsoDate(std::string_view text, CivilDate* civil);

// The last day that a DayNumber may stand for: 31 December 9999.
DayNumber LastDayNumber();
// A day number as "YYYY-MM-DD"; empty for 0 or less.
std::string IsoDateText(DayNumber d);

}  // namespace qelba

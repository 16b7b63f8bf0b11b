// Pictures: the short format texts that turn a value into printed text.
//
//   "sN"        a text cut or padded with spaces to exactly N characters
//   "nW" ...    a number right-justified in exactly W characters, thousands
//               grouped with ",": "n11", "n5.2" (2 decimals after "."),
//               "n-12b" ("-": leading "-" on negatives), "n03" (zero-padded
//               to 3 digits, no grouping), trailing "b" (all spaces when the
//               value is zero after rounding). Every numeric picture shows a
//               negative number with a leading "-". A number that needs more
//               characters than W is written in full, never cut.
//   "d6."       a date (DayNumber) as dd.mm.yyyy; a day number <= 0 is empty
//   "t4."       a time (ClockTime) as hh.mm.ss; a clock time <= 0 is empty
//   "p...p"     a pattern: "<" a digit position left blank while the number
//               has no digit there, "#" a digit position always shown, any
//               other character printed as it stands ("pPagina <<<#p")
//
// Numbers are rounded to the picture's decimals like std::round on the
// double (halves away from zero). "Empty" means a text of the picture's width
// made of spaces ("d6." is 10 wide, "t4." 8 wide).
//
// Finer points:
//   - "d6." and "t4." are the only date and time pictures; day and month,
//     hours, minutes and seconds are zero-padded to 2 digits. Their value is
//     a whole number held in a real: the fraction is dropped.
//   - A zero-filled number fills its width with zeros, the sign counted in,
//     as printf's "%03d" does: -7 under "n03" is "-07".
//   - In a pattern the number fills the digit positions from the right; a
//     "#" forces a digit, so positions right of a "#" show "0" when the
//     number has no digit there, and only "<" positions left of every "#"
//     stay blank. 0 has no digit of its own ("<<<<" shows it blank). A
//     negative number puts its "-" in the blank position just left of its
//     digits; the "-" and digits that find no position are written in front
//     of the first position.
//   - A text that is not a picture formats a number as its plain decimal
//     text and a text as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelba::picture {

enum class Kind { kString, kNumber, kDate, kTime, kPattern, kInvalid };

struct Picture {
  Kind kind = Kind::kInvalid;
  int width = 0;          // printed width: N, W, 10 for dates, 8 for times
  int decimals = 0;       // numbers only
  bool minus = false;     // "-" given
  bool zero_fill = false; // "0" given
  bool blank_zero = false;// trailing "b"
  std::string pattern;    // kPattern: the text between the two "p"
};

// Parses a picture text; kind is kInvalid when the text is not a picture.
Picture Parse(std::string_view text);

// Each operation comes in two forms: with the picture's text, parsed on
// every call, and with a Picture parsed once by the caller.

// Formats a number (or a DayNumber / ClockTime for date and time pictures).
// Precondition: value is finite (callers check and report the field).
// A string picture formats the number's decimal text.
std::string Format(std::string_view picture, double value);
std::string Format(const Picture& picture, double value);

// Formats a UTF-8 text under a string picture (characters counted, not
// bytes); under any other picture the text is
// first read as a number (Deformat with "n" rules) and formatted as above.
std::string FormatText(std::string_view picture, std::string_view text);
std::string FormatText(const Picture& picture, std::string_view text);

// Reads a pictured text back: the number it shows under that picture.
// Spaces and "," are ignored, a blank text reads as 0, a leading "-" gives a
// negative number. Date pictures read dd.mm.yyyy back to a day number, time
// pictures hh.mm.ss to a clock time; patterns read their digits.
// What follows the number is ignored; a text that starts with no number
// reads as 0, and so does a date or time text not of its picture's form.
// For every finite x below 2^53 and every numeric picture with d decimals,
// Deformat(p, Format(p, x)) == std::round(x * 10^d) / 10^d.
double Deformat(std::string_view picture, std::string_view text);
double Deformat(const Picture& picture, std::string_view text);

}  // namespace qelba::picture

/*
 * Checks a small set of format codes in both directions: Format and FormatText turn a value into
 * text, Deformat reads the text back, and Parse gives a form that can stand in for the code.
 * Tables fix exact results for chosen values. Sweeps then take random numbers, days, the seconds
 * of a day and page numbers, and ask that the text read back to as much of the value as it shows.
 * The number sweep also compares digits and commas with a model built here, because a mistake
 * shared by Format and Deformat would cancel out in a round trip.
 */
#include "platform/picture.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/calendar.h"

namespace qelba::picture {
namespace {

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string Blank(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

struct FormatCase {
  const char* picture;
  // A double for each kind of picture, so days, clock times and page numbers go in as plain
  // numbers: 81512 under d6. is 29.02.2024.
  double value;
  // The whole result, padding included: 7 under n5 must come out as four spaces and the digit.
  std::string text;
};

// Every picture the statement uses, with the cases where a formatter goes
// wrong: zero, blank zero, negatives, grouping boundaries, a number wider
// than its picture, and halves.
const FormatCase kFormatCases[] = {
    // Whole numbers, grouped, right-justified.
    {"n5", 0, "    0"},
    {"n5", 7, "    7"},
    {"n5", 999, "  999"},
    {"n5", 1000, "1,000"},
    {"n5", -5, "   -5"},
    {"n5", -999, " -999"},
    {"n5", -1000, "-1,000"},   // wider than the picture: in full
    {"n5", 12345, "12,345"},
    {"n5", 0.5, "    1"},      // halves away from zero
    {"n5", 1.5, "    2"},
    {"n5", 2.5, "    3"},      // not 2: no banker's rounding
    {"n5", -0.5, "   -1"},
    {"n5", -2.5, "   -3"},
    {"n5", 0.49999999999999994, "    0"},  // the largest double below 0.5
    {"n5", -0.4, "    0"},     // rounds to -0: no sign
    {"n9", 999999, "  999,999"},
    {"n9", 1000000, "1,000,000"},
    {"n9", 9999999, "9,999,999"},
    {"n9", 10000000, "10,000,000"},
    {"n9", -1000, "   -1,000"},
    {"n9", -999999, " -999,999"},
    {"n9", -1000000, "-1,000,000"},
    {"n9", 1234567.5, "1,234,568"},
    {"n11", 0, "          0"},
    {"n11", 999, "        999"},
    {"n11", 1000, "      1,000"},
    {"n11", 1000000, "  1,000,000"},
    {"n11", 123456789, "123,456,789"},
    {"n11", 1234567890, "1,234,567,890"},
    {"n11", -12345678, "-12,345,678"},
    {"n11", -123456789, "-123,456,789"},
    // Two decimals: the width counts the point and the decimals.
    {"n5.2", 12.5, "12.50"},
    {"n5.2", 1234.5, "1,234.50"},
    {"n5.2", 0, " 0.00"},
    {"n5.2", 0.5, " 0.50"},
    {"n5.2", 0.125, " 0.13"},     // 12.5 hundredths: away from zero
    {"n5.2", -0.125, "-0.13"},
    {"n5.2", 2.675, " 2.68"},     // 2.675 * 100 is 267.5 as a double; a decimal text would say 2.67
    {"n5.2", 1.005, " 1.00"},     // 1.005 * 100 is 100.49999999999999
    {"n5.2", 99.995, "100.00"},
    {"n5.2", -12.5, "-12.50"},
    {"n5.2", -1.25, "-1.25"},
    {"n5.2", -0.004, " 0.00"},
    {"n5.2", 0.004999, " 0.00"},
    {"n6.2", 3.5, "  3.50"},
    {"n6.2", 999.99, "999.99"},
    {"n6.2", 1000, "1,000.00"},
    {"n6.2", -1000.5, "-1,000.50"},
    {"n6.2", 1.6, "  1.60"},
    // Blank when zero after rounding.
    {"n11b", 0, Blank(11)},
    {"n11b", 0.4, Blank(11)},
    {"n11b", -0.4, Blank(11)},
    {"n11b", 0.49999999999999994, Blank(11)},
    {"n11b", 0.5, "          1"},
    {"n11b", -0.5, "         -1"},
    {"n11b", 999, "        999"},
    {"n11b", -1000, "     -1,000"},
    {"n11b", 99999999999.0, "99,999,999,999"},
    // Whole numbers on both sides of 2^63, where an integer no longer holds them.
    {"n30", 9223372036854774784.0, "     9,223,372,036,854,774,784"},
    {"n30", 9223372036854775808.0, "     9,223,372,036,854,775,808"},
    {"n30", 1e20, "   100,000,000,000,000,000,000"},
    {"n12b", 0, Blank(12)},
    {"n12b", 999999, "     999,999"},
    {"n12b", 1000000, "   1,000,000"},
    {"n12b", -1000000, "  -1,000,000"},
    {"n12b", 123456789012.0, "123,456,789,012"},
    {"n13b", 0, Blank(13)},
    {"n13b", 9999999999.0, "9,999,999,999"},
    {"n13b", 10000000000.0, "10,000,000,000"},
    {"n13b", -2.5, "           -3"},
    {"n-11b", 0, Blank(11)},
    {"n-11b", -1, "         -1"},
    {"n-11b", -1234567, " -1,234,567"},
    {"n-11b", -2.5, "         -3"},
    {"n-11b", 1234567, "  1,234,567"},
    {"n-12b", 0, Blank(12)},
    {"n-12b", -999999999, "-999,999,999"},
    {"n-12b", -1000000000, "-1,000,000,000"},
    {"n-12b", 1000000000, "1,000,000,000"},
    // Zero-filled, never grouped.
    {"n03", 0, "000"},
    {"n03", 1, "001"},
    {"n03", 7, "007"},
    {"n03", 42, "042"},
    {"n03", 999, "999"},
    {"n03", 1234, "1234"},
    {"n03", 1234567, "1234567"},
    {"n03", 2.5, "003"},
    {"n03", -7, "-07"},
    {"n03", -1234, "-1234"},
    // Dates: dd.mm.yyyy; no date prints empty; the fraction is dropped.
    {"d6.", 4, "01.01.1801"},
    {"d6.", 10000, "15.05.1828"},
    {"d6.", 10000.9, "15.05.1828"},
    {"d6.", 81512, "29.02.2024"},
    {"d6.", 99999, "11.10.2074"},
    {"d6.", 2994626, "31.12.9999"},
    {"d6.", 1, "29.12.1800"},
    {"d6.", 0, Blank(10)},
    {"d6.", 0.9, Blank(10)},
    {"d6.", -3, Blank(10)},
    // Times: hh.mm.ss; hundredths are not shown.
    {"t4.", 1, "00.00.00"},
    {"t4.", 100, "00.00.00"},
    {"t4.", 101, "00.00.01"},
    {"t4.", 4710943, "13.05.09"},
    {"t4.", 8640000, "23.59.59"},
    {"t4.", 0, Blank(8)},
    {"t4.", -5, Blank(8)},
    // The page number.
    {"pPagina <<<#p", 1, "Pagina    1"},
    {"pPagina <<<#p", 2, "Pagina    2"},
    {"pPagina <<<#p", 0, "Pagina    0"},
    {"pPagina <<<#p", 12, "Pagina   12"},
    {"pPagina <<<#p", 999, "Pagina  999"},
    {"pPagina <<<#p", 9999, "Pagina 9999"},
    {"pPagina <<<#p", 12345, "Pagina 12345"},
    {"pPagina <<<#p", 2.5, "Pagina    3"},
    {"pPagina <<<#p", -5, "Pagina   -5"},
    {"pPagina <<<#p", -1234, "Pagina -1234"},
    // Patterns in general.
    {"p<<<<p", 0, "    "},
    {"p<<<<p", 42, "  42"},
    {"p##.##p", 5, "00.05"},
    {"p##.##p", 1234, "12.34"},
    {"p(<<#)p", 7, "(  7)"},
    {"p#<<#p", 5, "0005"},
    {"pNo. 1 <<#p", 3, "No. 1   3"},
    {"pabcp", 5, "abc"},
    // A number under a text picture: its plain decimal text.
    {"s5", 12.5, "12.5 "},
    {"s3", 1234, "123"},
    {"s4", -0.0, "0   "},
    {"s6", -7, "-7    "},
    {"s1", 9, "9"},
};

TEST(Picture, FormatTable) {
  for (const FormatCase& c : kFormatCases) {
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it. fmt prints the
    // shortest digits that read back to the same double, so 0.49999999999999994 is not reported as
    // 0.5.
    EXPECT_EQ(Format(c.picture, c.value), c.text) << c.picture << " " << fmt::format("{}", c.value);
    // The parsed form gives the same text.
    EXPECT_EQ(Format(Parse(c.picture), c.value), c.text) << c.picture;
  }
}

// Under s the number is an exact width: shorter text is filled with spaces on the right and longer
// text loses its end. "Fondo de Empleados" has 18 characters, so s15 keeps the first 15, "Fondo de
// Emplea".
TEST(Picture, FormatTextUnderTextPictures) {
  struct Case {
    const char* picture;
    std::string text;
    std::string printed;
  };
  // Five characters more than s40 holds, so the expected text is forty of them.
  const std::string long_name(45, 'x');
  const Case cases[] = {
      {"s1", "Efectivo", "E"},
      {"s4", "AB", "AB  "},
      {"s12", "", Blank(12)},
      {"s15", "Fondo de Empleados", "Fondo de Emplea"},
      {"s20", "Nomina", "Nomina              "},
      {"s25", "Libre inversion", "Libre inversion          "},
      {"s30", "Prestamo ordinario", "Prestamo ordinario            "},
      {"s35", "PEREZ GOMEZ JUAN", "PEREZ GOMEZ JUAN                   "},
      {"s40", long_name, std::string(40, 'x')},
      {"s40", "Empresa", "Empresa" + Blank(33)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatText(c.picture, c.text), c.printed) << c.picture << " '" << c.text << "'";
  }
}

// Under these pictures the text is read as a number first and then printed, so it may carry the
// spaces and commas of another picture: "     1,234,567" reads as 1234567 and n11b sets it again
// in eleven places.
TEST(Picture, FormatTextUnderOtherPicturesReadsANumber) {
  // A date text (the row key) prints as a date; a pictured amount prints in
  // another picture.
  EXPECT_EQ(FormatText("d6.", "81512   "), "29.02.2024");
  // Blank text reads as zero, and the target picture decides how zero looks: ten spaces under d6.,
  // eleven under n11b, but a 0 at the right edge under n11, which has no b.
  EXPECT_EQ(FormatText("d6.", "        "), Blank(10));
  EXPECT_EQ(FormatText("n11b", "     1,234,567"), "  1,234,567");
  EXPECT_EQ(FormatText("n12b", "    -1,234,567"), "  -1,234,567");
  EXPECT_EQ(FormatText("n11b", Blank(12)), Blank(11));
  EXPECT_EQ(FormatText("n11", Blank(11)), "          0");
  EXPECT_EQ(FormatText("n5.2", "12.5"), "12.50");
  EXPECT_EQ(FormatText("n03", "7"), "007");
  EXPECT_EQ(FormatText("pPagina <<<#p", "3"), "Pagina    3");
}

TEST(Picture, Parse) {
  struct Case {
    const char* text;
    Kind kind;
    int width, decimals;
    bool minus, zero_fill, blank_zero;
  };
  // A zero right after the n asks for zero fill, so n03 has width 3 and the flag, while the zero
  // in n10 is just part of the width. The minus is a flag and adds nothing to the width: n-12b
  // stays at 12. For d6. and t4. the width is that of the printed text, 10 and 8, not the digit in
  // the code. For a pattern it is the characters between the outer p letters: "Pagina " is 7 and
  // "<<<#" is 4, which makes 11.
  const Case cases[] = {
      {"s1", Kind::kString, 1, 0, false, false, false},
      {"s40", Kind::kString, 40, 0, false, false, false},
      {"n5", Kind::kNumber, 5, 0, false, false, false},
      {"n11", Kind::kNumber, 11, 0, false, false, false},
      {"n10", Kind::kNumber, 10, 0, false, false, false},
      {"n5.2", Kind::kNumber, 5, 2, false, false, false},
      {"n6.2", Kind::kNumber, 6, 2, false, false, false},
      {"n11b", Kind::kNumber, 11, 0, false, false, true},
      {"n13b", Kind::kNumber, 13, 0, false, false, true},
      {"n-11b", Kind::kNumber, 11, 0, true, false, true},
      {"n-12b", Kind::kNumber, 12, 0, true, false, true},
      {"n03", Kind::kNumber, 3, 0, false, true, false},
      {"d6.", Kind::kDate, 10, 0, false, false, false},
      {"t4.", Kind::kTime, 8, 0, false, false, false},
      {"pPagina <<<#p", Kind::kPattern, 11, 0, false, false, false},
  };
  for (const Case& c : cases) {
    // Names the picture in a failure of any field below, as the compared values alone would not
    // tell which row they came from.
    SCOPED_TRACE(c.text);
    const Picture p = Parse(c.text);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.decimals, c.decimals);
    EXPECT_EQ(p.minus, c.minus);
    EXPECT_EQ(p.zero_fill, c.zero_fill);
    EXPECT_EQ(p.blank_zero, c.blank_zero);
  }
  // Only the enclosing p letters are dropped; spaces and fill signs stay as written.
  EXPECT_EQ(Parse("pPagina <<<#p").pattern, "Pagina <<<#");
}

TEST(Picture, NotPictures) {
  // A code must be right to its last character: "s12x" and "n5bb" begin well and are still
  // refused. Letters count in lower case only, a width must be there and above zero, d6. and t4.
  // need their point, and a pattern needs its closing p. Widths of eleven nines, which do not fit
  // a 32-bit int, are refused as well, and so are 99 decimals in a width of 5.
  const char* const bad[] = {"",     "s",     "s0",    "s12x", "sx",   "n",     "n0",      "nb",
                             "n-",   "n5.",   "n5.2x", "n5bb", "n5,2", "n.2",   "d",       "d5.",
                             "d6",   "d6/",   "t",     "t4",   "p",    "pabc",  "x5",      "S12",
                             "N11",  "n99999999999", "s99999999999", "n5.99"};
  for (const char* text : bad) {
    // The quotes make the empty text visible in the message.
    EXPECT_EQ(Parse(text).kind, Kind::kInvalid) << '"' << text << '"';
  }
  // Not a picture: the number's plain text and the text as it stands.
  EXPECT_EQ(Format("x5", 12.5), "12.5");
  // The trailing space stays, since without a picture there is no width to fill or cut to.
  EXPECT_EQ(FormatText("x5", "abc "), "abc ");
}

struct DeformatCase {
  const char* picture;
  std::string text;
  double value;
};

// Text that can't be read gives 0 and not an error, so a caller can't tell "abc" from "000".
// Numbers are read as far as they go ("12abc" is 12), but a date or time with another separator or
// a missing part is 0 as a whole. Times read to the start of their second: 13.05.09 is 47109
// seconds, times 100 plus 1 is 4710901. In a pattern, literal characters are not part of the
// number: the 1 of "No. 1   3" is skipped, and "12.34" under p##.##p is 1234.
const DeformatCase kDeformatCases[] = {
    {"n11b", Blank(11), 0},
    {"n11b", "", 0},
    {"n12b", Blank(12), 0},
    {"n11", "          0", 0},
    {"n11", "  1,000,000", 1000000},
    {"n11", "1,234,567,890", 1234567890},
    {"n12b", "  -1,234,567", -1234567},
    {"n-12b", "-999,999,999", -999999999},
    {"n-12b", "-1,000,000,000", -1000000000},
    {"n9", "   -1,000", -1000},
    {"n9", "10,000,000", 10000000},
    {"n13b", "9,999,999,999", 9999999999.0},
    {"n5.2", "12.50", 12.5},
    {"n5.2", "-1,234.50", -1234.5},
    {"n5.2", " 0.13", 0.13},
    {"n6.2", "  3.50", 3.5},
    {"n03", "007", 7},
    {"n03", "000", 0},
    {"n03", "-07", -7},
    {"n11", "+5", 5},
    {"n11", "abc", 0},
    {"n11", "12abc", 12},
    {"n11", "-", 0},
    {"n11", "--5", 0},
    {"s5", " 42  ", 42},
    {"s5", "", 0},
    {"d6.", "15.05.1828", 10000},
    {"d6.", "29.02.2024", 81512},
    {"d6.", "01.01.1801", 4},
    {"d6.", Blank(10), 0},
    {"d6.", "", 0},
    {"d6.", "29/02/2024", 0},
    {"d6.", "29.02", 0},
    {"d6.", "garbage", 0},
    {"t4.", "00.00.00", 1},
    {"t4.", "13.05.09", 4710901},
    {"t4.", "23.59.59", 8639901},
    {"t4.", Blank(8), 0},
    {"t4.", "13:05:09", 0},
    {"pPagina <<<#p", "Pagina    2", 2},
    {"pPagina <<<#p", "Pagina 12345", 12345},
    {"pPagina <<<#p", "Pagina   -5", -5},
    {"pPagina <<<#p", "Pagina     ", 0},
    {"pNo. 1 <<#p", "No. 1   3", 3},
    {"p##.##p", "12.34", 1234},
};

TEST(Picture, DeformatTable) {
  for (const DeformatCase& c : kDeformatCases) {
    EXPECT_EQ(Deformat(c.picture, c.text), c.value) << c.picture << " '" << c.text << "'";
  }
  // The sign bit is tested because -0.0 == 0.0 holds, so EXPECT_EQ would accept a negative zero.
  EXPECT_FALSE(std::signbit(Deformat("n11", "-0")));
  EXPECT_FALSE(std::signbit(Deformat("n5.2", "-0.00")));
}

// What every numeric picture promises: the text reads back as the value
// rounded to the picture's decimals, and its digits are those of that
// rounded value, grouped in threes unless zero-filled.
TEST(Picture, NumericRoundTrip) {
  const char* const pictures[] = {"n5",   "n9",    "n11",   "n5.2", "n6.2", "n11b",
                                  "n12b", "n13b",  "n-11b", "n-12b", "n03"};
  // New on each run and shown with each failure; to repeat a failing run, put the printed number
  // here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // These edge values run whatever the seed is. With the four values added in each of 10000 rounds
  // they make 40022, each tried under eleven pictures.
  std::vector<double> values = {0,    0.5,  -0.5, 1.5,  -1.5, 2.5,    -2.5,    0.49999999999999994,
                                999,  1000, -1000, 999999, 1000000, -1000000, 0.125, -0.125,
                                2.675, 1.005, 99.995, 1e12, -1e12, 123456789012.345};
  // The power of ten is drawn apart from the digits so that short numbers come up too; one even
  // draw up to 1e12 would hardly ever fall below 1000.
  std::uniform_int_distribution<int> magnitude(0, 12);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> halves(-2000000, 2000000);
  for (int i = 0; i < 10000; ++i) {
    values.push_back(unit(rng) * std::pow(10.0, magnitude(rng)));
    // Halving an integer is exact in binary, so odd draws are true ties: 5 gives 2.5.
    values.push_back(halves(rng) / 2.0);     // many exact halves
    // Only some of these are exact: 25 / 200 is 0.125, but 1 / 200 has no exact double, so
    // products with 100 fall on a tie or right beside one.
    values.push_back(halves(rng) / 200.0);   // halves of hundredths
    values.push_back(std::round(unit(rng) * std::pow(10.0, magnitude(rng))));
  }
  int failures = 0;
  for (const char* text : pictures) {
    const Picture p = Parse(text);
    const double scale = std::pow(10.0, p.decimals);
    for (double x : values) {
      // std::round takes halves away from zero, as the tables require: -0.125 * 100 is -12.5,
      // which rounds to -13 and gives -0.13.
      const double rounded = std::round(x * scale) / scale;
      const std::string shown = Format(p, x);
      // The exact compare is fair, because 13 / 100 gives the same double as the decimal 0.13. The
      // width is a minimum and not a limit, and text already in the picture must pass through
      // FormatText unchanged.
      bool ok = Deformat(p, shown) == rounded && shown.size() >= static_cast<std::size_t>(p.width) &&
                FormatText(p, shown) == shown;
      // The digits, as an independent model prints the rounded value.
      std::string plain;
      // Drops padding and commas but keeps sign and point, so "   -1,000" becomes "-1000" and can
      // be held against the model.
      for (char c : shown) {
        if (c != ' ' && c != ',') plain += c;
      }
      const bool blank = p.blank_zero && rounded == 0;
      // Blankness goes by the rounded value: 0.4 under n11b is blank. A rounded -0.4 is -0, which
      // fmt would print with its sign, so any zero is replaced by a positive one first.
      std::string model = blank ? "" : fmt::format("{:.{}f}", rounded == 0 ? 0.0 : rounded, p.decimals);
      if (p.zero_fill) {
        const bool neg = !model.empty() && model[0] == '-';
        std::string digits = neg ? model.substr(1) : model;
        // The sign takes one of the places: -7 under n03 leaves room for two digits and becomes
        // -07.
        const std::size_t room = static_cast<std::size_t>(p.width) - (neg ? 1 : 0);
        // The compare must come before the subtraction, which is unsigned and would wrap for -1234
        // under n03, where four digits meet room for two.
        if (digits.size() < room) digits.insert(0, room - digits.size(), '0');
        model = (neg ? "-" : "") + digits;
      }
      ok = ok && plain == model;
      // Groups of three between the commas, none in a zero-filled number.
      const std::size_t first = shown.find_first_not_of(" -");
      // The integer part lies between the padding or sign and the point: "-1,234.50" gives
      // "1,234". A blank result gives an empty part, and the loop below has nothing to check.
      const std::size_t point = shown.find('.');
      const std::string int_part =
          first == std::string::npos ? "" : shown.substr(first, point == std::string::npos ? std::string::npos : point - first);
      if (p.zero_fill) {
        ok = ok && int_part.find(',') == std::string::npos;
      } else {
        for (std::size_t k = 0; k < int_part.size(); ++k) {
          // Counted from the right, each fourth place holds a comma. "1,234,567" has 9 characters,
          // so k = 1 leaves 8 and k = 5 leaves 4, and both are commas.
          const bool comma_here = (int_part.size() - k) % 4 == 0;
          if ((int_part[k] == ',') != comma_here) ok = false;
        }
      }
      // Failures after the twentieth are counted but not printed, or one broken rule could fill
      // the log with hundreds of thousands of lines.
      if (!ok && ++failures <= 20) {
        ADD_FAILURE() << text << " " << fmt::format("{}", x) << " -> '" << shown << "' reads "
                      << fmt::format("{}", Deformat(p, shown)) << ", model '" << model << "'";
      }
    }
  }
}

TEST(Picture, EveryDateRoundTrips) {
  const Picture p = Parse("d6.");
  int failures = 0;
  // From 01.01.1801 to 31.12.9999. Days 1 to 3 print too, as the table shows for 1, but are not
  // part of this sweep. Here the loop itself ends at twenty failures.
  for (DayNumber d = 4; d <= 2994626 && failures < 20; ++d) {
    const std::string shown = Format(p, d);
    if (shown.size() != 10 || Deformat(p, shown) != d) {
      ADD_FAILURE() << d << " -> '" << shown << "'";
      ++failures;
    }
  }
  // Every text shows its own date.
  EXPECT_EQ(Format(p, DayNumberOf(12, 31, 1999)), "31.12.1999");
  // Fixed dates catch a shift that Format and Deformat share, which a round trip can't see.
  // DayNumberOf takes month, day, year, while the text puts the day first.
  EXPECT_EQ(Format(p, DayNumberOf(1, 1, 2000)), "01.01.2000");
}

TEST(Picture, EverySecondOfTheDayRoundTrips) {
  const Picture p = Parse("t4.");
  int failures = 0;
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s < 60; ++s) {
        // With 57 hundredths a formatter that rounded to the nearest second would show the next
        // one, 13.05.10 for 13.05.09.
        const ClockTime t = ClockTimeOf(h, m, s, 57);
        const std::string shown = Format(p, t);
        const std::string expected = fmt::format("{:02}.{:02}.{:02}", h, m, s);
        // Read back to the start of its second: the hundredths are not shown.
        if ((shown != expected || Deformat(p, shown) != ClockTimeOf(h, m, s)) && ++failures <= 20) {
          ADD_FAILURE() << t << " -> '" << shown << "'";
        }
      }
    }
  }
}

TEST(Picture, PageNumbersRoundTrip) {
  const Picture p = Parse("pPagina <<<#p");
  for (int page = 0; page <= 20000; ++page) {
    const std::string shown = Format(p, page);
    ASSERT_EQ(Deformat(p, shown), page) << shown;
    // Seven literal characters and four places make 11; from 10000 on the text grows by one so
    // that no digit is lost.
    ASSERT_EQ(shown.size(), page < 10000 ? 11u : 12u) << shown;
  }
}

}  // namespace
}  // namespace qelba::picture

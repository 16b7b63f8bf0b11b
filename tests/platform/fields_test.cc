/*
 * Pins down the bytes of fixed-size record fields: space-padded text, zero-terminated text,
 * little-endian numbers and four-byte dates, along with the text form of a day number. Most field
 * tests store a value, compare the raw bytes and load it back, so a store and a load that share
 * the same mistake still fail. Buffers made by Record carry a guard byte at each end, checked
 * after the store. In a date field, day numbers of zero or less stand for no date.
 */
#include "platform/fields.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelba {
namespace {

using namespace std::string_literals;

// A record of `size` bytes with a marker byte on either side of the field,
// so a write past the field's ends shows.
class Record {
 public:
  // The two extra bytes are the guards. The fill is neither a space nor a zero, so a byte that a
  // store should have padded but left alone shows up in the comparison.
  Record(std::size_t size, std::byte fill = std::byte{'#'}) : bytes_(size + 2, fill) {
    bytes_.front() = kGuard;
    bytes_.back() = kGuard;
  }
  // The view leaves out both guards. A field of size 0 is still a valid empty view, since the
  // buffer then holds the two guards.
  Bytes field() { return Bytes(bytes_).subspan(1, bytes_.size() - 2); }
  ConstBytes field() const { return ConstBytes(bytes_).subspan(1, bytes_.size() - 2); }
  // Returns the field's full length, padding and zero bytes included, so tests compare what is
  // really stored.
  std::string text() const { return LoadText(field()); }
  bool guards_intact() const { return bytes_.front() == kGuard && bytes_.back() == kGuard; }

 private:
  static constexpr std::byte kGuard{0xA5};
  std::vector<std::byte> bytes_;
};

// Lets the expected bytes be written as plain numbers. The cast keeps the low eight bits, so
// values belong in 0 to 255.
std::vector<std::byte> BytesOf(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(Text, StoreCutsOrPads) {
  struct Case {
    std::size_t size;
    std::string value;
    std::string stored;
  };
  const Case cases[] = {
      {5, "abc", "abc  "},
      {3, "abc", "abc"},
      {3, "abcdef", "abc"},
      {4, "", "    "},
      {1, "Efectivo", "E"},
      {0, "abc", ""},
      {6, "a  ", "a     "},
      {4, "  x", "  x "},
  };
  for (const Case& c : cases) {
    Record r(c.size);
    StoreText(r.field(), c.value);
    EXPECT_EQ(r.text(), c.stored) << c.size << " '" << c.value << "'";
    EXPECT_TRUE(r.guards_intact());
  }
}

TEST(ZText, StoreKeepsOneByteForTheZero) {
  struct Case {
    std::size_t size;
    std::string value;
    std::string stored;  // every byte of the field
    std::string loaded;
  };
  // The s suffix is needed: without it a std::string made from "abc\0\0" would end at the first
  // zero and lose the padding. The zero always takes the last byte if the text is too long, so a
  // field of 4 holds three characters and a field of 1 holds none.
  const Case cases[] = {
      {5, "abc", "abc\0\0"s, "abc"},
      {4, "abc", "abc\0"s, "abc"},
      {4, "abcd", "abc\0"s, "abc"},
      {4, "abcdefgh", "abc\0"s, "abc"},
      {1, "abc", "\0"s, ""},
      {3, "", "\0\0\0"s, ""},
      {6, "ab  ", "ab  \0\0"s, "ab  "},  // trailing spaces are kept
  };
  for (const Case& c : cases) {
    Record r(c.size);
    StoreZText(r.field(), c.value);
    EXPECT_EQ(r.text(), c.stored) << c.size << " '" << c.value << "'";
    EXPECT_EQ(LoadZText(r.field()), c.loaded);
    EXPECT_TRUE(r.guards_intact());
  }
  // With size 0 there is no room even for the closing zero, so nothing at all may be written.
  Record empty(0);
  StoreZText(empty.field(), "abc");
  EXPECT_TRUE(empty.guards_intact());
}

TEST(ZText, LoadStopsAtTheFirstZeroOrTheFieldEnd) {
  Record r(5, std::byte{'x'});
  EXPECT_EQ(LoadZText(r.field()), "xxxxx");  // no zero byte: the whole field
  r.field()[2] = std::byte{0};
  EXPECT_EQ(LoadZText(r.field()), "xx");
}

TEST(Text, Helpers) {
  EXPECT_EQ(TrimRight("abc  "), "abc");
  EXPECT_EQ(TrimRight("  abc"), "  abc");
  EXPECT_EQ(TrimRight("    "), "");
  EXPECT_EQ(TrimRight(""), "");
  EXPECT_EQ(TrimRight("a\t"), "a\t");  // only spaces are padding

  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("   "));
  EXPECT_FALSE(IsBlank("  a "));
  // The suffix makes this a string of one zero byte, which is not a space. A plain "\0" would
  // arrive as the empty text, which is blank.
  EXPECT_FALSE(IsBlank("\0"s));

  EXPECT_TRUE(TextEquals("AB", "AB   "));
  EXPECT_TRUE(TextEquals("", "    "));
  EXPECT_FALSE(TextEquals("AB", "ab"));    // letter case counts
  EXPECT_FALSE(TextEquals("AB", " AB"));   // leading spaces count
  EXPECT_FALSE(TextEquals("AB", "ABC"));

  EXPECT_EQ(Upper("abc Xyz-09"), "ABC XYZ-09");
  // The literal is split because a hex escape takes in all hex digits that follow, and "b" is one
  // of them.
  EXPECT_EQ(Upper("\xe1" "b"), "\xe1" "B");  // bytes beyond ASCII stand

  EXPECT_EQ(FitText("abc", 5), "abc  ");
  EXPECT_EQ(FitText("abcdef", 3), "abc");
  EXPECT_EQ(FitText("abc", 0), "");
  EXPECT_EQ(FitText("", 2), "  ");
}

TEST(Numbers, LittleEndianAtAnyOffset) {
  // Offsets 0 to 3 inside a packed record: none needs alignment.
  for (std::size_t offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    // The largest case, an eight-byte real at offset 3, ends at byte 11 and so fits in the 16.
    std::array<std::byte, 16> rec{};
    const Bytes at = Bytes(rec).subspan(offset);

    StoreLong(at.first(4), 0x12345678);
    EXPECT_EQ(std::vector<std::byte>(at.begin(), at.begin() + 4), BytesOf({0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(LoadLong(at.first(4)), 0x12345678);
    // -2 is 0xFFFFFFFE, so the low byte 0xFE comes first and the sign must survive the way back.
    StoreLong(at.first(4), -2);
    EXPECT_EQ(std::vector<std::byte>(at.begin(), at.begin() + 4), BytesOf({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(LoadLong(at.first(4)), -2);

    StoreShort(at.first(2), -1234);  // 0xFB2E
    EXPECT_EQ(std::vector<std::byte>(at.begin(), at.begin() + 2), BytesOf({0x2E, 0xFB}));
    EXPECT_EQ(LoadShort(at.first(2)), -1234);

    // 255 comes back as 255 and not as -1: the single byte is unsigned, while the short and the
    // long are signed.
    StoreByte(at.first(1), 255);
    EXPECT_EQ(LoadByte(at.first(1)), 255);

    StoreReal(at.first(8), 1.5);  // 0x3FF8000000000000
    EXPECT_EQ(std::vector<std::byte>(at.begin(), at.begin() + 8),
              BytesOf({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(LoadReal(at.first(8)), 1.5);
    // This value has no exact binary form, but all 64 bits are stored, so the same double comes
    // back and plain equality holds.
    StoreReal(at.first(8), -1234567.89);
    EXPECT_EQ(LoadReal(at.first(8)), -1234567.89);
  }
}

TEST(Numbers, StoresStayInsideTheirField) {
  Record l(4), s(2), b(1), d(8);
  // -1 sets each byte to 0xFF, so a store that ran one byte too far would change the guard.
  StoreLong(l.field(), -1);
  StoreShort(s.field(), -1);
  StoreByte(b.field(), 0xFF);
  StoreReal(d.field(), -1.0);
  EXPECT_TRUE(l.guards_intact());
  EXPECT_TRUE(s.guards_intact());
  EXPECT_TRUE(b.guards_intact());
  EXPECT_TRUE(d.guards_intact());
  EXPECT_EQ(LoadLong(l.field()), -1);
  EXPECT_EQ(LoadShort(s.field()), -1);
  EXPECT_EQ(LoadByte(b.field()), 0xFF);
  EXPECT_EQ(LoadReal(d.field()), -1.0);
}

TEST(DateField, Layout) {
  struct Case {
    DayNumber day;
    std::vector<std::byte> bytes;
  };
  // The bytes are day, month, then the year with its low byte first: 2024 is 0x07E8, stored as E8
  // 07.
  const Case cases[] = {
      {81512, BytesOf({29, 2, 0xE8, 0x07})},    // 29.02.2024
      {4, BytesOf({1, 1, 0x09, 0x07})},         // 01.01.1801
      {10000, BytesOf({15, 5, 0x24, 0x07})},    // 15.05.1828
      {2994626, BytesOf({31, 12, 0x0F, 0x27})}, // 31.12.9999
      {0, BytesOf({0, 0, 0, 0})},               // no date
      {-5, BytesOf({0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    Record r(4);
    StoreDateField(r.field(), c.day);
    EXPECT_EQ(std::vector<std::byte>(r.field().begin(), r.field().end()), c.bytes);
    EXPECT_TRUE(r.guards_intact());
    // Negative days are written as the empty date, so -5 comes back as 0.
    EXPECT_EQ(LoadDateField(r.field()), c.day > 0 ? c.day : 0);
  }
}

TEST(DateField, NullAndOutOfRangeFields) {
  const auto null = BytesOf({0, 0, 0, 0});
  EXPECT_EQ(LoadDateField(null), 0);
  // A day past its month counts on, as DayNumberOf does: 30 February 2023.
  EXPECT_EQ(LoadDateField(BytesOf({30, 2, 0xE7, 0x07})), DayNumberOf(3, 2, 2023));
  // Month 13 runs on into January of the next year. DayNumberOf takes the month first, so the (3,
  // 2, 2023) above is 2 March, two days after the 28th of February.
  EXPECT_EQ(LoadDateField(BytesOf({1, 13, 0xE7, 0x07})), DayNumberOf(1, 1, 2024));
}

TEST(DateField, EveryDayRoundTrips) {
  std::array<std::byte, 4> field{};
  int failures = 0;
  // The range is the whole calendar, from 1 January 1801 to 31 December 9999. The loop gives up
  // after 20 failures, so that a broken conversion does not report millions of days.
  for (DayNumber d = 4; d <= 2994626 && failures < 20; ++d) {
    StoreDateField(field, d);
    if (LoadDateField(field) != d) {
      ADD_FAILURE() << "day " << d;
      ++failures;
    }
  }
}

TEST(DateText, Form) {
  struct Case {
    DayNumber day;
    const char* text;
  };
  // The text is left-aligned and padded to eight characters, but never cut: -12345678 needs nine
  // and gets them.
  const Case cases[] = {
      {4, "4       "},        {10000, "10000   "},   {99999, "99999   "},
      {0, "0       "},        {-5, "-5      "},    {-10000, "-10000  "},
      {2994626, "2994626 "},  {12345678, "12345678"}, {-12345678, "-12345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateText(c.day), c.text) << c.day;
    EXPECT_EQ(DateTextToNumber(c.text), c.day) << c.text;
  }
}

TEST(DateText, SortsInDateOrderOnlyWithinOneDigitCount) {
  EXPECT_LT(DateText(10000), DateText(10001));
  EXPECT_LT(DateText(10000), DateText(99999));
  // Texts compare character by character, so "9999" sorts after "10000" because 9 is greater than
  // 1.
  EXPECT_GT(DateText(9999), DateText(10000));  // the documented exception
}

TEST(DateText, ToNumber) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops at the first character that does not fit, and what came before it counts: "12ab"
  // gives 12, and "1e3" gives 1 because exponents are not read. Without digits the result is 0.
  const Case cases[] = {
      {"", 0},           {"        ", 0},   {"81512   ", 81512}, {"  42", 42},
      {"-7", -7},        {"+7", 7},         {"12.5", 12.5},      {"abc", 0},
      {"12ab", 12},      {"-", 0},          {"+-3", 0},          {"1e3", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTextToNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace qelba

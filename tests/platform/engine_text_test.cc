// What the engine draws for each control: text, anchor, baseline, font.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/layout.h"
#include "platform/engine/page_sinks.h"
#include "platform/engine/report.h"
#include "platform/engine/text_dump.h"

namespace qelba::engine {
namespace {

// 50 units a character at 8 points, in proportion to the size; ascent 100.
class FixedMeasure final : public TextMeasure {
 public:
  // The length is taken in bytes, so a two-byte UTF-8 letter counts as two characters here. Five
  // ASCII characters give 250 at 8 points and 500 at 16.
  double Width(const Font& font, std::string_view text) override {
    return 50.0 * static_cast<double>(text.size()) * font.size_points / 8.0;
  }
  double Ascent(const Font& font) override { return 100.0 * font.size_points / 8.0; }
};

// Serves field values from a map the test fills before printing. A name that is not in the map
// yields an empty string, not a number and not an error.
class MapSource final : public VariableSource {
 public:
  FieldValue Value(std::string_view variable) override {
    // The map compares std::string keys only, so the view is copied into one for the lookup.
    auto it = values.find(std::string(variable));
    return it == values.end() ? FieldValue(std::string()) : it->second;
  }
  std::map<std::string, FieldValue> values;
};

// For a field the text is the name of its variable, for a label the words to draw. Width,
// alignment and indent keep their defaults, so the box sizes itself until a test sets a width.
Control Make(ControlKind kind, std::string text, std::string picture, int x, int y,
             int number = 0) {
  Control c;
  c.number = number;
  c.kind = kind;
  c.text = std::move(text);
  c.picture = std::move(picture);
  c.x = x;
  c.y = y;
  return c;
}

// One band (number 1) at the detail area's origin (100, 2000).
Layout OneBand(std::vector<Control> controls, int band_control_number = 0) {
  Layout l;
  l.name = "TEXT";
  // Controls are placed relative to this corner: an offset of (1000, 30) puts the top left of the
  // box at (1100, 2030).
  l.detail_area = {100, 2000, 8000, 8000};
  Band b;
  b.number = 1;
  b.control_number = band_control_number;
  // Each further row starts this much lower, so the second row on the page has its top at 2200.
  b.height = 200;
  b.controls = std::move(controls);
  l.detail_bands.push_back(std::move(b));
  return l;
}

// Runs a whole report, from Open to Close, with the same band printed once per row. The pages are
// returned by value and so outlive the local collector and report. The report's status is not
// passed on: tests that need it, or that change settings during the run, drive a Report
// themselves.
std::vector<Page> PrintRows(const Layout& l, VariableSource& vars, TextMeasure& m, int rows = 1) {
  PageCollector pages;
  Report r(l, vars, m);
  r.AddPageSink(&pages);
  r.Open();
  for (int i = 0; i < rows; ++i) r.PrintBand(1);
  r.Close();
  return pages.pages();
}

// Flattens the pages into one list in drawing order, so index 0 is the first text of the first
// page. Lines are skipped, and the texts are copies that do not depend on the pages.
std::vector<TextOp> Texts(const std::vector<Page>& pages) {
  std::vector<TextOp> out;
  for (const Page& p : pages) {
    for (const DrawOp& op : p.ops) {
      if (const auto* t = std::get_if<TextOp>(&op)) out.push_back(*t);
    }
  }
  return out;
}

// The anchor is the point of the box the text is hung from. With a width of 400, right is 1100 +
// 400 = 1500, centre 1100 + 200 = 1300, and right indent 1500 - 60 = 1440. The automatic field
// does the same with 600: 1700, 1400 and 1640. An automatic label has no room to shift its text,
// so it is anchored left at 1100 whatever its alignment.
TEST(EngineText, AlignmentInsideTheBox) {
  struct Case {
    ControlKind kind;
    std::optional<int> width;
    Align align;
    Anchor anchor;
    int x;
  };
  // Box left at 100 + 1000. Fixed box 400 wide; an auto field "n-12b" is 12
  // sample characters (600) wide; an auto label fills its box exactly.
  const Case cases[] = {
      {ControlKind::kField, 400, Align::kLeft, Anchor::kLeft, 1100},
      {ControlKind::kField, 400, Align::kRight, Anchor::kRight, 1500},
      {ControlKind::kField, 400, Align::kCenter, Anchor::kCenter, 1300},
      {ControlKind::kField, 400, Align::kRightIndent, Anchor::kRight, 1440},
      {ControlKind::kField, std::nullopt, Align::kLeft, Anchor::kLeft, 1100},
      {ControlKind::kField, std::nullopt, Align::kRight, Anchor::kRight, 1700},
      {ControlKind::kField, std::nullopt, Align::kCenter, Anchor::kCenter, 1400},
      {ControlKind::kField, std::nullopt, Align::kRightIndent, Anchor::kRight, 1640},
      {ControlKind::kLabel, 400, Align::kRight, Anchor::kRight, 1500},
      {ControlKind::kLabel, 400, Align::kRightIndent, Anchor::kRight, 1440},
      {ControlKind::kLabel, std::nullopt, Align::kRight, Anchor::kLeft, 1100},
      {ControlKind::kLabel, std::nullopt, Align::kCenter, Anchor::kLeft, 1100},
  };
  for (const Case& c : cases) {
    Control ctl = Make(c.kind, c.kind == ControlKind::kLabel ? "Saldo" : "V", "n-12b", 1000, 30);
    ctl.width = c.width;
    ctl.align = c.align;
    // The indent is set in every case although only kRightIndent uses it: plain right alignment
    // must still give 1500, not 1440.
    ctl.indent = 60;
    MapSource vars;
    vars.values["V"] = 1234.0;
    FixedMeasure m;
    const auto texts = Texts(PrintRows(OneBand({ctl}), vars, m));
    ASSERT_EQ(texts.size(), 1u);
    SCOPED_TRACE(::testing::Message() << "case x " << c.x);
    EXPECT_EQ(texts[0].anchor, c.anchor);
    EXPECT_EQ(texts[0].x, c.x);
    EXPECT_EQ(texts[0].baseline, 2000 + 30 + 100);  // box top + ascent
  }
}

// The numbers of one column end at the same x on every row, whatever their
// width, with the real font metrics too.
TEST(EngineText, RightIndentAnchorIsTheSameOnEveryRow) {
  Control ctl = Make(ControlKind::kField, "V", "n-12b", 1077, 21);
  ctl.align = Align::kRightIndent;
  ctl.indent = 60;
  const Layout l = OneBand({ctl});
  // The expected anchor is area left + control x + box width - indent. That is 100 + 1077 + 600 -
  // 60 = 1717 with the fixed measure, and 1859 with the real one, whose 741.5 is rounded to 742.
  struct Measure {
    TextMeasure* measure;
    int anchor;
  };
  FixedMeasure fixed;
  // Liberation Sans digits are 1139/2048 em; 12 of them at 8 pt are 741.5.
  for (Measure m : {Measure{&fixed, 100 + 1077 + 600 - 60},
                    Measure{&DefaultTextMeasure(), 100 + 1077 + 742 - 60}}) {
    // Ignores the variable's name and hands out the next value at each request, starting again
    // after the seventh. The 14 rows are thus two passes, each with one zero, which leaves 12
    // texts. This counts on the engine asking once per row. The object is made inside the loop, so
    // both measures start from the first value.
    class Rows final : public VariableSource {
     public:
      FieldValue Value(std::string_view) override { return values.at(i++ % values.size()); }
      std::vector<double> values{1, -1234567, 0, 99999999999.0, 12, -5, 1e14};
      std::size_t i = 0;
    } rows;
    const auto texts = Texts(PrintRows(l, rows, *m.measure, 14));
    ASSERT_EQ(texts.size(), 12u);  // the zeros print nothing
    for (const TextOp& t : texts) {
      EXPECT_EQ(t.anchor, Anchor::kRight) << t.text;
      EXPECT_EQ(t.x, m.anchor) << t.text;
    }
  }
}

TEST(EngineText, FieldText) {
  struct Case {
    const char* picture;
    FieldValue value;
    const char* text;  // nullptr: nothing drawn
  };
  // Numbers keep the leading spaces of their picture, since only trailing ones are dropped: "n11"
  // gives six spaces and the five characters of "1,234". A string of digits under a number picture
  // is formatted like the number itself. A zero vanishes under "n11b" but is drawn as "000" under
  // "n03".
  const Case cases[] = {
      {"s10", std::string("ab   "), "ab"},  // trailing spaces not drawn
      {"s10", std::string("     "), nullptr},
      {"s10", std::string(""), nullptr},
      {"s2", std::string("abc"), "ab"},
      {"s4", std::string("  x"), "  x"},  // leading spaces are kept
      {"n11", std::string("1234"), "      1,234"},
      {"n11", 1234.0, "      1,234"},
      {"n11b", 0.0, nullptr},
      {"n03", 0.0, "000"},
      {"n5.2", 3.14159, " 3.14"},
      {"", std::string("as is  "), "as is"},
      {"", 12.5, "12.5"},
  };
  for (const Case& c : cases) {
    MapSource vars;
    vars.values["V"] = c.value;
    FixedMeasure m;
    const auto texts =
        Texts(PrintRows(OneBand({Make(ControlKind::kField, "V", c.picture, 0, 0)}), vars, m));
    SCOPED_TRACE(c.picture);
    if (c.text == nullptr) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].text, c.text);
    }
  }
}

TEST(EngineText, NonFiniteNumberDrawsNothingAndIsReported) {
  MapSource vars;
  vars.values["V"] = std::numeric_limits<double>::quiet_NaN();
  FixedMeasure m;
  PageCollector pages;
  // The control gets number 42 so that the message can be checked for both the number and the
  // variable's name.
  Report r(OneBand({Make(ControlKind::kField, "V", "n11", 0, 0, 42)}), vars, m);
  r.AddPageSink(&pages);
  r.Open();
  r.PrintBand(1);
  r.Close();
  EXPECT_TRUE(Texts(pages.pages()).empty());
  // The status is read after Close, so an error met while printing a band has to last to the end
  // of the run.
  EXPECT_EQ(r.status().code(), Status::Code::kInvalid);
  EXPECT_NE(r.status().message().find("field 42 (V)"), std::string::npos);
}

TEST(EngineText, LabelsAndLines) {
  Control line = Make(ControlKind::kLine, "", "", 969, 63);
  line.width = 4917;
  // With height 0 the line ends at the y where it began, which makes it horizontal.
  line.height = 0;
  MapSource vars;
  FixedMeasure m;
  const auto pages = PrintRows(OneBand({Make(ControlKind::kLabel, "Totales .. ", "", 73, 115),
                                        Make(ControlKind::kLabel, "   ", "", 0, 0), line}),
                               vars, m);
  ASSERT_EQ(pages.size(), 1u);
  // The label sits at 100 + 73 = 173 with its baseline at 2000 + 115 + 100 = 2215. The line runs
  // from 100 + 969 = 1069 to 1069 + 4917 = 5986. Unlike a field, the label keeps its trailing
  // space, while the label of spaces alone leaves no entry.
  EXPECT_EQ(DumpPage(pages[0]),
            "page 1 8500x11000\n"
            "T 173 2215 L \"Totales .. \"\n"
            "L 1069 2063 5986 2063\n");
}

TEST(EngineText, ControlAndBandFonts) {
  // No width is set, so the box is five sample characters wide: 250 at 8 points and 500 at 16.
  // Right alignment makes that width visible in the anchor's x.
  Control own = Make(ControlKind::kField, "V", "n5", 0, 0, 7);
  own.align = Align::kRight;
  Control plain = Make(ControlKind::kLabel, "x", "", 2000, 0, 8);
  const Layout l = OneBand({own, plain}, 20);
  Font big;
  big.size_points = 16;
  big.weight = 700;
  Font band_font;
  band_font.typeface = "Courier";
  MapSource vars;
  vars.values["V"] = 5.0;
  FixedMeasure m;
  PageCollector pages;
  Report r(l, vars, m);
  r.AddPageSink(&pages);
  r.Open();
  r.PrintBand(1);
  r.SetControlFont(7, big);         // its auto box is measured again
  r.SetControlFont(20, band_font);  // the band's own: not passed to its controls
  r.SetControlFont(99, big);        // not in the layout: no effect
  r.PrintBand(1);
  r.Close();
  const auto t = Texts(pages.pages());
  // Two rows of two controls: t[0] and t[1] come from the first row, t[2] and t[3] from the
  // second, after the fonts were changed.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].x, 100 + 250);
  EXPECT_EQ(t[0].font.size_points, 8);
  EXPECT_EQ(t[2].x, 100 + 500);
  // The second row starts at 2000 + 200, and the ascent at 16 points is another 200.
  EXPECT_EQ(t[2].baseline, 2000 + 200 + 200);
  EXPECT_EQ(t[2].font.weight, 700);
  EXPECT_EQ(t[3].font.typeface, "Arial");
  // The band's own control number counts too: 20 is above the 7 and 8 of its controls.
  EXPECT_EQ(l.HighestControlNumber(), 20);
}

TEST(EngineText, LandscapeSwapsThePaper) {
  MapSource vars;
  FixedMeasure m;
  PageCollector pages;
  Report r(OneBand({Make(ControlKind::kLabel, "x", "", 0, 0)}), vars, m);
  r.AddPageSink(&pages);
  // The orientation is set before Open, so the first page already has the swapped size.
  r.SetLandscape(true);
  r.Open();
  r.PrintBand(1);
  r.Close();
  ASSERT_EQ(pages.pages().size(), 1u);
  EXPECT_EQ(pages.pages()[0].width, 11000);
  EXPECT_EQ(pages.pages()[0].height, 8500);
}

TEST(EngineText, DumpLinesEscapeTextAndShowOddFonts) {
  Page p;
  p.number = 3;
  std::swap(p.width, p.height);
  TextOp plain;
  plain.x = 10;
  plain.baseline = 20;
  plain.anchor = Anchor::kCenter;
  plain.text = "say \"hi\" \\ ñ";
  // The copy takes over position and font, so the two text lines of the dump differ just by what
  // is changed below.
  TextOp odd = plain;
  odd.anchor = Anchor::kRight;
  odd.text = "x";
  odd.font.size_points = 10;
  odd.font.weight = 700;
  odd.font.italic = true;
  odd.font.color = 0x0000FF;
  // The last two values of a LineOp are its colour and its width, while the dump writes the width
  // first. Both are left out when they are zero.
  p.ops = {plain, odd, LineOp{1, 2, 3, 4, 0, 0}, LineOp{1, 2, 3, 4, 0x00FF00, 5}};
  // The font is spelled out only for the text that departs from the default one. A default Page
  // has number 1, portrait size and no drawing, so it adds just its heading line.
  EXPECT_EQ(DumpPages({p, Page{}}),
            "page 3 11000x8500\n"
            "T 10 20 C \"say \\\"hi\\\" \\\\ ñ\"\n"
            "T 10 20 R \"x\" font=\"Arial\" 10 700 italic color=0x0000ff\n"
            "L 1 2 3 4\n"
            "L 1 2 3 4 width=5 color=0x00ff00\n"
            "page 1 8500x11000\n");
}

TEST(EngineLayout, FindBandAndHighestNumber) {
  Layout l = OneBand({Make(ControlKind::kLabel, "x", "", 0, 0, 12)});
  l.page_header.controls.push_back(Make(ControlKind::kLabel, "h", "", 0, 0, 30));
  Band b;
  b.number = -1;
  b.control_number = 5;
  l.detail_bands.push_back(b);
  // The highest number is in the page header here, above the 12 in the detail band and the 5 of
  // the band itself, so a search of the detail bands alone would fall short.
  EXPECT_EQ(l.HighestControlNumber(), 30);
  ASSERT_NE(l.FindBand(-1), nullptr);
  EXPECT_EQ(l.FindBand(-1)->control_number, 5);
  EXPECT_EQ(l.FindBand(2), nullptr);
  EXPECT_EQ(Layout{}.HighestControlNumber(), 0);
  EXPECT_TRUE(ValidateLayout(l).ok()) << ValidateLayout(l).message();
}

TEST(EngineLayout, ValidateFindsFaults) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(Layout&);
  };
  const Case cases[] = {
      {"band number used twice", [](Layout& l) { l.detail_bands.push_back(l.detail_bands[0]); }},
      {"field without variable", [](Layout& l) { l.detail_bands[0].controls[0].text.clear(); }},
      {"invalid picture", [](Layout& l) { l.detail_bands[0].controls[0].picture = "n5bb"; }},
      {"page number without picture",
       [](Layout& l) { l.page_header.controls.push_back(Make(ControlKind::kPageNumber, "", "", 0, 0)); }},
      {"negative width", [](Layout& l) { l.detail_bands[0].controls[0].width = -1; }},
      {"negative band height", [](Layout& l) { l.detail_bands[0].height = -5; }},
      {"empty detail area", [](Layout& l) { l.detail_area.height = 0; }},
  };
  for (const Case& c : cases) {
    Layout l = OneBand({Make(ControlKind::kField, "V", "n5", 0, 0, 3)});
    // Each case starts from a fresh layout that is shown to be valid first, so the fault reported
    // afterwards can come only from the one change made by spoil.
    ASSERT_TRUE(ValidateLayout(l).ok());
    c.spoil(l);
    const Status s = ValidateLayout(l);
    EXPECT_EQ(s.code(), Status::Code::kInvalid) << c.what;
    // The message has to name the layout, which OneBand calls "TEXT".
    EXPECT_NE(s.message().find("TEXT"), std::string::npos) << s.message();
  }
}

// The metrics every backend shares: Liberation Sans for Arial, unhinted, so
// advances are linear in the size and digits are 1139/2048 em.
TEST(EngineMeasure, LiberationSansUnhinted) {
  TextMeasure& m = DefaultTextMeasure();
  Font f;
  // Widths are in thousandths of an inch: 8 points are 8000 / 72 = 111.1 units to the em, so a
  // digit takes about 61.8 and ten of them 618.
  EXPECT_NEAR(m.Width(f, "0000000000"), 10 * 1139.0 / 2048 * 8000 / 72, 0.01);
  EXPECT_NEAR(m.Ascent(f), 1854.0 / 2048 * 8000 / 72, 0.01);
  EXPECT_EQ(m.Width(f, ""), 0);
  const double at8 = m.Width(f, "Impresion de Libranzas");
  Font f16 = f;
  f16.size_points = 16;
  EXPECT_NEAR(m.Width(f16, "Impresion de Libranzas"), 2 * at8, 1e-6);
  Font bold = f;
  bold.weight = 700;
  // A greater width shows that the weight selects another face and is not ignored by the measure.
  EXPECT_GT(m.Width(bold, "Impresion de Libranzas"), at8);
  // UTF-8 is measured as characters, not bytes: "ñ" is as wide as "n".
  EXPECT_NEAR(m.Width(f, "señalado"), m.Width(f, "senalado"), 1e-9);
}

}  // namespace
}  // namespace qelba::engine

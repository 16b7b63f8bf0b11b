#include "platform/engine/report.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/layout.h"
#include "platform/engine/page_sinks.h"
#include "platform/engine/text_dump.h"

namespace qelba::engine {
namespace {

// Every character 50 units wide at 8 points, in proportion to the size;
// ascent 100. Round numbers keep the expected positions readable.
class FixedMeasure final : public TextMeasure {
 public:
  double Width(const Font& font, std::string_view text) override {
    ++calls;
    return 50.0 * static_cast<double>(text.size()) * font.size_points / 8.0;
  }
  double Ascent(const Font& font) override { return 100.0 * font.size_points / 8.0; }
  int calls = 0;
};

class MapSource final : public VariableSource {
 public:
  FieldValue Value(std::string_view variable) override {
    auto it = values.find(std::string(variable));
    return it == values.end() ? FieldValue(std::string()) : it->second;
  }
  std::map<std::string, FieldValue> values;
};

Control Label(std::string text, int x, int y, int number = 0) {
  Control c;
  c.number = number;
  c.kind = ControlKind::kLabel;
  c.text = std::move(text);
  c.x = x;
  c.y = y;
  return c;
}

Control Field(std::string variable, std::string picture, int x, int y, int number = 0) {
  Control c = Label(std::move(variable), x, y, number);
  c.kind = ControlKind::kField;
  c.picture = std::move(picture);
  return c;
}

Band MakeBand(int number, int height, int offset, std::vector<Control> controls) {
  Band b;
  b.number = number;
  b.height = height;
  b.offset = offset;
  b.controls = std::move(controls);
  return b;
}

// Detail area at (100, 2000), 1000 high. Each band shows its own letter at
// its top-left corner, so a text's baseline - 100 is the band's top.
Layout SmallLayout() {
  Layout l;
  l.name = "SMALL";
  l.header_area = {50, 500, 8000, 300};
  l.detail_area = {100, 2000, 8000, 1000};
  l.footer_area = {100, 9000, 8000, 100};
  Control page_no;
  page_no.number = 2;
  page_no.kind = ControlKind::kPageNumber;
  page_no.picture = "pPage <<#p";
  page_no.x = 6000;
  page_no.y = 10;
  l.page_header.controls = {Field("CO", "s10", 0, 10, 1), page_no};
  l.detail_bands = {MakeBand(1, 300, 0, {Label("A", 0, 0, 3)}),
                    MakeBand(2, 100, 0, {Label("B", 0, 0, 4)}),
                    MakeBand(3, 450, 50, {Label("C", 0, 0, 5)}),
                    MakeBand(4, 1500, 0, {Label("D", 0, 0, 6)})};
  return l;
}

const TextOp& TextAt(const Page& p, std::size_t i) { return std::get<TextOp>(p.ops.at(i)); }

// "A@0 B@300" per page: the detail bands on it and their tops in the area.
std::vector<std::string> Placement(const std::vector<Page>& pages, const Layout& l) {
  std::vector<std::string> out;
  for (const Page& p : pages) {
    std::string s;
    for (const DrawOp& op : p.ops) {
      const auto& t = std::get<TextOp>(op);
      if (t.baseline < l.detail_area.y) continue;  // the page header
      if (!s.empty()) s += ' ';
      s += t.text + "@" + std::to_string(t.baseline - 100 - l.detail_area.y);
    }
    out.push_back(s);
  }
  return out;
}

TEST(ReportEngine, PaginationTable) {
  struct Case {
    std::vector<int> bands;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {{1, 1, 1, 2}, {"A@0 A@300 A@600 B@900"}},                   // fills exactly
      {{1, 1, 1, 2, 2}, {"A@0 A@300 A@600 B@900", "B@0"}},
      {{1, 1, 1, 1}, {"A@0 A@300 A@600", "A@0"}},                  // moves whole
      {{2, 3}, {"B@0 C@150"}},                                     // offset above C
      {{1, 2, 3}, {"A@0 B@300 C@450"}},                            // 400 + 50 + 450 = 900
      {{1, 1, 3}, {"A@0 A@300", "C@50"}},                          // 600 + 500 > 1000
      {{2, 4, 2}, {"B@0", "D@0", "B@0"}},                          // taller than the area
      {{4}, {"D@0"}},
      {{9, 9}, {}},                                                // unknown: nothing
      {{}, {}},
  };
  for (const Case& c : cases) {
    const Layout layout = SmallLayout();
    MapSource vars;
    FixedMeasure measure;
    PageCollector pages;
    Report r(layout, vars, measure);
    r.AddPageSink(&pages);
    r.Open();
    for (int b : c.bands) r.PrintBand(b);
    r.EndPage();
    r.Close();
    EXPECT_EQ(Placement(pages.pages(), layout), c.pages) << ::testing::PrintToString(c.bands);
    EXPECT_EQ(r.PageCount(), static_cast<int>(c.pages.size()));
    EXPECT_TRUE(r.status().ok()) << r.status().message();
  }
}

TEST(ReportEngine, HeaderRepeatsWithPageNumberAndFreshFields) {
  const Layout layout = SmallLayout();
  MapSource vars;
  FixedMeasure measure;
  PageCollector pages;
  Report r(layout, vars, measure);
  r.AddPageSink(&pages);
  r.Open();
  vars.values["CO"] = std::string("First Co");
  for (int i = 0; i < 4; ++i) r.PrintBand(1);  // the fourth starts page 2
  vars.values["CO"] = std::string("Second");
  for (int i = 0; i < 3; ++i) r.PrintBand(1);  // page 2 is read when it starts
  for (int i = 0; i < 3; ++i) r.PrintBand(1);  // page 3
  r.EndPage();
  r.Close();
  ASSERT_EQ(pages.pages().size(), 4u);
  const char* const companies[] = {"First Co", "First Co", "Second", "Second"};
  for (int i = 0; i < 4; ++i) {
    const Page& p = pages.pages()[i];
    EXPECT_EQ(p.number, i + 1);
    // Header controls at the header area's origin, trailing spaces cut.
    EXPECT_EQ(TextAt(p, 0).text, companies[i]);
    EXPECT_EQ(TextAt(p, 0).x, 50);
    EXPECT_EQ(TextAt(p, 0).baseline, 610);
    EXPECT_EQ(TextAt(p, 1).text, "Page   " + std::to_string(i + 1));
    EXPECT_EQ(TextAt(p, 1).x, 6050);
  }
}

TEST(ReportEngine, LifecycleAndMisuse) {
  const Layout layout = SmallLayout();
  MapSource vars;
  FixedMeasure measure;
  PageCollector pages;
  Report r(layout, vars, measure);
  r.AddPageSink(&pages);
  r.PrintBand(1);  // not open yet
  EXPECT_EQ(r.status().code(), Status::Code::kInvalid);
  EXPECT_TRUE(pages.pages().empty());
  r.Open();
  r.EndPage();  // nothing on it: no page
  EXPECT_EQ(r.PageCount(), 0);
  r.PrintBand(2);
  EXPECT_EQ(r.PageCount(), 1);  // the page being filled counts
  EXPECT_TRUE(pages.pages().empty());
  r.Close();  // ends the pending page
  r.EndPage();
  EXPECT_EQ(pages.pages().size(), 1u);
  r.PrintBand(2);  // closed
  EXPECT_EQ(pages.pages().size(), 1u);
  r.Open();  // a fresh report counts from 1 again
  r.PrintBand(2);
  r.Close();
  ASSERT_EQ(pages.pages().size(), 2u);
  EXPECT_EQ(pages.pages()[1].number, 1);
}

class FailingSink final : public PageSink {
 public:
  Status Page(const engine::Page&) override { return Status::Io("disk: full"); }
};

TEST(ReportEngine, SinkErrorIsKeptAndPagesGoOn) {
  const Layout layout = SmallLayout();
  MapSource vars;
  FixedMeasure measure;
  FailingSink failing;
  PageCollector pages;
  Report r(layout, vars, measure);
  r.AddPageSink(&failing);
  r.AddPageSink(&pages);
  r.Open();
  for (int i = 0; i < 5; ++i) r.PrintBand(1);
  r.Close();
  EXPECT_EQ(pages.pages().size(), 2u);
  EXPECT_EQ(r.status().code(), Status::Code::kIo);
  EXPECT_EQ(r.status().message(), "disk: full");
}

// The heights of a statement: a 240 and a 1760 band, rows of 167 and a last
// band of 2792 with offset 10 in a detail area of 8875.
TEST(ReportEngine, StatementHeightsGive41RowsThen53) {
  Layout l;
  l.name = "ROWS";
  l.detail_area = {354, 1604, 7781, 8875};
  l.detail_bands = {MakeBand(-1, 240, 0, {Label("E", 0, 10)}),
                    MakeBand(14, 1760, 0, {Label("L", 0, 63)}),
                    MakeBand(47, 167, 0, {Label("R", 0, 21)}),
                    MakeBand(59, 2792, 10, {Label("T", 0, 115)})};
  struct Case {
    int rows;
    std::vector<int> rows_per_page;  // the totals band always on the last
  };
  const Case cases[] = {
      {41, {41, 0}},  // 8847 used: the totals band goes to a page of its own
      {42, {41, 1}},
      {41 + 53, {41, 53, 0}},
      {41 + 53 + 1, {41, 53, 1}},
      {41 + 53 * 2 + 7, {41, 53, 53, 7}},
  };
  for (const Case& c : cases) {
    MapSource vars;
    FixedMeasure measure;
    PageCollector pages;
    Report r(l, vars, measure);
    r.AddPageSink(&pages);
    r.Open();
    r.PrintBand(-1);
    r.PrintBand(14);
    for (int i = 0; i < c.rows; ++i) r.PrintBand(47);
    r.PrintBand(59);
    r.EndPage();
    r.Close();
    std::vector<int> rows_per_page;
    std::vector<int> totals_pages;
    for (const Page& p : pages.pages()) {
      int n = 0;
      for (const DrawOp& op : p.ops) {
        const auto& t = std::get<TextOp>(op);
        if (t.text == "R") ++n;
        if (t.text == "T") totals_pages.push_back(p.number);
      }
      rows_per_page.push_back(n);
    }
    EXPECT_EQ(rows_per_page, c.rows_per_page) << c.rows << " rows";
    EXPECT_EQ(totals_pages, std::vector<int>{static_cast<int>(c.rows_per_page.size())});
  }
}

TEST(ReportEngine, TotalsBandMovesWholeWithItsOffset) {
  Layout l;
  l.detail_area = {354, 1604, 7781, 8875};
  l.detail_bands = {MakeBand(47, 167, 0, {Label("R", 0, 0)}),
                    MakeBand(59, 2792, 10, {Label("T", 0, 0)})};
  // 36 rows use 6012; 6012 + 10 + 2792 = 8814 fits. 37 rows use 6179: 8981
  // does not, so the band goes to the top of page 2, its offset above it.
  for (auto [rows, pages_expected, top] : {std::tuple{36, 1, 6022}, std::tuple{37, 2, 10}}) {
    MapSource vars;
    FixedMeasure measure;
    PageCollector pages;
    Report r(l, vars, measure);
    r.AddPageSink(&pages);
    r.Open();
    for (int i = 0; i < rows; ++i) r.PrintBand(47);
    r.PrintBand(59);
    r.Close();
    ASSERT_EQ(static_cast<int>(pages.pages().size()), pages_expected);
    const TextOp& t = std::get<TextOp>(pages.pages().back().ops.back());
    EXPECT_EQ(t.text, "T");
    EXPECT_EQ(t.baseline - 100 - 1604, top);
  }
}

}  // namespace
}  // namespace qelba::engine

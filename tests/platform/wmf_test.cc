#include "platform/engine/wmf_writer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/page_sinks.h"
#include "platform/engine/report.h"
#include "platform/pdf_words.h"
#include "support/test_support.h"

namespace qelba::engine {
namespace {

using qelba::testing::FindWord;
using qelba::testing::Points;

std::uint16_t Word(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    static_cast<unsigned char>(b.at(at + 1)) << 8);
}
std::uint32_t Long(const std::string& b, std::size_t at) {
  return Word(b, at) | static_cast<std::uint32_t>(Word(b, at + 2)) << 16;
}

struct Rec {
  std::uint16_t function;
  std::vector<std::uint16_t> params;
  std::string bytes;  // the parameters as bytes
};

// An independent walk over the records after the two headers; fails the test
// when a record runs past the end or the file does not end with EOF.
std::vector<Rec> Records(const std::string& b) {
  std::vector<Rec> out;
  std::size_t at = 22 + 18;
  while (at < b.size()) {
    const std::uint32_t words = Long(b, at);
    EXPECT_GE(words, 3u);
    EXPECT_LE(at + words * 2, b.size());
    if (words < 3 || at + words * 2 > b.size()) break;
    Rec r;
    r.function = Word(b, at + 4);
    for (std::size_t i = 3; i < words; ++i) r.params.push_back(Word(b, at + i * 2));
    r.bytes = b.substr(at + 6, (words - 3) * 2);
    out.push_back(r);
    at += words * 2;
  }
  EXPECT_EQ(at, b.size());
  EXPECT_FALSE(out.empty());
  if (!out.empty()) {
    EXPECT_EQ(out.back().function, 0x0000);
  }
  return out;
}

std::vector<Rec> OfFunction(const std::vector<Rec>& recs, std::uint16_t f) {
  std::vector<Rec> out;
  for (const Rec& r : recs) {
    if (r.function == f) out.push_back(r);
  }
  return out;
}

TextOp Text(int x, int baseline, Anchor anchor, std::string text) {
  TextOp t;
  t.x = x;
  t.baseline = baseline;
  t.anchor = anchor;
  t.text = std::move(text);
  return t;
}

Page SamplePage() {
  Page p;
  p.ops.push_back(Text(1000, 1000, Anchor::kLeft, "la cantidad arriba señalado en préstamo."));
  p.ops.push_back(Text(7000, 2000, Anchor::kRight, "1,234,567"));
  p.ops.push_back(Text(4250, 3000, Anchor::kCenter, "Impresion de Libranzas"));
  p.ops.push_back(LineOp{969, 4000, 5886, 4000, 0, 0});
  return p;
}

TEST(Wmf, PlaceableAndStandardHeaders) {
  for (bool landscape : {false, true}) {
    Page page = SamplePage();
    if (landscape) std::swap(page.width, page.height);
    const std::string b = EncodeWmf(page);
    ASSERT_GE(b.size(), 40u);
    EXPECT_EQ(b.substr(0, 4), std::string("\xD7\xCD\xC6\x9A", 4));
    EXPECT_EQ(Word(b, 4), 0);  // handle
    EXPECT_EQ(Word(b, 6), 0);
    EXPECT_EQ(Word(b, 8), 0);
    EXPECT_EQ(Word(b, 10), landscape ? 11000 : 8500);
    EXPECT_EQ(Word(b, 12), landscape ? 8500 : 11000);
    EXPECT_EQ(Word(b, 14), 1000);  // units per inch
    EXPECT_EQ(Long(b, 16), 0u);
    std::uint16_t x = 0;
    for (std::size_t i = 0; i < 20; i += 2) x ^= Word(b, i);
    EXPECT_EQ(Word(b, 20), x) << "checksum";
    // Standard header: memory metafile, 9 words, version 3.0, size in words.
    EXPECT_EQ(Word(b, 22), 1);
    EXPECT_EQ(Word(b, 24), 9);
    EXPECT_EQ(Word(b, 26), 0x0300);
    EXPECT_EQ(Long(b, 28) * 2, b.size() - 22);
    const auto recs = Records(b);
    std::uint32_t max_record = 0;
    for (const Rec& r : recs) max_record = std::max<std::uint32_t>(max_record, 3 + r.params.size());
    EXPECT_EQ(Long(b, 34), max_record);
    EXPECT_EQ(Word(b, 32), 4);  // the frame's brush, a font, an old and a new pen
    EXPECT_EQ(Word(b, 38), 0);
    const auto ext = OfFunction(recs, 0x020C);
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].params, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(page.height),
                                                         static_cast<std::uint16_t>(page.width)}));
  }
}

// A text record as written: EXTTEXTOUT with its string and advances.
struct Written {
  int x, y;
  std::string text;
  std::vector<int> dx;
};
std::vector<Written> Texts(const std::vector<Rec>& recs) {
  std::vector<Written> out;
  for (const Rec& r : recs) {
    if (r.function != 0x0A32) continue;
    Written w;
    w.y = static_cast<std::int16_t>(r.params.at(0));
    w.x = static_cast<std::int16_t>(r.params.at(1));
    const std::size_t n = r.params.at(2);
    EXPECT_EQ(r.params.at(3), 0) << "no options, no rectangle";
    w.text = r.bytes.substr(8, n);
    const std::size_t after = 4 + (n + 1) / 2;
    EXPECT_EQ(r.params.size(), after + n);
    for (std::size_t i = 0; i < n; ++i) w.dx.push_back(static_cast<std::int16_t>(r.params.at(after + i)));
    out.push_back(w);
  }
  return out;
}

TEST(Wmf, RecordsOfTextAndLines) {
  const auto recs = Records(EncodeWmf(SamplePage()));
  const auto bk = OfFunction(recs, 0x0102);
  ASSERT_EQ(bk.size(), 1u);
  EXPECT_EQ(bk[0].params[0], 1);  // transparent
  const auto fonts = OfFunction(recs, 0x02FB);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(static_cast<std::int16_t>(fonts[0].params[0]), -111);  // -(8 * 1000 / 72)
  EXPECT_EQ(fonts[0].params[4], 400);
  EXPECT_EQ(fonts[0].params[6] >> 8, 0) << "ANSI charset";
  EXPECT_EQ(fonts[0].params[8] >> 8, 0x22) << "variable pitch, sans";
  EXPECT_EQ(fonts[0].bytes.substr(18, 6), std::string("Arial\0", 6));
  EXPECT_EQ(fonts[0].bytes.size(), 18u + 32u);
  // One alignment for all: left on the baseline; no TEXTOUT.
  const auto aligns = OfFunction(recs, 0x012E);
  ASSERT_EQ(aligns.size(), 1u);
  EXPECT_EQ(aligns[0].params[0], 24);
  EXPECT_TRUE(OfFunction(recs, 0x0521).empty());
  // Word by word, in code page 1252, at the measured left x of each word.
  const auto texts = Texts(recs);
  std::vector<std::string> words;
  for (const Written& w : texts) words.push_back(w.text);
  EXPECT_EQ(words, (std::vector<std::string>{"la", "cantidad", "arriba", "se\xF1" "alado", "en",
                                             "pr\xE9stamo.", "1,234,567", "Impresion", "de",
                                             "Libranzas"}));
  TextMeasure& m = DefaultTextMeasure();
  const Font f;
  const auto& number = texts.at(6);
  EXPECT_EQ(number.y, 2000);
  EXPECT_EQ(number.x, std::lround(7000 - m.Width(f, "1,234,567")));  // ends at the anchor
  int sum = 0;
  for (int d : number.dx) sum += d;
  EXPECT_NEAR(number.x + sum, 7000, 1);
  const auto& centred = texts.at(7);
  EXPECT_EQ(centred.x, std::lround(4250 - m.Width(f, "Impresion de Libranzas") / 2));
  const auto& loan = texts.at(5);  // after four words and their blanks
  EXPECT_EQ(loan.x, std::lround(1000 + m.Width(f, "la cantidad arriba señalado en ")));
  // The advances add up to the measured positions without drift.
  const auto& first = texts.at(0);
  EXPECT_EQ(first.x, 1000);
  std::vector<int> expected;
  for (std::size_t i = 1, at = 1000; i <= first.text.size(); ++i) {
    const auto next = static_cast<std::size_t>(std::lround(1000 + m.Width(f, first.text.substr(0, i))));
    expected.push_back(static_cast<int>(next - at));
    at = next;
  }
  EXPECT_EQ(first.dx, expected);
  // The rule: half a point wide where the page model asks for the thinnest.
  const auto moves = OfFunction(recs, 0x0214);
  const auto lines = OfFunction(recs, 0x0213);
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(moves[0].params, (std::vector<std::uint16_t>{4000, 969}));
  EXPECT_EQ(lines[0].params, (std::vector<std::uint16_t>{4000, 5886}));
  const auto pens = OfFunction(recs, 0x02FA);
  ASSERT_EQ(pens.size(), 2u);  // the frame's empty pen, the rule's
  EXPECT_EQ(pens[0].params[0], 5);
  EXPECT_EQ(pens[1].params[0], 0);
  EXPECT_EQ(pens[1].params[1], 7);
  // The frame: the whole page, white, before anything is drawn.
  const auto brushes = OfFunction(recs, 0x02FC);
  ASSERT_EQ(brushes.size(), 1u);
  EXPECT_EQ(brushes[0].params, (std::vector<std::uint16_t>{0, 0xFFFF, 0x00FF, 0}));
  const auto rects = OfFunction(recs, 0x041B);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].params, (std::vector<std::uint16_t>{11000, 8500, 0, 0}));
}

// Readers that lay text out themselves kern "11": the page file splits
// the word there, each part at its own measured x.
TEST(Wmf, WordsSplitWhereTheFaceKerns) {
  Page p;
  p.ops.push_back(Text(1000, 1000, Anchor::kLeft, "  111,025"));
  const auto texts = Texts(Records(EncodeWmf(p)));
  std::vector<std::string> parts;
  for (const Written& w : texts) parts.push_back(w.text);
  EXPECT_EQ(parts, (std::vector<std::string>{"1", "1", "1,025"}));
  TextMeasure& m = DefaultTextMeasure();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].x, std::lround(1000 + m.Width(Font{}, "  ")));
  EXPECT_EQ(texts[2].x, std::lround(1000 + m.Width(Font{}, "  11")));
  // Underlined text keeps its inner blanks (the line runs under them) but
  // not the outer ones.
  TextOp u = Text(1000, 1000, Anchor::kRight, " de  Fondo ");
  u.font.underline = true;
  p.ops = {u};
  const auto under = Texts(Records(EncodeWmf(p)));
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].text, "de  Fondo");
  EXPECT_EQ(under[0].x, std::lround(1000 - m.Width(Font{}, " de  Fondo ") + m.Width(Font{}, " ")));
}

TEST(Wmf, FontChangesCreateSelectThenDeleteTheOld) {
  Page p;
  TextOp a = Text(0, 200, Anchor::kLeft, "a");
  TextOp b = a;
  b.font.size_points = 12;
  b.font.weight = 700;
  p.ops = {a, a, b, a};
  const auto recs = Records(EncodeWmf(p));
  std::vector<std::string> seq;
  for (const Rec& r : recs) {
    if (r.function == 0x02FB) seq.push_back("create" + std::to_string(r.params[4]));
    if (r.function == 0x012D) seq.push_back("select" + std::to_string(r.params[0]));
    if (r.function == 0x01F0) seq.push_back("delete" + std::to_string(r.params[0]));
  }
  // Slots 0 and 1 hold the frame's pen and brush.
  EXPECT_EQ(seq, (std::vector<std::string>{"select0", "select1", "create400", "select2", "create700",
                                           "select3", "delete2", "create400", "select2", "delete3"}));
}

TEST(Wmf, WriteReplacesWholeOrNamesTheFile) {
  qelba::testing::TempDir dir;
  const std::string file = dir.File("page.wmf");
  ASSERT_TRUE(WriteWmf(SamplePage(), file).ok());
  EXPECT_EQ(qelba::testing::ReadFile(file), EncodeWmf(SamplePage()));
  const std::string missing = dir.File("no/such/dir/page.wmf");
  const Status s = WriteWmf(SamplePage(), missing);
  EXPECT_EQ(s.code(), Status::Code::kIo);
  EXPECT_NE(s.message().find(missing), std::string::npos) << s.message();
  // Nothing but the one page is left in the folder (no temporary files).
  EXPECT_EQ(qelba::testing::Shell("ls " + dir.path()), "page.wmf\n");
}

TEST(Wmf, PageImageSinkListsPagesAndCleansUp) {
  std::vector<std::string> list;
  std::string folder;
  {
    PageImageSink sink(list, PageImageSink::Cleanup::kRemoveOnDestroy);
    Page p = SamplePage();
    for (int n : {1, 2, 1}) {  // a report opened again counts from 1
      p.number = n;
      ASSERT_TRUE(sink.Page(p).ok());
    }
    folder = sink.directory();
    ASSERT_EQ(list.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(list[n], folder + "/page000" + std::to_string(n + 1) + ".wmf");
      EXPECT_EQ(qelba::testing::ReadFile(list[n]).substr(0, 4), "\xD7\xCD\xC6\x9A");
      // The copy the sink keeps for the page files is what it wrote.
      const std::string* kept = sink.ImageOf(list[n]);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(*kept, qelba::testing::ReadFile(list[n]));
    }
    // Only the files it listed, under their full names.
    for (const std::string& other : {folder + "/page0004.wmf", folder + "/page0000.wmf", std::string("page0001.wmf"),
                                     folder + "/page0001.emf", folder + "/pageX001.wmf", std::string()}) {
      EXPECT_EQ(sink.ImageOf(other), nullptr) << other;
    }
  }
  struct stat st;
  EXPECT_NE(::stat(folder.c_str(), &st), 0) << "temporary folder left behind";
  {
    qelba::testing::TempDir dir;
    std::vector<std::string> kept;
    {
      PageImageSink sink(kept, PageImageSink::Cleanup::kKeepFiles, dir.path());
      ASSERT_TRUE(sink.Page(SamplePage()).ok());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(::stat(kept[0].c_str(), &st), 0);
  }
  std::vector<std::string> none;
  PageImageSink broken(none, PageImageSink::Cleanup::kKeepFiles, "/nonexistent/qelba");
  const Status s = broken.Page(SamplePage());
  EXPECT_EQ(s.code(), Status::Code::kIo);
  EXPECT_NE(s.message().find("/nonexistent/qelba/page0001.wmf"), std::string::npos);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(broken.status().ok());
}

// The page directory of a process killed outright is removed by the next
// process; nothing else under the same folder is.
TEST(Wmf, PageDirectoriesOfGoneProcessesAreRemoved) {
  qelba::testing::TempDir dir;
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto make = [&](const std::string& name, mode_t mode) {
    const std::string path = dir.File(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << name;
    std::ofstream(path + "/page0001.wmf") << "page";
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << name;
    return name;
  };
  const std::string dead = make("qelba-pages-" + std::to_string(gone) + "-Ab3dE9", 0700);
  const std::string kept[] = {
      make("qelba-pages-" + std::to_string(::getpid()) + "-Ab3dE9", 0700),  // a process that is there
      make("qelba-pages-Ab3dE9", 0700),                                      // an older name, no process in it
      make("qelba-pages-" + std::to_string(gone) + "-Ab3dE9x", 0700),        // not a name of ours
      make("qelba-pages-" + std::to_string(gone) + "-Xy7uV1", 0755),         // not made private
      make("other-" + std::to_string(gone) + "-Ab3dE9", 0700),
  };
  RemovePageDirectoriesOfGoneProcesses(dir.path());
  struct stat st;
  EXPECT_NE(::stat(dir.File(dead).c_str(), &st), 0) << "left behind: " << dead;
  for (const std::string& k : kept) EXPECT_EQ(::stat((dir.File(k) + "/page0001.wmf").c_str(), &st), 0) << k;
  RemovePageDirectoriesOfGoneProcesses(dir.File("no-such-folder"));  // nothing to do, no harm
}

// A real reader: Inkscape renders the metafile to PDF; poppler reads the
// words back with their boxes.
TEST(Wmf, InkscapeReadsTextAccentsAndAlignment) {
  for (const char* tool : {"inkscape", "pdftotext"}) {
    if (!qelba::testing::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  qelba::testing::TempDir dir;
  const std::string wmf = dir.File("page.wmf");
  const std::string pdf = dir.File("page.pdf");
  ASSERT_TRUE(WriteWmf(SamplePage(), wmf).ok());
  int status = 0;
  qelba::testing::Shell("HOME=" + dir.path() + " inkscape --export-type=pdf --export-filename=" +
                            pdf + " " + wmf + " >/dev/null 2>&1",
                        &status);
  ASSERT_EQ(status, 0);
  const auto words = qelba::testing::PdfWords(pdf);
  const auto* accented = FindWord(words, "señalado");
  const auto* loan = FindWord(words, "préstamo.");
  const auto* number = FindWord(words, "1,234,567");
  const auto* first = FindWord(words, "la");
  const auto* centred_first = FindWord(words, "Impresion");
  const auto* centred_last = FindWord(words, "Libranzas");
  ASSERT_TRUE(accented && loan && number && first && centred_first && centred_last);
  EXPECT_NEAR(first->x_min, Points(1000), 0.5);
  EXPECT_NEAR(number->x_max, Points(7000), 0.5);  // right-aligned at its anchor
  EXPECT_NEAR((centred_first->x_min + centred_last->x_max) / 2, Points(4250), 0.5);
  // The baseline sits between the words' tops and bottoms, near the bottom.
  EXPECT_LT(number->y_min, Points(2000));
  EXPECT_NEAR(number->y_max, Points(2000), 3);
}

}  // namespace
}  // namespace qelba::engine

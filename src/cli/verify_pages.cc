/*
 * Compares two PDF readings page by page and puts the differences into words. The loose words of a
 * page are first gathered into lines by their position, then lines are paired by their number on
 * the page. Paired lines are compared by text, and where the text agrees, by the place and size of
 * their words. How the page is drawn is consulted last, when its lines gave nothing to report.
 */
#include "cli/verify_pages.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/messages.h"
namespace qelba::cli {
namespace {

constexpr double kSameLine = 1.5;   // points between the bottoms of one line's words
constexpr double kSamePlace = 0.5;  // points a word may move and still be in its place
constexpr double kSameSize = 0.1;   // points of font size

// The tolerance itself still counts as near.
bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

std::string Shown(const PdfLine* line) { return line == nullptr ? std::string(_("(no line)")) : "\"" + line->text + "\""; }

// Why the words of two lines of the same text are not alike; empty when
// they are.
std::string Unlike(const PdfLine& e, const PdfLine& f) {
  // Equal text does not ensure equal words: one word "a b" and the two words "a" and "b" join to
  // the same line.
  if (e.words.size() != f.words.size()) return _("its words are split otherwise");
  for (std::size_t i = 0; i < e.words.size(); ++i) {
    const engine::PdfWord& a = e.words[i];
    const engine::PdfWord& b = f.words[i];
    // The first word that is out of place or size ends the comparison, so a shifted line yields
    // one difference, not one per word.
    if (!Near(a.x, b.x, kSamePlace) || !Near(a.y, b.y, kSamePlace)) {
      return fmt::format(fmt::runtime(_("\"{}\" is at {:.1f}, {:.1f} points instead of {:.1f}, {:.1f}")), b.text, b.x,
                         b.y, a.x, a.y);
    }
    if (!Near(a.font_size, b.font_size, kSameSize) || !Near(a.height, b.height, kSamePlace) ||
        !Near(a.width, b.width, kSamePlace)) {
      return fmt::format(fmt::runtime(_("\"{}\" is drawn {:.1f} points large ({:.1f} wide) instead of {:.1f} ({:.1f} "
                                         "wide)")),
                         b.text,
                         b.font_size, b.width, a.font_size, a.width);
    }
  }
  return {};
}

}  // namespace

std::vector<PdfLine> LinesOf(const engine::PdfTextPage& page) {
  std::vector<engine::PdfWord> words = page.words;
  auto bottom = [](const engine::PdfWord& w) { return w.y + w.height; };
  // Sorted by bottom edge, so that words of different heights standing on one line come together.
  std::stable_sort(words.begin(), words.end(), [&](const engine::PdfWord& a, const engine::PdfWord& b) {
    return bottom(a) < bottom(b);
  });
  std::vector<PdfLine> lines;
  double first_bottom = 0;
  for (engine::PdfWord& w : words) {
    // Measured from the line's first word, not the previous one, so small steps cannot chain:
    // bottoms 100, 101.2 and 102.4 give two lines, the third being 2.4 from the first.
    if (lines.empty() || bottom(w) - first_bottom > kSameLine) {
      lines.emplace_back();
      first_bottom = bottom(w);
    }
    lines.back().words.push_back(std::move(w));
  }
  for (PdfLine& l : lines) {
    std::stable_sort(l.words.begin(), l.words.end(),
                     [](const engine::PdfWord& a, const engine::PdfWord& b) { return a.x < b.x; });
    for (const engine::PdfWord& w : l.words) l.text += (l.text.empty() ? "" : " ") + w.text;
  }
  return lines;
}

std::vector<std::string> PageDifferences(const engine::PdfReading& expected, const engine::PdfReading& found,
                                         std::size_t most) {
  std::vector<std::string> out;
  std::size_t more = 0;
  // Past the cap differences are counted, not kept: with `most` 20, 23 differences give 20 texts
  // and "and 3 more differences".
  auto add = [&](std::string text) {
    if (out.size() < most) {
      out.push_back(std::move(text));
    } else {
      ++more;
    }
  };
  if (expected.pages.size() != found.pages.size()) {
    add(fmt::format(fmt::runtime(_("the statement has {} pages, the PDF {}")), expected.pages.size(), found.pages.size()));
  }
  // Surplus pages on either side are covered by the page count difference above and not compared
  // line by line.
  const std::size_t pages = std::min(expected.pages.size(), found.pages.size());
  for (std::size_t p = 0; p < pages; ++p) {
    const engine::PdfTextPage& e = expected.pages[p];
    const engine::PdfTextPage& f = found.pages[p];
    if (!Near(e.width, f.width, kSamePlace) || !Near(e.height, f.height, kSamePlace)) {
      add(fmt::format(fmt::runtime(_("page {}: the paper is {:.0f} x {:.0f} points, the statement's {:.0f} x {:.0f}")),
                      p + 1,
                      f.width, f.height, e.width, e.height));
    }
    const std::vector<PdfLine> el = LinesOf(e);
    const std::vector<PdfLine> fl = LinesOf(f);
    // Includes the uncounted-out ones in `more`, so a line difference is noticed even once the cap
    // is reached. Taken after the paper check, so a different paper size does not suppress the
    // look comparison.
    const std::size_t before = out.size() + more;
    // Pairing is by index: one inserted line shifts those after it, and they are reported too.
    // Running to the longer side shows its surplus against "(no line)".
    for (std::size_t i = 0; i < std::max(el.size(), fl.size()); ++i) {
      const PdfLine* a = i < el.size() ? &el[i] : nullptr;
      const PdfLine* b = i < fl.size() ? &fl[i] : nullptr;
      if (a == nullptr || b == nullptr || a->text != b->text) {
        add(fmt::format(fmt::runtime(_("page {}, line {}: expected {}, found {}")), p + 1, i + 1, Shown(a), Shown(b)));
      } else if (const std::string why = Unlike(*a, *b); !why.empty()) {
        add(fmt::format("page {}, line {}: {}: {}", p + 1, i + 1, Shown(a), why));
      }
    }
    // Same words in the same places, yet drawn otherwise: a line, a colour
    // or a glyph's shape (a damaged or replaced font).
    if (out.size() + more == before && e.look != f.look) {
      add(fmt::format(fmt::runtime(_("page {}: its text is the statement's, but the page is drawn otherwise (lines, "
                                     "colours or the shapes of its letters)")),
                      p + 1));
    }
  }
  // Pushed directly, since `add` would merely count it; the result may thus hold `most` + 1 texts.
  if (more > 0) out.push_back(fmt::format(fmt::runtime(_("and {} more differences")), more));
  return out;
}

}  // namespace qelba::cli

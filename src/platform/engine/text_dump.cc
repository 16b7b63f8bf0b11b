/*
 * Turns finished pages into plain text: a heading with the page's number and size, then one T or L
 * line per drawing operation, in drawing order. DumpPages and TextDumpSink both build on DumpPage,
 * so pages collected from a running report read the same as pages dumped afterwards.
 */
#include "platform/engine/text_dump.h"

#include <fmt/format.h>

namespace qelba::engine {
namespace {

char AnchorLetter(Anchor a) {
  switch (a) {
    case Anchor::kLeft: return 'L';
    case Anchor::kRight: return 'R';
    case Anchor::kCenter: return 'C';
  }
  return '?';
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The escape goes in before the character itself; other bytes pass unchanged, which keeps
    // UTF-8 intact.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string FontSuffix(const Font& f) {
  // Compared with a default Font, so changing Font's defaults changes which lines carry a suffix.
  const Font d;
  if (f.typeface == d.typeface && f.size_points == d.size_points && f.weight == d.weight &&
      f.italic == d.italic && f.underline == d.underline && f.color == d.color) {
    return {};
  }
  return fmt::format(" font={} {} {}{}{} color=0x{:06x}", Quoted(f.typeface), f.size_points,
                     f.weight, f.italic ? " italic" : "", f.underline ? " underline" : "",
                     f.color);
}

}  // namespace

std::string DumpPage(const Page& page) {
  std::string out = fmt::format("page {} {}x{}\n", page.number, page.width, page.height);
  for (const DrawOp& op : page.ops) {
    if (const auto* t = std::get_if<TextOp>(&op)) {
      out += fmt::format("T {} {} {} {}{}\n", t->x, t->baseline, AnchorLetter(t->anchor),
                         Quoted(t->text), FontSuffix(t->font));
    } else {
      // Whatever is not a TextOp must be a LineOp here: std::get throws on another alternative.
      const auto& l = std::get<LineOp>(op);
      out += fmt::format("L {} {} {} {}", l.x1, l.y1, l.x2, l.y2);
      if (l.width != 0 || l.color != 0) out += fmt::format(" width={} color=0x{:06x}", l.width, l.color);
      out += '\n';
    }
  }
  return out;
}

std::string DumpPages(const std::vector<Page>& pages) {
  std::string out;
  for (const Page& p : pages) out += DumpPage(p);
  return out;
}

Status TextDumpSink::Page(const engine::Page& page) {
  text_ += DumpPage(page);
  return Status::Ok();
}

}  // namespace qelba::engine

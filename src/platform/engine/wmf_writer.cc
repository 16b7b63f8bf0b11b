#include "platform/engine/wmf_writer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/encoding.h"
#include "platform/engine/atomic_file.h"

namespace qelba::engine {
namespace {

// Record functions.
enum : std::uint16_t {
  kEof = 0x0000,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetTextColor = 0x0209,
  kSetTextAlign = 0x012E,
  kSelectObject = 0x012D,
  kDeleteObject = 0x01F0,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kTextOut = 0x0521,
  kMoveTo = 0x0214,
  kLineTo = 0x0213,
};

constexpr std::uint16_t kTransparent = 1;
constexpr std::uint16_t kAnisotropic = 8;
constexpr std::uint16_t kTaBaseline = 24;
constexpr std::uint16_t kTaRight = 2;
constexpr std::uint16_t kTaCenter = 6;
constexpr std::size_t kFaceNameBytes = 32;

std::uint16_t Coord(int v) {
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
}

std::uint16_t AlignOf(Anchor a) {
  switch (a) {
    case Anchor::kLeft: return kTaBaseline;
    case Anchor::kRight: return kTaBaseline | kTaRight;
    case Anchor::kCenter: return kTaBaseline | kTaCenter;
  }
  return kTaBaseline;
}

bool SameFont(const Font& a, const Font& b) {
  return a.typeface == b.typeface && a.size_points == b.size_points && a.weight == b.weight &&
         a.italic == b.italic && a.underline == b.underline;
}

// Bytes packed two to a little-endian word, the unit of every record.
void PutBytes(std::vector<std::uint16_t>& w, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    const auto hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
    w.push_back(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
}

class Encoder {
 public:
  void Record(std::uint16_t function, const std::vector<std::uint16_t>& params) {
    const std::uint32_t size = 3 + static_cast<std::uint32_t>(params.size());
    max_record_ = std::max(max_record_, size);
    words_.push_back(static_cast<std::uint16_t>(size & 0xFFFF));
    words_.push_back(static_cast<std::uint16_t>(size >> 16));
    words_.push_back(function);
    words_.insert(words_.end(), params.begin(), params.end());
  }

  // Objects take the lowest free slot of the table, as players assign them.
  std::uint16_t Create(std::uint16_t function, const std::vector<std::uint16_t>& params) {
    auto free = std::find(slots_.begin(), slots_.end(), false);
    if (free == slots_.end()) free = slots_.insert(slots_.end(), false);
    *free = true;
    Record(function, params);
    return static_cast<std::uint16_t>(free - slots_.begin());
  }
  void Delete(std::uint16_t slot) {
    Record(kDeleteObject, {slot});
    slots_[slot] = false;
  }

  void SelectFont(const Font& f) {
    if (font_ && SameFont(font_->first, f)) return;
    std::vector<std::uint16_t> p;
    const auto height = static_cast<std::int16_t>(-std::lround(f.size_points * 1000.0 / 72.0));
    p.push_back(static_cast<std::uint16_t>(height));
    p.push_back(0);  // width: the face's own proportions
    p.push_back(0);  // escapement
    p.push_back(0);  // orientation
    p.push_back(static_cast<std::uint16_t>(f.weight));
    p.push_back(static_cast<std::uint16_t>((f.italic ? 1 : 0) | (f.underline ? 1 : 0) << 8));
    p.push_back(0);  // strike-out, charset ANSI
    p.push_back(0);  // output and clip precision: default
    p.push_back(0);  // quality default, pitch and family default
    std::string face = Utf8ToCp1252(f.typeface).substr(0, kFaceNameBytes - 1);
    face.resize(kFaceNameBytes, '\0');
    PutBytes(p, face);
    const std::uint16_t slot = Create(kCreateFontIndirect, p);
    Record(kSelectObject, {slot});
    if (font_) Delete(font_->second);
    font_.emplace(f, slot);
  }

  void SelectPen(int color, int width) {
    if (pen_ && pen_->color == color && pen_->width == width) return;
    const auto c = static_cast<std::uint32_t>(color);
    const std::uint16_t slot =
        Create(kCreatePenIndirect, {0 /* solid */, Coord(width), 0,
                                    static_cast<std::uint16_t>(c & 0xFFFF),
                                    static_cast<std::uint16_t>(c >> 16)});
    Record(kSelectObject, {slot});
    if (pen_) Delete(pen_->slot);
    pen_ = Pen{color, width, slot};
  }

  void TextColor(int color) {
    if (text_color_ == color) return;
    const auto c = static_cast<std::uint32_t>(color);
    Record(kSetTextColor,
           {static_cast<std::uint16_t>(c & 0xFFFF), static_cast<std::uint16_t>(c >> 16)});
    text_color_ = color;
  }

  void TextAlign(std::uint16_t align) {
    if (align_ == align) return;
    Record(kSetTextAlign, {align});
    align_ = align;
  }

  std::string Finish(int width, int height) {
    Record(kEof, {});
    std::vector<std::uint16_t> out;
    // Placeable header; its checksum covers the ten words before it.
    out.push_back(static_cast<std::uint16_t>(kWmfPlaceableKey & 0xFFFF));
    out.push_back(static_cast<std::uint16_t>(kWmfPlaceableKey >> 16));
    out.push_back(0);  // handle, always 0 in a file
    out.push_back(0);
    out.push_back(0);
    out.push_back(Coord(width));
    out.push_back(Coord(height));
    out.push_back(kWmfUnitsPerInch);
    out.push_back(0);  // reserved
    out.push_back(0);
    std::uint16_t checksum = 0;
    for (std::uint16_t w : out) checksum ^= w;
    out.push_back(checksum);
    // Standard header: memory metafile, 9 words, version 3.0.
    const std::uint32_t total = 9 + static_cast<std::uint32_t>(words_.size());
    const std::vector<std::uint16_t> header{
        1, 9, 0x0300,
        static_cast<std::uint16_t>(total & 0xFFFF), static_cast<std::uint16_t>(total >> 16),
        static_cast<std::uint16_t>(slots_.size()),
        static_cast<std::uint16_t>(max_record_ & 0xFFFF),
        static_cast<std::uint16_t>(max_record_ >> 16), 0};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), words_.begin(), words_.end());
    std::string bytes;
    bytes.reserve(out.size() * 2);
    for (std::uint16_t w : out) {
      bytes += static_cast<char>(w & 0xFF);
      bytes += static_cast<char>(w >> 8);
    }
    return bytes;
  }

 private:
  struct Pen {
    int color, width;
    std::uint16_t slot;
  };
  std::vector<std::uint16_t> words_;
  std::vector<bool> slots_;
  std::uint32_t max_record_ = 0;
  std::optional<std::pair<Font, std::uint16_t>> font_;
  std::optional<Pen> pen_;
  std::optional<int> text_color_;
  std::optional<std::uint16_t> align_;
};

}  // namespace

std::string EncodeWmf(const Page& page) {
  Encoder e;
  e.Record(kSetMapMode, {kAnisotropic});
  e.Record(kSetWindowOrg, {0, 0});
  e.Record(kSetWindowExt, {Coord(page.height), Coord(page.width)});
  e.Record(kSetBkMode, {kTransparent});
  for (const DrawOp& op : page.ops) {
    if (const auto* t = std::get_if<TextOp>(&op)) {
      const std::string text = Utf8ToCp1252(t->text);
      if (text.empty()) continue;
      e.SelectFont(t->font);
      e.TextColor(t->font.color);
      e.TextAlign(AlignOf(t->anchor));
      std::vector<std::uint16_t> p;
      p.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0x7FFF)));
      PutBytes(p, std::string_view(text).substr(0, 0x7FFF));
      p.push_back(Coord(t->baseline));
      p.push_back(Coord(t->x));
      e.Record(kTextOut, p);
    } else {
      const auto& l = std::get<LineOp>(op);
      e.SelectPen(l.color, l.width);
      e.Record(kMoveTo, {Coord(l.y1), Coord(l.x1)});
      e.Record(kLineTo, {Coord(l.y2), Coord(l.x2)});
    }
  }
  return e.Finish(page.width, page.height);
}

Status WriteWmf(const Page& page, const std::string& path) {
  return WriteFileAtomically(path, EncodeWmf(page));
}

}  // namespace qelba::engine

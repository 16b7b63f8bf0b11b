#include "platform/engine/wmf_writer.h"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/encoding.h"
#include "platform/engine/atomic_file.h"
#include "platform/engine/report.h"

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
  kCreateBrushIndirect = 0x02FC,
  kCreateFontIndirect = 0x02FB,
  kRectangle = 0x041B,
  kExtTextOut = 0x0A32,
  kMoveTo = 0x0214,
  kLineTo = 0x0213,
};

constexpr std::uint16_t kTransparent = 1;
constexpr std::uint16_t kAnisotropic = 8;
constexpr std::uint16_t kTaBaseline = 24;  // with TA_LEFT (0)
constexpr std::uint16_t kPsSolid = 0;
constexpr std::uint16_t kPsNull = 5;
constexpr std::uint16_t kBsSolid = 0;
constexpr std::uint16_t kVariablePitchSwiss = 0x02 | 0x20;
constexpr std::uint16_t kAnsiCharset = 0;
constexpr int kWhite = 0xFFFFFF;
constexpr std::size_t kFaceNameBytes = 32;
// The width of a line the page model draws as thin as the device can: half
// a point, as the PDF draws it, so that no device makes it a bare pixel.
constexpr int kThinPen = 7;

std::uint16_t Coord(int v) {
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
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
  explicit Encoder(TextMeasure& measure) : measure_(measure) { words_.reserve(8192); }

  void Record(std::uint16_t function, std::initializer_list<std::uint16_t> params) {
    Record(function, params.begin(), params.size());
  }
  void Record(std::uint16_t function, const std::vector<std::uint16_t>& params) {
    Record(function, params.data(), params.size());
  }
  void Record(std::uint16_t function, const std::uint16_t* params, std::size_t count) {
    const std::uint32_t size = 3 + static_cast<std::uint32_t>(count);
    max_record_ = std::max(max_record_, size);
    words_.push_back(static_cast<std::uint16_t>(size & 0xFFFF));
    words_.push_back(static_cast<std::uint16_t>(size >> 16));
    words_.push_back(function);
    words_.insert(words_.end(), params, params + count);
  }

  // The words of a record being put together, kept for the next one.
  std::vector<std::uint16_t>& Scratch() {
    scratch_.clear();
    return scratch_;
  }

  // Objects take the lowest free slot of the table, as players assign them.
  std::uint16_t Create(std::uint16_t function, std::initializer_list<std::uint16_t> params) {
    return Create(function, params.begin(), params.size());
  }
  std::uint16_t Create(std::uint16_t function, const std::vector<std::uint16_t>& params) {
    return Create(function, params.data(), params.size());
  }
  std::uint16_t Create(std::uint16_t function, const std::uint16_t* params, std::size_t count) {
    auto free = std::find(slots_.begin(), slots_.end(), false);
    if (free == slots_.end()) free = slots_.insert(slots_.end(), false);
    *free = true;
    Record(function, params, count);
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
    p.push_back(kAnsiCharset << 8);  // no strike-out; code page 1252
    p.push_back(0);                  // output and clip precision: default
    // Default quality; a proportional sans face, so that a reader without
    // the typeface picks one of the same kind.
    p.push_back(kVariablePitchSwiss << 8);
    std::string face = Utf8ToCp1252(f.typeface).substr(0, kFaceNameBytes - 1);
    face.resize(kFaceNameBytes, '\0');
    PutBytes(p, face);
    const std::uint16_t slot = Create(kCreateFontIndirect, p);
    Record(kSelectObject, {slot});
    if (font_) Delete(font_->second);
    font_.emplace(f, slot);
  }

  void SelectPen(int color, int width, std::uint16_t style = kPsSolid) {
    if (pen_ && pen_->color == color && pen_->width == width && pen_->style == style) return;
    const auto c = static_cast<std::uint32_t>(color);
    const std::uint16_t slot =
        Create(kCreatePenIndirect, {style, Coord(width), 0,
                                    static_cast<std::uint16_t>(c & 0xFFFF),
                                    static_cast<std::uint16_t>(c >> 16)});
    Record(kSelectObject, {slot});
    if (pen_) Delete(pen_->slot);
    pen_ = Pen{color, width, style, slot};
  }

  // The whole page painted white with no outline: what the page shows does
  // not change, but every reader that sizes a picture by what it draws sees
  // the full page. The brush stays selected (nothing else is filled): an
  // object is not deleted while it is selected.
  void PageFrame(int width, int height) {
    SelectPen(kWhite, 0, kPsNull);
    const auto c = static_cast<std::uint32_t>(kWhite);
    const std::uint16_t brush =
        Create(kCreateBrushIndirect, {kBsSolid, static_cast<std::uint16_t>(c & 0xFFFF),
                                      static_cast<std::uint16_t>(c >> 16), 0});
    Record(kSelectObject, {brush});
    Record(kRectangle, {Coord(height), Coord(width), 0, 0});
  }

  // Advances of the code page 1252 characters in the font, in thousandths
  // of an inch, measured one character at a time (the layout does not kern)
  // when first asked for.
  class Advances {
   public:
    Advances(TextMeasure& measure, const Font& font) : measure_(measure), font_(font) { known_.fill(-1.0); }
    double operator[](unsigned char c) {
      double& a = known_[c];
      if (a < 0) a = c == 0 ? 0 : measure_.Width(font_, Cp1252ToUtf8(std::string(1, static_cast<char>(c))));
      return a;
    }
    const Font& font() const { return font_; }

   private:
    TextMeasure& measure_;
    Font font_;
    std::array<double, 256> known_;
  };
  Advances& AdvancesOf(const Font& f) {
    for (Advances& a : advances_) {
      if (SameFont(a.font(), f)) return a;
    }
    return advances_.emplace_back(measure_, f);
  }

  // Which pairs of code page 1252 characters a font kerns, as far as asked.
  // One bit per pair for "asked", one for the answer: 16 KB a font, where a
  // byte per pair took 64 KB, all of it written before the first question.
  struct KnownKerning {
    Font font;
    std::array<std::uint64_t, 1024> asked{};
    std::array<std::uint64_t, 1024> kerns{};
  };
  class Kerning {
   public:
    Kerning(TextMeasure& measure, KnownKerning& known) : measure_(measure), known_(known) {}
    // Whether the face kerns the pair of code page 1252 characters `a`, `b`.
    bool operator()(unsigned char a, unsigned char b) {
      const std::size_t pair = static_cast<std::size_t>(a << 8 | b);
      const std::uint64_t bit = std::uint64_t{1} << (pair % 64);
      std::uint64_t& asked = known_.asked[pair / 64];
      std::uint64_t& kerns = known_.kerns[pair / 64];
      if ((asked & bit) == 0) {
        asked |= bit;
        if (measure_.Kerns(known_.font, Cp1252ToUtf8(std::string(1, static_cast<char>(a))),
                           Cp1252ToUtf8(std::string(1, static_cast<char>(b))))) {
          kerns |= bit;
        }
      }
      return (kerns & bit) != 0;
    }

   private:
    TextMeasure& measure_;
    KnownKerning& known_;
  };
  // The kerning of a font. The answers of the engine's own measure are kept
  // for the thread, since every page asks again; those of another measure
  // for this page.
  Kerning KerningOf(const Font& f) {
    thread_local std::deque<KnownKerning> of_default;
    std::deque<KnownKerning>& known = &measure_ == &DefaultTextMeasure() ? of_default : kerns_;
    auto it = std::find_if(known.begin(), known.end(), [&](const KnownKerning& k) { return SameFont(k.font, f); });
    if (it == known.end()) it = known.insert(known.end(), KnownKerning{f});
    return Kerning(measure_, *it);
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
    std::string bytes(out.size() * 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
      bytes[2 * i] = static_cast<char>(out[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(out[i] >> 8);
    }
    return bytes;
  }

 private:
  struct Pen {
    int color, width;
    std::uint16_t style, slot;
  };
  TextMeasure& measure_;
  std::vector<std::uint16_t> words_;
  std::vector<std::uint16_t> scratch_;
  std::vector<bool> slots_;
  std::uint32_t max_record_ = 0;
  std::optional<std::pair<Font, std::uint16_t>> font_;
  std::optional<Pen> pen_;
  std::optional<int> text_color_;
  std::optional<std::uint16_t> align_;
  std::deque<Advances> advances_;  // stays in place as it grows
  std::deque<KnownKerning> kerns_;
};

// One run of text as EXTTEXTOUT records, one per word (and one per part of
// a word that the face would kern): each is left-aligned at the x where the
// PDF starts it, whatever the run's anchor, and carries the advance of every
// character. A reader that ignores the advances and measures with its own
// font can then be off by no more than a word's worth, never a line's. The
// advances are the rounded differences of the exact positions, so rounding
// never adds up. Underlined text keeps its inner blanks, so that the line
// under it runs on as in the PDF.
void EncodeText(Encoder& e, const TextOp& t) {
  const std::string all = Utf8ToCp1252(t.text);
  const std::size_t first = all.find_first_not_of(' ');
  if (first == std::string::npos) return;
  const std::size_t last = all.find_last_not_of(' ');
  auto& advance = e.AdvancesOf(t.font);
  auto kerns = e.KerningOf(t.font);
  double width = 0;
  for (unsigned char c : all) width += advance[c];
  double pos = t.x;
  if (t.anchor == Anchor::kRight) pos -= width;
  if (t.anchor == Anchor::kCenter) pos -= width / 2;

  e.SelectFont(t.font);
  e.TextColor(t.font.color);
  e.TextAlign(kTaBaseline);
  for (std::size_t i = 0; i <= last;) {
    if (all[i] == ' ') {
      pos += advance[static_cast<unsigned char>(all[i++])];
      continue;
    }
    // A word ends at a blank, and also between two characters the face
    // kerns: readers that kern would move them, and the PDF does not.
    std::size_t end = i + 1;
    while (end <= last && end - i < 0x3FFF && (all[end] != ' ' || t.font.underline) &&
           !kerns(static_cast<unsigned char>(all[end - 1]), static_cast<unsigned char>(all[end]))) {
      ++end;
    }
    const std::string_view word = std::string_view(all).substr(i, end - i);
    const long start = std::lround(pos);
    std::vector<std::uint16_t>& p = e.Scratch();
    p.push_back(Coord(t.baseline));
    p.push_back(Coord(static_cast<int>(start)));
    p.push_back(static_cast<std::uint16_t>(word.size()));
    p.push_back(0);  // no options, so no rectangle
    PutBytes(p, word);
    long at = start;
    for (unsigned char c : word) {
      pos += advance[c];
      const long next = std::lround(pos);
      p.push_back(Coord(static_cast<int>(next - at)));
      at = next;
    }
    e.Record(kExtTextOut, p);
    i = end;
  }
}

}  // namespace

std::string EncodeWmf(const Page& page, TextMeasure& measure) {
  Encoder e(measure);
  e.Record(kSetMapMode, {kAnisotropic});
  e.Record(kSetWindowOrg, {0, 0});
  e.Record(kSetWindowExt, {Coord(page.height), Coord(page.width)});
  e.Record(kSetBkMode, {kTransparent});
  e.PageFrame(page.width, page.height);
  for (const DrawOp& op : page.ops) {
    if (const auto* t = std::get_if<TextOp>(&op)) {
      EncodeText(e, *t);
    } else {
      const auto& l = std::get<LineOp>(op);
      e.SelectPen(l.color, l.width > 0 ? l.width : kThinPen);
      e.Record(kMoveTo, {Coord(l.y1), Coord(l.x1)});
      e.Record(kLineTo, {Coord(l.y2), Coord(l.x2)});
    }
  }
  return e.Finish(page.width, page.height);
}

std::string EncodeWmf(const Page& page) { return EncodeWmf(page, DefaultTextMeasure()); }

Status WriteWmf(const Page& page, const std::string& path) {
  return WriteFileAtomically(path, EncodeWmf(page));
}

}  // namespace qelba::engine

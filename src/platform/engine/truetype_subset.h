// What the PDF writer needs of a TrueType face: its metrics and a copy of
// the font file that holds only the outlines of the glyphs a document uses.
//
// The copy holds glyph 0, the glyphs of the characters asked for and the
// parts of those that are composites, numbered anew, with a character map
// of its own; it carries the tables a PDF reader needs to draw (head, hhea,
// maxp, hmtx, loca, glyf, cmap and the hinting programs) and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>

namespace qelba::engine {

// A table of the face by its four-letter tag ('glyf'); empty when the face
// has no such table. The bytes must outlive the face read from them.
using SfntTableReader = std::function<std::optional<std::string_view>(std::uint32_t tag)>;

constexpr std::uint32_t SfntTag(const char (&t)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

class TrueTypeFace {
 public:
  // Empty when the face is not a TrueType (glyf) face or a table it needs
  // is missing or malformed.
  static std::optional<TrueTypeFace> Read(const SfntTableReader& table);

  int units_per_em() const { return units_per_em_; }
  int ascender() const { return ascender_; }    // font units, from hhea
  int descender() const { return descender_; }  // negative below the baseline
  int x_min() const { return x_min_; }
  int y_min() const { return y_min_; }
  int x_max() const { return x_max_; }
  int y_max() const { return y_max_; }
  double italic_angle() const { return italic_angle_; }
  bool fixed_pitch() const { return fixed_pitch_; }
  int glyph_count() const { return glyph_count_; }

  // Advance width of glyph `gid` in font units.
  int Advance(int gid) const;

  // The font file for `characters` (each with its glyph in this face).
  std::string Subset(const std::map<char32_t, int>& characters) const;

 private:
  std::string_view head_, hhea_, maxp_, hmtx_, loca_, glyf_, cvt_, fpgm_, prep_, os2_;
  int units_per_em_ = 1000;
  int ascender_ = 0, descender_ = 0;
  int x_min_ = 0, y_min_ = 0, x_max_ = 0, y_max_ = 0;
  double italic_angle_ = 0;
  bool fixed_pitch_ = false;
  bool long_loca_ = false;
  int glyph_count_ = 0;
  int h_metrics_ = 0;

  int LeftSideBearing(int gid) const;
  // Calls `part` with the offset in glyf of each part's glyph number, when
  // glyph `gid` is a composite.
  void ForEachPart(int gid, const std::function<void(std::size_t)>& part) const;
  // Byte range of glyph `gid` in glyf; empty when out of range.
  std::pair<std::size_t, std::size_t> GlyphRange(int gid) const;
};

}  // namespace qelba::engine

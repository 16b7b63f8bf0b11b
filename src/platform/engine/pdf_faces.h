// The TrueType faces a PDF embeds, read through the engine's font cache:
// once a process for those whose memory lasts as long.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/engine/page.h"
#include "platform/engine/truetype_subset.h"

namespace qelba::engine {

class SfntTables;

// What a face gives every document that embeds it.
struct LoadedFace {
  std::string base_name;  // PostScript name
  std::string family;
  std::shared_ptr<SfntTables> tables;  // what ttf reads from
  std::optional<TrueTypeFace> ttf;
  std::array<int, 256> glyph{};  // glyph of each code page 1252 byte
};

// A face as a document tells them apart: typeface, bold, italic.
using FaceKey = std::tuple<std::string, bool, bool>;
inline FaceKey FaceKeyOf(const Font& f) { return {f.typeface, f.weight >= 600, f.italic}; }

// The TrueType face that measures `font`; empty
// when it is no TrueType face or cannot be read. The faces read so far in
// this process, which a batch or a resident host embeds again in every
// statement, are kept: those whose memory lasts as long (see
// cairo_fonts::FtFaceLastsTheProcess). Any other face, and one that could
// not be read, is read again at each call.
std::shared_ptr<const LoadedFace> FaceFor(const Font& font);

}  // namespace qelba::engine

// A page as a Windows Metafile: the page image format of the page list.
//
// The file is a placeable metafile (key 0x9AC6CDD7, bounding box 0,0 to the
// page's width and height, 1000 units per inch, so one logical unit is one
// thousandth of an inch as in the page model), then the standard header and
// the records: map mode and window, transparent background, fonts and pens
// created when they change (the previous one selected out and deleted), text
// alignment set per run of text (baseline, and left, right or centre at the
// anchor, so a reader aligns with its own font metrics), TEXTOUT, MOVETO and
// LINETO, and the end-of-file record. Texts are in code page 1252; fonts have
// the height -(points * 1000 / 72) (the em, not the cell) and their weight.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::engine {

inline constexpr std::uint32_t kWmfPlaceableKey = 0x9AC6CDD7;
inline constexpr int kWmfUnitsPerInch = 1000;

// The bytes of the metafile that draws `page`. Coordinates outside the
// 16-bit range of the format are clamped.
std::string EncodeWmf(const Page& page);

// Writes EncodeWmf(page) to `path`: the file is replaced whole or left as it
// was. A failure is an Io status whose message names `path`.
Status WriteWmf(const Page& page, const std::string& path);

}  // namespace qelba::engine

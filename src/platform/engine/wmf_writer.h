// A page as a Windows Metafile: the page image format of the page list.
//
// The file is a placeable metafile (key 0x9AC6CDD7, bounding box 0,0 to the
// page's width and height, 1000 units per inch, so one logical unit is one
// thousandth of an inch as in the page model), then the standard header and
// the records: map mode and window (the whole page), transparent background,
// the page painted white without an outline (so readers that size a picture
// by what it draws still take the whole page), fonts and pens created when
// they change (the previous one selected out and deleted), EXTTEXTOUT,
// MOVETO and LINETO, and the end-of-file record.
//
// Every text is written the way the PDF draws it, so that readers need not
// measure it again: word by word (no blanks are written), each word
// left-aligned on its baseline at the x of its first character whatever the
// text's anchor, with the advance of every character taken from the engine's
// text measure (the same metrics as the layout and the PDF), rounded
// without drift. Texts are in
// code page 1252; fonts have the height -(points * 1000 / 72) (the em, not
// the cell), their weight, the ANSI charset and the hint "variable pitch,
// sans". A line the page model draws as thin as the device allows gets a pen
// of half a point, the PDF's width.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/page.h"
#include "platform/engine/report.h"
#include "platform/status.h"

namespace qelba::engine {

inline constexpr std::uint32_t kWmfPlaceableKey = 0x9AC6CDD7;
inline constexpr int kWmfUnitsPerInch = 1000;

// The bytes of the metafile that draws `page`. Coordinates outside the
// 16-bit range of the format are clamped.
// Texts are measured with `measure` (by default the engine's).
std::string EncodeWmf(const Page& page, TextMeasure& measure);
std::string EncodeWmf(const Page& page);

// Writes EncodeWmf(page) to `path`: the file is replaced whole or left as it
// was. A failure is an Io status whose message names `path`.
Status WriteWmf(const Page& page, const std::string& path);

}  // namespace qelba::engine

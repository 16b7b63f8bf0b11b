// Fonts as every cairo-based part of the engine uses them: the measure of
// the layout and the PDF and PNG renderers. Text is measured and drawn with
// the same faces and the same font options (metric hinting off, hint style
// none), so a string has the same advance on every surface and every size of
// the device; that is what lets the engine anchor right-aligned text exactly.
#pragma once

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <functional>
#include <memory>

#include "platform/engine/layout.h"

namespace qelba::engine::cairo_fonts {

struct CairoDeleter {
  void operator()(cairo_t* p) const { cairo_destroy(p); }
  void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
  void operator()(cairo_font_face_t* p) const { cairo_font_face_destroy(p); }
  void operator()(cairo_scaled_font_t* p) const { cairo_scaled_font_destroy(p); }
  void operator()(cairo_font_options_t* p) const { cairo_font_options_destroy(p); }
};
using Context = std::unique_ptr<cairo_t, CairoDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// Em size of the font in thousandths of an inch (1 pt = 1000/72).
double EmSize(const Font& font);

// The font options shared by measure and renderers. Process lifetime.
const cairo_font_options_t* Options();

// The face for a font's typeface, weight and slant, resolved by fontconfig
// ("Arial" becomes Liberation Sans). Cached; process lifetime; borrowed.
cairo_font_face_t* Face(const Font& font);

// A scaled font at EmSize(font) user units under an identity matrix: its
// extents are in thousandths of an inch. Cached; process lifetime; borrowed.
cairo_scaled_font_t* ScaledFont(const Font& font);

// Calls `use` with the FreeType face behind ScaledFont(font), locked for
// the call. False (and `use` not called) when there is none.
bool WithFtFace(const Font& font, const std::function<void(FT_Face)>& use);
// Whether that FreeType face is one read straight from its file, which
// stays open, and its memory mapped, as long as the process. A face that
// fontconfig found may be closed by cairo between two locks.
bool FtFaceLastsTheProcess(const Font& font);

// Selects the font into `cr`, whose user units must be thousandths of an
// inch, with the shared options.
void Select(cairo_t* cr, const Font& font);

// 0x00BBGGRR into the source colour of `cr`.
void SetColor(cairo_t* cr, int color);

}  // namespace qelba::engine::cairo_fonts

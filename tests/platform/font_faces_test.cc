// Typefaces read straight from their files measure exactly as the faces that
// fontconfig resolves for the same names.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/engine/cairo_fonts.h"
#include "platform/engine/report.h"

namespace qelba::engine {
namespace {

// Every style of the typefaces read from their files (the size left to set).
std::vector<Font> KnownFonts() {
  std::vector<Font> fonts;
  for (const char* typeface : {"Arial", "Times New Roman", "Courier New"}) {
    for (int style = 0; style < 4; ++style) {
      Font font;
      font.typeface = typeface;
      font.weight = (style & 1) != 0 ? 700 : 400;
      font.italic = (style & 2) != 0;
      fonts.push_back(font);
    }
  }
  return fonts;
}

TEST(FontFaces, KnownTypefacesMeasureAsFontconfigResolvesThem) {
  const char* texts[] = {"Impresion de Libranzas", "1,234,567,890", "Pagina    1",
                         "la cantidad  de dinero arriba señalado en calidad de préstamo.", "W", " "};
  for (Font font : KnownFonts()) {
    for (int size : {8, 11}) {
      font.size_points = size;
      SCOPED_TRACE(testing::Message() << font.typeface << " weight " << font.weight << " italic " << font.italic
                                      << " size " << size);
      cairo_font_face_t* toy = cairo_toy_font_face_create(
          font.typeface.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
          font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_matrix_t m, ctm;
      cairo_matrix_init_scale(&m, cairo_fonts::EmSize(font), cairo_fonts::EmSize(font));
      cairo_matrix_init_identity(&ctm);
      cairo_scaled_font_t* want = cairo_scaled_font_create(toy, &m, &ctm, cairo_fonts::Options());
      cairo_scaled_font_t* have = cairo_fonts::ScaledFont(font);
      cairo_font_extents_t fw, fh;
      cairo_scaled_font_extents(want, &fw);
      cairo_scaled_font_extents(have, &fh);
      EXPECT_EQ(fw.ascent, fh.ascent);
      EXPECT_EQ(fw.descent, fh.descent);
      EXPECT_EQ(fw.height, fh.height);
      for (const char* text : texts) {
        cairo_text_extents_t tw, th;
        cairo_scaled_font_text_extents(want, text, &tw);
        cairo_scaled_font_text_extents(have, text, &th);
        EXPECT_EQ(tw.x_advance, th.x_advance) << text;
        EXPECT_EQ(tw.width, th.width) << text;
      }
      EXPECT_EQ(DefaultTextMeasure().Width(font, texts[0]),
                [&] {
                  cairo_text_extents_t e;
                  cairo_scaled_font_text_extents(want, texts[0], &e);
                  return e.x_advance;
                }());
      cairo_scaled_font_destroy(want);
      cairo_font_face_destroy(toy);
    }
  }
}

// The measure takes a character's advance from the face's metrics table
// instead of cairo's extents, which load the glyph: the two are the same
// double for every character of the code page and beyond, in every style
// and size, and so is a text's width, added from the left.
TEST(FontFaces, TheMeasureOfACharacterIsCairosOwnAdvance) {
  std::vector<std::string> characters;
  for (int c = 0x20; c <= 0xFF; ++c) {
    if (c != 0x7F) characters.push_back(Cp1252ToUtf8(std::string(1, static_cast<char>(c))));
  }
  for (const char* other : {"\u0100", "\u2014", "\u20ac", "\u2122", "\u4e2d", "\U0001F600"}) characters.push_back(other);
  for (Font font : KnownFonts()) {
    for (int size = 5; size <= 24; ++size) {
      font.size_points = size;
      SCOPED_TRACE(testing::Message() << font.typeface << " weight " << font.weight << " italic " << font.italic
                                      << " size " << size);
      cairo_scaled_font_t* sf = cairo_fonts::ScaledFont(font);
      std::string text;
      for (const std::string& c : characters) {
        cairo_text_extents_t e;
        cairo_scaled_font_text_extents(sf, c.c_str(), &e);
        ASSERT_EQ(DefaultTextMeasure().Width(font, c), e.x_advance) << c;
        text += c;
      }
      cairo_text_extents_t whole;
      cairo_scaled_font_text_extents(sf, text.c_str(), &whole);
      EXPECT_EQ(DefaultTextMeasure().Width(font, text), whole.x_advance);
    }
  }
}

}  // namespace
}  // namespace qelba::engine

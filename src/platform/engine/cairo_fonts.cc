#include "platform/engine/cairo_fonts.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <strings.h>
#include <unistd.h>

#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/encoding.h"
#include "platform/engine/report.h"

namespace qelba::engine::cairo_fonts {
namespace {

// What tells two faces apart; colour and underline are drawn, not shaped.
using FaceKey = std::tuple<std::string, bool, bool>;
using SizeKey = std::tuple<std::string, bool, bool, int>;

bool IsBold(const Font& f) { return f.weight >= 600; }

// Typefaces with a metric-compatible face of a known file: fontconfig would
// resolve them to that file anyway, and its start-up (reading its whole
// configuration) costs more than a short statement. Other typefaces, or a
// machine without these files, go through fontconfig.
struct KnownFamily {
  const char* typeface;
  const char* file_stem;
};
constexpr KnownFamily kKnownFamilies[] = {
    {"Arial", "LiberationSans"},          {"Liberation Sans", "LiberationSans"},
    {"Helvetica", "LiberationSans"},      {"Times New Roman", "LiberationSerif"},
    {"Liberation Serif", "LiberationSerif"}, {"Courier New", "LiberationMono"},
    {"Liberation Mono", "LiberationMono"},
};
constexpr const char* kFontFolders[] = {"/usr/share/fonts/truetype/liberation2/",
                                        "/usr/share/fonts/truetype/liberation/"};

// The file of a known typeface in that weight and slant; empty when the
// typeface is not known or its file is not there.
std::string KnownFile(const Font& f) {
  for (const KnownFamily& k : kKnownFamilies) {
    if (strcasecmp(k.typeface, f.typeface.c_str()) != 0) continue;
    const char* style = IsBold(f) ? (f.italic ? "-BoldItalic" : "-Bold") : (f.italic ? "-Italic" : "-Regular");
    for (const char* folder : kFontFolders) {
      std::string path = std::string(folder) + k.file_stem + style + ".ttf";
      if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
  }
  return {};
}

const cairo_user_data_key_t kFtFaceKey{};

void DoneFtFace(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

struct Cache {
  std::mutex mu;
  FT_Library ft = nullptr;  // process lifetime, like the faces made from it
  std::unique_ptr<cairo_font_options_t, CairoDeleter> options;
  std::map<FaceKey, std::unique_ptr<cairo_font_face_t, CairoDeleter>> faces;
  std::map<SizeKey, std::unique_ptr<cairo_scaled_font_t, CairoDeleter>> scaled;
  std::set<FaceKey> from_file;  // the faces FromFile made

  Cache() : options(cairo_font_options_create()) {
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  }

  cairo_font_face_t* FaceLocked(const Font& f) {
    FaceKey key{f.typeface, IsBold(f), f.italic};
    auto it = faces.find(key);
    if (it == faces.end()) {
      cairo_font_face_t* face = FromFile(KnownFile(f));
      if (face != nullptr) from_file.insert(key);
      // The toy face is resolved through fontconfig with the options of each
      // scaled font, the same way on every surface.
      if (face == nullptr) face = cairo_toy_font_face_create(
          f.typeface.c_str(), f.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
          IsBold(f) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      it = faces.emplace(key, std::unique_ptr<cairo_font_face_t, CairoDeleter>(face)).first;
    }
    return it->second.get();
  }

  // A face read straight from its file; nullptr when it cannot be read.
  cairo_font_face_t* FromFile(const std::string& path) {
    if (path.empty()) return nullptr;
    if (ft == nullptr && FT_Init_FreeType(&ft) != 0) {
      ft = nullptr;
      return nullptr;
    }
    FT_Face ft_face = nullptr;
    if (FT_New_Face(ft, path.c_str(), 0, &ft_face) != 0) return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFtFaceKey, ft_face, DoneFtFace) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face);
      FT_Done_Face(ft_face);
      return nullptr;
    }
    return face;
  }
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

double EmSize(const Font& font) { return font.size_points * 1000.0 / 72.0; }

const cairo_font_options_t* Options() { return TheCache().options.get(); }

cairo_font_face_t* Face(const Font& font) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  return c.FaceLocked(font);
}

cairo_scaled_font_t* ScaledFont(const Font& font) {
  // Texts come in runs of one font: the thread's last answer is kept (the
  // scaled fonts live as long as the process).
  struct Last {
    std::string typeface;
    bool bold = false, italic = false;
    int size = -1;
    cairo_scaled_font_t* font = nullptr;
  };
  thread_local Last last;
  if (last.font != nullptr && last.size == font.size_points && last.bold == IsBold(font) &&
      last.italic == font.italic && last.typeface == font.typeface) {
    return last.font;
  }
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  SizeKey key{font.typeface, IsBold(font), font.italic, font.size_points};
  auto it = c.scaled.find(key);
  if (it == c.scaled.end()) {
    cairo_matrix_t font_matrix, ctm;
    cairo_matrix_init_scale(&font_matrix, EmSize(font), EmSize(font));
    cairo_matrix_init_identity(&ctm);
    cairo_scaled_font_t* sf =
        cairo_scaled_font_create(c.FaceLocked(font), &font_matrix, &ctm, c.options.get());
    it = c.scaled.emplace(key, std::unique_ptr<cairo_scaled_font_t, CairoDeleter>(sf)).first;
  }
  last = Last{font.typeface, IsBold(font), font.italic, font.size_points, it->second.get()};
  return last.font;
}

bool WithFtFace(const Font& font, const std::function<void(FT_Face)>& use) {
  cairo_scaled_font_t* sf = ScaledFont(font);
  if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) return false;
  FT_Face face = cairo_ft_scaled_font_lock_face(sf);
  if (face == nullptr) return false;
  use(face);
  cairo_ft_scaled_font_unlock_face(sf);
  return true;
}

bool FtFaceLastsTheProcess(const Font& font) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  c.FaceLocked(font);
  return c.from_file.count(FaceKey{font.typeface, IsBold(font), font.italic}) != 0;
}

void Select(cairo_t* cr, const Font& font) {
  cairo_set_font_face(cr, Face(font));
  cairo_set_font_size(cr, EmSize(font));
  cairo_set_font_options(cr, Options());
}

void SetColor(cairo_t* cr, int color) {
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       ((color >> 16) & 0xFF) / 255.0);
}

namespace {

// The advance of a text is the sum of the advances of its glyphs, added
// from the left: that is how cairo lays glyphs out and sums its extents, so
// adding up each character's own advance, kept once found, gives the very
// same number without shaping the whole text again.
class CairoTextMeasure final : public TextMeasure {
 public:
  double Width(const Font& font, std::string_view text) override {
    if (text.empty()) return 0;
    cairo_scaled_font_t* sf = ScaledFont(font);
    Advances& known = Known(sf);
    double x = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      const std::optional<char32_t> cp = NextUtf8(text, i);
      if (!cp) return Whole(sf, text);  // not well formed: as cairo takes it
      double& slot = *cp < known.low.size() ? known.low[*cp] : known.other.try_emplace(*cp, -1.0).first->second;
      if (slot < 0) slot = One(sf, font, *cp, text.substr(start, i - start));
      x += slot;
    }
    return x;
  }
  double Ascent(const Font& font) override {
    cairo_font_extents_t ext;
    cairo_scaled_font_extents(ScaledFont(font), &ext);
    return ext.ascent;
  }
  bool Kerns(const Font& font, std::string_view first, std::string_view second) override {
    const char32_t a = Decode(first), b = Decode(second);
    if (a == 0 || b == 0) return false;
    cairo_scaled_font_t* sf = ScaledFont(font);
    FT_Face face = cairo_ft_scaled_font_lock_face(sf);
    if (face == nullptr) return false;
    FT_Vector k{0, 0};
    const bool kerns = FT_HAS_KERNING(face) &&
                       FT_Get_Kerning(face, FT_Get_Char_Index(face, a), FT_Get_Char_Index(face, b),
                                      FT_KERNING_UNSCALED, &k) == 0 &&
                       k.x != 0;
    cairo_ft_scaled_font_unlock_face(sf);
    return kerns;
  }

 private:
  // Advances found, by character, for one scaled font.
  struct Advances {
    Advances() { low.fill(-1.0); }
    std::array<double, 256> low;  // by code point below 256
    std::unordered_map<char32_t, double> other;
  };

  // Each thread keeps its own: no lock on the way of every text.
  static Advances& Known(cairo_scaled_font_t* sf) {
    thread_local std::unordered_map<cairo_scaled_font_t*, Advances> known;
    return known[sf];
  }

  // The advance of one character. For a face read from its file, cairo's
  // unhinted advance is the glyph's advance in font units over the units
  // per em, times the em: taken from the face's metrics table, without
  // loading the glyph's outline as cairo's extents do. Any other face is
  // measured by cairo.
  static double One(cairo_scaled_font_t* sf, const Font& font, char32_t cp, std::string_view utf8) {
    if (cairo_font_face_get_user_data(cairo_scaled_font_get_font_face(sf), &kFtFaceKey) == nullptr) {
      return Whole(sf, utf8);
    }
    FT_Face face = cairo_ft_scaled_font_lock_face(sf);
    if (face == nullptr) return Whole(sf, utf8);
    FT_Fixed units = 0;
    const FT_UShort per_em = face->units_per_EM;
    const bool ok = FT_IS_SFNT(face) && per_em != 0 &&
                    FT_Get_Advance(face, FT_Get_Char_Index(face, cp), FT_LOAD_NO_SCALE, &units) == 0;
    cairo_ft_scaled_font_unlock_face(sf);
    return ok ? static_cast<double>(units) / per_em * EmSize(font) : Whole(sf, utf8);
  }

  static double Whole(cairo_scaled_font_t* sf, std::string_view text) {
    const std::string s(text);  // cairo wants a terminated string
    cairo_text_extents_t ext;
    cairo_scaled_font_text_extents(sf, s.c_str(), &ext);
    return ext.x_advance;
  }

  // The one character of `c` (UTF-8); 0 when it is not one well-formed character.
  static char32_t Decode(std::string_view c) {
    std::size_t at = 0;
    const std::optional<char32_t> cp = NextUtf8(c, at);
    return cp && at == c.size() ? *cp : 0;
  }
};

}  // namespace
}  // namespace qelba::engine::cairo_fonts

namespace qelba::engine {

TextMeasure& DefaultTextMeasure() {
  static cairo_fonts::CairoTextMeasure measure;
  return measure;
}

}  // namespace qelba::engine

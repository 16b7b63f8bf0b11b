/*
 * Copies the company name, user, font and landscape choice from the shared globals into a plain
 * UTF-8 value, and from such a value into a run's globals (Windows-1252 again) and output choice.
 */
#include "cli/page_settings.h"

#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::cli {

PageSettings CurrentPageSettings() {
  const dict::Globals& g = dict::SharedGlobals();
  PageSettings s;
  s.company_name = Cp1252ToUtf8(g.empresa.Get());
  s.user = Cp1252ToUtf8(g.usuario.Get());
  s.select_font = g.slcfont.load() != 0;
  // Without a selected font the font fields keep their defaults, so leftover font globals cannot
  // make two otherwise equal settings compare unequal.
  if (s.select_font) {
    s.typeface = Cp1252ToUtf8(TrimRight(g.typeface.Get()));
    s.font_size = g.fontsize.load();
    s.font_color = g.fontcolor.load();
    s.font_style = g.fontstyle.load();
  }
  s.landscape = g.landscape.load() != 0;
  return s;
}

void ApplyPageSettings(const PageSettings& s, dict::Globals& g, host::OutputChoice& choice) {
  g.empresa.Set(Utf8ToCp1252(s.company_name));
  g.usuario.Set(Utf8ToCp1252(s.user));
  choice.select_font = s.select_font;
  choice.typeface = s.typeface;
  choice.font_size = s.font_size;
  choice.font_color = s.font_color;
  choice.font_style = s.font_style;
  choice.landscape = s.landscape;
}

}  // namespace qelba::cli

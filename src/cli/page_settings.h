// What a statement's pages are made with besides its data and moment: the
// company name and user its header shows, and the font and landscape
// settings of the output choice. A PDF records them so that its pages can
// be made again exactly.
#pragma once

#include <string>

#include "platform/dict/dictionary.h"
#include "platform/host/utility.h"

namespace qelba::cli {

struct PageSettings {
  std::string company_name, user;  // GLO:EMPRESA, GLO:USUARIO, UTF-8
  bool select_font = false;        // SYF:SLCFONT and the font below
  std::string typeface;
  int font_size = 0, font_color = 0, font_style = 0;
  bool landscape = false;          // SYF:LANDSCAPE

  bool operator==(const PageSettings&) const = default;
};

// The settings the globals hold now (those of the run that made, or is
// making, the pages).
PageSettings CurrentPageSettings();

// Sets the company name and user of `g`, and the font and landscape fields
// of `choice`, so that a run makes its pages with `s`.
void ApplyPageSettings(const PageSettings& s, dict::Globals& g, host::OutputChoice& choice);

}  // namespace qelba::cli

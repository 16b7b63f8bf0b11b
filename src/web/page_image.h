// One page of a statement as SVG, drawn from the run's own page model by
// the engine that draws the PDF and the preview.
#pragma once

#include <string>

#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::web {

// The page as an SVG document (its glyphs drawn as outlines: the image
// needs no font of the browser's).
Status PageSvg(const engine::Page& page, std::string* svg);

}  // namespace qelba::web

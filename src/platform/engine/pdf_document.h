// The PDF of a report written directly: the page model is only text runs
// and lines, which PDF's own operators say one for one, so the document is
// written without a drawing library's recording, replay and analysis of
// every page. Each face is embedded as a TrueType font in code page 1252
// (WinAnsiEncoding, which is that code page), holding only the glyphs the
// document uses, with a ToUnicode map for search and copy. Text is placed
// with the engine's measure, like every other backend.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/cairo_render.h"
#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::engine {

// Writes `pages` into one PDF at `path` (replaced whole or left as it was).
// Empty when a font of the pages has no TrueType face to embed: the caller
// then draws the document another way. Otherwise the outcome of the write.
std::optional<Status> WriteDirectPdf(const std::vector<Page>& pages, const std::string& path,
                                     const PdfMetadata& metadata);

}  // namespace qelba::engine

// A whole report as one document in memory, in the page description a
// printer takes: PDF, or PostScript for a printer that takes nothing else.
// Pages are drawn by DrawPage, exactly as in the PDF file and the preview.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::engine {

enum class DocumentFormat { kPdf, kPostScript };

// "application/pdf" or "application/postscript".
std::string_view MimeType(DocumentFormat format);
// "PDF" or "PostScript".
std::string_view FormatName(DocumentFormat format);

// Renders `pages` (at least one) into `*bytes`, each page at its own size.
Status RenderDocument(const std::vector<Page>& pages, DocumentFormat format, std::string* bytes);

}  // namespace qelba::engine

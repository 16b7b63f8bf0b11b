// Pages drawn with cairo: one PDF for a whole report, a PNG for one page, or
// any cairo context (a preview window, a printer surface). Text is drawn with
// the faces and font options of the engine's measure (Liberation Sans for
// Arial, metric hinting off), so right and centred anchors land where the
// engine put them. Fonts are embedded in the PDF.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/page.h"
#include "platform/engine/report.h"
#include "platform/status.h"

namespace qelba::engine {

// Draws `page` on `cr`, whose user units must be thousandths of an inch from
// the top-left corner of the paper. A line of width 0 is drawn `hairline`
// wide (user units). Texts that are not valid UTF-8, or hold characters code
// page 1252 lacks, are drawn as the page image shows them. Leaves the state
// of `cr` as it found it; errors are left in cairo_status(cr).
void DrawPage(cairo_t* cr, const Page& page, double hairline);

// What the PDF's document information says besides its pages. Texts are
// UTF-8; an empty one is left out.
struct PdfMetadata {
  std::string creation_date;  // "YYYY-MM-DDTHH:MM:SS"; empty: the time of writing
  std::string title, subject, keywords;
};

// Renders pages into one PDF as they arrive. The file appears, whole, only
// when Finish() succeeds; a writer destroyed before leaves no file.
class PdfWriter final : public PageSink {
 public:
  explicit PdfWriter(std::string path, PdfMetadata metadata = {});
  ~PdfWriter() override;
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  Status Page(const engine::Page& page) override;
  // Completes the PDF. Invalid when no page came; Io naming the path when
  // it cannot be written. Later calls return the same status.
  Status Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// All pages into one PDF at `path` (replaced whole or left as it was),
// written directly (pdf_document.h) when every face is TrueType, else drawn
// by a PdfWriter.
Status RenderPdf(const std::vector<Page>& pages, const std::string& path, const PdfMetadata& metadata = {});

// One page as a PNG at `dpi` dots per inch, on white.
Status RenderPng(const Page& page, const std::string& path, double dpi);

}  // namespace qelba::engine

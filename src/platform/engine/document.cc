/*
 * Draws a list of pages through cairo into a string, as PDF or PostScript. One stream surface
 * serves the whole document: Append adds cairo's output to the caller's string, and each page gets
 * its own size, its own context and a DrawPage call. The bytes are complete only after the surface
 * is finished, so they are to be used only when RenderDocument returns Ok.
 */
#include "platform/engine/document.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>

#include <fmt/format.h>

#include "platform/engine/cairo_fonts.h"
#include "platform/engine/cairo_render.h"

namespace qelba::engine {
namespace {

constexpr double kPointsPerUnit = 72.0 / 1000.0;
// In page units, because DrawPage works before scaling: 6.944 units times 0.072 is 0.5 point.
constexpr double kHairline = 1000.0 / 144.0;  // half a point

// cairo may call this many times with pieces of any length; `closure` is the caller's string,
// which must outlive the surface.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string_view MimeType(DocumentFormat format) {
  return format == DocumentFormat::kPdf ? "application/pdf" : "application/postscript";
}

std::string_view FormatName(DocumentFormat format) {
  return format == DocumentFormat::kPdf ? "PDF" : "PostScript";
}

Status RenderDocument(const std::vector<Page>& pages, DocumentFormat format, std::string* bytes) {
  bytes->clear();
  if (pages.empty()) return Status::Invalid(fmt::format("{} document: no pages to print", FormatName(format)));
  const double w0 = pages.front().width * kPointsPerUnit;
  const double h0 = pages.front().height * kPointsPerUnit;
  cairo_fonts::Surface surface(format == DocumentFormat::kPdf
                                   ? cairo_pdf_surface_create_for_stream(Append, bytes, w0, h0)
                                   : cairo_ps_surface_create_for_stream(Append, bytes, w0, h0));
  for (const Page& page : pages) {
    const double w = page.width * kPointsPerUnit;
    const double h = page.height * kPointsPerUnit;
    if (format == DocumentFormat::kPdf) {
      // The size has to be set before anything is drawn on the page. Paper of 8500 by 11000 units
      // becomes 612 by 792 points.
      cairo_pdf_surface_set_size(surface.get(), w, h);
    } else {
      cairo_ps_surface_set_size(surface.get(), w, h);
    }
    cairo_fonts::Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), kPointsPerUnit, kPointsPerUnit);
    DrawPage(cr.get(), page, kHairline);
    cairo_show_page(cr.get());
    // A cairo error sticks to the context, so one check after the page covers all its drawing.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      return Status::Io(fmt::format("{} document: {}", FormatName(format), cairo_status_to_string(cairo_status(cr.get()))));
    }
  }
  // Writes what cairo still holds back, such as the PDF's cross-reference table; the surface
  // status is final only after this.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return Status::Io(
        fmt::format("{} document: {}", FormatName(format), cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  return Status::Ok();
}

}  // namespace qelba::engine

/*
 * Turns one page of the engine's model into SVG text in the caller's string. Cairo's SVG surface
 * hands its output piece by piece to Append, while engine::DrawPage does the drawing through a
 * context scaled to the page's units. The context is released first and the surface finished after
 * it; only then is the string the whole document.
 */
#include "web/page_image.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <memory>

#include <fmt/format.h>

#include "platform/engine/cairo_render.h"

namespace qelba::web {
namespace {

struct SurfaceDone {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDone {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// `closure` is the string given when the surface was made; it must outlive the surface.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Status PageSvg(const engine::Page& page, std::string* svg) {
  svg->clear();
  // Points (1/72 inch) outside, thousandths of an inch inside.
  constexpr double kScale = 72.0 / 1000.0;
  // Cairo reports a failure through the surface's status, not a null pointer. A page 8500 wide
  // becomes 8500 * 0.072 = 612 points.
  std::unique_ptr<cairo_surface_t, SurfaceDone> surface(
      cairo_svg_surface_create_for_stream(Append, svg, page.width * kScale, page.height * kScale));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return Status::Io(fmt::format("page image: {}", cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  {
    std::unique_ptr<cairo_t, ContextDone> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), kScale, kScale);
    engine::DrawPage(cr.get(), page, 1000.0 / 96.0);  // a hairline is one pixel of a screen
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      return Status::Io(fmt::format("page image: {}", cairo_status_to_string(cairo_status(cr.get()))));
    }
  }
  // Finishing writes out what cairo still holds, so the status is asked again afterwards.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return Status::Io(fmt::format("page image: {}", cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  return Status::Ok();
}

}  // namespace qelba::web

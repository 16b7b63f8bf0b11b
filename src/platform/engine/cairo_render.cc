/*
 * Pages of text and line operations are drawn through cairo into a PDF or a PNG. Both outputs
 * share DrawPage(), which works in thousandths of an inch, so each caller scales its context first
 * and passes the width of a hairline in those units. The encoded bytes come back through
 * WriteToFile() into an AtomicFile, and the target changes only when its Commit() succeeds. A PDF
 * goes through cairo only when WriteDirectPdf() declines the document.
 */
#include "platform/engine/cairo_render.h"

#include <cairo-pdf.h>

#include <cmath>

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/engine/atomic_file.h"
#include "platform/engine/cairo_fonts.h"
#include "platform/engine/pdf_document.h"

namespace qelba::engine {
namespace {

using cairo_fonts::Context;
using cairo_fonts::Surface;

// A page 8500 units wide becomes 8500 * 0.072 = 612 points.
constexpr double kPointsPerUnit = 72.0 / 1000.0;
constexpr double kPdfHairline = 1000.0 / 144.0;  // half a point

// cairo gets only a general write error from here; the precise one stays in the AtomicFile, where
// a later Write() or Commit() returns it.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* file = static_cast<AtomicFile*>(closure);
  const Status s = file->Write({reinterpret_cast<const char*>(data), length});
  return s.ok() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The text as the page image holds it: code page 1252, malformed bytes taken
// as they stand. That is also always valid UTF-8, which cairo insists on.
std::string AsOnPageImage(const std::string& text) {
  // A lone byte 0xE9, malformed as UTF-8, passes through as 0xE9 and comes back as the two bytes
  // of "é"; a character outside the code page comes back as "?".
  return Cp1252ToUtf8(Utf8ToCp1252(text));
}

Status CairoError(const std::string& path, cairo_status_t status) {
  return Status::Io(fmt::format("{}: {}", path, cairo_status_to_string(status)));
}

// Underline is left out on purpose: it is stroked separately, so underlined and plain text can
// share one selected font.
bool SameLook(const Font& a, const Font& b) {
  return a.typeface == b.typeface && a.size_points == b.size_points && a.color == b.color &&
         a.weight == b.weight && a.italic == b.italic;
}

// The glyphs of consecutive text runs in one font and colour, drawn by one
// call: every call is a drawing command that a PDF page analyses and
// replays, and a page holds hundreds of runs.
class GlyphRun {
 public:
  explicit GlyphRun(cairo_t* cr) : cr_(cr) {}
  ~GlyphRun() { Flush(); }

  void Text(const TextOp& t) {
    const std::string text = AsOnPageImage(t.text);
    if (text.empty()) return;
    if (!font_ || !SameLook(*font_, t.font)) {
      // The gathered glyphs must be drawn while their own font and colour are still selected.
      Flush();
      cairo_fonts::Select(cr_, t.font);
      cairo_fonts::SetColor(cr_, t.font.color);
      // Points into the page's operations, so these must neither move nor change while the run is
      // in use.
      font_ = &t.font;
    }
    cairo_scaled_font_t* sf = cairo_get_scaled_font(cr_);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    // Laid out from the origin, because the starting x of right-aligned or centred text depends on
    // the advance measured below.
    if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, text.c_str(), static_cast<int>(text.size()), &glyphs, &count,
                                         nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
      return;
    }
    cairo_text_extents_t ext;
    cairo_scaled_font_glyph_extents(sf, glyphs, count, &ext);
    // With t.x = 5000 and an advance of 1200, the text starts at 3800 when anchored right and at
    // 4400 when centred.
    double x = t.x;
    if (t.anchor == Anchor::kRight) x -= ext.x_advance;
    if (t.anchor == Anchor::kCenter) x -= ext.x_advance / 2;
    for (int i = 0; i < count; ++i) {
      glyphs_.push_back({glyphs[i].index, glyphs[i].x + x, glyphs[i].y + t.baseline});
    }
    cairo_glyph_free(glyphs);
    if (t.font.underline) {
      Flush();
      const double em = cairo_fonts::EmSize(t.font);
      cairo_new_path(cr_);
      cairo_set_line_width(cr_, em * 0.07);
      cairo_move_to(cr_, x, t.baseline + em * 0.1);
      cairo_rel_line_to(cr_, ext.x_advance, 0);
      cairo_stroke(cr_);
    }
  }

  // Draws what is gathered; a line drawn next sets its own colour.
  void Flush() {
    if (!glyphs_.empty()) cairo_show_glyphs(cr_, glyphs_.data(), static_cast<int>(glyphs_.size()));
    glyphs_.clear();
  }
  // Makes the next Text() select font and colour again, even for the same font.
  void Forget() { font_ = nullptr; }

 private:
  cairo_t* cr_;
  const Font* font_ = nullptr;  // selected into cr_, of an op of the page
  std::vector<cairo_glyph_t> glyphs_;
};

void DrawLine(cairo_t* cr, const LineOp& l, double hairline) {
  cairo_new_path(cr);
  cairo_fonts::SetColor(cr, l.color);
  cairo_set_line_width(cr, l.width > 0 ? l.width : hairline);
  cairo_move_to(cr, l.x1, l.y1);
  cairo_line_to(cr, l.x2, l.y2);
  cairo_stroke(cr);
}

}  // namespace

void DrawPage(cairo_t* cr, const Page& page, double hairline) {
  cairo_save(cr);
  {
    // The inner block ends the run, and so draws its last glyphs, before cairo_restore() takes the
    // font and colour away.
    GlyphRun text(cr);
    for (const DrawOp& op : page.ops) {
      if (const auto* t = std::get_if<TextOp>(&op)) {
        text.Text(*t);
      } else {
        // Text gathered so far is drawn first, which keeps the painting order of the page: a later
        // line lies over earlier text.
        text.Flush();
        DrawLine(cr, std::get<LineOp>(op), hairline);
        text.Forget();  // the line took the source colour
      }
    }
  }
  cairo_restore(cr);
}

struct PdfWriter::Impl {
  std::string path;
  AtomicFile file;  // declared before the surface, which writes into it
  Surface surface;
  Status status;
  PdfMetadata metadata;
  int pages = 0;
  bool finished = false;
};

PdfWriter::PdfWriter(std::string path, PdfMetadata metadata) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->metadata = std::move(metadata);
}

// Defined here, where Impl is a complete type. The surface is destroyed before the file, and a
// writer never finished leaves the target as it was.
PdfWriter::~PdfWriter() = default;

Status PdfWriter::Page(const engine::Page& page) {
  Impl& m = *impl_;
  if (m.finished) return Status::Invalid(fmt::format("{}: page after the PDF was finished", m.path));
  if (!m.status.ok()) return m.status;
  const double w = page.width * kPointsPerUnit;
  const double h = page.height * kPointsPerUnit;
  // cairo needs a page size to create the surface, so the file is opened at the first page; a
  // writer given no page creates no file.
  if (!m.surface) {
    m.status = m.file.Open(m.path);
    if (!m.status.ok()) return m.status;
    m.surface.reset(cairo_pdf_surface_create_for_stream(WriteToFile, &m.file, w, h));
    const std::pair<cairo_pdf_metadata_t, const std::string*> entries[] = {
        {CAIRO_PDF_METADATA_CREATE_DATE, &m.metadata.creation_date},
        {CAIRO_PDF_METADATA_MOD_DATE, &m.metadata.creation_date},
        {CAIRO_PDF_METADATA_TITLE, &m.metadata.title},
        {CAIRO_PDF_METADATA_SUBJECT, &m.metadata.subject},
        {CAIRO_PDF_METADATA_KEYWORDS, &m.metadata.keywords}};
    for (const auto& [key, value] : entries) {
      if (!value->empty()) cairo_pdf_surface_set_metadata(m.surface.get(), key, value->c_str());
    }
  } else {
    // The size has to be set before anything is drawn on the new page.
    cairo_pdf_surface_set_size(m.surface.get(), w, h);
  }
  // A new context for each page starts unscaled, so the scale below does not build up from page to
  // page.
  Context cr(cairo_create(m.surface.get()));
  cairo_scale(cr.get(), kPointsPerUnit, kPointsPerUnit);
  DrawPage(cr.get(), page, kPdfHairline);
  cairo_show_page(cr.get());
  // Checked after cairo_show_page() so that errors from putting out the page count too; a context
  // keeps its error once it has one.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    m.status = CairoError(m.path, cairo_status(cr.get()));
  } else {
    ++m.pages;
  }
  return m.status;
}

Status PdfWriter::Finish() {
  Impl& m = *impl_;
  // A repeated call returns the first result and does not commit again.
  if (m.finished) return m.status;
  m.finished = true;
  if (m.status.ok() && m.pages == 0) {
    m.status = Status::Invalid(fmt::format("{}: no pages to write", m.path));
  }
  if (m.surface) {
    // Finishing sends the rest of the PDF through WriteToFile(), so it has to come before the
    // commit, and its errors must be seen by then.
    cairo_surface_finish(m.surface.get());
    if (m.status.ok() && cairo_surface_status(m.surface.get()) != CAIRO_STATUS_SUCCESS) {
      m.status = CairoError(m.path, cairo_surface_status(m.surface.get()));
    }
    m.surface.reset();
  }
  // Without a commit the temporary file goes with the writer.
  if (m.status.ok()) m.status = m.file.Commit();
  return m.status;
}

// Any status from the direct writer is final, an error included; only an empty result leads on to
// cairo.
Status RenderPdf(const std::vector<Page>& pages, const std::string& path, const PdfMetadata& metadata) {
  // Written directly when every face can be embedded as it is; cairo draws
  // the document otherwise.
  if (std::optional<Status> direct = WriteDirectPdf(pages, path, metadata)) return *direct;
  PdfWriter pdf(path, metadata);
  for (const Page& p : pages) {
    if (Status s = pdf.Page(p); !s.ok()) return s;
  }
  return pdf.Finish();
}

Status RenderPng(const Page& page, const std::string& path, double dpi) {
  // Written as a negation so that a NaN resolution is refused as well.
  if (!(dpi > 0) || dpi > 2400) {
    return Status::Invalid(fmt::format("{}: resolution {} dpi out of range", path, dpi));
  }
  const double scale = dpi / 1000.0;
  // Rounded up so that a partial pixel at the edge is kept: at 96 dpi, 8268 units give 793.728 and
  // so 794 pixels.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                             static_cast<int>(std::ceil(page.width * scale)),
                                             static_cast<int>(std::ceil(page.height * scale))));
  Context cr(cairo_create(surface.get()));
  // A new image surface starts out black in this format, so the paper is painted white first.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), scale, scale);
  DrawPage(cr.get(), page, 1.0 / scale);  // one pixel
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return CairoError(path, cairo_status(cr.get()));
  // Opened only once the drawing has succeeded, so a failed page creates no temporary file.
  AtomicFile file;
  if (Status s = file.Open(path); !s.ok()) return s;
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), WriteToFile, &file);
  if (written != CAIRO_STATUS_SUCCESS) {
    const Status s = file.Write({});  // the file's own error, when it has one
    return s.ok() ? CairoError(path, written) : s;
  }
  return file.Commit();
}

}  // namespace qelba::engine

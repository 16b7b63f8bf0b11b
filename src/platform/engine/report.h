// A small banded report engine. Bands are printed on request, by number; the
// engine places them down the detail area, starts a new page (with its page
// header and page number) when a band does not fit, and hands every finished
// page to the page sinks attached to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/layout.h"
#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::engine {

// The current value of a variable bound to a field: a text, or a number
// (dates are DayNumbers, times ClockTimes). The engine formats it with the
// field's picture when the band is printed.
using FieldValue = std::variant<std::string, double>;

class VariableSource {
 public:
  virtual ~VariableSource() = default;
  // Precondition: the variable is one the layout names.
  virtual FieldValue Value(std::string_view variable) = 0;
};

// Receives every finished page, in page order.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual Status Page(const engine::Page& page) = 0;
};

// The printer settings shared by all reports of the process are in
// printer.h.

// Measures text with the font metrics every backend uses.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // Advance width of `text` in thousandths of an inch.
  virtual double Width(const Font& font, std::string_view text) = 0;
  virtual double Ascent(const Font& font) = 0;
  // Whether the face has a kerning pair for these two characters (each one
  // UTF-8 character): readers that lay text out themselves move them. The
  // engine's own measure does not kern.
  virtual bool Kerns(const Font& /*font*/, std::string_view /*first*/, std::string_view /*second*/) {
    return false;
  }
};
// The measure shared by all backends (cairo, Liberation Sans for Arial,
// metric hinting off). Lives for the process.
TextMeasure& DefaultTextMeasure();

// Page flow: a page starts when the first band after Open or after the end of
// a page is printed; it begins with the page header at its area (fields read
// at that moment, page numbers counting from 1). Detail bands are stacked
// from the top of the detail area downwards, each directly under the previous
// one; a band occupies its declared offset (space above it) plus its height.
// A band that does not fit in what is left of the detail area ends the page
// (the page footer is placed) and goes whole to the top of the next page; a
// band taller than the whole detail area is printed at the top of a page of
// its own and runs over. On a page shorter than the layout's paper (landscape)
// the areas keep their distance from the top and the page footer its distance
// from the bottom edge: the detail area ends that much higher, so pages hold
// fewer bands and nothing is placed below the paper's edge.
//
// Text: a label prints its text; a field its variable's value formatted with
// its picture (no picture: the text as it stands, a number in shortest
// decimal form); a page number the page number formatted with its picture.
// Trailing spaces of field and page-number texts are not drawn, and a text
// of spaces only draws nothing. A text wider than the box of a control of
// fixed width (less the indent) by more than a hair (10) is cut at a
// character to what fits. The baseline is the top of the box plus the
// font's ascent. An auto-sized label is as wide as its text, an auto-sized
// field as wide as a sample of its picture's full width (all digits, or the
// pattern with its digit positions as digits), so every row of a column gets
// the same box. Lines are black.
class Report {
 public:
  // Prepares the report: the layout is copied; `variables` and `measure` are
  // borrowed and must outlive the report.
  Report(const Layout& layout, VariableSource& variables,
         TextMeasure& measure = DefaultTextMeasure());
  // Drops a page being filled without handing it to the sinks (they may be
  // gone by then): call Close() first.
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void AddPageSink(PageSink* sink);  // not owned; must outlive Close()

  // Starts the report: no page yet, the page count back to 0. Fonts and
  // orientation set before stay in force.
  void Open();
  // Font of the control or band with this number (no effect on a number the
  // layout does not hold). A band's font is the band's own: it does not pass
  // to the controls in the band, which take a font only by their own number.
  void SetControlFont(int control_number, const Font& font);
  // Turns the paper of pages started from now on (width and height swapped).
  void SetLandscape(bool landscape);
  // Prints detail band `band_number`. Unknown numbers print nothing. Printing
  // while the report is not open prints nothing and sets status().
  void PrintBand(int band_number);
  // Ends the page being filled (no effect when nothing is on it).
  void EndPage();
  // Ends a page still being filled, then closes. No effect unless open.
  void Close();

  // Pages started since Open(), the page being filled included.
  int PageCount() const;
  // The first error since the report was prepared: of a page sink, of a
  // band printed while not open, or of a field whose number is not finite.
  // Pages go on being produced after an error.
  const Status& status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qelba::engine

/*
 * Answers questions about a layout and checks it before use. ValidateLayout first looks at the
 * paper and the detail area, then passes the header, the footer and each detail band through
 * CheckBand, while a set catches repeated band numbers. The lookups scan the bands each time and
 * cache nothing, so they follow changes to the layout.
 */
#include "platform/engine/layout.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "platform/picture.h"

namespace qelba::engine {
namespace {

// Starts from the band's own number, so a band without controls still counts; 0 when nothing is
// numbered.
int HighestIn(const Band& band) {
  int highest = band.control_number;
  for (const Control& c : band.controls) highest = std::max(highest, c.number);
  return highest;
}

Status CheckBand(const Layout& layout, const Band& band, std::string_view what) {
  if (band.height < 0 || band.offset < 0) {
    return Status::Invalid(fmt::format("layout {}: {} has a negative height or offset",
                                       layout.name, what));
  }
  // Stops at the first faulty control of this band.
  for (const Control& c : band.controls) {
    // Labels and lines have no picture to check. A field may leave its picture empty, a page
    // number may not.
    const bool pictured = c.kind == ControlKind::kField || c.kind == ControlKind::kPageNumber;
    if (c.kind == ControlKind::kField && c.text.empty()) {
      return Status::Invalid(fmt::format("layout {}: {}: field {} names no variable",
                                         layout.name, what, c.number));
    }
    if (pictured && !c.picture.empty() &&
        picture::Parse(c.picture).kind == picture::Kind::kInvalid) {
      return Status::Invalid(fmt::format("layout {}: {}: control {} has the invalid picture \"{}\"",
                                         layout.name, what, c.number, c.picture));
    }
    if (c.kind == ControlKind::kPageNumber && c.picture.empty()) {
      return Status::Invalid(fmt::format("layout {}: {}: page number {} has no picture",
                                         layout.name, what, c.number));
    }
    // An unset width or height means automatic and passes; zero passes too. The indent is checked
    // for every alignment, not only kRightIndent.
    if ((c.width && *c.width < 0) || (c.height && *c.height < 0) || c.indent < 0) {
      return Status::Invalid(fmt::format("layout {}: {}: control {} has a negative size",
                                         layout.name, what, c.number));
    }
  }
  return Status::Ok();
}

}  // namespace

int Layout::HighestControlNumber() const {
  int highest = std::max(HighestIn(page_header), HighestIn(page_footer));
  for (const Band& b : detail_bands) highest = std::max(highest, HighestIn(b));
  return highest;
}

const Band* Layout::FindBand(int number) const {
  // If a number were used twice the first band would be found, which is why ValidateLayout rejects
  // duplicates.
  for (const Band& b : detail_bands) {
    if (b.number == number) return &b;
  }
  return nullptr;
}

Status ValidateLayout(const Layout& layout) {
  if (layout.paper_width <= 0 || layout.paper_height <= 0 || layout.detail_area.height <= 0) {
    return Status::Invalid(fmt::format("layout {}: paper or detail area is empty", layout.name));
  }
  Status s;
  s.Update(CheckBand(layout, layout.page_header, "page header"));
  s.Update(CheckBand(layout, layout.page_footer, "page footer"));
  std::set<int> numbers;
  for (const Band& b : layout.detail_bands) {
    // insert() reports false for a number already in the set; the band's contents are still
    // checked after that.
    if (!numbers.insert(b.number).second) {
      s.Update(Status::Invalid(
          fmt::format("layout {}: band number {} is used twice", layout.name, b.number)));
    }
    s.Update(CheckBand(layout, b, fmt::format("band {}", b.number)));
  }
  return s;
}

}  // namespace qelba::engine

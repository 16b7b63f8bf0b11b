// A banded report layout held as data: paper, page areas, bands and their
// controls. Coordinates are thousandths of an inch; a control is placed from
// the top-left corner of its band, an area from the top-left of the paper.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace qelba::engine {

enum class ControlKind { kLabel, kField, kPageNumber, kLine };
// kRightIndent: the text ends `indent` before the right edge of the box.
enum class Align { kLeft, kRight, kCenter, kRightIndent };
enum class FontStyle { kRegular, kBold, kItalic, kBoldItalic };

struct Font {
  std::string typeface = "Arial";
  int size_points = 8;
  int color = 0;        // 0x00BBGGRR, 0 = black
  int weight = 400;     // 400 regular, 700 bold
  bool italic = false;
  bool underline = false;
};

struct Control {
  int number = 0;                 // 0: the control has no number
  ControlKind kind = ControlKind::kLabel;
  std::string text;               // label text, or the variable of a field
  std::string picture;            // fields and page numbers
  int x = 0, y = 0;
  std::optional<int> width;       // empty: auto (a label its text, a field
  std::optional<int> height;      //   the full width of its picture; one line)
  Align align = Align::kLeft;
  int indent = 0;                 // kRightIndent only
};

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Band {
  int number = 0;                 // band number used to print it
  int control_number = 0;         // the band's own control number, 0 if none
  int height = 0;
  int offset = 0;                 // declared vertical offset
  std::vector<Control> controls;
};

struct Layout {
  std::string name;
  int paper_kind = 256;
  int paper_width = 8500, paper_height = 11000;
  Area header_area, detail_area, footer_area;
  Font font;
  Band page_header;
  Band page_footer;
  std::vector<Band> detail_bands;

  // Highest control number of any control or band, 0 when none.
  int HighestControlNumber() const;
  // The detail band printed by this number; nullptr when there is none.
  // The pointer stays valid while the layout is not changed.
  const Band* FindBand(int number) const;
};

// Checks what the engine relies on: band numbers used once, every field names
// a variable, every picture parses, a page number has a picture, no negative
// size. Ok, or the first fault found, naming the layout and the control.
Status ValidateLayout(const Layout& layout);

}  // namespace qelba::engine

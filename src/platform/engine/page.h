// The page model: what a finished page is made of. Every output backend
// (page image, PDF, PNG, text dump, printer) sees only these operations.
// Coordinates are thousandths of an inch from the top-left of the paper.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/engine/layout.h"

namespace qelba::engine {

// A run of text. `x` is the anchor: the left end for kLeft, the right end
// for kRight, the middle for kCenter. `baseline` is the y of the baseline.
// Text is UTF-8.
enum class Anchor { kLeft, kRight, kCenter };
struct TextOp {
  int x = 0;
  int baseline = 0;
  Anchor anchor = Anchor::kLeft;
  Font font;
  std::string text;
};

struct LineOp {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int color = 0;
  int width = 0;  // 0: a hairline (half a point in the PDF and the page files)
};

using DrawOp = std::variant<TextOp, LineOp>;

struct Page {
  int number = 1;                 // 1 for the first page
  int width = 8500, height = 11000;  // landscape swaps them
  std::vector<DrawOp> ops;
};

}  // namespace qelba::engine

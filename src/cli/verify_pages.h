// The pages of two PDFs compared as a reader shows them: line by line, each
// line's words with their places and sizes. For a PDF that is not the same
// bytes as the statement made again (another program rewrote it, or it was
// changed), this says whether its pages still show the statement.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/pdf_reading.h"

namespace qelba::cli {

// One line of a page: its words left to right, and their text joined by
// single spaces.
struct PdfLine {
  std::vector<engine::PdfWord> words;
  std::string text;
};

// The lines of `page` from top to bottom: words whose bottoms lie within a
// point and a half of each other are one line.
std::vector<PdfLine> LinesOf(const engine::PdfTextPage& page);

// What differs between the pages the statement has (`expected`) and those
// of the PDF on file (`found`), one text per difference ("page 2, line 14:
// expected "...", found "...""), at most `most` of them followed by how many
// more there are. Empty when every page has the same size, lines, words,
// places (within half a point) and font sizes.
std::vector<std::string> PageDifferences(const engine::PdfReading& expected, const engine::PdfReading& found,
                                         std::size_t most);

}  // namespace qelba::cli

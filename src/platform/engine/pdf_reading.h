// A PDF read back by a real PDF library: its document information and the
// words of each page with their places, for the commands that check a PDF
// on file against the one the data gives. The library (poppler) lives in a
// module of its own (libqelba-pdfread.so), loaded on the first read, so a
// program that reads no PDF never loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelba::engine {

// One word as the reader found it: its text (UTF-8) and its box, in points
// from the top-left corner of the page.
struct PdfWord {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  double font_size = 0;
};

struct PdfTextPage {
  double width = 0, height = 0;  // points
  std::vector<PdfWord> words;    // in the reader's order
  // A hash of the page drawn at 72 dots per inch: two pages that look alike
  // to the dot (glyph shapes, lines, colours) have the same; 0 when it could
  // not be drawn.
  std::uint64_t look = 0;
};

struct PdfReading {
  // False when the bytes are not a PDF the reader can open (or the module
  // cannot be loaded): `problem` says why.
  bool opened = false;
  std::string problem;
  bool no_reader = false;  // the module could not be loaded: nothing was read
  // What the reader had to say while opening and reading: a PDF it had to
  // repair (a cross-reference table that does not fit the file, a stream
  // cut short) is damaged.
  std::vector<std::string> complaints;
  std::string keywords, subject;  // of the document information, UTF-8
  std::vector<PdfTextPage> pages;
};

// What a reading refuses before it draws anything: no statement has more
// pages (the longest, some 40,000 rows, fills well under a thousand), nor a
// page wider or taller (statements are letter, legal or A4). A few hundred
// bytes of PDF could otherwise ask for a million pages, or a page whose
// drawing at 72 dots per inch takes gigabytes.
inline constexpr int kMostPdfPages = 2000;
inline constexpr double kLargestPdfPageSide = 2000;  // points

// Reads `bytes` (at most INT_MAX of them). Never throws.
PdfReading ReadPdf(std::string_view bytes);

// What the program and the module hand each other.
inline constexpr int kPdfReaderInterfaceVersion = 2;
inline constexpr const char* kPdfReaderModuleName = "libqelba-pdfread.so";
inline constexpr const char* kPdfReaderSymbol = "qelba_pdf_read";
using PdfReadFunction = void (*)(int version, const char* data, std::size_t size, PdfReading& out);

}  // namespace qelba::engine

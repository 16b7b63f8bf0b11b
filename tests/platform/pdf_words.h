// Reading a PDF back with poppler's command-line tools, for the tests of the
// page backends: words with their boxes, in points from the top-left.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qelba::testing {

inline bool HaveTool(const std::string& tool) {
  int status = 0;
  Shell("command -v " + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

struct PdfWord {
  double x_min, y_min, x_max, y_max;
  std::string text;  // UTF-8
};

// Words of page `page` (1-based; 0 for all pages).
inline std::vector<PdfWord> PdfWords(const std::string& pdf, int page = 0) {
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  const std::string xml = Shell("pdftotext -bbox" + range + " '" + pdf + "' - 2>/dev/null");
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    std::string text = m[5];
    // pdftotext escapes the XML specials.
    static const std::pair<std::string, std::string> kEntities[] = {
        {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : kEntities) {
      for (std::size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
    }
    out.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), text});
  }
  return out;
}

inline const PdfWord* FindWord(const std::vector<PdfWord>& words, const std::string& text) {
  for (const PdfWord& w : words) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

// Thousandths of an inch to points.
inline double Points(double thousandths) { return thousandths * 72.0 / 1000.0; }

}  // namespace qelba::testing

// PDFs built to exhaust a PDF reader, the smallest that show it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qelba::testing {

// A PDF of `objects` (numbered from 1, the first the catalogue) with its
// cross-reference table.
inline std::string PdfOfObjects(const std::vector<std::string>& objects, const std::string& version) {
  std::string pdf = "%PDF-" + version + "\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// A PDF of a few objects whose page draws a form that draws the next one ten
// times, nine levels deep: a billion drawings for a reader that follows them.
inline std::string NestedFormsPdf() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /F 5 0 R >> "
      ">> >>",
      "<< /Length 4 >>\nstream\n/F Do\nendstream"};
  constexpr int kLevels = 10;
  for (int level = 0; level < kLevels; ++level) {
    std::string body = "0 0 1 1 re f", resources;
    if (level + 1 < kLevels) {
      body.clear();
      for (int i = 0; i < 10; ++i) body += "q /F Do Q ";
      resources = "/Resources << /XObject << /F " + std::to_string(6 + level) + " 0 R >> >> ";
    }
    objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources +
                      "/Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  }
  return PdfOfObjects(objects, "1.5");
}

}  // namespace qelba::testing

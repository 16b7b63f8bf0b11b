// Pages as plain text, one line per drawing operation: the cheapest golden
// file and the easiest page to review in a diff.
//
//   page 1 8500x11000
//   T 396 1112 L "Empresa"
//   T 7406 1112 R "1,234" font="Arial" 10 700 italic color=0x0000ff
//   L 969 2000 5886 2000
//
// A text line gives x, baseline, anchor (L, R or C) and the text (UTF-8, with
// '"' and '\' escaped by '\'); the font follows only when it differs from
// the default Font{}. A line gives x1 y1 x2 y2, then width and colour only
// when not 0.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/page.h"
#include "platform/engine/report.h"

namespace qelba::engine {

std::string DumpPage(const Page& page);
std::string DumpPages(const std::vector<Page>& pages);

// Appends the dump of every page it receives to a text it owns.
class TextDumpSink final : public PageSink {
 public:
  Status Page(const engine::Page& page) override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qelba::engine

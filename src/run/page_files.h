// The page files of the "MetaFile" destination: copies of the report's
// non-empty page images, numbered from 001 in page order, and their index.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/window/window.h"

namespace qelba::run {

// The index's fixed first line: the report's area, paper and first detail
// band height.
inline constexpr const char* kPageIndexHeader =
    "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)";

// Name of page file `number` of `stem` (trailing blanks cut): three digits,
// more once the count passes 999.
std::string PageFileName(const std::string& stem, int number);

struct PageFilesResult {
  int pages_copied = 0;  // PagesCopied
  Status status;         // the first file that could not be written
  std::vector<std::string> files;  // the page files written, then the index when it was
};

// ExportPageFiles: copies every page image of `page_list` that opens and is
// not empty to the next page file, then, when at least one was copied,
// replaces the index STEM.wsy (lines ended by CR LF). A page file or the
// index that cannot be written is reported through the stop facility,
// naming the file; a page that was not written takes no number and is not
// listed. An index is never left half-written.
PageFilesResult ExportPageFiles(const std::vector<std::string>& page_list, const std::string& stem,
                                window::WindowServices& windows);

}  // namespace qelba::run

// The page files of the "MetaFile" destination: copies of the report's
// non-empty page images, numbered from 001 in page order, and their index.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/window/window.h"

namespace qelba::engine {
class PageImageSink;
}

namespace qelba::run {

// The index's fixed first line: the report's area, paper and first detail
// band height.
inline constexpr const char* kPageIndexHeader =
    "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)";

// How long an export waits for another run that is writing the same stem.
inline constexpr std::chrono::milliseconds kPageFilesLockWait{20000};

// Name of page file `number` of `stem` (trailing blanks cut): three digits,
// more once the count passes 999.
std::string PageFileName(const std::string& stem, int number);
// STEM.wsy and the lock file beside it (trailing blanks of the stem cut).
std::string PageIndexName(const std::string& stem);
std::string PageLockName(const std::string& stem);

// A file a run put in place, as it was when put there: its name and what
// tells that file apart from one another run puts under the same name later
// (device, inode, change time).
struct PlacedFile {
  std::string name;
  std::uint64_t device = 0, inode = 0;
  std::int64_t changed_ns = 0;
};

struct PageFilesResult {
  int pages_copied = 0;  // PagesCopied: page files put in place by this run
  Status status;         // why the set was not put in place
  std::vector<std::string> files;  // the page files put in place, then the index
  std::vector<PlacedFile> placed;  // the same files, as they were put in place
};

// The names of `placed` that are still the files this run put there. The
// stem is process-wide (SYF:TMPFILE): a run on another thread may replace
// the set under the same names at any moment after this one's is in place,
// and a run's account of what it wrote names only what it wrote.
std::vector<std::string> StillPlaced(const std::vector<PlacedFile>& placed);

// ExportPageFiles: copies every page image of `page_list` that opens and is
// not empty to the next page file, then, when at least one was copied,
// replaces the index STEM.wsy (lines ended by CR LF).
//
// The set is replaced whole or not at all. The pages and the index are first
// written beside them under temporary names of their own; only when
// every one of them was written are they renamed into place, the pages first
// and the index last. When a file cannot be written or put in place, the
// files already renamed get their earlier content back, so the earlier set
// and its index stay exactly as they were, and the failure is reported once
// through the stop facility, naming the file. Page files of an earlier run
// numbered past this run's last page are left alone; when no page is copied
// nothing is written.
//
// Two exports to one stem never interleave: each holds an exclusive lock on
// STEM.wsy.lock (left in place, empty) while it writes, and one that cannot
// take the lock within `lock_wait` writes nothing and says so. A blank stem
// writes nothing and says so.
//
// `images`, when given, is the sink that wrote the page images: a page it
// wrote is copied from the bytes it keeps, not read back from its file.
PageFilesResult ExportPageFiles(const std::vector<std::string>& page_list, const std::string& stem,
                                window::WindowServices& windows,
                                std::chrono::milliseconds lock_wait = kPageFilesLockWait,
                                const engine::PageImageSink* images = nullptr);

}  // namespace qelba::run

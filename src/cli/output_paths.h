// The files one statement run writes must be distinct files, and none of
// them the database the run reads.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace qelba::cli {

// One output of a run, by the option or setting that names it. A page set
// is its stem: it writes STEM001.wmf, STEM002.wmf, ... (three digits or
// more), STEM.wsy and STEM.wsy.lock.
struct RunOutput {
  enum class Kind { kFile, kPageSet };
  std::string what;  // "--pdf", "--export", "the page files", ...
  std::string path;
  Kind kind = Kind::kFile;
};

// Ok, or an error naming the outputs at fault: one whose folder is missing
// or is no folder, or a file output that names a folder; one that exists
// and is not a kind of file it may write (engine::CheckWritable; a page
// set's index and lock must be regular files); one that is `database`, or
// its -wal, -journal or -shm file; or two that are the same file. Files that
// exist are compared by device and inode, also through links; every name is
// also compared as an absolute path with its folders' links resolved, so a
// file that is not there yet is found under another spelling too.
Status CheckOutputs(const std::string& database, const std::vector<RunOutput>& outputs);

}  // namespace qelba::cli

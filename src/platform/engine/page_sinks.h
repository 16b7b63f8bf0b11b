// Page sinks: where a report's finished pages go.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/page.h"
#include "platform/engine/report.h"
#include "platform/status.h"
#include "platform/temp_files.h"

namespace qelba::engine {

// Keeps a copy of every page, in order: for renderers that need them all
// (one PDF) and for tests.
class PageCollector final : public PageSink {
 public:
  Status Page(const engine::Page& page) override;
  const std::vector<engine::Page>& pages() const { return pages_; }
  void Clear() { pages_.clear(); }

 private:
  std::vector<engine::Page> pages_;
};

// Private page directories are named qelba-pages-PID-XXXXXX after the
// process that made them. Removes, under `base`, those that this user made
// for a process that is gone: one killed outright (SIGKILL, the kernel's
// out-of-memory killer) cannot remove its own, and /dev/shm would hold it
// in memory until the machine restarts. A sink does this once a process,
// before it makes its first directory.
void RemovePageDirectoriesOfGoneProcesses(const std::string& base);

// Writes every page as a Windows Metafile into a directory and appends the
// file's full name to a page list owned by the caller.
//
// The directory is either one the caller names (it must exist) or a private
// one created with mkdtemp under $TMPDIR (when unset: /dev/shm when it has
// room, else /tmp) when the first page arrives, or at Prepare(). Files are named page0001.wmf, page0002.wmf, ...
// in the order the pages arrive. A page that cannot be written is not
// listed; its error is returned and kept in status().
//
// In a private directory (which only this sink writes to) each file is
// written straight under its name; in a directory the caller names it is
// written under a temporary name and renamed. The sink keeps the bytes of
// every file it listed, for a copy of the pages that need not read them
// back (ImageOf).
class PageImageSink final : public PageSink {
 public:
  enum class Cleanup {
    kKeepFiles,        // the files outlive the sink
    kRemoveOnDestroy,  // the sink removes the files it wrote, and a
                       // directory it created, when it is destroyed
  };

  // `page_list` is borrowed and must outlive the sink. An empty `directory`
  // asks for a private temporary one.
  PageImageSink(std::vector<std::string>& page_list, Cleanup cleanup,
                std::string directory = {});
  ~PageImageSink() override;
  PageImageSink(const PageImageSink&) = delete;
  PageImageSink& operator=(const PageImageSink&) = delete;

  // Creates the temporary directory if one is needed and not made yet.
  Status Prepare();
  Status Page(const engine::Page& page) override;

  // The directory the pages go to; empty before Prepare() when temporary.
  const std::string& directory() const { return directory_; }
  // The bytes this sink wrote to the listed file `name`; nullptr for a name
  // it did not list.
  const std::string* ImageOf(const std::string& name) const;
  const Status& status() const { return status_; }

 private:
  std::vector<std::string>& page_list_;
  Cleanup cleanup_;
  std::string directory_;
  bool created_directory_ = false;
  temp::Registration registration_;  // a directory this sink made and removes
  std::vector<std::string> written_;
  std::vector<std::string> images_;  // the bytes of written_[i]
  Status status_;
};

}  // namespace qelba::engine

// Facts about an SQLite database file that decide how it can be opened for
// reading: whether it is in write-ahead-log mode, whether it stands on
// read-only media, and the URI that opens it as immutable.
#pragma once

#include <string>

namespace qelba::dict {

// True when the file's header says write-ahead-log mode.
bool IsWalDatabase(const std::string& path);
// True when the file's write-ahead log ("-wal") exists and is not empty:
// it holds changes that are not in the main file yet.
bool HasWalContent(const std::string& path);
// True when the folder that holds the file is on media mounted read-only.
bool OnReadOnlyMedia(const std::string& path);
// "file:" URI of the file, opened as immutable (nothing can change it, so
// SQLite takes no locks and needs no shared-memory file).
std::string ImmutableUri(const std::string& path);

}  // namespace qelba::dict

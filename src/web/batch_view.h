// What the batch pages show of an output folder: its name's rules, its
// progress as text, and its manifest as tables.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"
#include "web/batch_jobs.h"
#include "web/http.h"

namespace qelba::web {

// A batch folder's name: one plain segment of letters, digits, "-", "_"
// and "." that does not begin with "." (no "..", no hidden name), at most
// 64 characters.
bool ValidBatchName(const std::string& name);

// The folder of batch `name` below the site's batch root (an absolute
// path); empty when the site has no batch root.
std::string BatchFolder(const Request& request, const std::string& name);

// The file the batch keeps its progress in, inside its folder.
std::string ProgressFileOf(const std::string& folder);

// The lines of the folder's manifest (manifest.tsv); empty when there is
// none. `found` says whether there was one.
std::vector<cli::batch::Outcome> ReadManifest(const std::string& folder, bool* found);

// "D/T done, F failed, R/s, L left" in the request's language.
std::string ProgressText(const BatchProgress& p);

// The progress as one event's data (JSON): done, failed, total, text, state.
std::string ProgressData(const BatchProgress& p, bool ended);

// The manifest as `table#batch-manifest`, and its loans not printed (failed,
// not done) as `table#batch-failed`, each with a retry form posting to
// /batch/NAME/retry.
std::string ManifestTables(const Request& request, const std::string& name,
                           const std::vector<cli::batch::Outcome>& manifest);

}  // namespace qelba::web

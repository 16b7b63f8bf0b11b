// The manifests of a batch: one line per loan, written whole or not at all,
// and the account of every manifest of a folder merged.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "cli/batch.h"
#include "platform/engine/atomic_file.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

// Both directions read this table: StateText to write a line, StateOf to read it back. The words
// are part of the file format, so a changed word makes lines in existing manifests unreadable.
constexpr std::pair<State, std::string_view> kStates[] = {
    {State::kOk, "ok"},
    {State::kFailed, "failed"},
    {State::kSkipped, "skipped"},
    {State::kNotFound, "not found"},
    {State::kNotDone, "not done"},
};

// An empty last column is not returned, because getline finds nothing after the final tab: a line
// that ends in an empty message gives 7 columns, not 8.
std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> c;
  std::stringstream ss(line);
  std::string col;
  while (std::getline(ss, col, '\t')) c.push_back(col);
  return c;
}

// The manifests of a folder, by name: manifest.tsv and manifest-*.tsv.
std::vector<fs::path> Manifests(const std::string& out) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if ((name == "manifest.tsv" || name.starts_with("manifest-")) && name.ends_with(".tsv") && e.is_regular_file(ec)) {
      found.push_back(e.path());
    }
  }
  // Directory order is not fixed, and Summary keeps the first of two equal outcomes, so sorting
  // makes its result repeatable. "-" sorts before ".", so manifest-*.tsv come before manifest.tsv.
  std::sort(found.begin(), found.end());
  return found;
}

// Calls `each` with every line of `manifest` that reads as an outcome; the
// number of lines that do not (the header counts as one when it is not
// this program's): a file this program did not write whole.
template <typename Each>
int ForEachLine(const fs::path& manifest, Each each) {
  std::ifstream in(manifest);
  std::string line;
  int unread = 0;
  // The first line is used up here even when it is not the header, so it never reaches `each`. A
  // file that is empty or cannot be opened counts as one unread line.
  if (!std::getline(in, line) || line != ManifestHeader()) ++unread;
  Outcome o;
  while (std::getline(in, line)) {
    if (ParseManifestLine(line, &o)) {
      each(o);
    } else {
      ++unread;
    }
  }
  return unread;
}

}  // namespace

std::string_view StateText(State s) {
  for (const auto& [state, text] : kStates) {
    if (state == s) return text;
  }
  return "failed";
}

std::optional<State> StateOf(std::string_view text) {
  for (const auto& [state, t] : kStates) {
    if (t == text) return state;
  }
  return std::nullopt;
}

// ForEachLine compares this text exactly, and ManifestLine and ParseManifestLine rely on the same
// column order. Change all three together; manifests with the former header would then count as
// having an unread line.
std::string ManifestHeader() { return "outcome\temployee\tloan\tfolder\tpages\tseconds\tfiles\tmessage"; }

std::string ManifestLine(const Outcome& o) {
  // A tab or line break inside a value would shift the columns or split the line when it is read
  // back, so it becomes a space.
  auto clean = [](std::string t) {
    for (char& c : t) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return t;
  };
  std::string files;
  for (const auto& [name, sha] : o.files) files += (files.empty() ? "" : ",") + name + "=" + sha;
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{}", StateText(o.state), clean(o.loan.employee),
                     clean(o.loan.loan), o.loan.folder, o.pages, o.seconds, files, clean(o.message));
}

bool ParseManifestLine(const std::string& line, Outcome* o) {
  std::vector<std::string> c = Columns(line);
  // Outcome, both codes and the folder must be there; the later columns may be missing. On a false
  // return `*o` is left as it was.
  if (c.size() < 4) return false;
  const std::optional<State> state = StateOf(c[0]);
  if (!state) return false;
  // Makes c[4] to c[7] valid for short lines: missing columns become empty text, which reads as 0
  // pages, 0 seconds, no files and no message. Columns past the eighth are dropped.
  c.resize(8);
  *o = Outcome();
  o->state = *state;
  o->loan.employee = c[1];
  o->loan.loan = c[2];
  o->loan.folder = c[3];
  o->pages = std::atoi(c[4].c_str());
  o->seconds = std::atof(c[5].c_str());
  std::stringstream files(c[6]);
  std::string file;
  while (std::getline(files, file, ',')) {
    // "a.wmf=12,b.wmf=" gives a.wmf with hash "12" and b.wmf with an empty hash, which is what
    // Sha256OfFile returns for a file it cannot open. A piece without "=" is dropped.
    const std::size_t eq = file.find('=');
    if (eq != std::string::npos) o->files.emplace_back(file.substr(0, eq), file.substr(eq + 1));
  }
  o->message = c[7];
  return true;
}

Status WriteManifest(const std::string& path, const std::vector<Outcome>& outcomes) {
  engine::AtomicFile file;
  Status st = file.Open(path);
  if (st.ok()) st = file.Write(ManifestHeader() + "\n");
  for (const Outcome& o : outcomes) {
    // The first error ends the loop and is returned; Commit is then not reached.
    if (!st.ok()) break;
    st = file.Write(ManifestLine(o) + "\n");
  }
  if (st.ok()) st = file.Commit();
  return st;
}

KnownFiles FilesInManifests(const std::string& out) {
  KnownFiles known;
  for (const fs::path& m : Manifests(out)) {
    (void)ForEachLine(m, [&](const Outcome& o) {
      // One list is kept per manifest line, not merged, because IsComplete accepts a folder when
      // all files of a single list match. Lists from different runs may hold different hashes for
      // the same name.
      if (Printed(o.state) && !o.loan.folder.empty()) known[o.loan.folder].push_back(o.files);
    });
  }
  return known;
}

int Summary(const std::string& out, const std::vector<Loan>* selection, std::ostream& text, std::ostream& err) {
  const std::vector<fs::path> manifests = Manifests(out);
  if (manifests.empty() && selection == nullptr) {
    err << "qelba batch: " << fmt::format(fmt::runtime(_("{} holds no manifest (manifest.tsv, manifest-*.tsv)")), out)
        << "\n";
    return 1;
  }
  // Each loan once: printed by any run beats a failure in another, a
  // failure beats "not done", and those beat a list line that found nothing.
  auto rank = [](State s) { return Printed(s) ? 3 : s == State::kFailed ? 2 : s == State::kNotDone ? 1 : 0; };
  // Keyed by both codes, so a loan met in several manifests counts once, and the lines below come
  // out sorted by employee, then loan.
  std::map<std::pair<std::string, std::string>, Outcome> loans;
  // Shards: "manifest-shard-K-of-N.tsv"; a shard whose manifest is missing
  // has loans that no manifest counts.
  std::map<int, std::set<int>> shards;
  int unread_total = 0;
  for (const fs::path& m : manifests) {
    int k = 0, n = 0;
    // "manifest-shard-0-of-4.tsv" puts 0 into shards[4]. Grouping by N keeps runs with different
    // shard counts apart.
    if (std::sscanf(m.filename().c_str(), "manifest-shard-%d-of-%d.tsv", &k, &n) == 2) shards[n].insert(k);
    const int unread = ForEachLine(m, [&](const Outcome& o) {
      const auto key = std::make_pair(o.loan.employee, o.loan.loan);
      const auto it = loans.find(key);
      // Strictly greater, so on a tie the outcome from the earlier manifest stays, with its
      // message.
      if (it == loans.end() || rank(o.state) > rank(it->second.state)) loans[key] = o;
    });
    if (unread > 0) {
      err << "qelba batch: "
          << fmt::format(fmt::runtime(_("{}: {} line(s) cannot be read: it is not a manifest this program wrote "
                                        "whole, and the loans of those lines are not counted")),
                         m.string(), unread)
          << "\n";
      unread_total += unread;
    }
  }
  // The selection adds loans but does not filter: loans found in manifests count even when the
  // selection lacks them.
  if (selection != nullptr) {
    for (const Loan& l : *selection) {
      Outcome o;
      o.loan = l;
      o.state = State::kNotDone;
      o.message = _("in no manifest");
      loans.emplace(std::make_pair(l.employee, l.loan), std::move(o));  // kept when a manifest has it
    }
  }
  std::int64_t printed = 0, failed = 0, not_found = 0, left = 0;
  for (const auto& [key, o] : loans) {
    if (Printed(o.state)) {
      ++printed;
      continue;
    }
    (o.state == State::kFailed ? failed : o.state == State::kNotFound ? not_found : left)++;
    text << fmt::format("{}\t{}\t{}\t{}\n", StateText(o.state), o.loan.employee, o.loan.loan, o.message);
  }
  std::vector<std::string> missing;
  for (const auto& [n, present] : shards) {
    // Shards count from 0: with 0-of-3 and 2-of-3 present, "1/3" is reported. A run that left no
    // manifest at all is not noticed here.
    for (int k = 0; k < n; ++k) {
      if (!present.contains(k)) missing.push_back(fmt::format("{}/{}", k, n));
    }
  }
  text << fmt::format(fmt::runtime(_("batch summary of {}: {} manifest(s), {} loan(s): {} printed, {} failed, {} not "
                                     "found, {} left to do")),
                      out, manifests.size(), loans.size(), printed, failed, not_found, left)
       << "\n";
  // With a selection, its loans from a missing shard were already added above as not done, so the
  // message does not call them uncounted.
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    text << fmt::format(fmt::runtime(selection != nullptr ? _("shard(s) {} wrote no manifest")
                                                          : _("shard(s) {} wrote no manifest: their loans are not "
                                                              "counted above")),
                        list)
         << "\n";
  }
  // Zero needs all counted loans printed, no shard missing and no unread line. An empty selection
  // over a folder without manifests also gives 0, since 0 of 0 loans are printed.
  return printed == static_cast<std::int64_t>(loans.size()) && missing.empty() && unread_total == 0 ? 0 : 1;
}

}  // namespace qelba::cli::batch

/*
 * Turns a batch's output folder into what its pages show. A name is checked by ValidBatchName and
 * joined to the site's root by BatchFolder; the folder then leads to the progress file and the
 * manifest. Progress becomes one line of text, also wrapped in JSON for events, and manifest lines
 * become HTML tables. Nothing is kept between calls, so each call reflects what it is given or
 * what the file holds at that moment.
 */
#include "web/batch_view.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/messages.h"
#include "web/actions_common.h"
#include "web/html.h"
#include "web/site.h"

namespace qelba::web {
namespace {

namespace fs = std::filesystem;
using cli::batch::Outcome;
using cli::batch::State;

// Rounds to whole seconds first, so 59.6 gives "1m00s" and not "0m60s". From an hour up the
// seconds are dropped: 3725 gives "1h02m". Negative or huge estimates give "?".
std::string Duration(double s) {
  if (s < 0 || s > 1e7) return "?";
  const long t = static_cast<long>(s + 0.5);
  return t >= 3600 ? fmt::format("{}h{:02}m", t / 3600, t / 60 % 60) : fmt::format("{}m{:02}s", t / 60, t % 60);
}

std::string Td(const std::string& text) { return "<td>" + Escape(text) + "</td>"; }

}  // namespace

// The name becomes both a path segment and part of an address. Letters are compared as ASCII
// ranges, so the locale has no say and accented letters are refused.
bool ValidBatchName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) return false;
  }
  return name.find("..") == std::string::npos;
}

// Joins `name` as it stands, so it must have passed ValidBatchName. Callers must check for the
// empty result before building paths from it.
std::string BatchFolder(const Request& request, const std::string& name) {
  if (request.site == nullptr || request.site->batch_root.empty()) return {};
  std::error_code ec;
  // Trailing slashes are removed so that one folder has one spelling: the batch jobs are looked up
  // by this text.
  std::string root = fs::absolute(request.site->batch_root, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/" + name;
}

std::string ProgressFileOf(const std::string& folder) { return folder + "/.progress"; }

std::vector<Outcome> ReadManifest(const std::string& folder, bool* found) {
  std::vector<Outcome> lines;
  std::ifstream in(cli::batch::RunFiles{}.Manifest(folder));
  *found = in.is_open();
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    Outcome o;
    // A line that does not parse is left out, so the result may hold fewer loans than the file has
    // lines.
    if (cli::batch::ParseManifestLine(line, &o)) lines.push_back(std::move(o));
  }
  return lines;
}

std::string ProgressText(const BatchProgress& p) {
  // The rate is the average since the start. With 50 of 200 done in 25 s it is 2.0/s, and the 150
  // left take 75 s, shown as "1m15s". With nothing done yet the rate is 0 and the time left "?",
  // which avoids a division by zero.
  const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0;
  const std::string left = rate > 0 ? Duration(static_cast<double>(p.total - p.done) / rate) : "?";
  return fmt::format(fmt::runtime(_("{}/{} done, {} failed, {:.1f}/s, {} left")), p.done, p.total, p.failed, rate,
                     left);
}

// `ended` is the caller's word and is used instead of p.ended. "state" stays untranslated for
// scripts, while "state_text" is for the reader.
std::string ProgressData(const BatchProgress& p, bool ended) {
  return nlohmann::json{{"done", p.done},
                        {"failed", p.failed},
                        {"total", p.total},
                        {"text", ProgressText(p)},
                        {"state", ended ? "ended" : "running"},
                        {"state_text", ended ? _("ended") : _("running")}}
      .dump();
}

std::string ManifestTables(const Request& request, const std::string& name, const std::vector<Outcome>& manifest) {
  std::string html = "<table id=\"batch-manifest\">\n<thead><tr>";
  // N_ only marks the headings for translation; _() translates them at each call, in the language
  // then in force.
  for (const char* h : {N_("outcome"), N_("employee"), N_("loan"), N_("folder"), N_("pages"), N_("message")}) {
    html += "<th>" + Escape(_(h)) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  // Filled during the same pass as the main table, so both keep the manifest's order.
  std::string failed;
  for (const Outcome& o : manifest) {
    const std::string state(cli::batch::StateText(o.state));
    html += "<tr data-outcome=\"" + Escape(state) + "\">" + Td(state) + Td(o.loan.employee) + Td(o.loan.loan) +
            Td(o.loan.folder) + Td(std::to_string(o.pages)) + Td(o.message) + "</tr>\n";
    if (o.state != State::kFailed && o.state != State::kNotDone) continue;
    // Each retry is a form of its own, naming one loan by employee and loan number and carrying
    // the CSRF token its POST needs.
    failed += "<tr>" + Td(o.loan.employee) + Td(o.loan.loan) + Td(state) + Td(o.message) +
              "<td><form method=\"post\" action=\"/batch/" + Escape(UrlEncode(name)) + "/retry\">" +
              CsrfField(request) + "<input type=\"hidden\" name=\"employee\" value=\"" + Escape(o.loan.employee) +
              "\"><input type=\"hidden\" name=\"loan\" value=\"" + Escape(o.loan.loan) +
              "\"><button type=\"submit\" class=\"retry\">" + Escape(_("Retry")) + "</button></form></td></tr>\n";
  }
  html += "</tbody>\n</table>\n";
  if (!failed.empty()) {
    html += "<h2>" + Escape(_("Loans not printed")) + "</h2>\n<table id=\"batch-failed\">\n<thead><tr>";
    for (const char* h : {N_("employee"), N_("loan"), N_("outcome"), N_("message"), N_("retry")}) {
      html += "<th>" + Escape(_(h)) + "</th>";
    }
    html += "</tr></thead>\n<tbody>\n" + failed + "</tbody>\n</table>\n";
  }
  return html;
}

}  // namespace qelba::web

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/export.h"
#include "platform/engine/cairo_render.h"
#include "platform/messages.h"
#include "platform/temp_files.h"
#include "web/html.h"
#include "web/loan_address.h"
#include "web/pages.h"
#include "web/site.h"
#include "web/statement_runs.h"

namespace qelba::web {
namespace {

// The PDF the statement command writes for the run: the same pages, drawn
// by the same writer, with the same document information. The writer puts
// a file in place whole; it is made in a private folder and read back.
Status PdfBytes(const FinishedRun& run, std::string* bytes) {
  temp::ScratchFolder scratch("qelba-web-pdf-");
  if (scratch.path().empty()) return Status::Io(_("no temporary folder for the PDF"));
  const std::string file = scratch.path() + "/statement.pdf";
  if (Status st = engine::RenderPdf(run.pages, file, cli::PdfMetadataOf(run.fingerprint)); !st.ok()) return st;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in) return Status::Io(_("the PDF could not be read back"));
  *bytes = all.str();
  return Status::Ok();
}

}  // namespace

Response Download(const Request& request) {
  Response refusal;
  const auto at = ReadLoanAddress(request, &refusal);
  if (!at) return refusal;
  const std::string name = request.params.size() > 2 ? request.params[2] : "";
  struct Kind {
    const char* name;
    const char* type;
  };
  static constexpr Kind kKinds[] = {
      {"statement.pdf", "application/pdf"},
      {"statement.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"statement.csv", "text/csv; charset=utf-8"},
      {"statement.json", "application/json"},
  };
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (name == k.name) kind = &k;
  }
  if (kind == nullptr) return ErrorPage(request, 404, _("There is no such page."));
  const RunAnswer answer = StatementOf(request, at->employee, at->loan, at->at);
  if (!answer.run) return ErrorPage(request, answer.status, answer.message);
  const FinishedRun& run = *answer.run;
  Response r;
  Status st;
  const std::string ext = name.substr(name.find('.') + 1);
  if (ext == "pdf") {
    st = PdfBytes(run, &r.body);
    r.headers.emplace_back("X-Qelba-Fingerprint", run.fingerprint.sha256);
  } else if (ext == "xlsx") {
    st = cli::StatementXlsx(run.statement, run.identity, &r.body);
  } else if (ext == "csv") {
    r.body = cli::StatementCsv(run.statement, run.identity);
  } else {
    r.body = cli::StatementJson(run.statement);
  }
  if (!st.ok()) return ErrorPage(request, 500, st.message());
  r.content_type = kind->type;
  // The codes may hold any character: the offered name keeps only the safe ones.
  std::string stem = run.employee + "-" + run.loan;
  for (char& c : stem) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  r.download_name = fmt::format("{}-{}.{}", stem, at->moment.substr(0, 10), ext);
  // A HEAD asks what the file would be and takes nothing away.
  if (request.site != nullptr && request.site->audit && request.method != "HEAD") {
    request.site->audit(request, "download",
                        fmt::format("{} {} {} as of {}", name, run.employee, run.loan, at->moment));
  }
  return r;
}

}  // namespace qelba::web

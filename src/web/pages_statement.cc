/*
 * Serves the page of a loan's statement and, one by one, the pictures of its printed pages as SVG.
 * Both handlers read the loan address first and then ask StatementOf for the run, and both pass on
 * its status and message when there is none. The statement page joins the viewer, the facts, the
 * rows and a place for explanations.
 */
#include <charconv>

#include <fmt/format.h>

#include "platform/messages.h"
#include "web/html.h"
#include "web/loan_address.h"
#include "web/page_image.h"
#include "web/pages.h"
#include "web/statement_html.h"
#include "web/statement_runs.h"

namespace qelba::web {

Response StatementPage(const Request& request) {
  Response refusal;
  const auto at = ReadLoanAddress(request, &refusal);
  if (!at) return refusal;
  const RunAnswer answer = StatementOf(request, at->employee, at->loan, at->at);
  if (!answer.run) return ErrorPage(request, answer.status, answer.message);
  // Refers to what answer holds, so answer must live until the body and the title are built.
  const FinishedRun& run = *answer.run;
  std::string body = "<p class=\"moment\">" +
                     Escape(fmt::format(fmt::runtime(_("Statement as of {}")), cli::AsOfText(run.as_of))) +
                     " &middot; <a id=\"permalink\" href=\"" + Escape(at->Link()) + "\">" +
                     Escape(_("Link to this moment")) + "</a></p>\n";
  body += "<div class=\"statement\">\n";
  body += PagesViewer(run, *at);
  body += "<div class=\"facts\">\n" + LoanSection(run) + TotalsSection(run) + DownloadsSection(run, *at) +
          FilesSection(run) + "</div>\n</div>\n";
  // The explanation block is sent empty; aria-live lets a screen reader announce text that is put
  // there later.
  body += "<div class=\"rows-and-why\">\n<section id=\"statement-rows\">\n<h2>" + Escape(_("Rows")) + "</h2>\n<p class=\"hint\">" +
          Escape(_("Choose a row to see where its numbers come from.")) + "</p>\n" + RowsTable(run, *at) +
          "</section>\n<section id=\"why\">\n<h2>" + Escape(_("Explanation")) +
          "</h2>\n<div id=\"explanation\" aria-live=\"polite\"></div>\n</section>\n</div>\n";
  Response r;
  r.body = Page(request,
                fmt::format(fmt::runtime(_("Loan {} of employee {}")), run.loan, run.employee) +
                    (run.identity.name.empty() ? "" : " \u2014 " + run.identity.name),
                body);
  return r;
}

Response StatementPageImage(const Request& request) {
  Response refusal;
  const auto at = ReadLoanAddress(request, &refusal);
  if (!at) return refusal;
  // "N.svg": a page number from 1, written plainly.
  const std::string name = request.params.size() > 2 ? request.params[2] : "";
  int number = 0;
  // Without the ending, or with nothing before it, the range to parse is empty and the name is
  // refused below.
  const bool svg = name.size() > 4 && name.ends_with(".svg");
  const char* end = name.data() + (svg ? name.size() - 4 : 0);
  const auto parsed = std::from_chars(name.data(), end, number);
  // The digits must reach right up to the ending: 12.svg gives page 12, while 12x.svg, 0.svg,
  // -1.svg and 012.svg are refused. Checking this before StatementOf means that a malformed name
  // asks for no statement.
  if (!svg || parsed.ec != std::errc() || parsed.ptr != end || number < 1 || name[0] == '0') {
    return ErrorPage(request, 404, _("There is no such page."));
  }
  const RunAnswer answer = StatementOf(request, at->employee, at->loan, at->at);
  if (!answer.run) return ErrorPage(request, answer.status, answer.message);
  // The number is at least 1 here, so the cast keeps its value and the index number - 1 below
  // stays in range.
  if (static_cast<std::size_t>(number) > answer.run->pages.size()) {
    return ErrorPage(request, 404, _("There is no such page."));
  }
  Response r;
  if (Status st = PageSvg(answer.run->pages[static_cast<std::size_t>(number) - 1], &r.body); !st.ok()) {
    return ErrorPage(request, 500, st.message());
  }
  r.content_type = "image/svg+xml";
  // One moment's page never changes; a page of "now" does.
  if (at->moment_given) r.headers.emplace_back("Cache-Control", "private, max-age=3600");
  return r;
}

}  // namespace qelba::web

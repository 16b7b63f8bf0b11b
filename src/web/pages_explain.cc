/*
 * Answers a request for the explanation of one statement row with an HTML fragment, not a whole
 * page. ExplainRow reads the loan address and the row number, gets the run from StatementOf, and
 * writes the explanation as indented plain text into a stream. Fragment then turns that text into
 * a heading and a list whose classes carry the indentation. A check that fails returns its refusal
 * before any text is written.
 */
#include <sstream>

#include <fmt/format.h>

#include "cli/explain_rows.h"
#include "platform/messages.h"
#include "web/html.h"
#include "web/loan_address.h"
#include "web/pages.h"
#include "web/statement_html.h"
#include "web/statement_runs.h"

namespace qelba::web {
namespace {

// The explain text of a row as markup: its first line as the heading, each
// further line an item, indented as the command indents it.
std::string Fragment(const std::string& number, const std::string& text) {
  std::istringstream lines(text);
  std::string line, html = "<div class=\"explain\" data-row=\"" + number + "\">\n";
  bool first = true;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (first) {
      html += "<p class=\"explain-row\">" + Escape(line) + "</p>\n<ul>\n";
      first = false;
      continue;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    // Two spaces make one level: a line indented by four becomes depth-2. A line of spaces alone
    // is kept whole at depth 0.
    html += fmt::format("<li class=\"depth-{}\">{}</li>\n", indent == std::string::npos ? 0 : indent / 2,
                        Escape(line.substr(indent == std::string::npos ? 0 : indent)));
  }
  // Without a heading no list was opened; this keeps the closing tag below matched.
  if (first) html += "<ul>\n";
  html += "</ul>\n</div>\n";
  return html;
}

}  // namespace

Response ExplainRow(const Request& request) {
  Response refusal;
  const auto at = ReadLoanAddress(request, &refusal);
  if (!at) return refusal;
  const std::string row = request.Query("row");
  std::size_t n = 0;
  // At most six digits, so n cannot overflow; leading zeros are accepted, 035 gives 35.
  bool digits = !row.empty() && row.size() <= 6;
  for (const char c : row) {
    if (c < '0' || c > '9') digits = false;
    if (digits) n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!digits) {
    return ErrorPage(request, 400, fmt::format(fmt::runtime(_("\"{}\" is not a row number such as 035.")), row));
  }
  const RunAnswer answer = StatementOf(request, at->employee, at->loan, at->at);
  if (!answer.run) return ErrorPage(request, answer.status, answer.message);
  const FinishedRun& run = *answer.run;
  std::ostringstream text;
  // Row 0 is the opening line; where the statement has none, it ends in the 404 below. The other
  // rows count from 1.
  if (n == 0 && run.statement.opening) {
    text << fmt::format(fmt::runtime(_("opening line: the loan value {} is the balance\n")),
                        run.statement.opening->saldo_text);
  } else if (n >= 1 && n <= run.statement.rows.size()) {
    const report::RowRecord& r = run.statement.rows[n - 1];
    cli::WriteRowExplanation(text, r, cli::SourcesOf(r, run.trace), run.trace);
  } else {
    return ErrorPage(request, 404,
                     fmt::format(fmt::runtime(_("The statement has no row {}.")), RowNumber(n)));
  }
  Response r;
  r.body = Fragment(RowNumber(n), text.str());
  return r;
}

}  // namespace qelba::web

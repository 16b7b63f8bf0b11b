/*
 * Shows the search form for loans and the results it leads to, one block at a time. SearchResults
 * reads the search text and a start position from the address, attaches a database to the thread,
 * and has SearchLoans fill a SearchBlock between BeginRead and EndRead. ResultsTable turns the
 * block into rows that link to the loans. When the block reports more, a further link carries the
 * same search text with a later position.
 */
#include <fmt/format.h>

#include "platform/dict/dictionary.h"
#include "platform/messages.h"
#include "platform/picture.h"
#include "web/html.h"
#include "web/loan_address.h"
#include "web/loan_search.h"
#include "web/pages.h"
#include "web/site.h"
#include "web/statement_runs.h"

namespace qelba::web {
namespace {

// The cells as `qelba loans` writes them.
std::string Amount(double v) {
  std::string s = picture::Format("n-15", v);
  // Leading spaces are dropped; if there were nothing but spaces, the string would become empty.
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

// A whole number is written without decimals, another with two: 12 gives "12", 12.5 gives "12.50".
std::string Instalments(double n) {
  return n == static_cast<double>(static_cast<long long>(n)) ? fmt::format("{}", static_cast<long long>(n))
                                                              : fmt::format("{:.2f}", n);
}

std::string ResultsTable(const SearchBlock& block) {
  std::string html = "<table id=\"loans\">\n<thead><tr>";
  // The bool gives a head the amount class. Order and class must match the cells written below,
  // which set them by hand.
  const std::pair<const char*, bool> heads[] = {{N_("Employee"), false}, {N_("Name"), false},
                                                {N_("Loan"), false},     {N_("Class"), false},
                                                {N_("Value"), true},     {N_("Start"), false},
                                                {N_("Instalments"), true}, {N_("Reference balance"), true}};
  for (const auto& [head, right] : heads) {
    html += std::string("<th") + (right ? " class=\"amount\"" : "") + ">" + Escape(_(head)) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (const cli::LoanSummary& l : block.loans) {
    // A start of zero or less is not formatted as a date; its cell stays empty.
    html += "<tr><td>" + Escape(l.employee) + "</td><td>" + Escape(l.name) + "</td><td><a class=\"loan\" href=\"" +
            Escape(LoanPath(l.employee, l.loan)) + "\">" + Escape(l.loan) + "</a></td><td>" + Escape(l.loan_class) +
            "</td><td class=\"amount\">" + Escape(Amount(l.value)) + "</td><td>" +
            Escape(l.start > 0 ? picture::Format("d6.", l.start) : "") + "</td><td class=\"amount\">" +
            Escape(Instalments(l.instalments)) + "</td><td class=\"amount\">" + Escape(Amount(l.reference_balance)) +
            "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n";
  return html;
}

}  // namespace

Response SearchPage(const Request& request) {
  std::string body = "<form class=\"search-main\" action=\"/loans\" method=\"get\">\n<label for=\"search-q\">" +
                     Escape(_("Employee code, name, loan number or class")) +
                     "</label>\n<input id=\"search-q\" name=\"q\" type=\"search\" autofocus>\n<button type=\"submit\">" +
                     Escape(_("Search")) + "</button>\n</form>\n<p class=\"hint\">" +
                     Escape(_("Letter case and accents do not count: \"munoz\" finds \"Muñoz\".")) + "</p>\n";
  Response r;
  r.body = Page(request, _("Find a loan"), body);
  return r;
}

Response SearchResults(const Request& request) {
  const std::string q = request.Query("q");
  const std::string from_text = request.Query("from");
  std::size_t from = 0;
  if (!from_text.empty()) {
    // At most nine digits, so the position cannot overflow. It counts from 0, the value used when
    // none is given.
    bool digits = from_text.size() <= 9;
    for (const char c : from_text) {
      if (c < '0' || c > '9') digits = false;
      if (digits) from = from * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!digits) {
      return ErrorPage(request, 400,
                       fmt::format(fmt::runtime(_("\"{}\" is not a position in the results.")), from_text));
    }
  }
  if (request.site == nullptr || request.site->db.empty()) {
    return ErrorPage(request, 503, _("No database is configured."));
  }
  if (Status st = AttachThreadDatabase(*request.site); !st.ok()) {
    return ErrorPage(request, 503, fmt::format(fmt::runtime(_("The database cannot be opened: {}")), st.message()));
  }
  SearchBlock block;
  Status st;
  try {
    // The names and the loans of one state of the data.
    dict::ThreadSet& thread = dict::CurrentThread();
    thread.database()->BeginRead();
    st = SearchLoans(thread, q, from, kSearchLimit, &block);
    thread.database()->EndRead();
  } catch (const dict::ConnectionLost& lost) {
    // A lost connection arrives as an exception and skips EndRead; as a Status it takes the same
    // way out as a failed search.
    st = Status::Database(lost.what());
  }
  if (!st.ok()) {
    // Dropped after either kind of failure, so that this connection does not serve a later request
    // on the thread.
    DropThreadDatabase();
    return ErrorPage(request, 503, fmt::format(fmt::runtime(_("The loans cannot be read: {}")), st.message()));
  }
  std::string body;
  // Nothing at position 0 means that the search found no loan; nothing at a later one means that
  // the results have ended.
  if (block.loans.empty()) {
    body = "<p id=\"no-loans\">" +
           Escape(from == 0 ? fmt::format(fmt::runtime(_("No loan is found by \"{}\".")), q)
                            : std::string(_("There are no further loans.")))
           + "</p>\n";
  } else {
    // The positions shown count from 1: from 50 with 20 loans reads as 51 to 70.
    body = "<p class=\"count\">" +
           Escape(fmt::format(fmt::runtime(_("Loans {} to {}")), from + 1, from + block.loans.size())) + "</p>\n" +
           ResultsTable(block);
  }
  if (block.more) {
    // The next block starts after the last loan shown: from 50 with 20 loans links to 70. The
    // search text is encoded for the address first, then escaped for the markup.
    body += "<p><a id=\"more\" href=\"/loans?q=" + Escape(UrlEncode(q)) + "&amp;from=" +
            std::to_string(from + block.loans.size()) + "\">" + Escape(_("More loans")) + "</a></p>\n";
  }
  Response r;
  r.body = Page(request, q.empty() ? std::string(_("All loans")) : fmt::format(fmt::runtime(_("Loans found by \"{}\"")), q),
                body);
  return r;
}

}  // namespace qelba::web

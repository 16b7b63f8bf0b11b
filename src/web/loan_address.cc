/*
 * Reads a loan's codes and moment from a request, and writes links that carry both on.
 * ReadLoanAddress fills a LoanAddress or a refusal; Path and Link then build from it. Codes are
 * held decoded and encoded only when a path is written.
 */
#include "web/loan_address.h"

#include <fmt/format.h>

#include "platform/messages.h"
#include "web/html.h"
#include "web/statement_runs.h"

namespace qelba::web {

std::string LoanPath(const std::string& employee, const std::string& loan) {
  return "/loans/" + UrlEncode(employee) + "/" + UrlEncode(loan);
}

std::string LoanAddress::Path(const std::string& rest) const { return LoanPath(employee, loan) + rest; }

std::string LoanAddress::Link(const std::string& rest, const std::string& query) const {
  return Path(rest) + "?as-of=" + moment + query;  // digits, "-", "T" and ":" only
}

std::optional<LoanAddress> ReadLoanAddress(const Request& request, Response* refusal) {
  if (request.params.size() < 2) {
    *refusal = ErrorPage(request, 404, _("There is no such page."));
    return std::nullopt;
  }
  LoanAddress a;
  a.employee = request.params[0];
  a.loan = request.params[1];
  const auto given = request.query.find("as-of");
  if (given != request.query.end()) {
    const std::string& text = given->second;
    // Ten characters are taken as a date alone, meaning its midnight: 2026-12-31 is read as
    // 2026-12-31 00:00:00.
    const auto at = cli::ParseAsOf(text.size() == 10 ? text + " 00:00:00" : text);
    if (!at) {
      *refusal = ErrorPage(
          request, 400,
          fmt::format(fmt::runtime(_("The moment \"{}\" is not a date and time such as 2026-12-31T09:30:00.")), text));
      return std::nullopt;
    }
    a.at = *at;
    a.moment_given = true;
  } else {
    // As the commands take it: SOURCE_DATE_EPOCH when set (reproducible
    // demonstrations), else now.
    std::string malformed;
    const auto fixed = cli::ChooseAsOf("", &malformed);
    a.at = fixed ? *fixed : Now();
  }
  // Written from the parsed moment, not the typed text, so links have one form whatever was given.
  a.moment = cli::AsOfIso(a.at);
  return a;
}

}  // namespace qelba::web

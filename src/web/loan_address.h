// The address of one loan's pages: /loans/EMPLOYEE/LOAN[/...][?as-of=...].
// Every link a statement page writes carries the moment the page was made
// as of, so that what the clerk sees, explains and takes away is one run.
#pragma once

#include <optional>
#include <string>

#include "cli/as_of.h"
#include "web/http.h"

namespace qelba::web {

struct LoanAddress {
  std::string employee, loan;  // decoded codes
  cli::AsOf at;                // the as-of moment, or now when none was given
  bool moment_given = false;
  std::string moment;          // "YYYY-MM-DDTHH:MM:SS"

  // "/loans/E/L" with the codes percent-encoded, then `rest` ("/explain").
  std::string Path(const std::string& rest = "") const;
  // The same with "?as-of=MOMENT" (and `query`, "&row=..." style, after it).
  std::string Link(const std::string& rest = "", const std::string& query = "") const;
};

// The loan's codes (the route's first two segments) and the as-of moment
// ("YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD HH:MM:SS" or a date alone). None:
// the refusal to send (400 for a malformed moment).
std::optional<LoanAddress> ReadLoanAddress(const Request& request, Response* refusal);

// "/loans/E/L" for a loan of the search results.
std::string LoanPath(const std::string& employee, const std::string& loan);

}  // namespace qelba::web

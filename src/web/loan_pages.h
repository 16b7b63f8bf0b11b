// The statement of one loan as the acting pages make it: the loan named by
// the address (EMPLOYEE/LOAN), run through the same quiet run as the
// commands that read a statement, one run at a time (RunAlone).
#pragma once

#include <optional>
#include <string>

#include "cli/loan_run.h"
#include "web/http.h"

namespace qelba::web {

// The statement of the address's loan with the pages as `qelba statement`
// makes them for `user` (the company header's whole description, the
// report's own font, portrait), at the command's moment (SOURCE_DATE_EPOCH
// when set, else now). None, with the answer to send in
// `refusal`, when the loan is not there (404) or its statement cannot be
// made (422); the texts never show the database's name.
std::optional<cli::LoanRun> RunAddressedLoan(const Request& request, const std::string& user, Response* refusal);

}  // namespace qelba::web

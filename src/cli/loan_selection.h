// The host's selection of one loan, as the commands make it: the loan record
// MSP by employee and loan number, and the company header MAM (the one named,
// else the first one stored), read into the calling thread's buffers from its
// attached database.
#pragma once

#include <optional>
#include <string>

namespace qelba::cli {

struct SelectionFailure {
  int exit_code;        // kExitNoLoan or kExitError
  std::string message;  // for the user, without the command's name
};

// Empty when both records were read. Codes are UTF-8; one that does not fit
// its field, or the host's code page, selects nothing. `db_name` is the
// database as messages may show it (without a password).
std::optional<SelectionFailure> SelectHostLoan(const std::string& employee, const std::string& loan,
                                               const std::string& company, const std::string& db_name);

}  // namespace qelba::cli

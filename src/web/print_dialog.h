// The print dialog of a statement (pages_print.cc), for any page that
// offers to print one (the print page, the statement page).
#pragma once

#include <string>

#include "web/http.h"

namespace qelba::web {

// `button#print` and the `dialog#print-dialog` it opens: the spooler's
// printers in `select[name=printer]` (the site's printer, else the
// spooler's default, chosen), `input[name=copies]`, `button#print-confirm`
// posting to /loans/EMPLOYEE/LOAN/print with the CSRF field. `result`
// (markup) follows it. The page must load ActionAssets() for the dialog to
// open as a dialog; without scripts the form shows in place.
std::string PrintDialog(const Request& request, const std::string& employee, const std::string& loan,
                        const std::string& result);

}  // namespace qelba::web

// What the pages that act (print, verify, reconcile, batch) share: their
// own script and style and the CSRF field of their forms. Their statement
// runs hold a RunAlone (statement_runs.h): the host's globals are one set
// for the process.
#pragma once

#include <string>

#include "web/http.h"

namespace qelba::web {

// The <link> and <script> of the acting pages' own files, for a page body.
std::string ActionAssets();

// The hidden field that carries the session's CSRF token in a POST form.
std::string CsrfField(const Request& request);

// A page of the acting pages: Page() around `body`, with their assets.
Response ActionPage(const Request& request, int status, const std::string& title, const std::string& body);

}  // namespace qelba::web

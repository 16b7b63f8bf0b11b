// What the pages that act (print, verify, reconcile, batch) share: their
// own script and style, the CSRF field of their forms, and the one lock
// their statement runs take.
#pragma once

#include <mutex>
#include <string>

#include "web/http.h"

namespace qelba::web {

// The <link> and <script> of the acting pages' own files, for a page body.
std::string ActionAssets();

// The hidden field that carries the session's CSRF token in a POST form.
std::string CsrfField(const Request& request);

// The host's globals (GLO:, SYF:) are one set for the whole process, and a
// statement run reads and writes them from start to end: two runs at once
// on two server threads would mix each other's company, user and output
// choice. Every run a page makes holds this lock while it lasts.
std::mutex& StatementRunLock();

// A page of the acting pages: Page() around `body`, with their assets.
Response ActionPage(const Request& request, int status, const std::string& title, const std::string& body);

}  // namespace qelba::web

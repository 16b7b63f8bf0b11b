// The pages of the web office, one function per address (routes.cc names
// them). Each reads only its Request and answers with a Response; none
// touches the connection, and every text from the database reaches the
// markup through Escape.
#pragma once

#include "web/http.h"

namespace qelba::web {

// Finding and reading a statement (pages_search.cc, pages_statement.cc,
// pages_downloads.cc, pages_explain.cc).
Response SearchPage(const Request& request);       // GET /
Response SearchResults(const Request& request);    // GET /loans?q=TEXT
Response StatementPage(const Request& request);    // GET /loans/EMPLOYEE/LOAN
Response StatementPageImage(const Request& request);  // GET /loans/EMPLOYEE/LOAN/pages/N.svg
Response Download(const Request& request);         // GET /loans/EMPLOYEE/LOAN/statement.{pdf,xlsx,csv,json}
Response ExplainRow(const Request& request);       // GET /loans/EMPLOYEE/LOAN/explain?row=N

// What a clerk does with one (pages_print.cc, pages_verify.cc,
// pages_reconcile.cc).
Response PrintForm(const Request& request);        // GET  /loans/EMPLOYEE/LOAN/print
Response PrintSubmit(const Request& request);      // POST /loans/EMPLOYEE/LOAN/print
Response VerifyForm(const Request& request);       // GET  /verify
Response VerifySubmit(const Request& request);     // POST /verify
Response ReconcilePage(const Request& request);    // GET  /reconcile?employee=E&loan=L | ?type=T

// The period's batch, for the administrator (pages_batch.cc).
Response BatchForm(const Request& request);        // GET  /batch
Response BatchStart(const Request& request);       // POST /batch
Response BatchStatus(const Request& request);      // GET  /batch/NAME
Response BatchEvents(const Request& request);      // GET  /batch/NAME/events (a live stream)
Response BatchRetry(const Request& request);       // POST /batch/NAME/retry

// Signing in and the page's own files (auth.cc, static_files.cc).
Response LoginForm(const Request& request);        // GET  /login
Response LoginSubmit(const Request& request);      // POST /login
Response Logout(const Request& request);           // POST /logout
Response StaticFile(const Request& request);       // GET  /static/NAME

}  // namespace qelba::web

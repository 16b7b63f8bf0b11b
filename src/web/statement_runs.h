// The statements the pages show, made by the very run the commands make
// them with, on a database connection each server thread keeps, and kept a
// little while so that a page, its images and its downloads of one moment
// come from one run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/as_of.h"
#include "cli/export.h"
#include "cli/fingerprint.h"
#include "cli/trace_reader.h"
#include "platform/engine/page.h"
#include "platform/status.h"
#include "report/band_recorder.h"

namespace qelba::web {

struct Request;
struct Site;

// One loan's statement at one moment, as the command would make it.
struct FinishedRun {
  std::string employee, loan;  // as asked (UTF-8)
  cli::AsOf as_of;
  std::string user;     // shown in the page header (GLO:USUARIO)
  std::string company;  // the company header's code
  report::StatementRecord statement;
  std::vector<engine::Page> pages;
  cli::CollectedTrace trace;
  cli::Fingerprint fingerprint;
  cli::LoanIdentity identity;
};

struct RunAnswer {
  std::shared_ptr<const FinishedRun> run;  // set when the statement was made
  int status = 200;  // else 400 (a code no loan can have), 404 (no such loan), 422, 503
  std::string message;  // why not, in the request's language
};

// The statement of the loan at `at`, for the signed-in user (the page
// header's; the server's login name when the request names nobody, as the
// statement command takes it without --user): from the cache
// when a run of the same loan, moment and user finished a short while ago,
// else made now on this thread's connection (read-only) to the site's
// database. Never throws.
RunAnswer StatementOf(const Request& request, const std::string& employee, const std::string& loan,
                      const cli::AsOf& at);

// Attaches to the calling thread the connection it keeps to the site's
// database (opened read-only the first time, and again when another page
// of the thread replaced it or the server dropped it); DropThreadDatabase
// lets it go after a failure, for the next request to open it anew.
Status AttachThreadDatabase(const Site& site);
void DropThreadDatabase();

// Held around every statement run of the server that another page makes
// (a print, a reconciliation): the run's clock and the page header's user
// are process-wide, so runs of one moment and user may go together, and a
// run of another moment or user waits until they have ended. While one is
// held the process's clock answers `at` (cli's Today() and ClockNow()).
class SameMoment {
 public:
  SameMoment(const cli::AsOf& at, const std::string& user);
  ~SameMoment();
  SameMoment(const SameMoment&) = delete;
  SameMoment& operator=(const SameMoment&) = delete;
};

// Held around a run that sets the process's output settings or its own
// moment (a print, the check of an uploaded PDF, a reconciliation): it
// runs when no other run does, and others wait until it has ended.
class RunAlone {
 public:
  RunAlone();
  ~RunAlone();
  RunAlone(const RunAlone&) = delete;
  RunAlone& operator=(const RunAlone&) = delete;
};

// The moment pages give a run that names none: now, to the second.
cli::AsOf Now();

// How many finished runs the cache holds at most, and forgets them all
// (tests).
inline constexpr std::size_t kKeptRuns = 32;
void ForgetKeptRuns();

}  // namespace qelba::web

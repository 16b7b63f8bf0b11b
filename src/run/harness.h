// The one way into a statement run for every caller: the host's QELBA, the
// statement command, the quiet run behind explain, verify and reconcile, the
// batch worker and the tests. A request says what the run shows its windows
// with, how the output is chosen, who watches and at what moment the run is
// made; the result holds what came of it.
//
// The services of a request are handed to the run itself, not installed for
// the process, so two runs on two threads never see each other's. The one
// process-wide setting a request may change, the clock, is put back when
// RunStatement returns or throws. Nothing the caller installed is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/trace.h"
#include "platform/calendar.h"
#include "platform/engine/cairo_render.h"
#include "platform/engine/page.h"
#include "platform/host/utility.h"
#include "platform/status.h"
#include "platform/window/window.h"
#include "report/band_recorder.h"
#include "run/observer.h"
#include "run/output.h"
#include "run/statement_run.h"

namespace qelba::run {

struct RunResult;

struct RunRequest {
  // What shows the run's messages, progress and preview; nullptr: the
  // services installed for the process (window::Current()).
  std::shared_ptr<window::WindowServices> windows;
  // Chooses the output; nullptr: the chooser installed for the process
  // (the host's).
  std::shared_ptr<host::OutputChooser> chooser;
  // Watches the run besides the result; may be nullptr.
  std::shared_ptr<StatementObserver> observer;
  // Gets the reasons behind the numbers (not owned; outlives the run);
  // nullptr: the observer's, if any.
  data::RunTrace* trace = nullptr;
  // The run's date and time; none: the clock in force.
  std::optional<std::pair<DayNumber, ClockTime>> as_of;
  // The result keeps a copy of the pages (always when a PDF is asked for).
  bool keep_pages = false;

  // Extra outputs, written after a completed run from its content: nothing
  // of them is written by a run that was cancelled.
  struct Pdf {
    std::string file;
    // The PDF's document information, from the statement.
    std::function<engine::PdfMetadata(const report::StatementRecord&)> metadata;
  };
  std::optional<Pdf> pdf;
  struct Export {
    std::string file;
    std::function<Status(const report::StatementRecord&, const std::string& file)> write;
  };
  std::optional<Export> export_content;
};

struct RunResult {
  Response response = Response::kNone;
  std::optional<report::StatementRecord> statement;
  std::size_t page_count = 0;
  std::vector<engine::Page> pages;    // when kept
  std::vector<std::string> messages;  // message boxes and stop texts, as shown
  std::vector<std::string> output_failures;  // output files the run could not write
  // What the preview answered, what was printed and which files the run
  // wrote; set once the run reached its output.
  std::optional<OutputSummary> output;
  std::optional<Status> pdf;             // when the PDF was tried
  std::optional<Status> export_content;  // when the export was tried

  bool completed() const { return response == Response::kCompleted; }
};

// Runs one statement of the loan in the thread's buffers (MSP and MAM
// selected, the database attached) and sets GLOBALRESPONSE. Never throws:
// whatever stops the run becomes a cancelled result with its message shown.
RunResult RunStatement(const RunRequest& request) noexcept;

}  // namespace qelba::run

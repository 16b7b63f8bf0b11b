// One statement run: it creates its working data, checks the loan's class,
// employee and payroll type, has the output chosen, produces the statement
// and answers the host. Every way out passes through ReturnToHost, which
// sets the host's response and releases the working data exactly once.
// Callers go through the harness (run/harness.h), which gives the run its
// services.
#pragma once

#include <cstdint>
#include <memory>

#include <string>
#include <vector>

#include "data/run_context.h"
#include "data/working_data.h"
#include "platform/engine/page_sinks.h"
#include "platform/engine/report.h"
#include "report/statement_variables.h"
#include "platform/host/utility.h"
#include "projection/read_ahead.h"
#include "run/observer.h"
#include "run/output.h"
#include "run/page_files.h"
#include "run/progress.h"
#include "platform/dict/dictionary.h"
#include "platform/window/window.h"

namespace qelba::run {

// The largest font size, in points, that the output settings may ask for:
// far past any page already (a 1000-point glyph is 14 inches tall), and
// below the sizes the font library refuses once the pages are drawn.
inline constexpr std::int32_t kMaxFontPoints = 1000;

// What the run answers the host in GLOBALRESPONSE.
enum class Response : std::uint8_t {
  kNone = 0,       // the run has not answered
  kCompleted = 1,  // the statement was produced
  kCancelled = 2,  // no output was chosen, or the run stopped
};

// The body of QELBA: a run with the services installed for the process.
// Never throws: whatever happens inside, the host gets response 1
// (completed) or 2 (cancelled) in GLOBALRESPONSE.
void Qelba() noexcept;

// What a run is given to work with.
struct RunServices {
  std::shared_ptr<window::WindowServices> windows;  // never nullptr
  host::OutputChooser* chooser = nullptr;  // nullptr: the chooser installed for the process
  StatementObserver* observer = nullptr;   // may be nullptr
  data::RunTrace* trace = nullptr;         // may be nullptr
};

class StatementRun {
 public:
  explicit StatementRun(RunServices services);
  ~StatementRun();
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  // Runs from the first step to the exit point.
  void Execute();
  // What the run answered the host (also in GLOBALRESPONSE).
  Response response() const { return run_response_; }

 private:
  struct ExitPoint {};

  // Entry steps: working data, layouts, page list; the exit point is the
  // catch in Execute.
  void Enter();
  void CheckLoan();       // note, class, employee, payroll type, payment form
  void ChooseOutput();    // stamp date and time, device choice
  void Produce();         // the statement itself
  void SetFonts();
  Status FinishOutput();
  void EndRead();
  [[noreturn]] void ReturnToHost();
  void Release();

  // Shows a message box of the run (empty caption, question icon, OK).
  void Message(const char* text);

  dict::ThreadSet& thread_;
  dict::Globals& globals_;
  std::shared_ptr<window::WindowServices> windows_;
  host::OutputChooser* chooser_;
  StatementObserver* observer_;
  data::RunTrace* trace_;
  std::unique_ptr<data::WorkingData> work_;
  std::unique_ptr<data::RunContext> context_;
  std::unique_ptr<Progress> progress_;
  // The run's reads, announced ahead to a database that sends them so.
  std::unique_ptr<projection::ReadAhead> ahead_;
  // The report and where its pages go.
  std::unique_ptr<report::StatementVariables> variables_;
  std::unique_ptr<engine::Report> report_;
  std::vector<std::string> page_list_;
  std::unique_ptr<engine::PageImageSink> page_images_;
  std::unique_ptr<engine::PageCollector> pages_;
  Response run_response_ = Response::kNone;
  // SetUpOutput has changed the printer settings and RestoreOutput has not
  // yet put them back: every way out restores them.
  bool output_set_up_ = false;
  OutputSummary output_;
  std::vector<PlacedFile> placed_;  // the page files and index as this run put them in place
  bool released_ = false;
};

}  // namespace qelba::run

// Who watches what a run prints gets the content of every statement that the
// run completes, once the run has produced it. A request of the harness
// (run/harness.h) carries its own observer; the one installed for the
// process watches the host's runs through QELBA.
#pragma once

#include <memory>

#include <string>
#include <vector>

#include "data/trace.h"
#include "platform/engine/page.h"
#include "report/band_recorder.h"
#include "run/output.h"

namespace qelba::run {

class StatementObserver {
 public:
  virtual ~StatementObserver() = default;
  virtual void StatementProduced(const report::StatementRecord& statement) = 0;
  // The finished pages of that statement, in order.
  virtual void PagesProduced(const std::vector<engine::Page>& pages) { (void)pages; }
  // An output file of the run could not be written (already shown to the
  // user through the stop facility).
  virtual void OutputFailed(const std::string& message) { (void)message; }
  // Who wants the reasons behind the numbers while the run makes them (not
  // owned; must outlive the run); nullptr for none.
  virtual data::RunTrace* Trace() { return nullptr; }
  // What the preview answered, what was printed and which files were
  // written; once per complete run, after the printer is restored.
  virtual void OutputFinished(const OutputSummary& summary) { (void)summary; }
};

// nullptr removes the observer.
void InstallObserver(std::shared_ptr<StatementObserver> observer);
std::shared_ptr<StatementObserver> CurrentObserver();

}  // namespace qelba::run

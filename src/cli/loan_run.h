// One loan's statement made in this process with no output device and no
// window: nothing is printed or written, and what the run would have shown
// is kept. For the commands that read a statement rather than print it
// (explain, verify, reconcile).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/as_of.h"
#include "cli/page_settings.h"
#include "data/trace.h"
#include "platform/engine/page.h"
#include "report/band_recorder.h"

namespace qelba::cli {

struct LoanSelection {
  std::string db, company, employee, loan;  // UTF-8; an empty company: the first header
  // The company name, user and font settings the pages are made with;
  // none: the company header's short description, the user the globals
  // hold, the report's own font, portrait.
  std::optional<PageSettings> pages;
};

struct LoanRun {
  int exit_code = 0;      // as the statement command would exit
  std::string error;      // why there is no statement, when there is none
  std::optional<report::StatementRecord> statement;
  std::vector<engine::Page> pages;
  std::vector<std::string> messages;  // message boxes and stop texts of the run
  std::string company;    // the company header's code that was used
  AsOf as_of;             // the run's date and time
};

// Makes the statement. `trace`, when given, gets the reasons behind its
// numbers as the run makes them. `at` fixes the run's date and time.
LoanRun RunLoanQuietly(const LoanSelection& selection, const std::optional<AsOf>& at, data::RunTrace* trace);

// The loans of a payroll type (letter case does not count), as (employee,
// loan) pairs in a stable order.
// Empty, with `error` set, when the database cannot be read.
std::vector<std::pair<std::string, std::string>> LoansOfPayrollType(const std::string& db,
                                                                    const std::string& payroll_type,
                                                                    std::string* error);

}  // namespace qelba::cli

/*
 * Runs one statement inside the test process and checks text against stored golden files.
 * RunStatement selects the loan in the calling thread's dictionary state, runs it at a fixed
 * moment and gathers the outcome in a Produced. A database must already be attached to the thread,
 * because SelectLoan reads from it.
 */
#include "support/statement_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/calendar.h"
#include "run/harness.h"
#include "support/test_support.h"

namespace qelba::testing {

Produced RunStatement(const std::string& employee, const std::string& loan) {
  Produced p;
  // A loan that is not found fails the test but does not stop the run, so the caller still gets a
  // Produced.
  EXPECT_TRUE(SelectLoan(employee, loan)) << employee << "/" << loan;
  run::RunRequest request;
  request.as_of = {{DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15)}};
  request.keep_pages = true;
  run::RunResult result = run::RunStatement(request);
  // The response comes from the thread's globals, not from the result, so it is taken here before
  // another run can change it.
  p.response = dict::CurrentThread().global_response;
  p.statement = std::move(result.statement);
  p.pages = std::move(result.pages);
  p.failures = std::move(result.output_failures);
  return p;
}

std::vector<std::string> PageTexts(const engine::Page& page) {
  std::vector<std::string> out;
  for (const engine::DrawOp& op : page.ops) {
    if (const auto* t = std::get_if<engine::TextOp>(&op)) out.push_back(t->text);
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(QELBA_SOURCE_DIR) + "/tests/golden/" + name;
  if (std::getenv("QELBA_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // A missing golden file reads as "", so any actual text that is not empty fails and is left
  // beside it.
  const std::string expected = ReadFile(path);
  if (expected != actual) {
    std::ofstream(path + ".actual", std::ios::binary) << actual;
    // Pages depend on the font's metrics and the PDF reader: say which
    // versions the golden files were made with.
    ADD_FAILURE() << "differs from tests/golden/" << name << "; see " << path
                  << ".actual (run `make goldens` after reviewing the diff). Goldens made with:\n"
                  << ReadFile(std::string(QELBA_SOURCE_DIR) + "/tests/golden/VERSIONS") << "here:\n"
                  << Shell("dpkg-query -W -f='${Package} ${Version}\\n' fonts-liberation2 poppler-utils libcairo2");
  }
}

}  // namespace qelba::testing

/*
 * Runs one statement under a fixed clock and gathers what the observer hears into a Produced; it
 * also extracts page texts and compares output with stored golden files. The observer writes
 * straight into the result, so it is installed just before the run and removed before the result
 * is returned.
 */
#include "support/statement_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/calendar.h"
#include "run/statement_run.h"
#include "support/test_support.h"

namespace qelba::testing {
namespace {

// Holds a reference to the caller's Produced, so it must not stay installed once that object is
// gone.
class Keep final : public run::StatementObserver {
 public:
  explicit Keep(Produced& p) : p_(p) {}
  // Copies the record, so the result does not depend on the run's own data afterwards.
  void StatementProduced(const report::StatementRecord& s) override { p_.statement = s; }
  void PagesProduced(const std::vector<engine::Page>& pages) override { p_.pages = pages; }
  void OutputFailed(const std::string& m) override { p_.failures.push_back(m); }

 private:
  Produced& p_;
};

}  // namespace

Produced RunStatement(const std::string& employee, const std::string& loan) {
  Produced p;
  // Not fatal: the run still takes place after a failed selection, and its response is returned.
  EXPECT_TRUE(SelectLoan(employee, loan)) << employee << "/" << loan;
  FixNow(DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15));
  run::InstallObserver(std::make_shared<Keep>(p));
  run::Qelba();
  run::InstallObserver(nullptr);
  FixNow(0, 0);
  p.response = dict::CurrentThread().global_response;
  return p;
}

std::vector<std::string> PageTexts(const engine::Page& page) {
  std::vector<std::string> out;
  for (const engine::DrawOp& op : page.ops) {
    // Drawing operations other than text yield null here and are skipped.
    if (const auto* t = std::get_if<engine::TextOp>(&op)) out.push_back(t->text);
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(QELBA_SOURCE_DIR) + "/tests/golden/" + name;
  // Only the variable's presence counts; even an empty value rewrites the file.
  if (std::getenv("QELBA_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // An absent golden file reads as empty text, so any non-empty output is reported as a
  // difference.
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

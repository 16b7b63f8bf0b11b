/*
 * Runs statements on two threads at once and checks that each ends with its own employee record,
 * response and row count. The window services, output choice and observer are installed once,
 * before the threads start, and serve both; the database is attached inside each thread, because
 * record buffers and answers belong to the thread. The shared parts are removed only after both
 * threads have been joined.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/dict/dictionary.h"
#include "run/observer.h"
#include "run/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// Window services and an observer that several runs may use at once.
class Quiet final : public window::WindowServices {
 public:
  void MessageBox(const std::string&, const std::string&, int, window::Buttons) override {}
  void Stop(const std::string&) override {}
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string&) override {
    return std::make_unique<Nothing>();
  }

 private:
  struct Nothing final : window::ProgressWindow {
    void Show() override {}
    void SetText(int, const std::string&) override {}
    void SetBar(int) override {}
    void Redraw() override {}
    void Close() override {}
  };
};

// One observer receives the statements of both runs, so it files each row count under the thread
// that reports it, with the mutex guarding the map.
class ByThread final : public run::StatementObserver {
 public:
  void StatementProduced(const report::StatementRecord& s) override {
    std::lock_guard lock(m_);
    rows_[std::this_thread::get_id()] = s.rows.size();
  }
  std::size_t Rows(std::thread::id id) {
    std::lock_guard lock(m_);
    // Indexing inserts 0 for a thread that has reported nothing, which is why this method cannot
    // be const.
    return rows_[id];
  }

 private:
  std::mutex m_;
  std::map<std::thread::id, std::size_t> rows_;
};

TEST(Threads, RunsOnTwoThreadsKeepTheirOwnRecordsAndAnswers) {
  testing::TempDir dir;
  const std::string db = dir.File("demo.db");
  // The program's own output is discarded, so "ok" appears only when it exits with 0.
  ASSERT_EQ(testing::Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba init-db --demo " + db + " >/dev/null 2>&1 && echo ok"),
            "ok\n");
  window::Install(std::make_shared<Quiet>());
  testing::ChooseOutput();
  auto observer = std::make_shared<ByThread>();
  run::InstallObserver(observer);

  struct Result {
    int response = 0;
    std::string employee;
    std::size_t rows = 0;
  };
  // Each thread gets its own Result, so the writes need no lock; the test reads them after the
  // joins.
  auto run_loan = [&](const char* employee, const char* loan, Result* out) {
    testing::AttachDatabase(db);
    // Repeating the run gives the two threads more chances to overlap.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(testing::SelectLoan(employee, loan));
      run::Qelba();
      out->response = dict::CurrentThread().global_response;
      out->employee = dict::CurrentThread().Buffer(dict::RecordId::kEMP).Text(dict::emp::CODIGO);
      out->rows = observer->Rows(std::this_thread::get_id());
      // Keeps the first unsuccessful response in the result instead of letting a later round
      // overwrite it.
      if (out->response != 1) return;
    }
    dict::CurrentThread().AttachDatabase(nullptr);
  };
  Result a, b;
  std::thread ta(run_loan, "1001", "P-2026-001", &a);
  std::thread tb(run_loan, "1002", "P-2025-020", &b);
  ta.join();
  tb.join();
  run::InstallObserver(nullptr);
  window::Install(nullptr);

  EXPECT_EQ(a.response, 1);
  EXPECT_EQ(b.response, 1);
  EXPECT_EQ(a.employee, "1001");
  EXPECT_EQ(b.employee, "1002");
  EXPECT_GT(a.rows, 0u);
  EXPECT_GT(b.rows, 0u);
  // Equal counts could mean that both threads had worked on the same loan.
  EXPECT_NE(a.rows, b.rows) << "two different loans";
}

}  // namespace
}  // namespace qelba

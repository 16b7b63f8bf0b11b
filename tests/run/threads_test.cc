/*
 * Runs whole loan statements on two threads of one process and checks that neither run picks up
 * the other's data. The window services and the statement observer are installed once and shared
 * by both runs, so the classes here file what they receive by thread id under a mutex, while the
 * response and record buffers are reached through dict::CurrentThread(). One test lets both
 * threads run freely; the other uses promises to fix the order in which they write files of the
 * same names. Both tests join the threads before they uninstall the observer and services and
 * compare results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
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
class Quiet : public window::WindowServices {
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

// Both runs report to this one object, each on its own thread, so the calling thread's id tells
// them apart. A later run on the same thread replaces the earlier count.
class ByThread final : public run::StatementObserver {
 public:
  void StatementProduced(const report::StatementRecord& s) override {
    std::lock_guard lock(m_);
    rows_[std::this_thread::get_id()] = s.rows.size();
  }
  std::size_t Rows(std::thread::id id) {
    std::lock_guard lock(m_);
    // A thread that never reported gets 0 here, so the test's check for more than 0 rows also
    // proves that the observer was called.
    return rows_[id];
  }

 private:
  std::mutex m_;
  std::map<std::thread::id, std::size_t> rows_;
};

TEST(Threads, RunsOnTwoThreadsKeepTheirOwnRecordsAndAnswers) {
  testing::TempDir dir;
  const std::string db = dir.File("demo.db");
  // The command's own output goes to /dev/null, so "ok" comes back only when it exits with status
  // 0.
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
  auto run_loan = [&](const char* employee, const char* loan, Result* out) {
    testing::AttachDatabase(db);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(testing::SelectLoan(employee, loan));
      run::Qelba();
      out->response = dict::CurrentThread().global_response;
      out->employee = dict::CurrentThread().Buffer(dict::RecordId::kEMP).Text(dict::emp::CODIGO);
      out->rows = observer->Rows(std::this_thread::get_id());
      // Stops at the first bad response, so that a later good run cannot overwrite it before the
      // main thread checks it.
      if (out->response != 1) return;
    }
    dict::CurrentThread().AttachDatabase(nullptr);
  };
  // Each thread writes only its own Result and the main thread reads both after the joins, so they
  // need no lock.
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
  EXPECT_NE(a.rows, b.rows) << "two different loans";
}

// Quiet services that keep, per thread, the files each preview named.
class PreviewsByThread final : public Quiet {
 public:
  bool Preview(const window::PreviewContent& content) override {
    std::lock_guard lock(m_);
    files_[std::this_thread::get_id()] = content.files_written;
    return false;
  }
  std::vector<std::string> Files(std::thread::id id) {
    std::lock_guard lock(m_);
    return files_[id];
  }

 private:
  std::mutex m_;
  std::map<std::thread::id, std::vector<std::string>> files_;
};

// Holds the first run between putting its page files in place and its
// preview until the second run is over; keeps each run's account.
class HoldFirst final : public run::StatementObserver {
 public:
  // Takes a pointer because the id is known only once the first thread is running; that thread
  // stores it before its run starts.
  explicit HoldFirst(std::thread::id* first) : first_(first) {}
  void StatementProduced(const report::StatementRecord&) override {}
  void PagesProduced(const std::vector<engine::Page>&) override {
    if (std::this_thread::get_id() != *first_) return;
    placed_.set_value();
    // Waits without holding m_: the second run takes that mutex in OutputFinished and could not
    // end otherwise.
    go_on_.get_future().wait();
  }
  void OutputFinished(const run::OutputSummary& s) override {
    std::lock_guard lock(m_);
    accounts_[std::this_thread::get_id()] = s.files_written;
  }
  std::vector<std::string> Account(std::thread::id id) {
    std::lock_guard lock(m_);
    return accounts_[id];
  }
  // Each promise serves once, as a second set_value or get_future throws; the first thread can
  // therefore do only one run per observer.
  std::promise<void> placed_, go_on_;

 private:
  std::thread::id* first_;
  std::mutex m_;
  std::map<std::thread::id, std::vector<std::string>> accounts_;
};

// The stem is the process's (SYF:TMPFILE): two threads whose runs write
// page files write them under the same names. What a run's preview and
// account name as written must be files that run wrote; a page another
// thread's run has replaced since is not named.
TEST(Threads, ARunsAccountNamesOnlyTheFilesItWrote) {
  testing::TempDir dir;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(testing::Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba init-db --demo " + db + " >/dev/null 2>&1 && echo ok"),
            "ok\n");
  auto windows = std::make_shared<PreviewsByThread>();
  window::Install(windows);
  host::OutputChoice choice;
  choice.destination = "MetaFile";
  choice.stem = dir.File("shared");
  testing::ChooseOutput(choice);
  std::thread::id first_id;
  auto observer = std::make_shared<HoldFirst>(&first_id);
  run::InstallObserver(observer);

  int responses[2] = {0, 0};
  auto run_loan = [&](const char* employee, const char* loan, int* response) {
    testing::AttachDatabase(db);
    ASSERT_TRUE(testing::SelectLoan(employee, loan));
    run::Qelba();
    *response = dict::CurrentThread().global_response;
    dict::CurrentThread().AttachDatabase(nullptr);
  };
  std::promise<void> started;
  // Two pages, then one: the second run replaces page 1 and the index.
  std::thread first([&] {
    first_id = std::this_thread::get_id();
    started.set_value();
    run_loan("1001", "P-2026-001", &responses[0]);
  });
  started.get_future().wait();
  // The second thread starts only when the first run's page files are in place; started earlier,
  // it could have its own files replaced instead.
  observer->placed_.get_future().wait();
  std::thread::id second_id;
  std::thread second([&] {
    second_id = std::this_thread::get_id();
    run_loan("1008", "P-2026-008", &responses[1]);
  });
  second.join();
  // Released after the second run has ended, so the first run's preview and account come when its
  // page 1 and index are already replaced.
  observer->go_on_.set_value();
  first.join();
  run::InstallObserver(nullptr);
  window::Install(nullptr);

  EXPECT_EQ(responses[0], 1);
  EXPECT_EQ(responses[1], 1);
  // The vectors are compared in order: the page first, then the index.
  const std::vector<std::string> seconds{dir.File("shared001.wmf"), dir.File("shared.wsy")};
  EXPECT_EQ(windows->Files(second_id), seconds);
  EXPECT_EQ(observer->Account(second_id), seconds);
  // The first run wrote pages 001 and 002 and the index; the second wrote over 001 and the index,
  // which leaves 002.
  const std::vector<std::string> firsts{dir.File("shared002.wmf")};
  EXPECT_EQ(windows->Files(first_id), firsts) << "page 1 and the index are the second run's now";
  EXPECT_EQ(observer->Account(first_id), firsts);
}

}  // namespace
}  // namespace qelba

// A batch worker prints each loan with a run of its own: however the loan
// ends, the process's windows, observer, clock and folder are as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cli/batch.h"
#include "cli/cli.h"
#include "platform/calendar.h"
#include "platform/engine/printer.h"
#include "platform/window/window.h"
#include "run/observer.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba::testing {
namespace {

namespace fs = std::filesystem;

TEST(BatchWorker, EveryWayALoanEndsLeavesTheProcessAsItWas) {
  TempDir dir;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(Command({"init-db", "--demo", db}).code, cli::kExitOk);
  fs::create_directories(dir.File("out"));
  const std::string relative = fs::relative(dir.File("out")).string();
  struct Case {
    const char* what;
    std::string out;
    const char* employee;
    const char* loan;
  };
  const Case cases[] = {
      {"printed", dir.File("out"), "1001", "P-2026-001"},
      {"not in the database", dir.File("out"), "9999", "NONE"},
      // The folder is meant to be absolute; given otherwise, the worker
      // cannot go back to it by name once inside the loan's folder.
      {"relative folder", relative, "1001", "P-2026-001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host_windows = std::make_shared<window::RecordingServices>();
    window::Install(host_windows);
    FixNow(DayNumberOf(1, 2, 2025), ClockTimeOf(8, 0, 0));
    const fs::path cwd = fs::current_path();
    {
      cli::batch::Settings s;
      s.db = db;
      s.out = c.out;
      s.at = {DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15)};
      cli::batch::Worker worker(s);
      cli::batch::Loan loan;
      loan.employee = c.employee;
      loan.loan = c.loan;
      loan.folder = cli::batch::FolderOf(loan.employee, loan.loan);
      (void)worker.Print(loan);
    }
    EXPECT_EQ(window::Current(), host_windows);
    EXPECT_EQ(run::CurrentObserver(), nullptr);
    EXPECT_EQ(Today(), DayNumberOf(1, 2, 2025));
    EXPECT_EQ(ClockNow(), ClockTimeOf(8, 0, 0));
    EXPECT_EQ(fs::current_path(), cwd);
    fs::current_path(cwd);
  }
  FixNow(0, 0);
  window::Install(nullptr);
}

// A worker's preview answers "no print": nothing asks the print spooler
// where the pages would go (two failed connects per loan, where no
// spooler runs).
TEST(BatchWorker, NothingAsksThePrintSpooler) {
  struct Counting final : engine::PrintSpooler {
    std::string DefaultDestination() override {
      ++asked;
      return {};
    }
    Status FormatFor(const std::string&, engine::DocumentFormat*) override {
      ++asked;
      return Status::Io("no spooler");
    }
    Status Submit(const std::string&, const std::string&, std::string_view, engine::DocumentFormat, int,
                  int*) override {
      ++asked;
      return Status::Io("no spooler");
    }
    int asked = 0;
  };
  TempDir dir;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(Command({"init-db", "--demo", db}).code, cli::kExitOk);
  fs::create_directories(dir.File("out"));
  auto spooler = std::make_shared<Counting>();
  engine::InstallSpooler(spooler);
  {
    cli::batch::Settings s;
    s.db = db;
    s.out = dir.File("out");
    s.at = {DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15)};
    cli::batch::Worker worker(s);
    const cli::batch::Loan loan{"1001", "P-2026-001", cli::batch::FolderOf("1001", "P-2026-001")};
    const cli::batch::Outcome o = worker.Print(loan);
    EXPECT_EQ(o.state, cli::batch::State::kOk) << o.message;
  }
  engine::InstallSpooler(nullptr);
  EXPECT_EQ(spooler->asked, 0);
}

}  // namespace
}  // namespace qelba::testing

// A command run in the host's process leaves nothing of its own installed
// when it returns, whichever way it returns: a later run in the same process
// gets the host's chooser, windows and clock, not the command's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/host/utility.h"
#include "platform/window/window.h"
#include "run/observer.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba::testing {
namespace {

// The host's own chooser: counts the runs that asked it.
struct Counting final : host::OutputChooser {
  void Choose(dict::Globals& g) override {
    ++asked;
    g.proceso.Set("");
  }
  int asked = 0;
};

// Leaves a variable of the environment unset for the scope.
class Unset {
 public:
  explicit Unset(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
    unsetenv(name);
  }
  ~Unset() {
    if (value_) setenv(name_, value_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(Leftovers, AStatementThatReturnsEarlyLeavesTheHostsServicesInForce) {
  TempDir dir;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(Command({"init-db", "--demo", db}).code, cli::kExitOk);
  const Unset display("DISPLAY"), wayland("WAYLAND_DISPLAY");
  const std::string statement[] = {"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001"};
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"no desktop for --preview window", {"--preview", "window", "--cancel-output"}},
      {"no such loan", {"--loan", "NONE", "--cancel-output"}},
      {"output cancelled", {"--cancel-output", "--as-of", "2026-12-22 10:30:15"}},
      {"output refused", {"--destination", "MetaFile", "--stem", dir.File("p"), "--pdf", db}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host_chooser = std::make_shared<Counting>();
    host::InstallChooser(host_chooser);
    auto host_windows = std::make_shared<window::RecordingServices>();
    window::Install(host_windows);
    std::vector<std::string> args(std::begin(statement), std::end(statement));
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_NE(Command(args).code, cli::kExitOk);

    EXPECT_EQ(window::Current(), host_windows);
    EXPECT_EQ(run::CurrentObserver(), nullptr);
    EXPECT_EQ(FixedNow().first, 0);
    EXPECT_EQ(dict::CurrentThread().database(), nullptr);
    // The next run in the process asks the host's chooser.
    host::O_GETDEV();
    EXPECT_EQ(host_chooser->asked, 1);
  }
  host::InstallChooser(nullptr);
  window::Install(nullptr);
}

}  // namespace
}  // namespace qelba::testing

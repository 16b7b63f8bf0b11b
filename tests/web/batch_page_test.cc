// The batch pages start `qelba batch` as a child process into a folder
// below the batch root, show its progress live and its manifest at the
// end, refuse a second batch into a running folder and bad folder names,
// and stop the batch resumably when the server stops.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/batch_support.h"
#include "web/batch_jobs.h"
#include "web/pages.h"
#include "web_support.h"

namespace qelba::web {
namespace {

namespace fs = std::filesystem;
using testing::DemoSite;
using testing::Holds;

// Drives the batch handlers directly, without a server, while the batches they start run as real
// child processes. SetUp points the demo site at a batch root, the program to run and stopping_,
// which a test sets to play the server's shutdown. Requests come from Admin; Events and Ended then
// wait for a child, Events by reading the page's stream and Ended by polling what LastBatch knows
// of the folder. A start has to come before either wait, and the finished manifest is checked
// after it.
class BatchPages : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_.site.batch_root = demo_.dir.File("batches");
    demo_.site.qelba_program = QELBA_COMMAND;
    demo_.site.stopping = &stopping_;
  }
  Request Admin(const std::string& method, std::vector<std::string> params = {},
                std::map<std::string, std::string> form = {}) {
    Request r = demo_.Make(method, std::move(params), std::move(form));
    r.role = Role::kAdministrator;
    r.user = "admin";
    return r;
  }
  // Every event of the batch's stream, until it ends.
  std::string Events(const std::string& name) {
    Response r = BatchEvents(Admin("GET", {name}));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "text/event-stream");
    std::string all = r.body;
    // A whole answer has no stream to pull from. Otherwise the body is only the beginning, and the
    // pieces follow it until one comes back empty, which is when the batch has ended.
    if (!r.stream) return all;
    while (auto piece = r.stream()) all += *piece;
    return all;
  }
  // Waits for the batch this server started into `name` to end.
  BatchEnd Ended(const std::string& name) {
    const std::string folder = demo_.site.batch_root + "/" + name;
    for (;;) {
      // The batch is looked up by its absolute, normalized folder, so a relative root or a part
      // such as a/../b is resolved first; another spelling of the same folder could find nothing.
      const auto last = LastBatch(fs::absolute(folder).lexically_normal().string());
      // No batch known for this folder gives a default BatchEnd at once, where polling on could go
      // on for ever.
      if (!last) return {};
      if (last->ended) return *last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  DemoSite demo_;
  std::atomic<bool> stopping_{false};
};

// Moving on by one character counts overlapping matches too: aa occurs twice in aaa. The markup
// looked for here cannot overlap itself, so each hit is a tag of its own.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(BatchPages, ASmallBatchReachesItsEndWithItsManifest) {
  const Response form = BatchForm(Admin("GET"));
  for (const char* part : {"name=\"folder\"", "name=\"class\"", "id=\"batch-start\"", "name=\"csrf\" value=\"token\""}) {
    EXPECT_TRUE(Holds(form.body, part));
  }
  const Response started = BatchStart(Admin("POST", {}, {{"folder", "period-1"}, {"class", "viv"}}));
  ASSERT_EQ(started.status, 303) << started.body;
  ASSERT_EQ(started.headers.size(), 1u);
  EXPECT_EQ(started.headers[0], (std::pair<std::string, std::string>("Location", "/batch/period-1")));

  // Reading the stream to its end also waits for the batch, so the checks after this line see it
  // finished.
  const std::string events = Events("period-1");
  EXPECT_TRUE(Holds(events, "event: ended\ndata: {\"done\":4,\"failed\":0,"));
  EXPECT_TRUE(Holds(events, "\"state\":\"ended\""));
  EXPECT_EQ(Ended("period-1").exit_status, 0);

  const Response status = BatchStatus(Admin("GET", {"period-1"}));
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(Holds(status.body, "<p id=\"batch-state\" data-state=\"ended\">ended</p>"));
  EXPECT_TRUE(Holds(status.body, "id=\"batch-progress\" data-done=\"4\" data-total=\"4\" data-failed=\"0\">4/4 done"));
  EXPECT_TRUE(Holds(status.body, "<table id=\"batch-manifest\">"));
  // One ok row for each of the four loans, in step with the 4/4 above and the done count of 4 in
  // the last event.
  EXPECT_EQ(Count(status.body, "<tr data-outcome=\"ok\">"), 4);
  // The table of failed loans is left out when there are none; the stopped batch in the last test
  // does have it.
  EXPECT_EQ(status.body.find("batch-failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(demo_.site.batch_root + "/period-1/1002__P-2025-020/statement.pdf"));
  // The connection text is nowhere on the pages.
  for (const std::string& body : {status.body, events, form.body}) EXPECT_EQ(body.find(demo_.site.db), std::string::npos);
  ASSERT_EQ(demo_.audited.size(), 1u);
  EXPECT_EQ(demo_.audited[0].action, "batch-start");
  EXPECT_EQ(demo_.audited[0].what, "folder period-1, class viv: started");
  // What the batch itself refuses is shown in its words.
  struct Refusal {
    std::map<std::string, std::string> form;
    const char* says;
  } refusals[] = {
      {{{"folder", "period-2"}, {"class", "none-such"}}, "no loan matches the selection"},
      {{{"folder", "period-2"}, {"as-of", "yesterday"}}, "--as-of"},
  };
  // These pass the form's own checks, so the answer is 409 and not 400, and each refusal is still
  // audited: with period-1's start that makes the three entries below.
  for (const Refusal& c : refusals) {
    const Response r = BatchStart(Admin("POST", {}, c.form));
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_TRUE(Holds(r.body, c.says));
  }
  ASSERT_EQ(demo_.audited.size(), 3u);
  EXPECT_TRUE(Holds(demo_.audited[2].what, "as-of yesterday: refused: "));
  // The form lists it now.
  EXPECT_TRUE(Holds(BatchForm(Admin("GET")).body, "<a href=\"/batch/period-1\">period-1</a>"));
}

TEST_F(BatchPages, BadFolderNamesAndFieldsAreRefusedAndNothingIsCreated) {
  struct Case {
    std::map<std::string, std::string> form;
    int status;
  } cases[] = {
      {{{"folder", "../x"}}, 400},      {{{"folder", "a/b"}}, 400},     {{{"folder", ""}}, 400},
      {{}, 400},                        {{{"folder", ".."}}, 400},      {{{"folder", "."}}, 400},
      {{{"folder", ".hidden"}}, 400},   {{{"folder", "a b"}}, 400},     {{{"folder", "x\\y"}}, 400},
      {{{"folder", std::string(65, 'a')}}, 400},
      {{{"folder", "ok"}, {"class", "v\niv"}}, 400},
      {{{"folder", "ok"}, {"jobs", "0"}}, 400},
      {{{"folder", "ok"}, {"jobs", "17"}}, 400},
      {{{"folder", "ok"}, {"jobs", "1x"}}, 400},
  };
  // Each case is stopped with 400 before a child is started. Limits are tried from outside: a name
  // of 65 characters, 0 and 17 for jobs, and 1x, whose leading digit must not be enough.
  for (const Case& c : cases) {
    const Response r = BatchStart(Admin("POST", {}, c.form));
    EXPECT_EQ(r.status, c.status) << (c.form.count("folder") ? c.form.at("folder") : "(none)") << r.body;
  }
  for (const char* name : {"../x", "a b", ".."}) {
    EXPECT_EQ(BatchStatus(Admin("GET", {name})).status, 400) << name;
    EXPECT_EQ(BatchEvents(Admin("GET", {name})).status, 400) << name;
    EXPECT_EQ(BatchRetry(Admin("POST", {name}, {{"employee", "1001"}, {"loan", "P-2026-001"}})).status, 400) << name;
  }
  // SetUp only names the batch root, so its absence shows that no refused start got as far as
  // making folders. Seen from batches, ../x would be the x beside it, checked next.
  EXPECT_FALSE(fs::exists(demo_.site.batch_root));
  EXPECT_FALSE(fs::exists(demo_.dir.File("x")));
  EXPECT_TRUE(demo_.audited.empty());
  // No batch there yet.
  EXPECT_EQ(BatchStatus(Admin("GET", {"none"})).status, 404);
  // Without a batch root, no batch at all.
  demo_.site.batch_root.clear();
  EXPECT_EQ(BatchForm(Admin("GET")).status, 403);
  EXPECT_EQ(BatchStart(Admin("POST", {}, {{"folder", "ok"}})).status, 403);
}

TEST_F(BatchPages, OneBatchPerFolderAndStoppingLeavesItResumable) {
  fs::remove(demo_.site.db);
  batch_test::MakeFund(demo_.site.db, 9);  // some 300 loans: still running when stopped
  ASSERT_EQ(BatchStart(Admin("POST", {}, {{"folder", "big"}})).status, 303);
  // A different class makes no difference: it is the folder that is taken, and one batch at a time
  // may write into it.
  const Response second = BatchStart(Admin("POST", {}, {{"folder", "big"}, {"class", "viv"}}));
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_TRUE(Holds(second.body, "is writing into " + fs::absolute(demo_.site.batch_root).lexically_normal().string() +
                                     "/big now; wait until it ends, or give another --out"));

  // While it runs, its events say how far it is.
  Response events = BatchEvents(Admin("GET", {"big"}));
  ASSERT_TRUE(events.stream);
  const std::optional<std::string> first = events.stream();
  ASSERT_TRUE(first.has_value());
  // rfind from position 0 can match only at the start, so this asks whether the first piece begins
  // with a progress event.
  EXPECT_EQ(first->rfind("event: progress\ndata: {\"done\":", 0), 0u) << *first;
  EXPECT_TRUE(Holds(*first, "\"state\":\"running\""));
  EXPECT_TRUE(Holds(BatchStatus(Admin("GET", {"big"})).body, "<p id=\"batch-state\" data-state=\"running\">"));

  // SIGTERM to the server: the batch ends as an interrupted batch does.
  stopping_ = true;
  const BatchEnd end = Ended("big");
  // By the shell's convention 128 plus a signal's number reports an end by that signal; SIGTERM is
  // 15 on Linux, so 143.
  EXPECT_EQ(end.exit_status, 128 + SIGTERM) << end.said;
  EXPECT_TRUE(Holds(end.said, "run the same command with --resume"));
  EXPECT_EQ(BatchStart(Admin("POST", {}, {{"folder", "other"}})).status, 503);
  // Cleared again, or the retry below would be answered 503 like the start above.
  stopping_ = false;

  Response status = BatchStatus(Admin("GET", {"big"}));
  EXPECT_TRUE(Holds(status.body, "data-state=\"ended\""));
  EXPECT_TRUE(Holds(status.body, "<table id=\"batch-failed\">"));
  const int not_done = Count(status.body, "<tr data-outcome=\"not done\">");
  EXPECT_GT(not_done, 0);
  EXPECT_EQ(Count(status.body, "class=\"retry\""), not_done);

  // A retry of a loan it did not print: the batch resumed, to its end.
  const std::size_t row = status.body.find("<tr data-outcome=\"not done\">");
  ASSERT_NE(row, std::string::npos);
  // Picks the second and third cells of the first row not done. The search passes the first cell's
  // closing tag, takes the next opening td tag and adds 4, that tag's length, to stand on the
  // employee's text; the same step from there finds the loan. Each text runs up to the next tag.
  const std::size_t employee = status.body.find("<td>", status.body.find("</td>", row)) + 4;
  const std::size_t loan = status.body.find("<td>", status.body.find("</td>", employee)) + 4;
  const std::string e = status.body.substr(employee, status.body.find('<', employee) - employee);
  const std::string l = status.body.substr(loan, status.body.find('<', loan) - loan);
  EXPECT_EQ(BatchRetry(Admin("POST", {"big"}, {{"employee", "1001"}, {"loan", "NOT-A-LOAN"}})).status, 400);
  const Response retried = BatchRetry(Admin("POST", {"big"}, {{"employee", e}, {"loan", l}}));
  ASSERT_EQ(retried.status, 303) << e << "/" << l << retried.body;
  // The folder's last batch is now the one the retry started, so this waits for that one and not
  // for the stopped one.
  EXPECT_EQ(Ended("big").exit_status, 0);
  status = BatchStatus(Admin("GET", {"big"}));
  EXPECT_EQ(status.body.find("batch-failed"), std::string::npos);
  EXPECT_EQ(Count(status.body, "<tr data-outcome=\"not done\">"), 0);
  EXPECT_GT(Count(status.body, "<tr data-outcome=\"ok\">"), 0);
  // Loans printed before the stop come back as skipped and the rest as ok, so both kinds together
  // show a batch resumed and not begun afresh.
  EXPECT_GT(Count(status.body, "<tr data-outcome=\"skipped\">"), 0);
  // The entries are the first start, the refused second one and the retry; the retry of
  // NOT-A-LOAN, answered 400, left none.
  ASSERT_EQ(demo_.audited.size(), 3u);  // the start refused while stopping is not one
  EXPECT_TRUE(Holds(demo_.audited[1].what, "refused: "));
  EXPECT_EQ(demo_.audited[2].action, "batch-retry");
  EXPECT_EQ(demo_.audited[2].what, "folder big, loan " + l + " of employee " + e + ": started");
}

}  // namespace
}  // namespace qelba::web

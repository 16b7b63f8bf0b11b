// The reconcile page shows the table of `qelba reconcile`: the same
// instalments and flags, flagged rows marked, and 4xx for what it cannot
// reconcile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "web/pages.h"
#include "web_support.h"

namespace qelba::web {
namespace {

using testing::DemoSite;
using testing::Holds;

// Hits may overlap, since the search goes on one character past each, and a text that does not
// occur gives 0.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReconcilePage, ItShowsTheCommandsInstalmentsAndFlags) {
  // One moment for the page and the command.
  setenv("SOURCE_DATE_EPOCH", "1780308000", 1);  // 2026-06-01 10:00:00 UTC
  DemoSite demo;
  struct Case {
    std::map<std::string, std::string> query;
    std::vector<std::string> command;
  } cases[] = {
      {{{"employee", "1001"}, {"loan", "P-2026-001"}}, {"--employee", "1001", "--loan", "P-2026-001"}},
      {{{"type", "qui"}}, {"--payroll-type", "qui"}},
  };
  // Each case asks the command and the page for the same selection, the command through its
  // options and the page through its query, and then compares the two.
  for (const Case& c : cases) {
    std::vector<std::string> args{"reconcile", "--db", demo.site.db};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const qelba::testing::Outcome o = qelba::testing::Command(args);
    int lines = 0, flagged = 0;
    std::string summary;
    // Reading starts after the first newline, which drops the heading. Each later line counts as
    // an instalment except the last, taken as the summary.
    for (std::size_t at = o.out.find('\n') + 1; at < o.out.size();) {
      const std::size_t end = o.out.find('\n', at);
      const std::string line = o.out.substr(at, end - at);
      at = end + 1;
      // Nothing follows the newline of the last line, so it is set aside before it can be counted
      // as an instalment.
      if (at >= o.out.size()) {
        summary = line;
        break;
      }
      ++lines;
      flagged += line.size() > 110 ? 1 : 0;  // the flag column follows the numbers
    }
    // Without this, a command that failed and printed nothing would leave 0 lines and an empty
    // summary to compare with.
    ASSERT_GT(lines, 0) << o.out << o.err;
    const Response r = ReconcilePage(demo.Make("GET", {}, c.query));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Holds(r.body, "<table id=\"reconcile\">"));
    EXPECT_TRUE(Holds(r.body, "<div id=\"reconcile-filter\">"));
    EXPECT_EQ(Count(r.body, "<tr class=\"flagged\""), flagged) << c.command[1];
    // "<tr" is found in the opening of flagged rows too, so plain and flagged rows are counted
    // together: 3 instalments give 4, whichever of them are flagged.
    EXPECT_EQ(Count(r.body, "<tr"), lines + 1) << c.command[1];  // and the heading
    EXPECT_TRUE(Holds(r.body, summary));
  }
  // A row's cells as the command prints them.
  const Response one = ReconcilePage(demo.Make("GET", {}, {{"employee", "1001"}, {"loan", "P-2026-001"}}));
  EXPECT_TRUE(Holds(one.body, "<td>1001</td><td>P-2026-001</td><td class=\"number\">31</td><td>15.04.2027</td>"
                              "<td>2027-04/01</td><td class=\"number\">56,035</td><td class=\"number\">-697</td>"));
  // The variable belongs to the whole process, so tests that run later would otherwise keep the
  // fixed moment.
  unsetenv("SOURCE_DATE_EPOCH");
}

TEST(ReconcilePage, WhatCannotBeReconciledIsRefused) {
  DemoSite demo;
  struct Case {
    std::map<std::string, std::string> query;
    int status;
    const char* says;
  } cases[] = {
      {{}, 400, "Give either an employee and a loan, or a payroll type."},
      {{{"employee", "1001"}}, 400, "Give either"},
      {{{"loan", "P-2026-001"}}, 400, "Give either"},
      {{{"employee", "1001"}, {"loan", "P-2026-001"}, {"type", "QUI"}}, 400, "Give either"},
      {{{"employee", "1001"}, {"loan", "NO-SUCH"}}, 404, "There is no loan NO-SUCH of employee 1001."},
      {{{"employee", "<b>"}, {"loan", "x"}}, 404, "There is no loan x of employee &lt;b&gt;."},
      {{{"type", "NONE"}}, 404, "no loan belongs to an employee of payroll type NONE"},
  };
  for (const Case& c : cases) {
    const Response r = ReconcilePage(demo.Make("GET", {}, c.query));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(Holds(r.body, c.says));
    // The closing quote keeps "reconcile-filter" from matching, so the filter may stay on the
    // page; only the table has to be missing.
    EXPECT_EQ(r.body.find("id=\"reconcile\""), std::string::npos);
  }
}

}  // namespace
}  // namespace qelba::web

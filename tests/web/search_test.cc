// The office's search box finds what `qelba loans` finds, in the database,
// a block at a time, and a name with markup in it stays text.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/dict/dictionary.h"
#include "web/loan_search.h"
#include "web/pages.h"
#include "web/views_support.h"

namespace qelba::web {
namespace {

using testing::Count;
using testing::DemoDb;
using testing::Get;

// The (employee, loan) of every a.loan of a results page, in order.
std::vector<std::string> Found(const Response& r) {
  std::vector<std::string> out;
  // The codes are taken as they stand in the address, with any percent escape left undecoded.
  const std::regex link("<a class=\"loan\" href=\"/loans/([^/\"]+)/([^\"]+)\">");
  for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), link); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return out;
}

// What `qelba loans` lists for --match TEXT, and for --class TEXT, as one
// list in the command's order.
std::vector<std::string> CommandFinds(const std::string& db, const std::string& text) {
  // Kept as pairs so that sorting goes by employee first and then by loan.
  std::vector<std::pair<std::string, std::string>> all;
  for (const char* option : {"--match", "--class"}) {
    const auto o = qelba::testing::Command({"loans", "--db", db, "--json", option, text});
    EXPECT_EQ(o.code, cli::kExitOk) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    for (const auto& l : doc.at("loans")) all.emplace_back(l.at("employee").get<std::string>(), l.at("loan").get<std::string>());
  }
  std::sort(all.begin(), all.end());
  // A loan that both options find must appear once; unique drops only neighbouring repeats, so the
  // sort has to come before it.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::string> out;
  for (const auto& [e, l] : all) out.push_back(e + " " + l);
  return out;
}

TEST(WebSearch, FindsWhatTheLoansCommandFindsByCodeNameLoanOrClass) {
  Site site;
  site.db = DemoDb();
  struct Case {
    const char* q;
    std::vector<std::string> must;  // found among others
  } cases[] = {
      {"munoz", {"1004 P-2026-004"}},         // the name is "Muñoz": accents aside
      {"MUÑOZ sánchez", {"1004 P-2026-004"}},
      {"garcia lopez", {"1001 P-2025-014", "1001 P-2026-001"}},
      {"1011", {"1011 P-2026-012"}},          // an employee code
      {"p-2026-012", {"1011 P-2026-012"}},    // a loan number, letter case aside
      {"viv", {"1002 P-2025-020", "1005 P-2025-031", "1011 P-2026-012", "1018 P-2025-060"}},  // a class
      {"ant", {"1008 P-2026-008", "1012 P-2026-025", "1022 P-2026-023"}},
      {"' OR 1=1 --", {}},
      {"nadie", {}},
  };
  for (const Case& c : cases) {
    const Response r = SearchResults(Get(site, "/loans", {}, {{"q", c.q}}));
    ASSERT_EQ(r.status, 200) << c.q << r.body;
    const std::vector<std::string> found = Found(r);
    // The table is there exactly when something was found; otherwise the no-loans notice has to
    // appear.
    EXPECT_EQ(r.body.find("<table id=\"loans\">") != std::string::npos, !found.empty()) << c.q;
    // Comparing whole lists checks the order as well as the loans.
    EXPECT_EQ(found, CommandFinds(site.db, c.q)) << c.q;
    // The named loans keep the test from passing when the page and the command miss the same
    // thing.
    for (const std::string& m : c.must) EXPECT_NE(std::find(found.begin(), found.end(), m), found.end()) << c.q;
    if (found.empty()) {
      EXPECT_NE(r.body.find("id=\"no-loans\""), std::string::npos) << c.q;
    }
    EXPECT_EQ(r.body.find("id=\"more\""), std::string::npos) << c.q;
  }
}

TEST(WebSearch, TheTableHasTheColumnsOfTheLoansCommand) {
  Site site;
  site.db = DemoDb();
  const Response r = SearchResults(Get(site, "/loans", {}, {{"q", "1011"}}));
  ASSERT_EQ(r.status, 200);
  for (const char* cell : {">Employee<", ">Name<", ">Loan<", ">Class<", ">Value<", ">Start<", ">Instalments<",
                           ">Reference balance<", ">Rojas Quintero Sandra Milena<", ">30,000,000<", ">30.01.2026<",
                           ">36<", ">2,000,000<", ">VIV<"}) {
    EXPECT_NE(r.body.find(cell), std::string::npos) << cell;
  }
}

// A fund of 56 loans: the demo's, and each once more under another number.
class LargerFund : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("fund.db");
    ASSERT_EQ(qelba::testing::Command({"init-db", "--demo", db_}).code, cli::kExitOk);
    int status = 0;
    // The demo's rows are copied to a temporary table, renumbered there and put back, so
    // P-2026-007 gains a twin Q-2026-007 of the same employee and the 28 loans become 56.
    qelba::testing::Shell("sqlite3 " + db_ +
                              " \"CREATE TEMP TABLE t AS SELECT * FROM MSP; UPDATE t SET N_PRESTAMO = "
                              "replace(N_PRESTAMO, 'P-', 'Q-'); INSERT INTO MSP SELECT * FROM t;\"",
                          &status);
    ASSERT_EQ(status, 0);
    site_.db = db_;
  }
  qelba::testing::TempDir dir_;
  std::string db_;
  Site site_;
};

TEST_F(LargerFund, ABlockOfFiftyThenMoreFromWhereItEnded) {
  // "-20" occurs in loan numbers such as P-2026-001 and Q-2026-001, which gives more hits than one
  // block holds.
  const Response first = SearchResults(Get(site_, "/loans", {}, {{"q", "-20"}}));
  ASSERT_EQ(first.status, 200);
  const std::vector<std::string> all = CommandFinds(db_, "-20");
  // Without a hit beyond the limit there would be no second block to test, and the comparison
  // below could read past the end of all.
  ASSERT_GT(all.size(), kSearchLimit);
  const std::vector<std::string> shown = Found(first);
  ASSERT_EQ(shown.size(), kSearchLimit);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin()));
  // The position in the link is the count already shown, 50, and its ampersand is escaped because
  // it stands in an HTML attribute.
  const std::string more = "<a id=\"more\" href=\"/loans?q=-20&amp;from=50\">";
  ASSERT_NE(first.body.find(more), std::string::npos) << first.body;

  const Response next = SearchResults(Get(site_, "/loans", {}, {{"q", "-20"}, {"from", "50"}}));
  ASSERT_EQ(next.status, 200);
  // The second block starts at the first loan not yet shown, so the two together give the
  // command's list without gap or repeat.
  EXPECT_EQ(Found(next), std::vector<std::string>(all.begin() + kSearchLimit, all.end()));
  EXPECT_EQ(next.body.find("id=\"more\""), std::string::npos);
}

TEST_F(LargerFund, EachBlockIsCutFromTheOrderedResults) {
  // With 56 loans, a block of 5 from 53 holds 56 - 53 = 3 and is the last. A start at 56 gives an
  // empty block rather than an error, and a block that ends exactly at the last loan reports no
  // more.
  struct Case {
    std::size_t from, limit, count;
    bool more;
  } cases[] = {{0, 5, 5, true}, {50, 5, 5, true}, {53, 5, 3, false}, {56, 5, 0, false}, {0, 56, 56, false}};
  dict::ThreadSet& thread = dict::CurrentThread();
  // SearchLoans is called here without a page around it, so the test attaches the database to its
  // thread first and drops it when done.
  ASSERT_TRUE(AttachThreadDatabase(site_).ok());
  for (const Case& c : cases) {
    SearchBlock block;
    ASSERT_TRUE(SearchLoans(thread, "", c.from, c.limit, &block).ok());
    EXPECT_EQ(block.loans.size(), c.count) << c.from;
    EXPECT_EQ(block.more, c.more) << c.from;
  }
  DropThreadDatabase();
}

TEST_F(LargerFund, MarkupInANameStaysText) {
  int status = 0;
  qelba::testing::Shell("sqlite3 " + db_ +
                            " \"UPDATE EMP SET NOMBRES = '<script>alert(1)</script>' WHERE CODIGO = '1007'\"",
                        &status);
  ASSERT_EQ(status, 0);
  const Response r = SearchResults(Get(site_, "/loans", {}, {{"q", "<script>"}}));
  ASSERT_EQ(r.status, 200);
  // Employee 1007 has two loans here because of the fixture's copies.
  EXPECT_EQ(Found(r), (std::vector<std::string>{"1007 P-2026-007", "1007 Q-2026-007"}));
  EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
  // Once for each of the two rows; the search box repeats only the shorter text that was typed,
  // without the alert.
  EXPECT_EQ(Count(r.body, "&lt;script&gt;alert(1)&lt;/script&gt;"), 2u);
  // The search box of the header shows the text typed, as text.
  EXPECT_NE(r.body.find("value=\"&lt;script&gt;\""), std::string::npos);
}

TEST(WebSearch, APositionThatIsNoNumberIsRefused) {
  Site site;
  site.db = DemoDb();
  // A letter, a sign or an exponent is refused, and so is the last value, although it would fit in
  // 64 bits.
  for (const char* from : {"x", "-1", "1e3", "99999999999999"}) {
    EXPECT_EQ(SearchResults(Get(site, "/loans", {}, {{"q", "a"}, {"from", from}})).status, 400) << from;
  }
}

}  // namespace
}  // namespace qelba::web

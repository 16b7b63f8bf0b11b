// The work table itself: a table of the first form brought up to date, and
// loans taken a few at a time, whatever characters their codes hold.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/batch_claims.h"
#include "platform/dict/database.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// Drives the claims table directly in a PostgreSQL database made for each test, and reads the rows
// back over a separate plain connection. Claims::Open makes the table or brings it up to date,
// Fill puts the loans in, and Take hands them out one at a time while marking a whole block as
// taken. The separate connection sees only committed rows, so a state read there is what another
// worker would see.
std::unique_ptr<dict::Database> Connect(const std::string& server) {
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(server, dict::OpenMode::kCreate, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  return db;
}

cli::batch::Settings SettingsOf(const std::string& server, const std::string& batch) {
  cli::batch::Settings s;
  s.db = server;
  s.claim = true;
  s.batch_name = batch;
  return s;
}

TEST(BatchClaims, AWorkTableOfTheFirstFormIsBroughtUpToDate) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  const std::string server = testing::NewServerDatabase("claims_upgrade", "");
  auto db = Connect(server);
  // Open has to meet a table that exists already, so this one is made first, without the later
  // columns and with one loan done.
  ASSERT_TRUE(db->Execute("CREATE TABLE qelba_batch_work (batch TEXT NOT NULL, seq INTEGER NOT NULL, "
                          "empleado TEXT NOT NULL, n_prestamo TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'todo', "
                          "worker TEXT, lease_until TIMESTAMPTZ, attempts INTEGER NOT NULL DEFAULT 0, message TEXT, "
                          "PRIMARY KEY (batch, empleado, n_prestamo)); "
                          "INSERT INTO qelba_batch_work (batch, seq, empleado, n_prestamo, state) "
                          "VALUES ('old', 0, '1001', 'P-1', 'done')")
                  .ok());
  std::unique_ptr<cli::batch::Claims> claims;
  const Status st = cli::batch::Claims::Open(SettingsOf(server, "old"), &claims);
  ASSERT_TRUE(st.ok()) << st.message();
  // These eight columns are the ones the table made above lacks, so a count of 8 means that Open
  // added them all.
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                          "AND table_name = 'qelba_batch_work' "
                          "AND column_name IN ('outcome', 'pages', 'seconds', 'files', 'printed_by', 'placed_by', "
                          "'finished_at', 'folder')",
                          {}),
            "8");
  // Every index but the primary key's is joined into one text, so a second one would show after a
  // comma. LIKE gives a boolean, which reads as true when the index has these columns in this
  // order.
  EXPECT_EQ(db->QueryText("SELECT string_agg(indexname || ' ' || (indexdef LIKE '%(batch, state, seq, empleado, "
                          "n_prestamo)'), ',') FROM pg_indexes WHERE schemaname = current_schema() "
                          "AND tablename = 'qelba_batch_work' AND indexname <> 'qelba_batch_work_pkey'",
                          {}),
            "qelba_batch_work_order true");
  std::string account;
  ASSERT_TRUE(claims->Account(&account).ok());
  // The old row has no outcome, yet its state of done is told as ok; the two numbers come out as
  // zero and the last three columns empty.
  EXPECT_EQ(account, "ok\t1001\tP-1\t1001__P-1\t0\t0.000\t\t\t\n");  // done before outcomes were kept
}

TEST(BatchClaims, LoansAreTakenInSmallBlocksAndGivenBackWhenAWorkerStops) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  const std::string server = testing::NewServerDatabase("claims_blocks", "");
  std::unique_ptr<cli::batch::Claims> claims;
  ASSERT_TRUE(cli::batch::Claims::Open(SettingsOf(server, "blocks"), &claims).ok());
  std::vector<cli::batch::Loan> loans;
  // Codes a literal would have to quote, or an array to escape.
  for (const char* code : {"A", "B'1", "C\\2", "D\"3", "E,4", "F{5}"}) {
    loans.push_back({"1001", code, cli::batch::FolderOf("1001", code)});
  }
  ASSERT_TRUE(claims->Fill(loans).ok());
  ASSERT_TRUE(claims->Fill(loans).ok());  // again: nothing added
  std::optional<cli::batch::Claim> claim;
  ASSERT_TRUE(claims->Take(&claim).ok());
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->loan, loans[0]);
  auto db = Connect(server);
  auto states = [&] {
    return db->QueryText("SELECT string_agg(state, ',' ORDER BY seq) FROM qelba_batch_work WHERE batch = 'blocks'",
                         {});
  };
  // One Take hands out one loan but marks a block of four: loans 0 to 3 are taken, 4 and 5 still
  // wait.
  EXPECT_EQ(states(), "taken,taken,taken,taken,todo,todo");
  ASSERT_TRUE(claims->Take(&claim).ok());
  EXPECT_EQ(claim->loan, loans[1]);
  ASSERT_TRUE(claims->GiveBack().ok());
  EXPECT_EQ(states(), "taken,taken,todo,todo,todo,todo");
  for (std::size_t i = 2; i < loans.size(); ++i) {
    ASSERT_TRUE(claims->Take(&claim).ok());
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->loan, loans[i]);
  }
  ASSERT_TRUE(claims->Take(&claim).ok());
  EXPECT_FALSE(claim.has_value());
  std::int64_t left = 0;
  ASSERT_TRUE(claims->Remaining(&left).ok());
  EXPECT_EQ(left, 6);
}

// A claim reads a block's rows along the index, however many loans are left
// and whatever the planner knows of the table: the plan of a session's
// prepared statements is made once, before the table fills.
TEST(BatchClaims, AClaimReadsOnlyABlocksRowsWhateverIsLeft) {
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server";
  const std::string server = testing::NewServerDatabase("claims_plan", "");
  std::unique_ptr<cli::batch::Claims> claims;
  ASSERT_TRUE(cli::batch::Claims::Open(SettingsOf(server, "plan"), &claims).ok());
  std::vector<cli::batch::Loan> loans;
  for (int i = 0; i < 3000; ++i) {
    const std::string code = fmt::format("P-{:04}", i);
    loans.push_back({"1001", code, cli::batch::FolderOf("1001", code)});
  }
  ASSERT_TRUE(claims->Fill(loans).ok());
  auto db = Connect(server);
  ASSERT_TRUE(db->Execute("SET plan_cache_mode = force_generic_plan").ok());
  ASSERT_TRUE(db->Execute(fmt::format("PREPARE take (text, text, text, text) AS {}", cli::batch::kTakeStatement)).ok());
  // The claim as it runs, taken back.
  ASSERT_TRUE(db->Execute(
                    "CREATE FUNCTION claim_plan() RETURNS text LANGUAGE plpgsql AS $$ DECLARE line text; "
                    "plan text := ''; BEGIN FOR line IN EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) "
                    "EXECUTE take(''plan'', ''w'', ''300'', ''4'')' LOOP plan := plan || line || E'\\n'; END LOOP; "
                    "RETURN plan; END $$")
                  .ok());
  // EXPLAIN ANALYZE really runs the statement, so the rollback is what leaves the block untaken.
  // The function joins the plan's lines, which come as a row each, into one text.
  ASSERT_TRUE(db->Execute("BEGIN").ok());
  const std::optional<std::string> plan = db->QueryText("SELECT claim_plan()", {});
  ASSERT_TRUE(db->Execute("ROLLBACK").ok());
  ASSERT_TRUE(plan.has_value());
  // Every scan of the work table returns at most a block's rows.
  const std::regex scan(R"(Scan[^\n]* on qelba_batch_work[^\n]*\(actual rows=(\d+))");
  int scans = 0;
  // TIMING OFF leaves the row count right after "actual", where the pattern looks for it, as in
  // (actual rows=4 loops=1).
  for (auto it = std::sregex_iterator(plan->begin(), plan->end(), scan); it != std::sregex_iterator(); ++it) {
    ++scans;
    EXPECT_LE(std::stoi((*it)[1]), cli::batch::Claims::kTakeBlock) << *plan;
  }
  // Without this, a pattern that matched nothing would let the loop pass without a check.
  EXPECT_GE(scans, 2) << *plan;
}

}  // namespace
}  // namespace qelba

// A run on a PostgreSQL server with its reads sent ahead: the same
// statement as when each read goes alone and as on SQLite, the same
// statements executed by the server in the same order within each text,
// and a read that fails mid-run stopping the run as it did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/export.h"
#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "platform/engine/text_dump.h"
#include "support/command.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

#define REQUIRE_SERVER() \
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server (QELBA_TEST_PG_DIR)"

// The server's database with every read sent on its own, as a backend that
// sends nothing ahead does.
class OneByOne final : public dict::Database {
 public:
  explicit OneByOne(std::unique_ptr<dict::Database> inner) : inner_(std::move(inner)) {}
  const std::string& name() const override { return inner_->name(); }
  Status ReadByKey(dict::RecordBuffer& b) override { return inner_->ReadByKey(b); }
  Status Send(std::string_view t, std::string_view s, std::unique_ptr<dict::SqlCursor>* c) override {
    return inner_->Send(t, s, c);
  }
  std::int64_t CountRecords(std::string_view t) override { return inner_->CountRecords(t); }
  std::optional<std::string> QueryText(std::string_view s, const std::vector<std::string>& p) override {
    return inner_->QueryText(s, p);
  }
  Status QueryValue(std::string_view s, const std::vector<std::string>& p, std::optional<std::string>* v) override {
    return inner_->QueryValue(s, p, v);
  }
  Status Execute(std::string_view s) override { return inner_->Execute(s); }
  void BeginRead() override { inner_->BeginRead(); }
  void EndRead() override { inner_->EndRead(); }
  dict::ServerCounts server_counts() const override { return inner_->server_counts(); }

 private:
  std::unique_ptr<dict::Database> inner_;
};

enum class Way { kSqlite, kOneByOne, kAhead };

// A schema of its own holding the demo fund, its connection text; `extra`
// is added to the session's options.
std::string DemoOnServer(const std::string& name, const std::string& extra = {}) {
  const std::string server = testing::TestServer();
  std::unique_ptr<dict::Database> db;
  EXPECT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kCreate, &db).ok());
  const std::string schema = fmt::format("{}_{}", name, getpid());
  EXPECT_TRUE(db->Execute(fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}", schema)).ok());
  const std::string text = server + " options='-c search_path=" + schema + extra + "'";
  const testing::Outcome made = testing::Command({"init-db", "--demo", server + " options='-c search_path=" + schema + "'"});
  EXPECT_EQ(made.code, cli::kExitOk) << made.err;
  return text;
}

void Attach(const std::string& db, Way way) {
  std::unique_ptr<dict::Database> d;
  const Status st = dict::OpenDatabase(db, dict::OpenMode::kReadOnly, &d);
  ASSERT_TRUE(st.ok()) << st.message();
  if (way == Way::kOneByOne) d = std::make_unique<OneByOne>(std::move(d));
  dict::CurrentThread().AttachDatabase(std::move(d));
}

struct Made {
  int response = 0;
  std::string json, pages, stops;
  dict::ServerCounts counts;
};

Made RunLoan(const std::string& db, Way way, const std::string& employee, const std::string& loan,
         testing::Windows& windows, const std::string& stem) {
  Attach(db, way);
  host::OutputChoice choice;
  choice.destination = "MetaFile";
  choice.stem = stem;
  testing::ChooseOutput(choice);
  const std::size_t stops = windows->Stops().size();
  const testing::Produced p = testing::RunStatement(employee, loan);
  Made m;
  m.response = p.response;
  if (p.statement) m.json = cli::StatementJson(*p.statement);
  m.pages = engine::DumpPages(p.pages);
  for (std::size_t i = stops; i < windows->Stops().size(); ++i) m.stops += windows->Stops()[i] + "\n";
  m.counts = dict::CurrentThread().database()->server_counts();
  dict::CurrentThread().AttachDatabase(nullptr);
  return m;
}

TEST(PostgresPipeline, EveryDemoLoanGivesTheSameStatementAheadAsOneByOneAndAsOnSqlite) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string file = dir.File("demo.db");
  ASSERT_EQ(testing::Command({"init-db", "--demo", file}).code, cli::kExitOk);
  const std::string server = DemoOnServer("pipeline_same");
  const auto loans = testing::LoanCodes(file);
  ASSERT_GE(loans.size(), 10u);
  std::int64_t trips[2] = {0, 0};
  for (const auto& [employee, loan] : loans) {
    SCOPED_TRACE(employee + "/" + loan);
    const Made lite = RunLoan(file, Way::kSqlite, employee, loan, windows, dir.File("p"));
    const Made alone = RunLoan(server, Way::kOneByOne, employee, loan, windows, dir.File("p"));
    const Made ahead = RunLoan(server, Way::kAhead, employee, loan, windows, dir.File("p"));
    EXPECT_EQ(lite.response, 1) << lite.stops;
    EXPECT_FALSE(lite.json.empty());
    for (const Made* m : {&alone, &ahead}) {
      EXPECT_EQ(m->response, lite.response);
      EXPECT_EQ(m->json, lite.json);
      EXPECT_TRUE(m->pages == lite.pages) << "pages differ";
      EXPECT_EQ(m->stops, lite.stops);
    }
    // Every read sent ahead was one the run asked for.
    EXPECT_EQ(ahead.counts.taken, ahead.counts.sent_ahead);
    EXPECT_GT(ahead.counts.sent_ahead, 0);
    trips[0] += alone.counts.round_trips;
    trips[1] += ahead.counts.round_trips;
  }
  std::printf("the %zu demo loans on the server: %lld round trips with every read alone, %lld with reads ahead\n",
              loans.size(), static_cast<long long>(trips[0]), static_cast<long long>(trips[1]));
  EXPECT_LT(trips[1] * 5, trips[0]);
}

// The statements the server executed for one session, in order, read off
// its log: text -> the parameters of each execution. What the transaction
// and the savepoints say is left out.
std::map<std::string, std::vector<std::string>> Executed(const std::string& log, const std::string& pid) {
  std::map<std::string, std::vector<std::string>> by_text;
  std::istringstream in(log);
  std::string line, last;
  const std::string mark = "[" + pid + "] ";
  while (std::getline(in, line)) {
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + mark.size());
    std::string text;
    if (rest.starts_with("LOG:  execute ")) {
      text = rest.substr(rest.find(": ", 14) + 2);
    } else if (rest.starts_with("LOG:  statement: ")) {
      text = rest.substr(17);
    } else if (rest.starts_with("DETAIL:  parameters: ") && !last.empty()) {
      by_text[last].back() = rest.substr(21);
      continue;
    } else {
      continue;
    }
    last.clear();
    for (const char* control : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "SELECT 1", "SELECT pg_backend_pid"}) {
      if (text.starts_with(control)) text.clear();
    }
    if (text.empty()) continue;
    by_text[text].push_back("");
    last = text;
  }
  return by_text;
}

TEST(PostgresPipeline, TheServerExecutesTheSameStatementsInTheSameOrderWithinEachText) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string server = DemoOnServer("pipeline_log", " -c log_statement=all");
  const std::string log_file = std::string(std::getenv("QELBA_TEST_PG_DIR")) + "/server.log";
  for (const auto& [employee, loan] : {std::pair{"1001", "P-2026-001"}, std::pair{"1002", "P-2025-020"}}) {
    SCOPED_TRACE(std::string(employee) + "/" + loan);
    std::map<std::string, std::vector<std::string>> executed[2];
    for (const Way way : {Way::kOneByOne, Way::kAhead}) {
      Attach(server, way);
      const auto pid = dict::CurrentThread().database()->QueryText("SELECT pg_backend_pid()", {});
      ASSERT_TRUE(pid.has_value());
      dict::CurrentThread().AttachDatabase(nullptr);
      // A connection of its own, so that the log names its process.
      std::unique_ptr<dict::Database> db;
      ASSERT_TRUE(dict::OpenDatabase(server, dict::OpenMode::kReadOnly, &db).ok());
      const auto own = db->QueryText("SELECT pg_backend_pid()", {});
      if (way == Way::kOneByOne) db = std::make_unique<OneByOne>(std::move(db));
      dict::CurrentThread().AttachDatabase(std::move(db));
      host::OutputChoice choice;
      choice.destination = "MetaFile";
      choice.stem = dir.File("p");
      testing::ChooseOutput(choice);
      const testing::Produced p = testing::RunStatement(employee, loan);
      EXPECT_EQ(p.response, 1);
      dict::CurrentThread().AttachDatabase(nullptr);
      executed[way == Way::kAhead ? 1 : 0] = Executed(testing::ReadFile(log_file), *own);
    }
    EXPECT_GT(executed[0].size(), 5u);
    EXPECT_TRUE(executed[1] == executed[0]);
    for (const auto& [text, runs] : executed[0]) {
      const auto other = executed[1].find(text);
      EXPECT_TRUE(other != executed[1].end() && other->second == runs) << text;
    }
  }
}

// The concept of one ledger row cannot be read (its row is guarded by a
// policy that fails): the run stops on that read, in the middle of the
// reads sent ahead, with the same message as when it went alone.
TEST(PostgresPipeline, AReadThatFailsMidRunStopsTheRunAsWhenSentAlone) {
  REQUIRE_SERVER();
  testing::TempDir dir;
  testing::Windows windows;
  const std::string server = DemoOnServer("pipeline_fails");
  const std::string schema = server.substr(server.find("search_path=") + 12, server.rfind('\'') - server.find("search_path=") - 12);
  {
    std::unique_ptr<dict::Database> db;
    ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kReadWrite, &db).ok());
    const auto code = db->QueryText(
        "SELECT substr(concepto, 1, 4) FROM lib WHERE empleado = '1001' AND n_prestamo = 'P-2026-001' "
        "ORDER BY fecha OFFSET 3 LIMIT 1",
        {});
    ASSERT_TRUE(code.has_value());
    // Policies bind every role but the superusers: the run reads as one.
    const Status st = db->Execute(fmt::format(
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qelba_reader') THEN "
        "CREATE ROLE qelba_reader LOGIN; END IF; END $$; "
        "GRANT USAGE ON SCHEMA {0} TO qelba_reader; GRANT SELECT ON ALL TABLES IN SCHEMA {0} TO qelba_reader; "
        "CREATE FUNCTION {0}.guard(c text) RETURNS boolean LANGUAGE plpgsql AS $f$ BEGIN "
        "IF c = '{1}' THEN RAISE EXCEPTION 'concept % is guarded', c; END IF; RETURN true; END $f$; "
        "ALTER TABLE cpt ENABLE ROW LEVEL SECURITY; CREATE POLICY readable ON cpt FOR SELECT USING (guard(codigo))",
        schema, *code));
    ASSERT_TRUE(st.ok()) << st.message();
  }
  const std::string reader = server + " user=qelba_reader";
  const Made alone = RunLoan(reader, Way::kOneByOne, "1001", "P-2026-001", windows, dir.File("p"));
  const Made ahead = RunLoan(reader, Way::kAhead, "1001", "P-2026-001", windows, dir.File("p"));
  EXPECT_NE(alone.stops.find("is guarded"), std::string::npos) << alone.stops;
  EXPECT_EQ(ahead.response, alone.response);
  EXPECT_EQ(ahead.json, alone.json);
  EXPECT_EQ(ahead.stops, alone.stops);
  // Sent ahead and answered: the reads before the failing one.
  EXPECT_GT(ahead.counts.taken, 10);
  EXPECT_LT(ahead.counts.taken, ahead.counts.sent_ahead + 10);
}

}  // namespace
}  // namespace qelba

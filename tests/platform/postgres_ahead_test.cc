// Reads sent ahead on a PostgreSQL server: each read answers what it
// answers when sent on its own, with its failure where it failed, in one
// snapshot, and a lost connection is reported by the next read as it would
// have been.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/dict/record_buffer.h"
#include "platform/dict/records.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using dict::PlannedRead;

// GTEST_SKIP returns from the function it stands in, so this belongs in the body of a test, ahead
// of the first use of the server. In a helper it would leave only the helper, and the test would
// go on.
#define REQUIRE_SERVER() \
  if (testing::TestServer().empty()) GTEST_SKIP() << "no test server (QELBA_TEST_PG_DIR)"

// The tests count on these rows. CPT holds exactly three, which makes a division by count(*) - 3
// fail and a count answer 3; 'A2  ' is stored with its blanks, so a read by the key A2 has to
// match it trimmed. A row added to CPT changes both results.
constexpr const char* kData =
    "INSERT INTO CPT VALUES ('A1', 'first'), ('A2  ', 'padded'), ('A3', 'third');"
    "INSERT INTO CPR VALUES ('Q', 'N', '2026', '01', '1', '2026-01-01', '2026-01-15'),"
    "  ('Q', 'N', '2026', '01', '2', '2026-01-16', '2026-01-31'), ('Q', 'N', '2027', '01', '1', '2027-01-01', NULL);"
    "INSERT INTO VSV VALUES ('QELBA:Nota', 'una nota');"
    // Postings with a key padded at one column: the month of one, the
    // employee of another.
    "INSERT INTO PCD VALUES ('Q', 'N', 'E1', 'L1', '2026', '01', '1', 1, 0, 0),"
    "  ('Q', 'N', 'E1', 'L1', '2026', '01', '2', 2, 0, 0), ('Q', 'N', 'E1', 'L1', '2026', '02 ', '1', 3, 0, 0),"
    "  ('Q', 'N', 'E2  ', 'L1', '2026', '01', '1', 4, 0, 0);";

std::unique_ptr<dict::Database> Open(const std::string& text) {
  std::unique_ptr<dict::Database> db;
  const Status st = dict::OpenPostgres(text, dict::OpenMode::kReadOnly, &db);
  EXPECT_TRUE(st.ok()) << st.message();
  return db;
}

// What one read answered, as text.
std::string Ask(dict::Database& db, const PlannedRead& read) {
  // Status code and message lead the text in each branch, so two connections compare equal only if
  // they also fail alike.
  switch (read.kind) {
    case PlannedRead::Kind::kKeyed: {
      dict::RecordBuffer b(*dict::FindDefinition(read.table));
      b.Clear();
      const auto& keys = b.definition().key_fields;
      // Values pair with the key fields by position, so a planned read needs one for each key
      // field, in the definition's order.
      for (std::size_t i = 0; i < keys.size(); ++i) b.SetText(*b.FindField(keys[i]), read.values[i]);
      const Status st = db.ReadByKey(b);
      std::string out = fmt::format("{} {}", static_cast<int>(st.code()), st.message());
      // The fields are added whatever the status was, so what a failed read leaves in the buffer
      // is compared too.
      for (const dict::Field& f : b.definition().fields) out += "|" + b.Text(f);
      return out;
    }
    case PlannedRead::Kind::kSend: {
      std::unique_ptr<dict::SqlCursor> c;
      const Status st = db.Send(read.table, read.sql, &c);
      std::string out = fmt::format("{} {}", static_cast<int>(st.code()), st.message());
      dict::RecordBuffer b(*dict::FindDefinition(read.table));
      // A refused statement may leave no cursor; its answer is then the status line alone.
      while (c && c->Fetch(b)) {
        out += "\n";
        for (const dict::Field& f : b.definition().fields) out += b.Text(f) + fmt::format("{}", b.Date(f)) + "|";
      }
      return out;
    }
    case PlannedRead::Kind::kQuery: {
      std::optional<std::string> v;
      const Status st = db.QueryValue(read.sql, read.values, &v);
      // The equals sign keeps an empty value apart from no value. A count of 3 reads "0  =3": code
      // 0, an empty message between two spaces, then the value.
      return fmt::format("{} {} {}", static_cast<int>(st.code()), st.message(), v ? "=" + *v : "none");
    }
  }
  return {};
}

// The key is given without padding, as a caller would ask for it, even where the stored column has
// trailing blanks.
PlannedRead Keyed(const char* table, std::vector<std::string> key) {
  PlannedRead r;
  r.kind = PlannedRead::Kind::kKeyed;
  r.table = table;
  r.values = std::move(key);
  return r;
}

// Selects the three CPR rows of kData, among them the one whose last date is NULL, so a missing
// date is compared as well.
const PlannedRead kCalendar =
    PlannedRead::Sent("CPR", "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = 'Q' AND  CPR.ANO >= '2026' ORDER BY CPR.MES,CPR.PERIODO");
const PlannedRead kNote = PlannedRead::Query("SELECT VALOR FROM VSV WHERE rtrim(CLAVE, ' ') = ?1 ORDER BY rowid LIMIT 1",
                                             {"QELBA:Nota"});

struct Case {
  const char* name;
  std::vector<PlannedRead> announced;
  std::vector<PlannedRead> asked;  // empty: as announced
  std::int64_t taken;              // answered from what was sent ahead
};

// Each case runs on three fresh connections: one that announces its reads, one that sends them as
// they come, and one that supplies the expected answers. Nothing writes to the database meanwhile,
// so a difference can only come from the way the reads were sent.
TEST(PostgresAhead, EveryReadAnswersAsWhenSentAloneAndAFailureShowsWhereItHappens) {
  REQUIRE_SERVER();
  const std::string server = testing::NewServerDatabase("ahead_same", kData);
  const std::vector<Case> cases = {
      {"keyed reads, a padded key, a missing one, a statement and a query",
       {Keyed("CPT", {"A1"}), Keyed("CPT", {"A2"}), Keyed("CPT", {"ZZ"}), kCalendar, kNote, kCalendar, kNote},
       {},
       7},
      {"a statement the server refuses in the middle",
       {kNote, Keyed("CPT", {"A1"}), PlannedRead::Sent("CPR", "SELECT * FROM NO_SUCH_TABLE"), kCalendar,
        Keyed("CPT", {"A3"})},
       {},
       2},
      {"a statement that is no query, then reads",
       {kNote, PlannedRead::Sent("CPR", "SET search_path = public"), Keyed("CPT", {"A3"})},
       {},
       1},
      {"a query that fails only as it runs",
       {Keyed("CPT", {"A1"}), PlannedRead::Query("SELECT 1 / (count(*) - 3) FROM CPT", {}), kNote},
       {},
       1},
      {"keyed reads that share the first key columns, where a later one meets a padded column",
       {Keyed("PCD", {"Q", "N", "E1", "L1", "2026", "01", "1"}), Keyed("PCD", {"Q", "N", "E1", "L1", "2026", "01", "2"}),
        Keyed("PCD", {"Q", "N", "E1", "L1", "2026", "02", "1"}), Keyed("PCD", {"Q", "N", "E1", "L1", "2026", "02", "2"}),
        Keyed("PCD", {"Q", "N", "E2", "L1", "2026", "01", "1"}), Keyed("PCD", {"Q", "N", "E2", "L1", "2026", "01", "1"}),
        Keyed("PCD", {"Q", "N", "E1", "L1", "2026", "01", "2"})},
       {},
       5},
      {"an ask other than the one announced",
       {Keyed("CPT", {"A1"}), Keyed("CPT", {"A3"}), kNote},
       {Keyed("CPT", {"A1"}), Keyed("CPT", {"A2"}), Keyed("CPT", {"A3"}), kNote},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PlannedRead>& asked = c.asked.empty() ? c.announced : c.asked;
    auto ahead = Open(server);
    auto alone = Open(server);
    // Each statement in a snapshot of its own: nothing a read found before
    // is taken as known.
    auto apart = Open(server);
    ASSERT_TRUE(ahead && alone && apart);
    ahead->BeginRead();
    alone->BeginRead();
    // Counted after BeginRead, so the difference taken below covers the announcement and the reads
    // but not the opening of the connection.
    const std::int64_t before = ahead->server_counts().round_trips;
    ahead->Prefetch(c.announced);
    for (const PlannedRead& r : asked) {
      const std::string truth = Ask(*apart, r);
      EXPECT_EQ(Ask(*ahead, r), truth);
      EXPECT_EQ(Ask(*alone, r), truth);
    }
    // An answer is taken only while the asks follow the announcement. In the last case A1 is
    // taken, then A2 is asked where A3 was announced: the count stays at 1, though A3 and the note
    // are asked later. A refused statement ends it too: of five reads with the third refused, two
    // are taken.
    EXPECT_EQ(ahead->server_counts().taken, c.taken);
    // Only the first case, with 7 taken of 7 asked, gets here; in the others some reads are sent
    // again on their own, which adds round trips.
    if (c.taken == static_cast<std::int64_t>(asked.size())) {
      // BEGIN, every read and (for the padded key) the trimmed read, and
      // the keyed reads' preparation: two round trips.
      EXPECT_EQ(ahead->server_counts().round_trips - before, 2);
    }
    ahead->EndRead();
    alone->EndRead();
  }
}

TEST(PostgresAhead, ReadsSentAheadAndReadsSentLaterShareOneSnapshot) {
  REQUIRE_SERVER();
  const std::string server = testing::NewServerDatabase("ahead_snapshot", kData);
  std::unique_ptr<dict::Database> writer;
  ASSERT_TRUE(dict::OpenPostgres(server, dict::OpenMode::kReadWrite, &writer).ok());
  auto db = Open(server);
  const PlannedRead count = PlannedRead::Query("SELECT count(*) FROM CPT", {});
  db->BeginRead();
  db->Prefetch({count});
  // Written on another connection after the count was sent ahead, and while the reader's snapshot
  // is still open.
  ASSERT_TRUE(writer->Execute("INSERT INTO CPT VALUES ('B1', 'later')").ok());
  EXPECT_EQ(Ask(*db, count), "0  =3");  // sent ahead
  EXPECT_EQ(Ask(*db, count), "0  =3");  // sent now, in the same snapshot
  // A keyed read keeps to the snapshot as well: the new row exists by now but is not found.
  EXPECT_NE(Ask(*db, Keyed("CPT", {"B1"})).find("no record"), std::string::npos);
  db->EndRead();
  // A new read takes a new snapshot, which holds the added row: 3 + 1 = 4.
  db->BeginRead();
  EXPECT_EQ(Ask(*db, count), "0  =4");
  db->EndRead();
}

TEST(PostgresAhead, AConnectionLostBeforeTheReadsGoOutIsReportedByTheNextReadAsWithout) {
  REQUIRE_SERVER();
  const std::string server = testing::NewServerDatabase("ahead_lost", kData);
  std::unique_ptr<dict::Database> admin;
  ASSERT_TRUE(dict::OpenPostgres(testing::TestServer(), dict::OpenMode::kCreate, &admin).ok());
  std::string said[2];
  // The first pass reads without announcing and the second announces first; the two messages are
  // compared at the end.
  for (int ahead = 0; ahead < 2; ++ahead) {
    auto db = Open(server);
    const auto pid = db->QueryText("SELECT pg_backend_pid()", {});
    ASSERT_TRUE(pid.has_value());
    // Ends the server process behind db, waiting up to 5000 milliseconds for it to go, so that the
    // connection is already dead when the read begins.
    ASSERT_TRUE(admin->QueryText(fmt::format("SELECT pg_terminate_backend({}, 5000)", *pid), {}).has_value());
    db->BeginRead();
    // Stands outside the try block: the announcement itself must not throw, but leave the loss to
    // the next read.
    if (ahead == 1) db->Prefetch({Keyed("CPT", {"A1"}), kNote});
    // Caught by hand instead of with EXPECT_THROW because the message is needed for the
    // comparison.
    try {
      (void)Ask(*db, Keyed("CPT", {"A1"}));
      ADD_FAILURE() << "the read did not stop";
    } catch (const dict::ConnectionLost& lost) {
      said[ahead] = lost.what();
    }
    // A later read must fail as well, rather than answer from what was announced or from a
    // connection quietly opened anew.
    EXPECT_THROW((void)Ask(*db, kNote), dict::ConnectionLost);
  }
  EXPECT_NE(said[0].find("the connection to the server was lost"), std::string::npos) << said[0];
  EXPECT_EQ(said[1], said[0]);
}

// A batch sends a ledger statement of its own for every loan: the keyed
// reads and the statements prepared on the connection stay prepared.
TEST(PostgresAhead, PreparedStatementsOutliveManyTextsSentOnce) {
  REQUIRE_SERVER();
  const std::string server = testing::NewServerDatabase("ahead_prepared", kData);
  auto db = Open(server);
  db->BeginRead();
  ASSERT_EQ(Ask(*db, Keyed("CPT", {"A1"})).substr(0, 1), "0");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Ask(*db, kCalendar).substr(0, 1), "0");  // prepared the second time
  // Each text names another employee, so none comes a second time, and 400 of them must not push
  // out the statements prepared above.
  for (int loan = 0; loan < 400; ++loan) {
    const PlannedRead ledger =
        PlannedRead::Sent("LIB", fmt::format("SELECT * FROM LIB  WHERE  LIB.EMPLEADO = 'E{}' ORDER BY LIB.FECHA", loan));
    ASSERT_EQ(Ask(*db, ledger).substr(0, 1), "0");
  }
  // pg_prepared_statements lists the statements of the session that asks, so the question has to
  // go through db itself.
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'qelba_key%'", {}), "2");
  // The doubled quotes stand for single ones inside the SQL literal, so the pattern matches the
  // text of kCalendar but not the text of this query.
  EXPECT_EQ(db->QueryText("SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE '%CPR.ANO >= ''2026''%'",
                          {}),
            "1");
  db->EndRead();
}

}  // namespace
}  // namespace qelba

namespace qelba {
namespace {

// Statements run together answer as run one by one, in one round trip: a
// failure ends the rest of its group and no more.
TEST(PostgresAhead, StatementsRunTogetherAnswerAsOneByOne) {
  REQUIRE_SERVER();
  const std::string server = testing::NewServerDatabase("together", kData);
  // The second statement divides by zero and takes the third, of the same group, with it; the
  // fourth answers again. The last finds no row, which is no failure.
  const std::vector<dict::TogetherStatement> statements = {
      {"SELECT $1::text || 'x'", {"a"}, true},
      {"SELECT 1 / $1::integer", {"0"}, false},
      {"SELECT $1::text", {"skipped"}, true},
      {"SELECT descripcion FROM cpt WHERE codigo = $1", {"A1"}, true},
      {"SET statement_timeout = 0", {}, false},
      {"SELECT descripcion FROM cpt WHERE codigo = $1", {"none"}, true},
  };
  auto together = Open(server);
  auto apart = Open(server);
  ASSERT_TRUE(together && apart);
  for (int round = 0; round < 2; ++round) {  // the texts prepared, then by name
    SCOPED_TRACE(round);
    const std::int64_t before = together->server_counts().round_trips;
    const std::vector<dict::TogetherAnswer> got = together->RunTogether(statements);
    // Holds in the first round too, so preparing the texts must not cost a trip of its own.
    EXPECT_EQ(together->server_counts().round_trips - before, 1);
    // The qualified name passes over the PostgreSQL override and runs the base class's version on
    // the same kind of connection, which gives the answers to compare with.
    const std::vector<dict::TogetherAnswer> one_by_one = apart->dict::Database::RunTogether(statements);
    ASSERT_EQ(got.size(), statements.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(statements[i].sql);
      EXPECT_EQ(got[i].ran, one_by_one[i].ran);
      EXPECT_EQ(got[i].status.ok(), one_by_one[i].status.ok()) << got[i].status.message();
      EXPECT_EQ(got[i].status.message(), one_by_one[i].status.message());
      EXPECT_EQ(got[i].value, one_by_one[i].value);
    }
    // Fixed results as well, since two versions wrong in the same way would still agree with each
    // other.
    EXPECT_EQ(got[0].value, "ax");
    EXPECT_FALSE(got[1].status.ok());
    EXPECT_FALSE(got[2].ran);
    EXPECT_EQ(got[3].value, "first");
    EXPECT_TRUE(got[4].ran && got[4].status.ok());
    EXPECT_TRUE(got[5].ran && !got[5].value);
  }
}

}  // namespace
}  // namespace qelba

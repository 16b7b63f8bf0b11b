// Statements kept prepared by the SQLite backend: a text sent again runs
// again on what the table holds now, however its earlier rows were left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "platform/dict/records.h"
#include "platform/dict/schema_text.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using testing::TempDir;

class KeptStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("k.db");
    testing::MakeDatabase(file_, R"SQL(
      INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CONCEPTO, VALOR) VALUES
        ('1', 'P', '2026-01-15', 'A', 100), ('1', 'P', '2026-02-15', 'B', 200), ('1', 'P', '2026-03-15', 'C', 300);
      INSERT INTO VSV VALUES ('uno', 'primero'), ('dos', 'segundo');
    )SQL");
    ASSERT_TRUE(dict::OpenSqlite(file_, dict::OpenMode::kReadWrite, &db_).ok());
  }

  // The concepts of the rows of a sent text, fetched up to `limit` rows.
  std::vector<std::string> Concepts(dict::SqlCursor& cursor, std::size_t limit = 100) {
    std::vector<std::string> out;
    while (out.size() < limit && cursor.Fetch(buffer_)) out.push_back(buffer_.Text(dict::lib::CONCEPTO));
    return out;
  }

  static constexpr const char* kLedger = "SELECT * FROM LIB WHERE EMPLEADO = '1' ORDER BY FECHA";

  TempDir dir_;
  std::string file_;
  std::unique_ptr<dict::Database> db_;
  dict::RecordBuffer buffer_{dict::Definition(dict::RecordId::kLIB)};
};

TEST_F(KeptStatements, ATextSentAgainRunsAgainFromItsFirstRow) {
  using Rows = std::vector<std::string>;
  for (bool in_read : {false, true}) {
    SCOPED_TRACE(in_read ? "one read transaction" : "implicit transactions");
    if (in_read) db_->BeginRead();
    std::unique_ptr<dict::SqlCursor> first, second;
    ASSERT_TRUE(db_->Send("LIB", kLedger, &first).ok());
    EXPECT_EQ(Concepts(*first, 1), Rows({"A"}));  // left after one row

    // Sent again while the first is still out, and again after it is gone.
    ASSERT_TRUE(db_->Send("LIB", kLedger, &second).ok());
    EXPECT_EQ(Concepts(*second), Rows({"A", "B", "C"}));
    EXPECT_EQ(Concepts(*first), Rows({"B", "C"}));
    first.reset();
    ASSERT_TRUE(db_->Send("LIB", kLedger, &first).ok());
    EXPECT_EQ(Concepts(*first, 2), Rows({"A", "B"}));
    first.reset();
    if (in_read) db_->EndRead();
  }

  // The answer is never kept: a row added since shows in the next send.
  ASSERT_TRUE(db_->Execute("INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CONCEPTO) VALUES ('1', 'P', '2026-04-15', 'D')")
                  .ok());
  std::unique_ptr<dict::SqlCursor> again;
  ASSERT_TRUE(db_->Send("LIB", kLedger, &again).ok());
  EXPECT_EQ(Concepts(*again), Rows({"A", "B", "C", "D"}));
  EXPECT_FALSE(again->Fetch(buffer_));  // and stays at its end
}

TEST_F(KeptStatements, ARefusedTextIsRefusedEveryTime) {
  for (int i = 0; i < 2; ++i) {
    for (const char* sql : {"SELECT * FROM NO_SUCH_TABLE", "DELETE FROM LIB", "SELECT 1; DELETE FROM LIB"}) {
      std::unique_ptr<dict::SqlCursor> c;
      EXPECT_FALSE(db_->Send("LIB", sql, &c).ok()) << sql;
      ASSERT_NE(c, nullptr);
      EXPECT_FALSE(c->Fetch(buffer_)) << sql;
    }
  }
  std::unique_ptr<dict::SqlCursor> c;
  ASSERT_TRUE(db_->Send("LIB", kLedger, &c).ok());
  EXPECT_EQ(Concepts(*c).size(), 3u);
}

TEST_F(KeptStatements, AQueryTextAnswersForItsOwnValues) {
  const char* sql = "SELECT VALOR FROM VSV WHERE CLAVE = ?1";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {{"uno", "primero"}, {"tres", std::nullopt}, {"dos", "segundo"}, {"uno", "primero"}};
  for (const Case& c : cases) EXPECT_EQ(db_->QueryText(sql, {c.key}), c.value) << c.key;
  ASSERT_TRUE(db_->Execute("UPDATE VSV SET VALOR = 'otro' WHERE CLAVE = 'uno'").ok());
  EXPECT_EQ(db_->QueryText(sql, {"uno"}), "otro");
  EXPECT_EQ(db_->QueryText("SELECT nothing FROM nowhere", {}), std::nullopt);
}

// The reference schema as read off its text is what SQLite makes of it.
TEST(SchemaText, ReadsTheTablesAndColumnsSqliteMakes) {
  TempDir dir;
  const std::string file = dir.File("s.db");
  testing::MakeDatabase(file, "");
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db).ok());
  const dict::TableColumns tables = dict::SchemaTables(dict::ReferenceSchema());
  ASSERT_GE(tables.size(), 12u);
  // The copy made at build time is the same.
  EXPECT_EQ(dict::ReferenceTableColumns(), tables);
  for (const auto& [table, columns] : tables) {
    std::string have;
    for (const std::string& c : columns) have += (have.empty() ? "" : ",") + c;
    const auto want = db->QueryText(
        "SELECT group_concat(upper(name), ',') FROM (SELECT name FROM pragma_table_info(?1) ORDER BY cid)", {table});
    EXPECT_EQ(have, want.value_or("")) << table;
  }

  struct Case {
    const char* sql;
    dict::TableColumns want;
  } cases[] = {
      {"CREATE TABLE a (x INTEGER, \"y z\" TEXT DEFAULT 'p, q', PRIMARY KEY (x), CHECK (x > (1)));",
       {{"a", {"X", "Y Z"}}}},
      {"-- CREATE TABLE gone (x);\ncreate temp table IF NOT EXISTS b ( /* c, */ w NUMERIC(10, 2) , v )",
       {{"b", {"W", "V"}}}},
      {"CREATE INDEX i ON a (x); CREATE TABLE c (u, CONSTRAINT k UNIQUE (u))", {{"c", {"U"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dict::SchemaTables(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace qelba

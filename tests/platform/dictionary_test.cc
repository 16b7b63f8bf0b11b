/*
 * Exercises the dictionary layer against real databases: opening with a schema check, keyed reads,
 * free queries, value conversion, look-up functions and the named globals. Most tests build a
 * database with testing::MakeDatabase, attach it to the calling thread's set, and then take one of
 * two paths. A keyed read goes Clear, set the key fields, Read, then examine the buffer; a query
 * goes Send, then Next until it returns false, each row landing in the record's buffer. Buffers
 * and globals outlive a single test, so tests clear or set what they depend on first. The same
 * fixture tests also run against PostgreSQL, with branches where the two databases differ.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "platform/dict/dictionary.h"
#include "platform/dict/globals_access.h"
#include "platform/dict/key_probe.h"
#include "platform/host/utility.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using dict::RecordId;
using testing::TempDir;

// The set belongs to the thread that calls, so the reference must not be handed to another thread
// in the belief that it will find its own buffers there.
dict::ThreadSet& T() { return dict::CurrentThread(); }

TEST(DatabaseOpen, RefusesWhatIsNotAFullHostDatabase) {
  TempDir dir;
  std::unique_ptr<dict::Database> db;

  // A missing file is named and never created.
  Status st = dict::OpenSqlite(dir.File("missing.db"), dict::OpenMode::kReadOnly, &db);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("missing.db"), std::string::npos) << st.message();
  // SQLite's default open creates a missing file, so a good message alone would not show that the
  // open left the disk untouched.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));

  // A file that is not a database.
  {
    std::FILE* f = std::fopen(dir.File("text.db").c_str(), "w");
    std::fputs("this is not a database, just some text that is long enough to have a header\n", f);
    // Closing writes out the buffered text. Opened before that, the file could still be empty, and
    // SQLite accepts an empty file as a new database instead of reporting the error expected
    // below.
    std::fclose(f);
  }
  st = dict::OpenSqlite(dir.File("text.db"), dict::OpenMode::kReadOnly, &db);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("text.db: cannot be read: file is not a database"), std::string::npos)
      << st.message();

  // A table or a column short of the reference schema.
  struct Case {
    // sql damages the schema that MakeDatabase has set up; expect is a fragment the refusal must
    // contain, so the message has to name the table or column at fault.
    const char* sql;
    const char* expect;
  } cases[] = {
      {"DROP TABLE CPT;", "table CPT"},
      {"ALTER TABLE MSP DROP COLUMN VLR_CUOTA;", "column VLR_CUOTA"},
      {"ALTER TABLE LIB DROP COLUMN INDICADOR;", "table LIB has no column INDICADOR"},
      // A view of the name does not stand in for the table.
      {"DROP TABLE CPT; CREATE VIEW CPT AS SELECT 1 AS CONCEPTO;", "table CPT is missing"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File("short.db");
    // Every case needs an undamaged schema to start from. CPT, for instance, is dropped by the
    // first case and again by the last, which needs the table to be there.
    std::filesystem::remove(file);
    testing::MakeDatabase(file, c.sql);
    st = dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db);
    EXPECT_FALSE(st.ok()) << c.sql;
    EXPECT_NE(st.message().find(c.expect), std::string::npos) << st.message();
  }

  // Further columns and tables are allowed; names match in any letter case.
  for (const char* sql : {"ALTER TABLE MSP ADD COLUMN NOTAS TEXT; CREATE TABLE EXTRA (X);",
                          "ALTER TABLE MSP RENAME TO msp_x; ALTER TABLE msp_x RENAME TO msp;"
                          "ALTER TABLE LIB RENAME COLUMN INDICADOR TO indicador;"}) {
    const std::string file = dir.File("wide.db");
    std::filesystem::remove(file);
    // SQLite compares table names without regard to case, so the second text renames MSP by way of
    // msp_x instead of going straight to a name that already counts as taken.
    testing::MakeDatabase(file, sql);
    st = dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db);
    EXPECT_TRUE(st.ok()) << sql << ": " << st.message();
  }
}

// Gives each test its own database file, attached to the current thread. TearDown runs before the
// members are destroyed, so the database is detached while dir_ still exists.
class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("t.db");
    // The rows are chosen for the tests below. 'IN  ' is stored before 'IN', so that both match
    // the trimmed key and the order decides; 'in' checks letter case; LONG has a description wider
    // than its field. F_INICIO is NULL. One LIB row has an employee code that itself looks like
    // SQL, with VALOR 300 to tell it from the others. Changing a row or its order changes expected
    // results further down.
    testing::MakeDatabase(file_, R"SQL(
      INSERT INTO CMP (CLASE, DESCRIPCION, CPT_INT, CPT_SEG, VLR_MINSEG) VALUES
        ('IN  ', 'Padded class', 'I01', '', 10),
        ('IN', 'Second IN', 'I02', '', 20),
        ('in', 'Lower case', '', '', 0),
        ('LONG', 'A description of far more than thirty characters', '', '', 0);
      INSERT INTO MSP (EMPLEADO, N_PRESTAMO, F_PRESTAMO, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I)
        VALUES ('1001', 'P1', '2026-01-15', NULL, 1234567.89, 360, 15, 'V', 18.5);
      INSERT INTO VSV VALUES ('QELBA:Nota', 'FONDO DE LOS EMPLEADOS UNIDOS');
      INSERT INTO VCG VALUES ('S01', 'Seguro', 'S'), ('S01', 'Otra', 'X');
      INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CONCEPTO, VALOR) VALUES
        ('1001', 'P1', '2026-01-15', 'K01', 100), ('1001', 'P1', '2026-02-15', 'K01', 200),
        ('1001'' OR ''1''=''1', 'P1', '2026-03-15', 'K01', 300), ('X', 'P1', '2026-03-15', 'K01', 400);
    )SQL");
    testing::AttachDatabase(file_);
  }
  // The thread's set outlives the fixture, so without this the next test would begin with this
  // test's database still attached.
  void TearDown() override { T().AttachDatabase(nullptr); }

  TempDir dir_;
  std::string file_;
};

TEST_F(Dictionary, KeyedReadMatchesTrimmedKeysCaseCountingLowestRowFirst) {
  // "IN" matches the rows 'IN  ' and 'IN' once trailing blanks are dropped, and the first one
  // stored answers: "Padded class", not "Second IN". "In" equals neither 'IN' nor 'in', and "I"
  // shows that a mere prefix is no match.
  dict::RecordBuffer& cmp = T().Buffer(RecordId::kCMP);
  struct Case {
    const char* key;
    const char* description;  // nullptr: not found
  } cases[] = {
      {"IN", "Padded class"}, {"IN   ", "Padded class"}, {"in", "Lower case"},
      {"In", nullptr},        {"I", nullptr},             {"", nullptr},
  };
  for (const Case& c : cases) {
    // Without clearing, a description loaded for the previous key could pass for the answer to
    // this one.
    T().Clear(RecordId::kCMP);
    cmp.SetText(dict::cmp::CLASE, c.key);
    const Status st = T().Read(RecordId::kCMP);
    if (c.description == nullptr) {
      EXPECT_EQ(st.code(), Status::Code::kNotFound) << c.key;
    } else {
      ASSERT_TRUE(st.ok()) << c.key << ": " << st.message();
      EXPECT_EQ(cmp.Text(dict::cmp::DESCRIPCION), c.description);
    }
  }
}

// A table without padded keys is read by the plain look-up; a padded key
// that another program commits later is still found by its trimmed value.
TEST_F(Dictionary, KeyedReadSeesPaddedKeysWrittenByOthers) {
  dict::RecordBuffer& msp = T().Buffer(RecordId::kMSP);
  // MSP is keyed on two columns, so both are set after the Clear; the status is returned for the
  // caller to judge.
  auto read = [&](const char* employee, const char* loan) {
    T().Clear(RecordId::kMSP);
    msp.SetText(dict::msp::EMPLEADO, employee);
    msp.SetText(dict::msp::N_PRESTAMO, loan);
    return T().Read(RecordId::kMSP);
  };
  ASSERT_TRUE(read("1001", "P1").ok());
  // This miss has to come before the insert: the very same read must change its answer once the
  // other connection has committed, whatever the earlier reads may have left remembered.
  EXPECT_EQ(read("1002", "P2").code(), Status::Code::kNotFound);
  const char* insert = "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, VALOR) VALUES ('1002  ', 'P2 ', 77)";
  if (testing::OnPostgres()) {
    std::unique_ptr<dict::Database> other;
    // With PostgreSQL the file at file_ holds the text used to connect, not the data, so its
    // content is what is passed on.
    ASSERT_TRUE(dict::OpenPostgres(testing::ReadFile(file_), dict::OpenMode::kReadWrite, &other).ok());
    ASSERT_TRUE(other->Execute(insert).ok());
  } else {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
    // No transaction is open on this connection, so SQLite commits the insert before the call
    // returns and the row is visible to the attached database.
    ASSERT_EQ(sqlite3_exec(other, insert, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  const Status st = read("1002", "P2");
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(msp.Real(dict::msp::VALOR), 77);
  // The unpadded key must still be found now that the table also holds padded ones.
  EXPECT_TRUE(read("1001", "P1").ok());
}

// Keys that differ from the values only by trailing spaces, in each column
// of a long key; where two rows match, the one stored first wins, whatever
// the plain look-up would have found.
TEST_F(Dictionary, KeyedReadFindsKeysPaddedInAnyColumn) {
  std::unique_ptr<dict::Database> db;
  {
    const std::string file = dir_.File("padded.db");
    testing::MakeDatabase(file, R"SQL(
      INSERT INTO PCD (TIPO_NOM, CLASE_NOM, EMPLEADO, N_PRESTAMO, ANO, MES, PERIODO, VALOR1) VALUES
        ('Q', 'N', '1001', 'P1', '2026', '01', '1', 1),
        ('Q', 'N', '1001', 'P1', '2026', '01', '2 ', 2),
        ('Q  ', 'N', '1001', 'P1', '2026', '02', '1', 3),
        ('Q', 'N', '1001', 'P1 ', '2026', '03', '1', 4),
        ('Q', 'N', '1001', 'P1', '2026 ', '04', '1 ', 5),
        ('Q', 'N', '1001', 'P1', '2026', '04', '1', 6),
        ('Q', 'N', '1001', 'P1', '2026', '05', '1', 7),
        ('Q', 'N', '1001', 'P10', '2026', '06', '1', 8),
        ('Q', 'N', '1001', 'P1!', '2026', '07', '1', 9);
    )SQL");
    // Takes the place of the database attached by SetUp; TearDown detaches this one in the same
    // way.
    testing::AttachDatabase(file);
  }
  dict::RecordBuffer& pcd = T().Buffer(RecordId::kPCD);
  struct Case {
    const char *tipo, *loan, *month, *period;
    // VALOR1 numbers the rows 1 to 9 in the order stored, so the value tells which row was read.
    // For month 04, row 5 has '2026 ' and '1 ' and row 6 matches exactly; 5 is expected because it
    // was stored first. For months 06 and 07, P1 must not reach 'P10' or 'P1!'; '!' is the
    // character right after the blank in ASCII, so 'P1!' lies just beyond the padded forms of P1.
    double value;  // 0: not found
  } cases[] = {
      {"Q", "P1", "01", "1", 1}, {"Q", "P1", "01", "2", 2}, {"Q", "P1", "02", "1", 3},
      {"Q", "P1", "03", "1", 4}, {"Q", "P1", "04", "1", 5}, {"Q", "P1", "05", "1", 7},
      {"Q", "P1", "06", "1", 0}, {"Q", "P1", "07", "1", 0}, {"Q", "P10", "06", "1", 8},
      {"Q", "P1!", "07", "1", 9}, {"Q ", "P1  ", "05", "1", 7}, {"N", "P1", "01", "1", 0},
  };
  for (const Case& c : cases) {
    // All seven key columns are set again after this, since a column left over from the previous
    // case would change which row is sought.
    T().Clear(RecordId::kPCD);
    pcd.SetText(dict::pcd::TIPO_NOM, c.tipo);
    pcd.SetText(dict::pcd::CLASE_NOM, "N");
    pcd.SetText(dict::pcd::EMPLEADO, "1001");
    pcd.SetText(dict::pcd::N_PRESTAMO, c.loan);
    pcd.SetText(dict::pcd::ANO, "2026");
    pcd.SetText(dict::pcd::MES, c.month);
    pcd.SetText(dict::pcd::PERIODO, c.period);
    const Status st = T().Read(RecordId::kPCD);
    SCOPED_TRACE(fmt::format("{}/{}/{}/{}", c.tipo, c.loan, c.month, c.period));
    if (c.value == 0) {
      EXPECT_EQ(st.code(), Status::Code::kNotFound) << st.message();
    } else {
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(pcd.Real(dict::pcd::VALOR1), c.value);
    }
  }
}

// The check for padded keys is a seek on each keyed table's own key, never a
// pass over the table: its cost must not grow with the fund.
TEST(KeyProbe, EveryKeyedTableIsSearchedByItsKey) {
  TempDir dir;
  const std::string file = dir.File("plan.db");
  testing::MakeDatabase(file, "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // sqlite3_close refuses while a statement is still open. Each stmt in the loop is finalized at
  // the end of its pass, hence before this guard closes the connection.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> close(db, sqlite3_close);
  int checked = 0;
  for (const dict::RecordDef& def : dict::AllDefinitions()) {
    // A record without key fields has no keyed read, so there is no probe to examine.
    if (def.key_fields.empty()) continue;
    ++checked;
    const std::string sql = "EXPLAIN QUERY PLAN " + dict::PaddedKeyProbe(def, dict::SqlDialect::kSqlite);
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << sql;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    int searches = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) {
      // Column 3 of EXPLAIN QUERY PLAN is the readable step: it starts with SCAN for a pass over a
      // whole table or index and with SEARCH for a seek to part of it.
      const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
      EXPECT_FALSE(detail.starts_with("SCAN")) << def.prefix << ": " << detail;
      if (detail.starts_with("SEARCH")) ++searches;
    }
    // The probe seeks once per key column, so a table keyed on two columns must show exactly two
    // SEARCH steps. A missing one would mean a column whose padding goes unnoticed.
    EXPECT_EQ(searches, static_cast<int>(def.key_fields.size())) << def.prefix;
  }
  // Keeps the test from passing without having examined anything, should the definitions lose
  // their keys.
  EXPECT_GE(checked, 6);
}

TEST_F(Dictionary, LoadedValuesAreCutToTheirFieldsAndDatesConverted) {
  dict::RecordBuffer& cmp = T().Buffer(RecordId::kCMP);
  T().Clear(RecordId::kCMP);
  cmp.SetText(dict::cmp::CLASE, "LONG");
  ASSERT_TRUE(T().Read(RecordId::kCMP).ok());
  EXPECT_EQ(cmp.Text(dict::cmp::DESCRIPCION), "A description of far more than");  // 30 of ztext(31)

  dict::RecordBuffer& msp = T().Buffer(RecordId::kMSP);
  T().Clear(RecordId::kMSP);
  msp.SetText(dict::msp::EMPLEADO, "1001");
  msp.SetText(dict::msp::N_PRESTAMO, "P1");
  ASSERT_TRUE(T().Read(RecordId::kMSP).ok());
  // The column holds the text '2026-01-15'; the buffer holds a day number. DayNumberOf takes
  // month, day, year in that order.
  EXPECT_EQ(msp.Date(dict::msp::F_PRESTAMO), DayNumberOf(1, 15, 2026));
  EXPECT_EQ(msp.Date(dict::msp::F_INICIO), 0);  // NULL
  EXPECT_DOUBLE_EQ(msp.Real(dict::msp::VALOR), 1234567.89);
  EXPECT_EQ(msp.Long(dict::msp::PLAZO), 360);
  EXPECT_EQ(msp.Text(dict::msp::MOD_INT), "V");
  // The bytes at the host's offsets: the real at 129, the date at 65.
  double i = 0;
  // Offset 129 is not a multiple of 8, so the real is copied out; reading it through a double
  // pointer would be a misaligned access.
  std::memcpy(&i, msp.data() + 129, 8);
  EXPECT_DOUBLE_EQ(i, 18.5);
  EXPECT_EQ(static_cast<int>(msp.data()[65]), 15);
  EXPECT_EQ(static_cast<int>(msp.data()[66]), 1);
  // The date is stored as day, month and a two-byte year with the low byte first: 2026 is 234 + 7
  // * 256, so byte 67 holds 234 and byte 68 holds 7.
  EXPECT_EQ(static_cast<int>(msp.data()[67]) | (static_cast<int>(msp.data()[68]) << 8), 2026);
  EXPECT_EQ(T().Records(RecordId::kMSP), 1);
}

// A stored number is read as it is or refused naming the table, the column
// and the value, by the same rule on both databases: a text SQLite keeps in
// a numeric column must be a number written in full; NaN and infinities
// (a float column on the server, 1e999 or a text on SQLite) are no amount;
// a whole number must fit its field.
TEST_F(Dictionary, StoredNumbersAreReadAsTheyAreOrRefusedByName) {
  // Each case changes one column of an otherwise good loan. For example, 4294967296 is 2^32 and
  // would turn into 0 if cut to 32 bits, so it must be refused, while 2147483647 is the largest
  // PLAZO and is read. valor and plazo are compared just for the cases that are read; a refused
  // case leaves them 0.
  struct Case {
    const char* set;       // SET clause of an UPDATE of loan 1001/P1
    bool on_server;        // the server's column types let it be stored
    const char* refusal;   // nullptr: read; else the message
    double valor;
    int plazo;
  } cases[] = {
      {"VALOR = '6,000,000'", false, "column MSP.VALOR holds \"6,000,000\", which is not a number written in full", 0, 0},
      {"VALOR = '6000000 COP'", false, "column MSP.VALOR holds \"6000000 COP\", which is not a number written in full", 0, 0},
      {"VALOR = '0x10'", false, "column MSP.VALOR holds \"0x10\", which is not a number written in full", 0, 0},
      {"VALOR = 'NaN'", true, "column MSP.VALOR holds \"NaN\", which is not a finite number", 0, 0},
      {"VALOR = 'Infinity'", true, "column MSP.VALOR holds \"Infinity\", which is not a finite number", 0, 0},
      {"VALOR = '-Infinity'", true, "column MSP.VALOR holds \"-Infinity\", which is not a finite number", 0, 0},
      {"VALOR = 1e999", false, "column MSP.VALOR holds \"inf\", which is not a finite number", 0, 0},
      {"PLAZO = 4294967296", false,
       "column MSP.PLAZO holds \"4294967296\", which does not fit the field (a whole number from -2147483648 to "
       "2147483647)", 0, 0},
      {"PLAZO = '360 days'", false, "column MSP.PLAZO holds \"360 days\", which is not a number written in full", 0, 0},
      {"PLAZO = 1e300", false, "column MSP.PLAZO holds \"1e+300\", which does not fit the field", 0, 0},
      {"VALOR = ' 6000000 '", false, nullptr, 6000000, 360},
      {"VALOR = '6.5e6'", true, nullptr, 6500000, 360},
      {"PLAZO = 2147483647", true, nullptr, 1234567.89, 2147483647},
      {"PLAZO = 359.9", false, nullptr, 1234567.89, 359},  // a real loses its fraction in a whole field
  };
  dict::RecordBuffer& msp = T().Buffer(RecordId::kMSP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // The server would not store these values in its typed columns, so there is nothing to read
    // back.
    if (testing::OnPostgres() && !c.on_server) continue;
    const std::string file = dir_.File("values.db");
    std::filesystem::remove(file);
    testing::MakeDatabase(file, std::string("INSERT INTO MSP (EMPLEADO, N_PRESTAMO, VALOR, PLAZO) VALUES ('1001', "
                                            "'P1', 1234567.89, 360); UPDATE MSP SET ") + c.set + ";");
    testing::AttachDatabase(file);
    T().Clear(RecordId::kMSP);
    msp.SetText(dict::msp::EMPLEADO, "1001");
    msp.SetText(dict::msp::N_PRESTAMO, "P1");
    // Marks the buffer after the Clear. A successful read replaces -1 with the stored amount,
    // while a refusal must leave it. In the PLAZO cases VALOR itself is readable, so finding -1
    // shows that no part of a refused row reaches the record.
    msp.SetReal(dict::msp::VALOR, -1);
    const Status st = T().Read(RecordId::kMSP);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(msp.Real(dict::msp::VALOR), c.valor);
      EXPECT_EQ(msp.Long(dict::msp::PLAZO), c.plazo);
    } else {
      // The row exists, so this must not be reported as kNotFound, which a caller could take for a
      // loan that was never entered.
      EXPECT_EQ(st.code(), Status::Code::kDatabase);
      EXPECT_NE(st.message().find(c.refusal), std::string::npos) << st.message();
      EXPECT_EQ(msp.Real(dict::msp::VALOR), -1) << "the record is left as it was";
    }
  }
}

TEST_F(Dictionary, SqlLiteralsKeepHostileCodesInsideTheirQuotes) {
  // Codes that would change the statement if pasted in unquoted.
  const char* hostile[] = {"1001' OR '1'='1", "X' --", "1001'; DELETE FROM LIB; --", "' OR 1=1 --", "--",
                           "''", "\\'"};
  for (const char* code : hostile) {
    // FNSQLFMT adds the outer quotes and doubles those inside: 1001' OR '1'='1 becomes '1001'' OR
    // ''1''=''1', one literal. The codes must therefore go in without quotes of their own.
    const std::string sql = "SELECT * FROM LIB  WHERE  LIB.EMPLEADO = " + host::FNSQLFMT(code) +
                            " AND  LIB.N_PRESTAMO = " + host::FNSQLFMT("P1") + " ORDER BY LIB.FECHA";
    ASSERT_TRUE(T().Send(RecordId::kLIB, sql).ok()) << sql;
    int rows = 0;
    while (T().Next(RecordId::kLIB)) {
      ++rows;
      // 300 belongs to the row with the hostile code. If the text were read as a condition, rows
      // with 100, 200 or 400 would come back as well.
      EXPECT_DOUBLE_EQ(T().Buffer(RecordId::kLIB).Real(dict::lib::VALOR), 300) << code;
    }
    // Only the row whose employee code is exactly the hostile text matches.
    EXPECT_EQ(rows, std::string(code) == "1001' OR '1'='1" ? 1 : 0) << code;
  }
  // All four rows are still there, so the code containing DELETE FROM LIB was compared as text and
  // not run.
  EXPECT_EQ(T().Records(RecordId::kLIB), 4);
  EXPECT_EQ(host::FNSQLFMT("O'Brien"), "'O''Brien'");
  // A number is quoted as well, and a whole one is written without decimals.
  EXPECT_EQ(host::FNSQLFMT(2026.0), "'2026'");
  EXPECT_EQ(host::FNSQLFMT(""), "''");
}

TEST_F(Dictionary, RefusedStatementGivesErrorTextAndDriverMessageAndNoRows) {
  EXPECT_FALSE(T().Send(RecordId::kLIB, "SELECT * FROM LIB  WHERE  LIB.NOPE = 1").ok());
  EXPECT_EQ(T().ErrorText(RecordId::kLIB), "Error de SQL en LIB:");
  // PostgreSQL folds unquoted names to lower case in its messages, so the text is raised to
  // capitals before the search.
  EXPECT_NE(Upper(T().DriverMessage(RecordId::kLIB)).find("NOPE"), std::string::npos);
  // After a refusal, Next must report the end at once and not offer rows of an earlier statement.
  EXPECT_FALSE(T().Next(RecordId::kLIB));
  // One statement per text, and only queries.
  EXPECT_FALSE(T().Send(RecordId::kLIB, "SELECT 1; DELETE FROM LIB").ok());
  EXPECT_FALSE(T().Send(RecordId::kLIB, "DELETE FROM LIB").ok());
  // Counts the rows to show that neither DELETE took effect, including the one placed after a
  // valid SELECT.
  EXPECT_EQ(T().Records(RecordId::kLIB), 4);
}

TEST_F(Dictionary, RepeatedStatementsInsideARunKeepTheirAnswers) {
  // Inside one read transaction, as a run sends them: the same texts again
  // and again, a refused one among them, each answered as the first time.
  T().database()->BeginRead();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(T().Send(RecordId::kLIB, "SELECT * FROM LIB  WHERE  LIB.NOPE = 1").ok());
    EXPECT_NE(Upper(T().DriverMessage(RecordId::kLIB)).find("NOPE"), std::string::npos);
    ASSERT_TRUE(T().Send(RecordId::kLIB, "SELECT * FROM LIB WHERE LIB.EMPLEADO = '1001' ORDER BY LIB.FECHA").ok());
    int rows = 0;
    while (T().Next(RecordId::kLIB)) ++rows;
    // Employee 1001 has two rows. A repeated statement that was not set back to its start would
    // return fewer from the second round on.
    EXPECT_EQ(rows, 2);
    // A look-up and a keyed read are mixed in with the queries, so that each kind is repeated
    // within the same transaction.
    EXPECT_EQ(host::LEERVSV("QELBA:Nota", 0, "Nota", "Alfanumerica", ""), "FONDO DE LOS EMPLEADOS UNIDOS");
    T().Clear(RecordId::kCMP);
    T().Buffer(RecordId::kCMP).SetText(dict::cmp::CLASE, "IN");
    EXPECT_TRUE(T().Read(RecordId::kCMP).ok());
  }
  T().database()->EndRead();
}

TEST(Destinations, ThePageFilesAreNamedInAnyLetterCaseWithoutTrailingBlanks) {
  // Trailing blanks are ignored because a destination of fixed width comes padded, as "Disco    "
  // does in the globals; a leading blank makes it a different name.
  const std::pair<const char*, bool> cases[] = {
      {"MetaFile", true},  {"METAFILE", true},   {"metafile  ", true}, {" MetaFile", false},
      {"MetaFiles", false}, {"Impresora", false}, {"", false},
  };
  for (const auto& [text, page_files] : cases) EXPECT_EQ(host::IsPageFilesDestination(text), page_files) << text;
}

TEST_F(Dictionary, UtilityLookUps) {
  EXPECT_EQ(host::LEERVSV("QELBA:Nota", 0, "Nota", "Alfanumerica", ""), "FONDO DE LOS EMPLEADOS UNIDOS");
  EXPECT_EQ(host::LEERVSV("QELBA:Otra", 0, "Nota", "Alfanumerica", ""), "");
  // S01 is stored twice, with S and then X, and S must be returned. Trailing blanks in the code do
  // not matter, and an unknown code gives an empty text rather than an error.
  EXPECT_EQ(host::VARCPTGEN("S01", "No", "No", "Seguro", 0), "S");
  EXPECT_EQ(host::VARCPTGEN("S01  ", "No", "No", "Seguro", 0), "S");
  EXPECT_EQ(host::VARCPTGEN("S02", "No", "No", "Seguro", 0), "");
  EXPECT_EQ(host::VARCPTGEN("S01' OR '1'='1", "No", "No", "Seguro", 0), "");
  // The result is the day of the month, not a day number: 29 for February 2024, a leap year, and
  // 28 for 2026. The last day of a month gives itself.
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(2, 10, 2024)), 29);
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(2, 10, 2026)), 28);
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(12, 31, 2026)), 31);
}

TEST(Globals, TextsAreCutOrPaddedToTheirWidths) {
  // A reference to the shared globals, so what is set here stays set after the test.
  dict::Globals& g = dict::SharedGlobals();
  g.destino.Set("MetaFileXYZ");
  EXPECT_EQ(g.destino.Get(), "MetaFileX");  // text(9)
  g.destino.Set("Disco");
  // A text(9) is always nine characters: "Disco" gets four blanks, and "MetaFileXYZ" above loses
  // its last two. A ztext is cut to one less than its size and not padded.
  EXPECT_EQ(g.destino.Get(), "Disco    ");
  g.usuario.Set(std::string(40, 'u'));
  EXPECT_EQ(g.usuario.Get().size(), 30u);  // ztext(31)
  // Names are found in any letter case: this sets the same global that SYF:NCOPIAS reads back
  // below.
  EXPECT_TRUE(dict::SetGlobal("syf:ncopias", "3"));
  EXPECT_EQ(g.ncopias, 3);
  EXPECT_FALSE(dict::SetGlobal("SYF:NCOPIAS", "three"));
  // The failed "three" must leave the earlier 3 standing rather than clear it.
  EXPECT_EQ(dict::GetGlobal("SYF:NCOPIAS").value_or(""), "3");
  EXPECT_FALSE(dict::GetGlobal("SYF:NOPE").has_value());
}

// A number out of its field's range is refused and leaves the global as it
// was (65536 copies once became 0).
TEST(Globals, NumbersOutOfTheirFieldsRangeAreRefused) {
  // The limits follow each field's width: NCOPIAS takes up to 32767, SLCFONT refuses 256 and -1,
  // and FONTSIZE goes down to -2147483648. The twenty digits tried for GLO:FECHA exceed even 64
  // bits, so the conversion itself must notice the overflow.
  struct Case {
    const char* name;
    const char* value;
    bool taken;
  } cases[] = {
      {"SYF:NCOPIAS", "65536", false},      {"SYF:NCOPIAS", "32768", false}, {"SYF:NCOPIAS", "-32769", false},
      {"SYF:NCOPIAS", "32767", true},       {"SYF:SLCFONT", "256", false},   {"SYF:SLCFONT", "-1", false},
      {"SYF:LANDSCAPE", "255", true},       {"SYF:FONTSIZE", "2147483648", false},
      {"SYF:FONTSIZE", "-2147483648", true}, {"GLO:FECHA", "99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    // Starting from 7 makes damage visible: 65536 cut to 16 bits is 0, which would go unnoticed if
    // the global had been 0 before.
    ASSERT_TRUE(dict::SetGlobal(c.name, "7"));
    EXPECT_EQ(dict::SetGlobal(c.name, c.value), c.taken);
    EXPECT_EQ(dict::GetGlobal(c.name).value_or(""), c.taken ? c.value : "7");
  }
  // The globals are shared with the tests that run later, so the ones changed here are given plain
  // values again.
  ASSERT_TRUE(dict::SetGlobal("SYF:NCOPIAS", "1"));
  ASSERT_TRUE(dict::SetGlobal("SYF:SLCFONT", "0"));
  ASSERT_TRUE(dict::SetGlobal("SYF:LANDSCAPE", "0"));
  ASSERT_TRUE(dict::SetGlobal("SYF:FONTSIZE", "0"));
  ASSERT_TRUE(dict::SetGlobal("GLO:FECHA", "0"));
}

TEST(Buffers, EachThreadHasItsOwnSet) {
  T().Buffer(RecordId::kMSP).SetText(dict::msp::EMPLEADO, "main");
  T().global_response = 7;
  std::string seen;
  // Starts at a value that is not expected, so the 0 checked below must have come from the other
  // thread's set.
  int response = -1;
  std::thread other([&] {
    seen = dict::CurrentThread().Buffer(RecordId::kMSP).Text(dict::msp::EMPLEADO);
    response = dict::CurrentThread().global_response;
  });
  // The lambda writes seen and response by reference; they may be read only after the join, or the
  // two threads would race.
  other.join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(response, 0);
  // The other thread's first use of its set must not have reset this thread's buffer.
  EXPECT_EQ(T().Buffer(RecordId::kMSP).Text(dict::msp::EMPLEADO), "main");
}

}  // namespace
}  // namespace qelba

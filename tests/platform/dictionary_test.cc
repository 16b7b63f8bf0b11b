#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/dict/dictionary.h"
#include "platform/dict/globals_access.h"
#include "platform/host/utility.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using dict::RecordId;
using testing::TempDir;

dict::ThreadSet& T() { return dict::CurrentThread(); }

TEST(DatabaseOpen, RefusesWhatIsNotAFullHostDatabase) {
  TempDir dir;
  std::unique_ptr<dict::Database> db;

  // A missing file is named and never created.
  Status st = dict::OpenSqlite(dir.File("missing.db"), dict::OpenMode::kReadOnly, &db);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("missing.db"), std::string::npos) << st.message();
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));

  // A file that is not a database.
  {
    std::FILE* f = std::fopen(dir.File("text.db").c_str(), "w");
    std::fputs("this is not a database, just some text that is long enough to have a header\n", f);
    std::fclose(f);
  }
  st = dict::OpenSqlite(dir.File("text.db"), dict::OpenMode::kReadOnly, &db);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("text.db: cannot be read: file is not a database"), std::string::npos)
      << st.message();

  // A table or a column short of the reference schema.
  struct Case {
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
    testing::MakeDatabase(file, sql);
    st = dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db);
    EXPECT_TRUE(st.ok()) << sql << ": " << st.message();
  }
}

class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("t.db");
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
  void TearDown() override { T().AttachDatabase(nullptr); }

  TempDir dir_;
  std::string file_;
};

TEST_F(Dictionary, KeyedReadMatchesTrimmedKeysCaseCountingLowestRowFirst) {
  dict::RecordBuffer& cmp = T().Buffer(RecordId::kCMP);
  struct Case {
    const char* key;
    const char* description;  // nullptr: not found
  } cases[] = {
      {"IN", "Padded class"}, {"IN   ", "Padded class"}, {"in", "Lower case"},
      {"In", nullptr},        {"I", nullptr},             {"", nullptr},
  };
  for (const Case& c : cases) {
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
  auto read = [&](const char* employee, const char* loan) {
    T().Clear(RecordId::kMSP);
    msp.SetText(dict::msp::EMPLEADO, employee);
    msp.SetText(dict::msp::N_PRESTAMO, loan);
    return T().Read(RecordId::kMSP);
  };
  ASSERT_TRUE(read("1001", "P1").ok());
  EXPECT_EQ(read("1002", "P2").code(), Status::Code::kNotFound);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, VALOR) VALUES ('1002  ', 'P2 ', 77)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  const Status st = read("1002", "P2");
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(msp.Real(dict::msp::VALOR), 77);
  EXPECT_TRUE(read("1001", "P1").ok());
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
  EXPECT_EQ(msp.Date(dict::msp::F_PRESTAMO), DayNumberOf(1, 15, 2026));
  EXPECT_EQ(msp.Date(dict::msp::F_INICIO), 0);  // NULL
  EXPECT_DOUBLE_EQ(msp.Real(dict::msp::VALOR), 1234567.89);
  EXPECT_EQ(msp.Long(dict::msp::PLAZO), 360);
  EXPECT_EQ(msp.Text(dict::msp::MOD_INT), "V");
  // The bytes at the host's offsets: the real at 129, the date at 65.
  double i = 0;
  std::memcpy(&i, msp.data() + 129, 8);
  EXPECT_DOUBLE_EQ(i, 18.5);
  EXPECT_EQ(static_cast<int>(msp.data()[65]), 15);
  EXPECT_EQ(static_cast<int>(msp.data()[66]), 1);
  EXPECT_EQ(static_cast<int>(msp.data()[67]) | (static_cast<int>(msp.data()[68]) << 8), 2026);
  EXPECT_EQ(T().Records(RecordId::kMSP), 1);
}

TEST_F(Dictionary, SqlLiteralsKeepHostileCodesInsideTheirQuotes) {
  // Codes that would change the statement if pasted in unquoted.
  const char* hostile[] = {"1001' OR '1'='1", "X' --", "1001'; DELETE FROM LIB; --", "' OR 1=1 --", "--",
                           "''", "\\'"};
  for (const char* code : hostile) {
    const std::string sql = "SELECT * FROM LIB  WHERE  LIB.EMPLEADO = " + host::FNSQLFMT(code) +
                            " AND  LIB.N_PRESTAMO = " + host::FNSQLFMT("P1") + " ORDER BY LIB.FECHA";
    ASSERT_TRUE(T().Send(RecordId::kLIB, sql).ok()) << sql;
    int rows = 0;
    while (T().Next(RecordId::kLIB)) {
      ++rows;
      EXPECT_DOUBLE_EQ(T().Buffer(RecordId::kLIB).Real(dict::lib::VALOR), 300) << code;
    }
    // Only the row whose employee code is exactly the hostile text matches.
    EXPECT_EQ(rows, std::string(code) == "1001' OR '1'='1" ? 1 : 0) << code;
  }
  EXPECT_EQ(T().Records(RecordId::kLIB), 4);
  EXPECT_EQ(host::FNSQLFMT("O'Brien"), "'O''Brien'");
  EXPECT_EQ(host::FNSQLFMT(2026.0), "'2026'");
  EXPECT_EQ(host::FNSQLFMT(""), "''");
}

TEST_F(Dictionary, RefusedStatementGivesErrorTextAndDriverMessageAndNoRows) {
  EXPECT_FALSE(T().Send(RecordId::kLIB, "SELECT * FROM LIB  WHERE  LIB.NOPE = 1").ok());
  EXPECT_EQ(T().ErrorText(RecordId::kLIB), "Error de SQL en LIB:");
  EXPECT_NE(Upper(T().DriverMessage(RecordId::kLIB)).find("NOPE"), std::string::npos);
  EXPECT_FALSE(T().Next(RecordId::kLIB));
  // One statement per text, and only queries.
  EXPECT_FALSE(T().Send(RecordId::kLIB, "SELECT 1; DELETE FROM LIB").ok());
  EXPECT_FALSE(T().Send(RecordId::kLIB, "DELETE FROM LIB").ok());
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
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(host::LEERVSV("QELBA:Nota", 0, "Nota", "Alfanumerica", ""), "FONDO DE LOS EMPLEADOS UNIDOS");
    T().Clear(RecordId::kCMP);
    T().Buffer(RecordId::kCMP).SetText(dict::cmp::CLASE, "IN");
    EXPECT_TRUE(T().Read(RecordId::kCMP).ok());
  }
  T().database()->EndRead();
}

TEST(Destinations, ThePageFilesAreNamedInAnyLetterCaseWithoutTrailingBlanks) {
  const std::pair<const char*, bool> cases[] = {
      {"MetaFile", true},  {"METAFILE", true},   {"metafile  ", true}, {" MetaFile", false},
      {"MetaFiles", false}, {"Impresora", false}, {"", false},
  };
  for (const auto& [text, page_files] : cases) EXPECT_EQ(host::IsPageFilesDestination(text), page_files) << text;
}

TEST_F(Dictionary, UtilityLookUps) {
  EXPECT_EQ(host::LEERVSV("QELBA:Nota", 0, "Nota", "Alfanumerica", ""), "FONDO DE LOS EMPLEADOS UNIDOS");
  EXPECT_EQ(host::LEERVSV("QELBA:Otra", 0, "Nota", "Alfanumerica", ""), "");
  EXPECT_EQ(host::VARCPTGEN("S01", "No", "No", "Seguro", 0), "S");
  EXPECT_EQ(host::VARCPTGEN("S01  ", "No", "No", "Seguro", 0), "S");
  EXPECT_EQ(host::VARCPTGEN("S02", "No", "No", "Seguro", 0), "");
  EXPECT_EQ(host::VARCPTGEN("S01' OR '1'='1", "No", "No", "Seguro", 0), "");
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(2, 10, 2024)), 29);
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(2, 10, 2026)), 28);
  EXPECT_EQ(host::O_LASTDAY(DayNumberOf(12, 31, 2026)), 31);
}

TEST(Globals, TextsAreCutOrPaddedToTheirWidths) {
  dict::Globals& g = dict::SharedGlobals();
  g.destino.Set("MetaFileXYZ");
  EXPECT_EQ(g.destino.Get(), "MetaFileX");  // text(9)
  g.destino.Set("Disco");
  EXPECT_EQ(g.destino.Get(), "Disco    ");
  g.usuario.Set(std::string(40, 'u'));
  EXPECT_EQ(g.usuario.Get().size(), 30u);  // ztext(31)
  EXPECT_TRUE(dict::SetGlobal("syf:ncopias", "3"));
  EXPECT_EQ(g.ncopias, 3);
  EXPECT_FALSE(dict::SetGlobal("SYF:NCOPIAS", "three"));
  EXPECT_EQ(dict::GetGlobal("SYF:NCOPIAS").value_or(""), "3");
  EXPECT_FALSE(dict::GetGlobal("SYF:NOPE").has_value());
}

TEST(Buffers, EachThreadHasItsOwnSet) {
  T().Buffer(RecordId::kMSP).SetText(dict::msp::EMPLEADO, "main");
  T().global_response = 7;
  std::string seen;
  int response = -1;
  std::thread other([&] {
    seen = dict::CurrentThread().Buffer(RecordId::kMSP).Text(dict::msp::EMPLEADO);
    response = dict::CurrentThread().global_response;
  });
  other.join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(response, 0);
  EXPECT_EQ(T().Buffer(RecordId::kMSP).Text(dict::msp::EMPLEADO), "main");
}

}  // namespace
}  // namespace qelba

// `qelba statement ... --export FILE`: the statement's rows and totals as
// JSON or CSV, through the command itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "cli/cli.h"
#include "support/statement_fixture.h"
#include "support/statement_model.h"

namespace qelba {
namespace {

using model::Day;

// Runs the statement command in-process against a small database and reads back the file that
// `--export` leaves. SetUp builds a new database for each test: a loan of 300 and one ledger entry
// of 40 whose concept description holds both a comma and double quotes. The tests go through
// Statement, which varies only the export path, and then compare the JSON or CSV with figures that
// follow from that data. A last test exports into a folder that does not exist. Changing an amount
// or date in SetUp therefore means reworking the expected values in both format tests.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FundSpec f;
    f.loan.valor = 300;
    f.loan.vlr_noexc = 100;
    f.ledger = {{.fecha = "2026-01-01", .tipo = "C", .valor = 40, .concepto = "CMA", .vlr_pagado = 40}};
    // The comma and the quotes make the CSV writer quote the field and double the inner quotes,
    // while the JSON must give the text back unchanged.
    f.extra_sql = "INSERT INTO CPT VALUES ('CMA', 'Cuota, \"abono\"');";
    testing::MakeDatabase(dir_.File("e.db"), testing::FundSql(f));
  }

  // Returns the command's exit code; what it prints to the error stream is handed over only when
  // err_text is given, so a failed assertion can show it.
  int Statement(const std::string& export_file, std::string* err_text = nullptr) {
    std::ostringstream out, err;
    const int rc = cli::Run({"statement", "--db", dir_.File("e.db"), "--employee", "1001", "--loan", "L1",
                             "--destination", "Impresora", "--user", "tester", "--export", export_file},
                            out, err);
    if (err_text != nullptr) *err_text = err.str();
    return rc;
  }

  testing::TempDir dir_;
  testing::Windows windows_;
};

TEST_F(ExportTest, JsonHoldsTheOpeningLineTheRowsAndTheTotals) {
  const std::string file = dir_.File("s.json");
  std::string err;
  ASSERT_EQ(Statement(file, &err), cli::kExitOk) << err;
  const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(file));
  ASSERT_TRUE(j.contains("statement"));
  const auto& s = j["statement"];

  const auto& o = s["opening"];
  // The opening line has no date, which the JSON shows as a null day number beside an empty date
  // text.
  EXPECT_TRUE(o["day_number"].is_null());
  EXPECT_EQ(o["date"], "");
  EXPECT_EQ(o["periodo"], "000");
  EXPECT_EQ(o["saldo"], 300.0);
  EXPECT_EQ(o["cuota"], 0);

  // One ledger row of 40 comes first, then three rows that pay off the 300.
  ASSERT_EQ(s["rows"].size(), 4u);
  const auto& ledger = s["rows"][0];
  EXPECT_EQ(ledger["day_number"], Day(2026, 1, 1));
  EXPECT_EQ(ledger["date"], "01.01.2026");
  EXPECT_EQ(ledger["periodo"], "001");
  EXPECT_EQ(ledger["concepto"], "CMA");
  EXPECT_EQ(ledger["descripcion"], "Cuota, \"abono\"");
  EXPECT_EQ(ledger["pagado"], "!");
  EXPECT_EQ(ledger["v_k"], 40);
  const auto& first = s["rows"][1];
  EXPECT_EQ(first["day_number"], Day(2026, 1, 15));
  EXPECT_EQ(first["date"], "15.01.2026");
  EXPECT_EQ(first["periodo"], "002");
  EXPECT_EQ(first["v_k"], 100);
  EXPECT_EQ(first["v_i"], 0);
  EXPECT_EQ(first["v_kc"], 0.0);
  EXPECT_EQ(first["cuota"], 100);
  // The opening 300 less this row's 100; the 40 of the ledger row does not lower it.
  EXPECT_EQ(first["saldo"], 200.0);
  EXPECT_EQ(first["pagado"], "!");
  EXPECT_EQ(first["concepto"], "");
  // Only the presence of these keys is required here, not their values.
  for (const char* key : {"v_s", "v_m", "val_por", "v_k_text", "v_kc_text", "v_i_text", "cuota_text", "saldo_text",
                          "v_s_text", "descripcion_text"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }
  EXPECT_EQ(s["rows"][3]["date"], "15.02.2026");

  const auto& t = s["totals"];
  // 40 from the ledger row plus 300 from the other three.
  EXPECT_EQ(t["v_kt"], 340);
  EXPECT_EQ(t["vtotal"], 340);
  EXPECT_EQ(t["v_it"], 0);
  EXPECT_EQ(t["v_kc"], 0);
  EXPECT_EQ(t["v_st"], 0);
  EXPECT_EQ(t["valor"], 340);
  EXPECT_EQ(t["vlr_exc"], 200);
  // The text forms are padded to 11 characters: eight blanks and 340 here, and blanks alone for
  // the zero below.
  EXPECT_EQ(t["valor_text"], "        340");
  EXPECT_EQ(t["v_it_text"], std::string(11, ' '));
  EXPECT_EQ(s["apellnomb"], "Perez Gomez Ana Maria");
  EXPECT_EQ(s["nota"], "NOTA");
  EXPECT_EQ(s["fpf_descripcion"], "Nomina");
}

TEST_F(ExportTest, CsvNamesTheLoanDocumentsItsColumnsAndEndsWithTheTotals) {
  // The upper-case name checks that the extension selects CSV whatever its case.
  for (const char* name : {"s.csv", "S.CSV"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_.File(name);
    std::string err;
    ASSERT_EQ(Statement(file, &err), cli::kExitOk) << err;
    const std::string text = testing::ReadFile(file);
    std::vector<std::string> lines, comments;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      // Has to stop the test: with npos, end + 2 would wrap round to 1 and the loop would scan the
      // text again without end.
      ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
      const std::string line = text.substr(at, end - at);
      (line.starts_with("#") ? comments : lines).push_back(line);
      if (!line.starts_with("#")) {
        EXPECT_TRUE(comments.size() > 0) << "the comments come first";
      }
      at = end + 2;
    }
    ASSERT_FALSE(comments.empty());
    EXPECT_NE(comments[0].find("loan L1 of employee 1001 (Perez Gomez Ana Maria)"), std::string::npos)
        << comments[0];
    EXPECT_NE(comments[1].find("amount to pay (valor) 340, exempt value (vlr_exc) 200"), std::string::npos);
    for (const char* column : {"day_number", "v_kc capitalised interest", "saldo balance", "pagado"}) {
      EXPECT_NE(text.find(column), std::string::npos) << column << " is documented";
    }
    // The column names, the opening line, four rows and the totals.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "line,employee,loan,day_number,date,periodo,concepto,v_k,v_kc,v_i,cuota,saldo,v_s,v_m,val_por,"
              "pagado,descripcion");
    EXPECT_EQ(lines[1], "opening,1001,L1,,,000,,0,0,0,0,300,0,0,,,");
    EXPECT_EQ(lines[2], fmt::format("row,1001,L1,{},01.01.2026,001,CMA,40,0,0,40,0,0,0,,!,\"Cuota, \"\"abono\"\"\"",
                                    Day(2026, 1, 1)));
    EXPECT_EQ(lines[3], fmt::format("row,1001,L1,{},15.01.2026,002,,100,0,0,100,200,0,0,,!,", Day(2026, 1, 15)));
    EXPECT_EQ(lines[5], fmt::format("row,1001,L1,{},15.02.2026,004,,100,0,0,100,0,0,0,,!,", Day(2026, 2, 15)));
    // The balance column stays empty here, unlike the zero amounts beside it, and 340 stands under
    // both v_k and cuota.
    EXPECT_EQ(lines[6], "totals,1001,L1,,,,,340,0,0,340,,0,0,,,");
  }
}

TEST_F(ExportTest, AFileThatCannotBeWrittenFailsAndLeavesNothing) {
  const std::string file = dir_.File("no/such/folder/s.json");
  std::string err;
  EXPECT_EQ(Statement(file, &err), cli::kExitError);
  EXPECT_NE(err.find("s.json"), std::string::npos) << err;
  EXPECT_EQ(testing::ReadFile(file), "");
}

}  // namespace
}  // namespace qelba

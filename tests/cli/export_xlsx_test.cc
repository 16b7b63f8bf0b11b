// --export FILE.xlsx read back through LibreOffice: the loan's data, the
// rows under the printed headings as number and date cells, and the totals,
// every figure as the JSON export (the printed texts) has it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli.h"
#include "support/test_support.h"

namespace qelba {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Runs the command line in this process and returns its exit code. Normal output is dropped; err,
// if given, is overwritten on each call, so after a success it holds whatever that run wrote
// there.
int Qelba(std::vector<std::string> args, std::string* err = nullptr) {
  std::ostringstream out, e;
  const int rc = cli::Run(args, out, e);
  if (err != nullptr) *err = e.str();
  return rc;
}

// RFC 4180 fields, quotes doubled inside quoted fields.
Table ParseCsv(const std::string& text) {
  // Begins with one open row, and each line end opens another, so the text's own last line end
  // leaves an empty row that is removed at the bottom. "a,b\n1,2\n" thus gives two rows.
  Table t(1);
  std::string cell;
  bool quoted = false, row_started = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must be tested before the closing quote: the field "a ""b""" reads as a "b" only if a
      // doubled quote is taken as one character and skipped.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      t.back().push_back(cell);
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // Takes "\r\n" as a single line end; otherwise the "\n" would add a row with one empty cell.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      t.back().push_back(cell);
      cell.clear();
      t.emplace_back();
      row_started = false;
      continue;
    } else {
      cell += c;
    }
    row_started = true;
  }
  // A last line without a line end still has its final cell pending. row_started tells it apart
  // from the empty start of a row after a line end.
  if (row_started) t.back().push_back(cell);
  if (t.back().empty()) t.pop_back();
  return t;
}

// Removes spaces only, at both ends, so that padded texts from the JSON export can be compared
// with sheet cells. Text made up of spaces gives "".
std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The sheet as LibreOffice reads it: the cells as shown, or their values.
Table ReadBack(const testing::TempDir& dir, const std::string& xlsx, bool as_shown) {
  // Both conversions write a statement.csv, so each has its own directory and the second cannot be
  // mistaken for the first.
  const std::string out = dir.File(as_shown ? "shown" : "values");
  const std::string filter = std::string("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,") +
                             (as_shown ? "true" : "false");
  // The LibreOffice profile lies in the test's own directory, so the run does not depend on the
  // user's settings or clash with an instance that is already open. Error output is joined to the
  // log for the failure message.
  int status = 0;
  const std::string log = testing::Shell("soffice --headless -env:UserInstallation=file://" + dir.File("profile") +
                                             " --convert-to '" + filter + "' --outdir " + out + " " + xlsx +
                                             " 2>&1",
                                         &status);
  EXPECT_EQ(status, 0) << log;
  // LibreOffice names the result after its input, so the workbook passed in has to be called
  // statement.xlsx.
  const std::string csv = testing::ReadFile(out + "/statement.csv");
  EXPECT_FALSE(csv.empty()) << "LibreOffice did not convert the sheet:\n" << log;
  return ParseCsv(csv);
}

// Without a heading row the result is t.size(), which is no valid index; the caller has to test
// for it before use.
std::size_t HeadingRow(const Table& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].empty() && t[i][0] == "Fecha") return i;
  }
  return t.size();
}

TEST(SpreadsheetExport, LibreOfficeReadsThePrintedFigures) {
  testing::TempDir dir;
  testing::Windows windows;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(Qelba({"init-db", "--demo", db}), cli::kExitOk);
  std::string err;
  // The same statement is exported twice, once per format, so the JSON can serve as the expected
  // value for the sheet.
  for (const char* file : {"statement.json", "statement.xlsx"}) {
    ASSERT_EQ(Qelba({"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                   "Impresora", "--user", "t", "--export", dir.File(file)},
                  &err),
              cli::kExitOk)
        << err;
  }
  const auto json = nlohmann::json::parse(testing::ReadFile(dir.File("statement.json"))).at("statement");
  const Table shown = ReadBack(dir, dir.File("statement.xlsx"), true);

  // The loan's data above the rows.
  ASSERT_GE(shown.size(), 10u);
  EXPECT_EQ(shown[2][0], "Empleado :");
  EXPECT_EQ(shown[2][1], "1001");
  EXPECT_EQ(shown[2][2], "García López María Fernanda");
  EXPECT_EQ(shown[3][1], "P-2026-001");
  EXPECT_EQ(shown[4][1], "LIB");
  EXPECT_EQ(shown[7][0], "Valor Prestamo :");
  EXPECT_EQ(shown[7][1], "6,000,000");
  EXPECT_EQ(shown[7][3], "10.12.2025");
  EXPECT_EQ(shown[7][5], Trim(json["totals"]["vlr_exc_text"]));
  EXPECT_EQ(shown[8][1], Trim(json["totals"]["valor_text"]));
  EXPECT_EQ(shown[9][3], "15.01.2026");

  const std::size_t head = HeadingRow(shown);
  ASSERT_LT(head, shown.size());
  EXPECT_EQ(shown[head], (std::vector<std::string>{"Fecha", "Periodo", "Capital", "Capitalizable", "Intereses",
                                                   "Cuota", "Saldo", "Seguro", "", "Asociado", "Descripcion"}));
  // The opening line goes first, as in the sheet, so rows[i] belongs to sheet row head + 1 + i.
  std::vector<nlohmann::json> rows{json["opening"]};
  for (const auto& r : json["rows"]) rows.push_back(r);
  // Fatal, because the loop below indexes the sheet by the number of JSON rows. With 24 rows, the
  // sheet needs 1 + 24 lines after the heading and one more for the totals.
  ASSERT_EQ(shown.size(), head + 1 + rows.size() + 1) << "heading, opening line, rows, totals";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& cells = shown[head + 1 + i];
    SCOPED_TRACE("row " + r["periodo"].get<std::string>());
    ASSERT_EQ(cells.size(), 11u);
    EXPECT_EQ(cells[0], r["date"]);
    EXPECT_EQ(cells[1], r["periodo"]);
    // In the order of the sheet's columns 2 to 7, from "Capital" to "Seguro"; the loop relies on
    // that.
    const char* texts[] = {"v_k_text", "v_kc_text", "v_i_text", "cuota_text", "saldo_text", "v_s_text"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(cells[2 + c], Trim(r[texts[c]])) << texts[c];
    EXPECT_EQ(cells[8], Trim(r["pagado"]));
    EXPECT_EQ(cells[9], Trim(r["concepto"]));
    EXPECT_EQ(cells[10], Trim(r["descripcion"]));
  }
  const auto& totals = shown.back();
  const auto& t = json["totals"];
  EXPECT_EQ(totals[0], "Totales ..");
  EXPECT_EQ(totals[2], Trim(t["v_kt_text"]));
  EXPECT_EQ(totals[3], Trim(t["v_kc_text"]));
  EXPECT_EQ(totals[4], Trim(t["v_it_text"]));
  EXPECT_EQ(totals[5], Trim(t["vtotal_text"]));
  EXPECT_EQ(totals[7], Trim(t["v_st_text"]));
  EXPECT_NE(totals[5].find(','), std::string::npos) << "thousands separators";

  // Under the formats the cells are numbers and dates, not texts: their
  // plain values have no separators and the dates take the reader's form.
  const Table values = ReadBack(dir, dir.File("statement.xlsx"), false);
  ASSERT_EQ(values.size(), shown.size());
  // head + 1 is the opening line, so head + 2 is the first real row and matches rows[1] of the
  // JSON.
  const auto& first = values[head + 2];
  // The same day is shown as 15.01.2026 under the cell's format. A text cell would read the same
  // in both conversions, so the change of form proves that a date is stored.
  EXPECT_EQ(first[0], "01/15/2026");
  EXPECT_EQ(first[1], "1");
  EXPECT_EQ(first[2], std::to_string(rows[1]["v_k"].get<std::int64_t>()));
  EXPECT_EQ(values.back()[5], std::to_string(t["vtotal"].get<std::int64_t>()));
}

TEST(SpreadsheetExport, AnExportNameOfAnotherKindIsRefusedBeforeTheRun) {
  testing::TempDir dir;
  testing::Windows windows;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(Qelba({"init-db", "--demo", db}), cli::kExitOk);
  const std::string stem = dir.File("p");
  // Covers an unknown ending, no ending, a known one that is not last, and a known one followed by
  // a slash.
  for (const char* name : {"s.txt", "s", "s.xlsx.bak", "s.json/"}) {
    std::string err;
    EXPECT_EQ(Qelba({"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                   "MetaFile", "--stem", stem, "--export", dir.File(name)},
                  &err),
              cli::kExitError)
        << name;
    EXPECT_NE(err.find("must end in .json, .csv or .xlsx"), std::string::npos) << err;
    // The name has to be refused before any output is made, so nothing may stand under the stem.
    EXPECT_EQ(testing::ReadFile(stem + ".wsy"), "") << "no run for " << name;
  }
  std::string err;
  EXPECT_EQ(Qelba({"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001", "--destination",
                 "Impresora", "--export", dir.File("S.XLSX")},
                &err),
            cli::kExitOk)
      << err;
  // The ending is accepted in capitals too. An XLSX file is a ZIP package and ZIP files start with
  // "PK", so this also shows that a workbook was written and not JSON or CSV.
  EXPECT_EQ(testing::ReadFile(dir.File("S.XLSX")).substr(0, 2), "PK");
}

}  // namespace
}  // namespace qelba

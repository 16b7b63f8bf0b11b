// The fingerprint and the JSON export are taken of one canonical JSON text,
// made once: the digest, the row hashes and the export's bytes are those of
// the text made for each on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "cli/export.h"
#include "cli/fingerprint.h"
#include "platform/calendar.h"
#include "platform/sha256.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

report::RowRecord Row(int i) {
  report::RowRecord r;
  r.day_number = 80000 + i;
  r.date = "15.0" + std::to_string(1 + i % 9) + ".2026";
  r.periodo = std::to_string(i);
  r.concepto = i % 2 == 0 ? "INTE" : "CAPI";
  r.descripcion = "Cuota n\xC3\xBAmero " + std::to_string(i);  // UTF-8
  r.v_k = 1000 * i;
  r.v_i = 37 * i;
  r.cuota = 1037.5 * i;
  r.saldo = 100000.25 - 1000 * i;
  r.v_k_text = std::to_string(r.v_k);
  return r;
}

// Statements of 0, 1, a few and more rows than the row hashes' room.
std::vector<report::StatementRecord> Statements() {
  std::vector<report::StatementRecord> all;
  for (const int rows : {0, 1, 24, 2500}) {
    report::StatementRecord s;
    s.apellnomb = "P\xC3\xA9rez, Ana";
    s.nota = "nota \"entre comillas\"";
    if (rows > 0) s.opening = Row(0);
    for (int i = 1; i <= rows; ++i) s.rows.push_back(Row(i));
    s.totals.vtotal = {123456.0, "123.456"};
    all.push_back(s);
  }
  return all;
}

TEST(CanonicalJson, OneTextServesTheFingerprintAndTheExport) {
  testing::TempDir dir;
  const cli::AsOf at{ParseIsoDate("2026-12-22"), 10 * 3600 + 30 * 60 + 15};
  const cli::PageSettings pages;
  cli::CanonicalJson json;  // one object over statements at other addresses
  const std::vector<report::StatementRecord> all = Statements();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const report::StatementRecord& s = all[i];
    SCOPED_TRACE(s.rows.size());
    const std::string& text = json.Of(s);
    EXPECT_EQ(text, cli::StatementJson(s));
    EXPECT_EQ(&json.Of(s), &text) << "made once";

    const cli::Fingerprint alone = cli::MakeFingerprint(s, "FONDO", "1001", "L1", at, pages);
    const cli::Fingerprint shared = cli::MakeFingerprint(s, text, "FONDO", "1001", "L1", at, pages);
    EXPECT_EQ(shared.sha256, alone.sha256);
    EXPECT_EQ(shared.sha256, Sha256Hex(cli::StatementJson(s)));
    const engine::PdfMetadata a = cli::PdfMetadataOf(alone), b = cli::PdfMetadataOf(shared);
    EXPECT_EQ(b.keywords, a.keywords);
    EXPECT_EQ(b.subject, a.subject);
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.creation_date, a.creation_date);

    const std::string own = dir.File("own" + std::to_string(i) + ".json");
    const std::string from = dir.File("shared" + std::to_string(i) + ".json");
    ASSERT_TRUE(cli::ExportStatement(s, {}, own).ok());
    ASSERT_TRUE(cli::ExportStatement(s, {}, from, &json).ok());
    EXPECT_EQ(testing::ReadFile(from), testing::ReadFile(own));
    EXPECT_EQ(testing::ReadFile(from), cli::StatementJson(s));
  }
}

// The statement command given a PDF and a JSON export: the PDF's digest is
// that of the export's bytes, which are those of an export made alone.
TEST(CanonicalJson, TheCommandsPdfFingerprintIsTheDigestOfItsExport) {
  testing::TempDir dir;
  const std::string db = dir.File("demo.db");
  ASSERT_EQ(testing::Command({"init-db", "--demo", db}).code, cli::kExitOk);
  auto statement = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001",
                                  "--as-of", "2026-12-22 10:30:15", "--destination", "MetaFile",
                                  "--stem", dir.File("p"), "--preview", "none", "--print", "no"};
    args.insert(args.end(), more.begin(), more.end());
    return testing::Command(args);
  };
  const std::string pdf = dir.File("s.pdf"), both = dir.File("both.json"), alone = dir.File("alone.json");
  ASSERT_EQ(statement({"--pdf", pdf, "--export", both}).code, cli::kExitOk);
  ASSERT_EQ(statement({"--export", alone}).code, cli::kExitOk);
  ASSERT_TRUE(std::filesystem::exists(both));
  EXPECT_EQ(testing::ReadFile(both), testing::ReadFile(alone));
  std::string error;
  const auto f = cli::ReadFingerprint(testing::ReadFile(pdf), &error);
  ASSERT_TRUE(f) << error;
  const std::string sum = testing::Shell("sha256sum -b '" + both + "'");
  EXPECT_EQ(f->sha256, sum.substr(0, 64));
}

}  // namespace
}  // namespace qelba

// A fetch that keeps a row's texts aside until the row is taken leaves the
// calendar buffer exactly as whole fetches do: for the row taken, at the end
// of the rows, after a row that cannot be read and when the rows are
// dropped part-way, whatever the order of the columns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/dict/database.h"
#include "platform/dict/dictionary.h"
#include "platform/dict/records.h"
#include "support/test_support.h"

namespace qelba {
namespace {

struct Scan {
  std::vector<std::uint8_t> bytes;  // the buffer at the end
  int fetched = 0;
  bool taken = false;
  std::string error;
};

// Sends `sql` to CPR and fetches until a row's period holds `day` (or,
// with `stop_after`, until that many rows were fetched), then drops the
// cursor. Keeping texts, the row taken has them loaded before it is read.
Scan ScanRows(dict::Database& db, const std::string& sql, DayNumber day, bool keeping, int stop_after) {
  dict::RecordBuffer buffer{dict::Definition(dict::RecordId::kCPR)};
  // What an earlier look-up left: no field of the rows to come has it.
  buffer.SetText(dict::cpr::ANO, "1999");
  buffer.SetText(dict::cpr::MES, "99");
  buffer.SetText(dict::cpr::PERIODO, "9");
  Scan scan;
  {
    std::unique_ptr<dict::SqlCursor> cursor;
    EXPECT_TRUE(db.Send("CPR", sql, &cursor).ok()) << sql;
    while (stop_after == 0 || scan.fetched < stop_after) {
      if (!(keeping ? cursor->FetchKeepingTexts(buffer) : cursor->Fetch(buffer))) break;
      ++scan.fetched;
      if (buffer.Date(dict::cpr::F_INICIAL) <= day && buffer.Date(dict::cpr::F_FINAL) >= day) {
        if (keeping) cursor->LoadKeptTexts();
        scan.taken = true;
        scan.bytes.assign(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                          reinterpret_cast<const std::uint8_t*>(buffer.data()) + buffer.size());
        break;
      }
    }
    scan.error = cursor->error().message();
  }
  if (!scan.taken) {
    scan.bytes.assign(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                      reinterpret_cast<const std::uint8_t*>(buffer.data()) + buffer.size());
  }
  return scan;
}

TEST(KeptTexts, TheBufferEndsAsWholeFetchesLeaveIt) {
  testing::TempDir dir;
  const std::string file = dir.File("cpr.db");
  // A date column of a server holds only dates; its infinity is none of
  // the record's.
  const std::string bad_date = testing::OnPostgres() ? "infinity" : "no date";
  testing::MakeDatabase(file, R"SQL(
    INSERT INTO CPR VALUES
      ('QUI', 'ADM', '2026', '01', '1', '2026-01-01', '2026-01-15'),
      ('QUI', 'ADM', '2026', '01', '2', '2026-01-16', '2026-01-31'),
      ('QUI', 'ADM', '2026', '02', '1', '2026-02-01', '2026-02-15'),
      ('QUI', 'ADM', '2026', '02', '2', '2026-02-16', '2026-02-28'),
      ('BAD', 'ADM', '2026', '01', '1', '2026-01-01', '2026-01-15'),
      ('BAD', 'ADM', '2026', '01', '2', ')SQL" + bad_date + R"SQL(', '2026-01-31'),
      ('BAD', 'ADM', '2026', '02', '1', '2026-02-01', '2026-02-15');
  )SQL");
  std::unique_ptr<dict::Database> db;
  ASSERT_TRUE(testing::OpenTestDatabase(file, &db).ok());
  const std::string ordered = "SELECT * FROM CPR WHERE TIPO_NOM = '{}' ORDER BY MES, PERIODO";
  auto of = [&](const char* type) { return std::string(ordered).replace(ordered.find("{}"), 2, type); };
  // The dates first and the texts between them: a row that fails on its
  // first date has loaded the text before it only.
  const std::string mixed =
      "SELECT F_FINAL, ANO, F_INICIAL, MES, PERIODO FROM CPR WHERE TIPO_NOM = 'BAD' ORDER BY MES, PERIODO";
  struct Case {
    const char* name;
    std::string sql;
    const char* day;
    int stop_after;
    bool taken;
    int fetched;
    bool error;
  } cases[] = {
      {"a row taken after two passed over", of("QUI"), "2026-02-03", 0, true, 3, false},
      {"the first row taken", of("QUI"), "2026-01-02", 0, true, 1, false},
      {"no row holds the day: the rows end", of("QUI"), "2027-06-01", 0, false, 4, false},
      {"no rows at all", of("NONE"), "2026-01-02", 0, false, 0, false},
      {"dropped part-way without a row taken", of("QUI"), "2027-06-01", 2, false, 2, false},
      {"a row that cannot be read", of("BAD"), "2027-06-01", 0, false, 1, true},
      {"a row that cannot be read, dates first", mixed, "2027-06-01", 0, false, 1, true},
      {"a row taken before the bad one", of("BAD"), "2026-01-05", 0, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DayNumber day = ParseIsoDate(c.day);
    const Scan whole = ScanRows(*db, c.sql, day, false, c.stop_after);
    const Scan kept = ScanRows(*db, c.sql, day, true, c.stop_after);
    EXPECT_EQ(whole.taken, c.taken);
    EXPECT_EQ(whole.fetched, c.fetched);
    EXPECT_EQ(whole.error.empty(), !c.error) << whole.error;
    EXPECT_EQ(kept.taken, whole.taken);
    EXPECT_EQ(kept.fetched, whole.fetched);
    EXPECT_EQ(kept.error, whole.error);
    EXPECT_EQ(kept.bytes, whole.bytes);
  }
}

}  // namespace
}  // namespace qelba

// The statement texts built from field values with FNSQLFMT: whatever the
// loan's, employee's and calendar's codes hold, the ledger and period
// statements stay one query whose literals are exactly the values (without
// trailing blanks), and the database accepts them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "platform/dict/database.h"
#include "platform/dict/record_buffer.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"

using namespace qelba;

namespace {

dict::Database& Db() {
  static std::unique_ptr<dict::Database> db = [] {
    std::unique_ptr<dict::Database> d;
    if (!dict::OpenSqlite(":memory:", dict::OpenMode::kCreate, &d).ok()) std::abort();
    if (!d->Execute(dict::ReferenceSchema()).ok()) std::abort();
    if (!d->Execute("INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('1001', 'P-1', '2026-01-01')").ok()) {
      std::abort();
    }
    return d;
  }();
  return *db;
}

// Sends the text and fetches every row: it must be accepted as one query.
void MustRun(std::string_view table, dict::RecordBuffer& buffer, const std::string& sql) {
  std::unique_ptr<dict::SqlCursor> cursor;
  const Status st = Db().Send(table, sql, &cursor);
  if (!st.ok()) {
    std::fprintf(stderr, "refused: %s\n%s\n", st.message().c_str(), sql.c_str());
    std::abort();
  }
  while (cursor->Fetch(buffer)) {
  }
  FUZZ_CHECK(cursor->error().ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // The values as the host's buffers hold them: stored into their fields.
  dict::RecordBuffer msp(dict::Definition(dict::RecordId::kMSP));
  dict::RecordBuffer emp(dict::Definition(dict::RecordId::kEMP));
  msp.SetText(dict::msp::EMPLEADO, in.Line());
  msp.SetText(dict::msp::N_PRESTAMO, in.Line());
  emp.SetText(dict::emp::TIPO_NOM, in.Line());
  emp.SetText(dict::emp::CLASE_NOM, in.Line());
  const double year = in.Number<double>();
  const std::string rest(in.Rest());

  // Each literal reads back as its value without trailing blanks.
  for (const std::string& v : {msp.Text(dict::msp::EMPLEADO), msp.Text(dict::msp::N_PRESTAMO), rest}) {
    if (v.find('\0') != std::string::npos) continue;  // a ztext never holds one
    const auto got = Db().QueryText("SELECT " + Cp1252ToUtf8(host::FNSQLFMT(v)), {});
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(*got == Cp1252ToUtf8(TrimRight(v)));
  }
  const std::string y = host::FNSQLFMT(year);
  FUZZ_CHECK(y.size() >= 3 && y.front() == '\'' && y.back() == '\'');

  dict::RecordBuffer lib(dict::Definition(dict::RecordId::kLIB));
  MustRun("LIB", lib,
          "SELECT * FROM LIB  WHERE  LIB.EMPLEADO = " + host::FNSQLFMT(msp.Text(dict::msp::EMPLEADO)) + " AND " +
              " LIB.N_PRESTAMO = " + host::FNSQLFMT(msp.Text(dict::msp::N_PRESTAMO)) + " ORDER BY LIB.FECHA");
  dict::RecordBuffer cpr(dict::Definition(dict::RecordId::kCPR));
  MustRun("CPR", cpr,
          "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = " + host::FNSQLFMT(emp.Text(dict::emp::TIPO_NOM)) + " AND " +
              " CPR.CLASE_NOM = " + host::FNSQLFMT(emp.Text(dict::emp::CLASE_NOM)) + " AND " + " CPR.ANO >= " + y +
              " ORDER BY CPR.MES,CPR.PERIODO");
  return 0;
}

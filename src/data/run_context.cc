/*
 * Wraps the thread's database calls so that failures become messages about the loan or table. A
 * missing record or a normal end of rows goes back to the caller, a failed read throws RunStop,
 * and a refused statement goes to the window services instead.
 */
#include "data/run_context.h"

#include <fmt/format.h>

#include "data/working_data.h"
#include "platform/encoding.h"

namespace qelba::data {

// Reads the loan record buffer as it stands, so that record must be loaded before a message can
// name the loan.
std::string RunContext::LoanName() {
  return Cp1252ToUtf8(msp().Text(dict::msp::EMPLEADO) + "/" + msp().Text(dict::msp::N_PRESTAMO));
}

void SendStatement(RunContext& r, dict::RecordId table, const std::string& sql) {
  if (!r.thread.Send(table, TrimRight(sql)).ok()) {
    r.windows.Stop(Cp1252ToUtf8(r.thread.ErrorText(table) + " " + r.thread.DriverMessage(table)));
  }
}

void CheckEndOfRows(RunContext& r, dict::RecordId table) {
  if (!r.thread.FetchFailed(table)) return;
  throw RunStop(fmt::format("loan {}: the rows of table {} could not be read: {}; the statement was not produced",
                             r.LoanName(), dict::Definition(table).prefix,
                             Cp1252ToUtf8(r.thread.DriverMessage(table))));
}

bool ReadRecord(RunContext& r, dict::RecordId id) {
  const Status st = r.thread.Read(id);
  if (st.ok()) return true;
  if (st.code() == Status::Code::kNotFound) return false;
  // The message names the table ("EMP: ...", "column EMP.X ...").
  throw RunStop(fmt::format("loan {}: a record could not be read: {}; the statement was not produced",
                             r.LoanName(), st.message()));
}

}  // namespace qelba::data

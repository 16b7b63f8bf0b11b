#include "data/run_context.h"

#include "platform/encoding.h"

namespace qelba::data {

std::string RunContext::LoanName() {
  return Cp1252ToUtf8(msp().Text(dict::msp::EMPLEADO) + "/" + msp().Text(dict::msp::N_PRESTAMO));
}

void SendStatement(RunContext& r, dict::RecordId table, const std::string& sql) {
  if (!r.thread.Send(table, TrimRight(sql)).ok()) {
    r.windows.Stop(Cp1252ToUtf8(r.thread.ErrorText(table) + " " + r.thread.DriverMessage(table)));
  }
}

}  // namespace qelba::data

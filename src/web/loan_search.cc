#include "web/loan_search.h"

#include <unordered_map>

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::web {

bool SearchFinds(const std::string& text, const cli::LoanSummary& loan) {
  cli::LoanFilter match;
  match.match = text;
  if (cli::LoanPasses(match, loan)) return true;
  cli::LoanFilter loan_class;
  loan_class.loan_class = text;
  return !IsBlank(text) && cli::LoanPasses(loan_class, loan);
}

Status SearchLoans(dict::ThreadSet& thread, const std::string& typed, std::size_t from, std::size_t limit,
                   SearchBlock* out) {
  *out = {};
  // Surrounding spaces are not part of what the clerk looks for.
  std::string text(TrimRight(typed));
  text.erase(0, text.find_first_not_of(' '));
  const std::string& db = thread.database()->name();

  // The names, once: the first employee stored under a code, as a keyed
  // read of the employee finds it.
  std::unordered_map<std::string, std::string> names;
  if (Status st = thread.Send(dict::RecordId::kEMP, "SELECT CODIGO, APELLIDOS, NOMBRES FROM EMP"); !st.ok()) {
    return Status::Database(fmt::format("{}: {}", db, thread.ErrorText(dict::RecordId::kEMP)));
  }
  dict::RecordBuffer& emp = thread.Buffer(dict::RecordId::kEMP);
  while (thread.Next(dict::RecordId::kEMP)) {
    std::string name = Cp1252ToUtf8(std::string(TrimRight(emp.Text(dict::emp::APELLIDOS))) + " " +
                                    std::string(TrimRight(emp.Text(dict::emp::NOMBRES))));
    names.emplace(Cp1252ToUtf8(TrimRight(emp.Text(dict::emp::CODIGO))), std::string(TrimRight(name)));
  }
  thread.EndQuery(dict::RecordId::kEMP);
  if (thread.FetchFailed(dict::RecordId::kEMP)) {
    return Status::Database(fmt::format("{}: {} {}", db, thread.ErrorText(dict::RecordId::kEMP),
                                        thread.DriverMessage(dict::RecordId::kEMP)));
  }

  if (Status st = thread.Send(dict::RecordId::kMSP,
                              "SELECT EMPLEADO, N_PRESTAMO, CLASE_PRE, DESCRIPCION, VALOR, F_INICIO, AMORTIZACION, "
                              "PLAZO, SALDO_REF, AJUSTE_REF FROM MSP ORDER BY EMPLEADO, N_PRESTAMO");
      !st.ok()) {
    return Status::Database(fmt::format("{}: {}", db, thread.ErrorText(dict::RecordId::kMSP)));
  }
  dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  // The fields the statement does not name keep what an earlier read left:
  // they are not looked at, and the next selection of a loan clears them.
  std::size_t found = 0;
  while (thread.Next(dict::RecordId::kMSP)) {
    cli::LoanSummary l;
    l.employee = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::EMPLEADO)));
    l.loan = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::N_PRESTAMO)));
    l.loan_class = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::CLASE_PRE)));
    l.description = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::DESCRIPCION)));
    if (const auto it = names.find(l.employee); it != names.end()) l.name = it->second;
    if (!SearchFinds(text, l)) continue;
    if (found++ < from) continue;
    if (out->loans.size() == limit) {
      out->more = true;
      break;
    }
    l.value = msp.Real(dict::msp::VALOR);
    l.start = msp.Date(dict::msp::F_INICIO);
    const std::int32_t step = msp.Long(dict::msp::AMORTIZACION);
    l.instalments = step != 0 ? static_cast<double>(msp.Long(dict::msp::PLAZO)) / step : 0;
    l.reference_balance = msp.Real(dict::msp::SALDO_REF) - msp.Real(dict::msp::AJUSTE_REF);
    out->loans.push_back(std::move(l));
  }
  const bool failed = thread.FetchFailed(dict::RecordId::kMSP);
  thread.EndQuery(dict::RecordId::kMSP);
  if (failed) {
    return Status::Database(fmt::format("{}: {} {}", db, thread.ErrorText(dict::RecordId::kMSP),
                                        thread.DriverMessage(dict::RecordId::kMSP)));
  }
  return Status::Ok();
}

}  // namespace qelba::web

/*
 * Reads a loan's MSP record and then a company's MAM header into the calling thread's buffers,
 * which is where later code finds them. A database must already be attached to that thread.
 * HostCode first turns each given code into field text, and a failure at any step comes back as an
 * exit code with a message. An empty result means that the run can go on.
 */
#include "cli/loan_selection.h"

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/host_code.h"
#include "cli/statement_hints.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

std::string WithoutLastNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<SelectionFailure> SelectHostLoan(const std::string& employee_code, const std::string& loan_number,
                                               const std::string& company_code, const std::string& db_name) {
  dict::ThreadSet& thread = dict::CurrentThread();
  std::string why;
  const auto employee = HostCode(employee_code, dict::msp::EMPLEADO, "--employee", &why);
  // Skipped when the employee code fails, so `why` keeps the first reason and an empty `loan`
  // stands for either failure.
  const auto loan = employee ? HostCode(loan_number, dict::msp::N_PRESTAMO, "--loan", &why) : std::nullopt;
  if (!loan) {
    return SelectionFailure{
        kExitNoLoan,
        why + ": " +
            fmt::format(fmt::runtime(_("there is no loan {} of employee {} in {}")), loan_number, employee_code,
                        db_name)};
  }
  dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  // Empties the record first, so that no field of an earlier loan stays beside the new key.
  thread.Clear(dict::RecordId::kMSP);
  msp.SetText(dict::msp::EMPLEADO, *employee);
  msp.SetText(dict::msp::N_PRESTAMO, *loan);
  if (Status st = thread.Read(dict::RecordId::kMSP); !st.ok()) {
    if (st.code() == Status::Code::kNotFound) {
      return SelectionFailure{kExitNoLoan,
                              WithoutLastNewline(NoSuchLoan(thread, employee_code, loan_number, db_name))};
    }
    return SelectionFailure{kExitError, fmt::format(fmt::runtime(_("loan {} of employee {} could not be read from {}: {}")),
                                                    loan_number, employee_code, db_name, st.message())};
  }

  dict::RecordBuffer& mam = thread.Buffer(dict::RecordId::kMAM);
  thread.Clear(dict::RecordId::kMAM);
  if (!company_code.empty()) {
    const auto company = HostCode(company_code, dict::mam::CODIGO, "--company", &why);
    // Starts as not found, so a code that HostCode rejects skips the read and ends in the same
    // message as an unknown company, with `why` in front.
    Status st = Status::NotFound(why);
    if (company) {
      mam.SetText(dict::mam::CODIGO, *company);
      st = thread.Read(dict::RecordId::kMAM);
    }
    if (st.ok()) return std::nullopt;
    if (st.code() != Status::Code::kNotFound) return SelectionFailure{kExitError, st.message()};
    return SelectionFailure{
        kExitError,
        (company ? "" : why + ": ") +
            fmt::format(fmt::runtime(_("there is no company header {} in {} (see the table MAM)")), company_code,
                        db_name)};
  }
  const auto first = thread.database()->QueryText("SELECT CODIGO FROM MAM ORDER BY rowid LIMIT 1", {});
  // A database without any company header is accepted; MAM then stays cleared.
  if (!first) return std::nullopt;
  // The first company header stored.
  mam.SetText(dict::mam::CODIGO, Utf8ToCp1252(*first));
  if (Status st = thread.Read(dict::RecordId::kMAM); !st.ok()) {
    if (st.code() != Status::Code::kNotFound) {
      return SelectionFailure{kExitError,
                              fmt::format(fmt::runtime(_("the company header could not be read from {}: {}")),
                                          db_name, st.message())};
    }
    // A header that the query listed but the keyed read does not find is treated like no header at
    // all: the key just set is wiped and the selection succeeds.
    thread.Clear(dict::RecordId::kMAM);
  }
  return std::nullopt;
}

}  // namespace qelba::cli

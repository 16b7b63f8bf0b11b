// Why a run ended without a statement, in words a clerk acts on: the record
// that is missing and the table to add it to, or that no output was chosen.
#include "cli/not_produced.h"

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/fields.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

// Reads one record by a single key and leaves it in the thread's buffer for the caller, replacing
// what was there. Any read that fails, for whatever reason, counts as not found.
bool Found(dict::ThreadSet& thread, dict::RecordId id, const dict::Field& key, const std::string& value) {
  thread.Clear(id);
  thread.Buffer(id).SetText(key, value);
  return thread.Read(id).ok();
}

}  // namespace

// Names the first cause that applies, in the order loan class, employee, payroll type, output
// choice. It relies on the MSP buffer still holding the loan of the run, and its look-ups
// overwrite the CMP, EMP and TNM buffers.
std::string WhyNotProduced(dict::ThreadSet& thread, const dict::Globals& globals) {
  const dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  const std::string loan_class = msp.Text(dict::msp::CLASE_PRE);
  const std::string employee = msp.Text(dict::msp::EMPLEADO);
  auto shown = [](const std::string& cp1252) { return Cp1252ToUtf8(TrimRight(cp1252)); };
  // Without an attached database the look-ups are skipped and just the output choice is examined.
  if (thread.database() != nullptr) {
    if (!Found(thread, dict::RecordId::kCMP, dict::cmp::CLASE, loan_class)) {
      return fmt::format(fmt::runtime(_("the loan class {} is missing from the loan classes table (CMP): add it "
                                        "there, or give the loan a class that exists")),
                         shown(loan_class));
    }
    if (!Found(thread, dict::RecordId::kEMP, dict::emp::CODIGO, employee)) {
      return fmt::format(
          fmt::runtime(_("employee {} is missing from the employees table (EMP): add the employee there")),
          shown(employee));
    }
    // Uses the employee record that the check just above left in the buffer, so the two checks
    // cannot change places.
    const std::string type = thread.Buffer(dict::RecordId::kEMP).Text(dict::emp::TIPO_NOM);
    if (!Found(thread, dict::RecordId::kTNM, dict::tnm::TIPO, type)) {
      return fmt::format(fmt::runtime(_("the payroll type {} of employee {} is missing from the payroll types "
                                        "table (TNM): add it there, or correct the employee's payroll type")),
                         shown(type), shown(employee));
    }
  }
  if (IsBlank(globals.proceso.Get())) {
    return _("no output was chosen, so nothing was printed: choose 1, 2 or 3 in the menu, or give "
             "--destination");
  }
  return _("the statement could not be made; the message above tells why");
}

}  // namespace qelba::cli

/*
 * Explains in words what a statement run could not do, and gathers the loan's identity for its
 * export. The explanations work by looking again: they reread the tables through the thread's
 * buffers, following the loan record to its class, its employee and that employee's payroll type,
 * and stop at the first gap. They therefore depend on the loan still being in the MSP buffer and
 * on an attached database, and they overwrite the other buffers they use. The identity is taken
 * from the same buffers together with the finished statement record.
 */
#include "cli/statement_hints.h"

#include <fmt/format.h>

#include <ostream>
#include <vector>

#include "cli/loans.h"
#include "cli/output_paths.h"
#include "platform/encoding.h"
#include "platform/fields.h"
#include "platform/host/utility.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

// Reads one record by key into the table's shared buffer, replacing what was there. Clearing first
// keeps fields of the earlier record from mixing with the key.
bool Found(dict::ThreadSet& thread, dict::RecordId id, const dict::Field& key, const std::string& value) {
  thread.Clear(id);
  thread.Buffer(id).SetText(key, value);
  return thread.Read(id).ok();
}

}  // namespace

// Checks in a fixed order and names only the first missing record, so mending one may bring up the
// next. The loan's keys are copied out before any read.
std::string MissingRecord(dict::ThreadSet& thread) {
  const dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  const std::string loan_class = msp.Text(dict::msp::CLASE_PRE);
  const std::string employee = msp.Text(dict::msp::EMPLEADO);
  auto shown = [](const std::string& cp1252) { return Cp1252ToUtf8(TrimRight(cp1252)); };
  // With no database nothing can be looked up; the empty answer lets WhyNotProduced go on to its
  // other reasons.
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
    // Valid only because the Found call just above has loaded this employee into the EMP buffer;
    // the two checks cannot be swapped.
    const std::string type = thread.Buffer(dict::RecordId::kEMP).Text(dict::emp::TIPO_NOM);
    if (!Found(thread, dict::RecordId::kTNM, dict::tnm::TIPO, type)) {
      return fmt::format(fmt::runtime(_("the payroll type {} of employee {} is missing from the payroll types "
                                        "table (TNM): add it there, or correct the employee's payroll type")),
                         shown(type), shown(employee));
    }
  }
  return {};
}

// A missing record is told first, even when proceso is blank as well; the general sentence is left
// for when neither applies.
std::string WhyNotProduced(dict::ThreadSet& thread, const dict::Globals& globals) {
  if (std::string missing = MissingRecord(thread); !missing.empty()) return missing;
  if (IsBlank(globals.proceso.Get())) {
    return _("no output was chosen, so nothing was printed: choose 1, 2 or 3 in the menu, or give "
             "--destination");
  }
  return _("the statement could not be made; the message above tells why");
}

// Starts from the plain fact and adds the most useful hint available. If the loans cannot be read,
// the plain fact is returned alone.
std::string NoSuchLoan(dict::ThreadSet& thread, const std::string& employee, const std::string& loan,
                       const std::string& db) {
  std::string text = fmt::format(fmt::runtime(_("there is no loan {} of employee {} in {}")), loan, employee, db);
  std::vector<LoanSummary> loans;
  LoanFilter filter;
  filter.employee = employee;
  if (!ReadLoans(thread, filter, &loans).ok()) return text + "\n";
  if (loans.empty()) {
    return text + "\n" + fmt::format(fmt::runtime(_("employee {} has no loans (see qelba loans --db {})")),
                                      employee, db) + "\n";
  }
  std::string numbers;
  for (const LoanSummary& l : loans) {
    // A match that ignores case ends the search and drops the list gathered so far. With loans A12
    // and b7, asking for B7 first collects A12, then answers with --loan b7.
    if (Upper(l.loan) == Upper(loan)) {
      return text + "\n" +
             fmt::format(fmt::runtime(_("loan numbers count letter case: did you mean --loan {}?")), l.loan) +
             "\n";
    }
    numbers += (numbers.empty() ? "" : ", ") + l.loan;
  }
  return text + "\n" + fmt::format(fmt::runtime(_("the loans of employee {} are: {}")), employee, numbers) + "\n";
}


// Buffer texts are converted from Windows-1252 and trimmed, while those of `s` are only trimmed.
// The class description comes from the CMP buffer, which must still hold the class of this loan.
LoanIdentity IdentityOf(const report::StatementRecord& s) {
  dict::ThreadSet& thread = dict::CurrentThread();
  const dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  auto text = [](const dict::RecordBuffer& b, const dict::Field& f) {
    return Cp1252ToUtf8(TrimRight(b.Text(f)));
  };
  LoanIdentity l;
  l.employee = text(msp, dict::msp::EMPLEADO);
  l.name = std::string(TrimRight(s.apellnomb));
  l.loan = text(msp, dict::msp::N_PRESTAMO);
  l.loan_class = text(msp, dict::msp::CLASE_PRE);
  l.class_description = text(thread.Buffer(dict::RecordId::kCMP), dict::cmp::DESCRIPCION);
  l.description = text(msp, dict::msp::DESCRIPCION);
  l.payment_form = text(msp, dict::msp::FORMAPAGO);
  l.payment_form_description = std::string(TrimRight(s.fpf_descripcion));
  l.value = msp.Real(dict::msp::VALOR);
  l.rate = msp.Real(dict::msp::I);
  l.insurance_factor = msp.Real(dict::msp::FACTOR);
  l.term = msp.Long(dict::msp::PLAZO);
  l.step = msp.Long(dict::msp::AMORTIZACION);
  l.loan_date = msp.Date(dict::msp::F_PRESTAMO);
  l.approved = msp.Date(dict::msp::F_APROBADO);
  l.start = msp.Date(dict::msp::F_INICIO);
  return l;
}

// A good ending returns at once without comparing files; that is left to CheckedChooser::Choose,
// which knows the final output choice. The comparison here only decides which message a bad ending
// gets.
bool ExportNameAccepted(const std::string& db, const std::optional<host::OutputChoice>& choice,
                        const std::string& pdf, const std::string& export_file, std::ostream& err) {
  if (!ExportKind(export_file).empty()) return true;
  std::vector<RunOutput> outputs;
  if (choice && host::IsPageFilesDestination(choice->destination)) {
    outputs.push_back({"the page files", choice->stem, RunOutput::Kind::kPageSet});
  } else if (choice && choice->destination == host::kDestinationDisk && !choice->stem.empty()) {
    outputs.push_back({"the print-to file", choice->stem});
  }
  if (!pdf.empty()) outputs.push_back({"--pdf", pdf});
  outputs.push_back({"--export", export_file});
  // If --export names the database file itself, the clash is reported rather than the ending,
  // since renaming to .json is not the point then.
  if (Status st = CheckOutputs(db, outputs); !st.ok()) {
    err << "qelba statement: " << fmt::format(fmt::runtime(_("{}; nothing was written")), st.message()) << "\n";
  } else {
    err << "qelba statement: "
        << fmt::format(fmt::runtime(_("--export {}: the file name must end in .json, .csv or .xlsx")), export_file)
        << "\n";
  }
  return false;
}

}  // namespace qelba::cli

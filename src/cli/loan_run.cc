/*
 * Opens a database read-only, attaches it to the calling thread, reads through that thread's
 * record buffers and detaches it again. The statement run goes in a fixed order: attach, begin the
 * read, select the loan and company records, fill the shared globals, then run the harness on what
 * those steps left behind. The payroll type look-up is separate and first turns the typed text
 * into the stored spellings, then queries the loans of each spelling. Failures come back as an
 * exit code and text, or through the error string.
 */
#include "cli/loan_run.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/loan_selection.h"
#include "cli/loans.h"
#include "cli/statement_output.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"
#include "platform/messages.h"
#include "run/harness.h"

namespace qelba::cli {
namespace {

// The database stays attached for the quiet run only, however it ends.
struct Detach {
  ~Detach() { dict::CurrentThread().AttachDatabase(nullptr); }
};

}  // namespace

LoanRun RunLoanQuietly(const LoanSelection& s, const std::optional<AsOf>& at, data::RunTrace* trace) {
  LoanRun out;
  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(s.db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    out.exit_code = kExitError;
    out.error = st.message();
    return out;
  }
  // Read before the move below, which leaves db null.
  const std::string shown = db->name();  // without a password
  thread.AttachDatabase(std::move(db));
  // Declared only once the database is attached, so every return from here on, and an exception
  // too, detaches it.
  const Detach detach;
  // One snapshot from the loan's look-up to the statement's last read.
  thread.database()->BeginRead();

  // Besides checking that the loan exists, this fills the thread's MSP and MAM buffers; the
  // company code and description below are read from MAM.
  if (const auto failed = SelectHostLoan(s.employee, s.loan, s.company, shown)) {
    out.exit_code = failed->exit_code;
    out.error = failed->message;
    return out;
  }
  const dict::RecordBuffer& mam = thread.Buffer(dict::RecordId::kMAM);
  out.company = Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO)));
  dict::Globals& g = dict::SharedGlobals();
  g.empresa.Set(mam.Text(dict::mam::DESCRIPCION));

  host::OutputChoice choice;
  // Comes after the company description is set, so that the description stands as the default when
  // no page settings are given.
  if (s.pages) ApplyPageSettings(*s.pages, g, choice);
  run::RunRequest request;
  request.windows = window::SilentServices();  // the harness keeps the texts
  request.chooser = host::FixedChooser(choice);
  request.trace = trace;
  request.keep_pages = true;
  if (at) request.as_of = {{at->day, at->time}};
  thread.global_request = 0;
  run::RunResult result = run::RunStatement(request);
  out.as_of = RunMoment();
  out.messages = std::move(result.messages);
  // A run that completed without leaving a statement counts as cancelled too. The messages were
  // moved out beforehand, so they reach the caller on this path as well.
  if (!result.completed() || !result.statement) {
    out.exit_code = kExitCancelled;
    // The host's wording, shown in the user's language.
    out.error = out.messages.empty() ? _("the statement was not produced")
                                     : ShownRunText(ShownHostText(out.messages.back()));
    return out;
  }
  out.statement = std::move(result.statement);
  out.pages = std::move(result.pages);
  return out;
}

std::vector<std::pair<std::string, std::string>> LoansOfPayrollType(const std::string& db_name,
                                                                    const std::string& payroll_type,
                                                                    std::string* error) {
  std::vector<std::pair<std::string, std::string>> loans;
  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(db_name, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    *error = st.message();
    return loans;
  }
  thread.AttachDatabase(std::move(db));
  // The payroll types stored that are the one typed, letter case and
  // accents aside ("qui" is QUI).
  std::set<std::string> types;
  if (Status st = thread.Send(dict::RecordId::kEMP, "SELECT * FROM EMP ORDER BY CODIGO"); !st.ok()) {
    *error = st.message();
  } else {
    const dict::RecordBuffer& emp = thread.Buffer(dict::RecordId::kEMP);
    while (thread.Next(dict::RecordId::kEMP)) {
      // Kept in the host's code page because it goes back into the SQL text below; only the
      // comparison uses UTF-8. With "QUI" and "Qui" both stored, typing "qui" collects two types.
      const std::string stored(TrimRight(emp.Text(dict::emp::TIPO_NOM)));
      if (EqualsIgnoringCase(Cp1252ToUtf8(stored), TrimRight(payroll_type))) types.insert(stored);
    }
    thread.EndQuery(dict::RecordId::kEMP);
  }
  for (const std::string& type : types) {
    const std::string sql =
        "SELECT MSP.* FROM MSP JOIN EMP ON rtrim(EMP.CODIGO, ' ') = rtrim(MSP.EMPLEADO, ' ') WHERE "
        "rtrim(EMP.TIPO_NOM, ' ') = " +
        host::FNSQLFMT(type) + " ORDER BY MSP.EMPLEADO, MSP.N_PRESTAMO";
    if (Status st = thread.Send(dict::RecordId::kMSP, sql); !st.ok()) {
      *error = st.message();
      break;
    }
    dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
    while (thread.Next(dict::RecordId::kMSP)) {
      loans.emplace_back(Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::EMPLEADO))),
                         Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::N_PRESTAMO))));
    }
  }
  // Each query is ordered by itself, but the results of several types are appended one after
  // another. Sorting the pairs merges them by employee, then loan; with a single type the query's
  // order stands.
  if (types.size() > 1) std::sort(loans.begin(), loans.end());
  thread.AttachDatabase(nullptr);
  return loans;
}

}  // namespace qelba::cli

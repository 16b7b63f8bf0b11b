#include "cli/loan_run.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/loan_selection.h"
#include "cli/loans.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"
#include "platform/messages.h"
#include "run/observer.h"
#include "run/statement_run.h"

namespace qelba::cli {
namespace {

// Window services that show nothing and keep the texts; the preview answers
// "do not print".
class Quiet final : public window::WindowServices {
 public:
  explicit Quiet(std::vector<std::string>& texts) : texts_(texts) {}
  void MessageBox(const std::string& text, const std::string&, int, window::Buttons) override {
    texts_.push_back(text);
  }
  void Stop(const std::string& text) override { texts_.push_back(text); }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string&) override {
    return std::make_unique<NoProgress>();
  }
  bool Preview(const window::PreviewContent&) override { return false; }

 private:
  struct NoProgress final : window::ProgressWindow {
    void Show() override {}
    void SetText(int, const std::string&) override {}
    void SetBar(int) override {}
    void Redraw() override {}
    void Close() override {}
    bool Shows() const override { return false; }
  };
  std::vector<std::string>& texts_;
};

struct Keep final : run::StatementObserver {
  explicit Keep(data::RunTrace* t) : trace(t) {}
  void StatementProduced(const report::StatementRecord& s) override { statement = s; }
  void PagesProduced(const std::vector<engine::Page>& p) override { pages = p; }
  data::RunTrace* Trace() override { return trace; }
  data::RunTrace* trace;
  std::optional<report::StatementRecord> statement;
  std::vector<engine::Page> pages;
};

// Puts back, when the run is over, what the quiet run replaced.
struct Restore {
  std::shared_ptr<window::WindowServices> windows = window::Current();
  ~Restore() {
    window::Install(windows);
    run::InstallObserver(nullptr);
    FixNow(0, 0);
    dict::CurrentThread().AttachDatabase(nullptr);
  }
};

}  // namespace

LoanRun RunLoanQuietly(const LoanSelection& s, const std::optional<AsOf>& at, data::RunTrace* trace) {
  LoanRun out;
  Restore restore;
  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(s.db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    out.exit_code = kExitError;
    out.error = st.message();
    return out;
  }
  const std::string shown = db->name();  // without a password
  thread.AttachDatabase(std::move(db));
  // One snapshot from the loan's look-up to the statement's last read.
  thread.database()->BeginRead();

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
  if (s.pages) ApplyPageSettings(*s.pages, g, choice);
  host::InstallChooser(host::FixedChooser(choice));
  window::Install(std::make_shared<Quiet>(out.messages));
  auto keep = std::make_shared<Keep>(trace);
  run::InstallObserver(keep);
  if (at) FixNow(at->day, at->time);

  thread.global_request = 0;
  run::Qelba();
  out.as_of = RunMoment();
  host::InstallChooser(nullptr);
  if (thread.global_response != 1 || !keep->statement) {
    out.exit_code = kExitCancelled;
    out.error = out.messages.empty() ? _("the statement was not produced") : out.messages.back();
    return out;
  }
  out.statement = std::move(keep->statement);
  out.pages = std::move(keep->pages);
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
  if (types.size() > 1) std::sort(loans.begin(), loans.end());
  thread.AttachDatabase(nullptr);
  return loans;
}

}  // namespace qelba::cli

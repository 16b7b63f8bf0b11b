// qelba statement: selects one loan, loads the company header, sets the
// globals the host sets, calls the statement run and says what it produced.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/export.h"
#include "cli/loans.h"
#include "cli/not_produced.h"
#include "platform/messages.h"
#include "cli/options.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/engine/cairo_render.h"
#include "platform/host/utility.h"
#include "run/observer.h"
#include "run/statement_run.h"

namespace qelba::cli {
namespace {

struct StatementArgs {
  std::string db, employee, loan, company, export_file, pdf_file;
  std::optional<std::string> company_name, user;
  std::optional<host::OutputChoice> choice;
  bool cancel_output = false;

  host::OutputChoice& Choice() {
    if (!choice) choice.emplace();
    return *choice;
  }
};

OptionTable StatementOptions(StatementArgs& a, std::ostream& err) {
  auto text = [](auto& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  auto choice_text = [&a](std::string host::OutputChoice::*field) {
    return [&a, field](const std::string& v) {
      a.Choice().*field = v;
      return true;
    };
  };
  auto font_number = [&a, &err](const char* name, int host::OutputChoice::*field) {
    return [&a, &err, name, field](const std::string& v) {
      int n = 0;
      if (!ParseWholeNumber("statement", name, v, &n, err)) return false;
      a.Choice().select_font = true;
      a.Choice().*field = n;
      return true;
    };
  };
  OptionTable t;
  t.command = "statement";
  t.options = {
      {"--db", "FILE", _("the host database (SQLite file)"), text(a.db)},
      {"--employee", "CODE", _("employee of the loan"), text(a.employee)},
      {"--loan", "NUMBER", _("loan number (letter case counts)"), text(a.loan)},
      {"--company", "CODE", _("company header (table MAM) to load; default: the\nfirst row of MAM"),
       text(a.company)},
      {"--company-name", "TEXT", _("company name shown (GLO:EMPRESA); default: the\ncompany header's description"),
       text(a.company_name)},
      {"--user", "NAME", _("user shown in the page header; default: login name"), text(a.user)},
      {"--destination", "TEXT",
       _("\"MetaFile\" (page files and index), \"Disco\" (print\nto a file through --file-printer) or a printer\n"
         "destination; default \"Impresora\""),
       choice_text(&host::OutputChoice::destination),
       _("Output (any of these makes the choice; without them the command asks on\n    the terminal, or takes the "
         "printer when there is no terminal):")},
      {"--stem", "PATH", _("page-file stem or print-to file (at most 60\ncharacters)"),
       [&a, &err](const std::string& v) {
         if (v.size() > 60) {
           err << "qelba statement: "
               << fmt::format(fmt::runtime(_("--stem is longer than the 60 characters the host keeps: {}")), v)
               << "\n";
           return false;
         }
         a.Choice().stem = v;
         return true;
       }},
      {"--file-printer", "NAME", _("printer that writes the file for \"Disco\""),
       choice_text(&host::OutputChoice::file_printer)},
      {"--copies", "N", _("number of copies (default 1)"),
       [&a, &err](const std::string& v) {
         int n = 0;
         if (!ParseWholeNumber("statement", "--copies", v, &n, err)) return false;
         if (n < 1 || n > 999) {
           err << "qelba statement: " << _("--copies must be between 1 and 999") << "\n";
           return false;
         }
         a.Choice().copies = n;
         return true;
       }},
      {"--font", "TYPEFACE", _("font of every control of the report"),
       [&a](const std::string& v) {
         a.Choice().select_font = true;
         a.Choice().typeface = v;
         return true;
       }},
      {"--font-size", "N", _("font size in points"), font_number("--font-size", &host::OutputChoice::font_size)},
      {"--font-color", "N", _("font colour (0xBBGGRR as a number)"),
       font_number("--font-color", &host::OutputChoice::font_color)},
      {"--font-style", "N", _("font weight (100..900), +4096 italic, +8192 underline"),
       font_number("--font-style", &host::OutputChoice::font_style)},
      {"--landscape", "", _("landscape pages"),
       [&a](const std::string&) {
         a.Choice().landscape = true;
         return true;
       }},
      {"--cancel-output", "", _("take no output (the run ends as cancelled)"),
       [&a](const std::string&) {
         a.cancel_output = true;
         return true;
       }},
      {"--export", "FILE",
       _("also write the statement's rows and totals to FILE:\nJSON (.json), CSV (.csv) or a spreadsheet (.xlsx)"),
       text(a.export_file), _("Content:")},
      {"--pdf", "FILE", _("also write the statement's pages as one PDF"), text(a.pdf_file)},
  };
  return t;
}

std::optional<StatementArgs> ParseStatement(const std::vector<std::string>& args, std::ostream& err) {
  StatementArgs a;
  if (!ParseOptions(StatementOptions(a, err), args, err)) return std::nullopt;
  if (a.choice && Upper(a.choice->destination) == "METAFILE" && a.choice->stem.empty()) {
    err << "qelba statement: " << _("the MetaFile destination needs --stem (where the page files go)") << "\n";
    return std::nullopt;
  }
  if (!a.export_file.empty() && ExportKind(a.export_file).empty()) {
    err << "qelba statement: "
        << fmt::format(fmt::runtime(_("--export {}: the file name must end in .json, .csv or .xlsx")),
                       a.export_file)
        << "\n";
    return std::nullopt;
  }
  for (const auto& [name, val] : std::map<std::string, std::string>{
           {"--db", a.db}, {"--employee", a.employee}, {"--loan", a.loan}}) {
    if (val.empty()) {
      err << "qelba statement: " << fmt::format(fmt::runtime(_("{} is required (see qelba statement --help)")), name)
          << "\n";
      return std::nullopt;
    }
  }
  return a;
}

std::string LoginName() {
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "usuario";
}

// The loan of the run, from the records it left in the buffers.
LoanIdentity Identity(const report::StatementRecord& s) {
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

// What to tell when the loan is not there: the employee's loans, the one
// that differs only in letter case, or that the employee has none.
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
    if (Upper(l.loan) == Upper(loan)) {
      return text + "\n" +
             fmt::format(fmt::runtime(_("loan numbers count letter case: did you mean --loan {}?")), l.loan) +
             "\n";
    }
    numbers += (numbers.empty() ? "" : ", ") + l.loan;
  }
  return text + "\n" + fmt::format(fmt::runtime(_("the loans of employee {} are: {}")), employee, numbers) + "\n";
}

}  // namespace

std::string StatementUsage() {
  StatementArgs a;
  std::ostringstream sink;
  return std::string("  qelba statement --db FILE --employee CODE --loan NUMBER [options]\n      ") +
         _("Print the statement of one employee loan.") + "\n\n" +
         OptionsUsage(StatementOptions(a, sink));
}

int StatementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto a = ParseStatement(args, err);
  if (!a) return kExitError;

  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenSqlite(a->db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    err << "qelba statement: " << st.message() << "\n";
    return kExitError;
  }
  thread.AttachDatabase(std::move(db));

  // The host's selection: the loan record and the company header.
  dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  thread.Clear(dict::RecordId::kMSP);
  msp.SetText(dict::msp::EMPLEADO, Utf8ToCp1252(a->employee));
  msp.SetText(dict::msp::N_PRESTAMO, Utf8ToCp1252(a->loan));
  if (Status st = thread.Read(dict::RecordId::kMSP); !st.ok()) {
    if (st.code() == Status::Code::kNotFound) {
      err << "qelba statement: " << NoSuchLoan(thread, a->employee, a->loan, a->db);
      thread.AttachDatabase(nullptr);
      return kExitNoLoan;
    }
    err << "qelba statement: " << st.message() << "\n";
    return kExitError;
  }

  dict::RecordBuffer& mam = thread.Buffer(dict::RecordId::kMAM);
  thread.Clear(dict::RecordId::kMAM);
  if (!a->company.empty()) {
    mam.SetText(dict::mam::CODIGO, Utf8ToCp1252(a->company));
    if (!thread.Read(dict::RecordId::kMAM).ok()) {
      err << "qelba statement: "
          << fmt::format(fmt::runtime(_("there is no company header {} in {} (see the table MAM)")), a->company,
                         a->db)
          << "\n";
      return kExitError;
    }
  } else if (thread.Send(dict::RecordId::kMAM, "SELECT * FROM MAM ORDER BY rowid LIMIT 1").ok()) {
    if (!thread.Next(dict::RecordId::kMAM)) thread.Clear(dict::RecordId::kMAM);
  }

  dict::Globals& g = dict::SharedGlobals();
  if (a->company_name) {
    g.empresa.Set(Utf8ToCp1252(*a->company_name));
  } else {
    // The whole description of the company's row: the buffer keeps only the
    // 20 characters the page header shows.
    const auto full = thread.database()->QueryText(
        "SELECT DESCRIPCION FROM MAM WHERE rtrim(CODIGO, ' ') = ?1 ORDER BY rowid LIMIT 1",
        {Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO)))});
    g.empresa.Set(full ? Utf8ToCp1252(*full) : mam.Text(dict::mam::DESCRIPCION));
  }
  g.usuario.Set(Utf8ToCp1252(a->user.value_or(LoginName())));

  if (a->cancel_output) {
    host::InstallChooser(host::FixedChooser(std::nullopt));
  } else if (a->choice) {
    host::InstallChooser(host::FixedChooser(*a->choice));
  } else {
    host::InstallChooser(host::TerminalChooser());
  }

  // The content of the statement, kept for the export.
  struct Keep final : run::StatementObserver {
    void StatementProduced(const report::StatementRecord& s) override { statement = s; }
    void PagesProduced(const std::vector<engine::Page>& p) override { pages = p; }
    void OutputFailed(const std::string& m) override { failures.push_back(m); }
    std::optional<report::StatementRecord> statement;
    std::vector<engine::Page> pages;
    std::vector<std::string> failures;
  };
  auto keep = std::make_shared<Keep>();
  run::InstallObserver(keep);

  thread.global_request = 0;
  run::Qelba();
  run::InstallObserver(nullptr);
  const int response = thread.global_response;
  if (response != 1) {
    err << "qelba statement: "
        << fmt::format(fmt::runtime(_("the statement of loan {} of employee {} was not produced")), a->loan,
                       a->employee)
        << "\n"
        << WhyNotProduced(thread, dict::SharedGlobals()) << "\n";
    thread.AttachDatabase(nullptr);
    return kExitCancelled;
  }
  thread.AttachDatabase(nullptr);
  {
    out << fmt::format(fmt::runtime(keep->pages.size() == 1 ? _("statement of loan {} of employee {} produced: {} page")
                                                            : _("statement of loan {} of employee {} produced: {} pages")),
                       a->loan, a->employee, keep->pages.size())
        << "\n";
    int rc = kExitOk;
    if (!keep->failures.empty()) {
      err << "qelba statement: " << _("some output files were not written (see above)") << "\n";
      rc = kExitError;
    }
    const std::string destination(TrimRight(dict::SharedGlobals().destino.Get()));
    if (Upper(destination) == "METAFILE") {
      const std::string stem(TrimRight(dict::SharedGlobals().tmpfile.Get()));
      out << fmt::format(fmt::runtime(_("page files {}001.wmf ... with index {}.wsy")), stem, stem) << "\n";
    }
    if (!a->pdf_file.empty()) {
      if (Status st = engine::RenderPdf(keep->pages, a->pdf_file); !st.ok()) {
        err << "qelba statement: " << st.message() << "\n";
        return kExitError;
      }
      out << fmt::format(fmt::runtime(_("PDF written to {}")), a->pdf_file) << "\n";
    }
    if (!a->export_file.empty() && keep->statement) {
      if (Status st = ExportStatement(*keep->statement, Identity(*keep->statement), a->export_file); !st.ok()) {
        err << "qelba statement: " << st.message() << "\n";
        return kExitError;
      }
      out << fmt::format(fmt::runtime(_("statement content written to {}")), a->export_file) << "\n";
    }
    return rc;
  }
}

}  // namespace qelba::cli

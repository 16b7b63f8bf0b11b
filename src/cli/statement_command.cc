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
#include "cli/as_of.h"
#include "cli/export.h"
#include "cli/fingerprint.h"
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
  std::string db, employee, loan, company, export_file, pdf_file, as_of;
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
      {"--db", "FILE", "the host database (SQLite file)", text(a.db)},
      {"--employee", "CODE", "employee of the loan", text(a.employee)},
      {"--loan", "NUMBER", "loan number (letter case counts)", text(a.loan)},
      {"--company", "CODE", "company header (table MAM) to load; default: the\nfirst row of MAM",
       text(a.company)},
      {"--company-name", "TEXT", "company name shown (GLO:EMPRESA); default: the\ncompany header's description",
       text(a.company_name)},
      {"--user", "NAME", "user shown in the page header; default: login name", text(a.user)},
      {"--destination", "TEXT",
       "\"MetaFile\" (page files and index), \"Disco\" (print\nto a file through --file-printer) or a printer\n"
       "destination; default \"Impresora\"",
       choice_text(&host::OutputChoice::destination),
       "Output (any of these makes the choice; without them the command asks on\n    the terminal, or takes the "
       "printer when there is no terminal)"},
      {"--stem", "PATH", "page-file stem or print-to file (at most 60\ncharacters)",
       [&a, &err](const std::string& v) {
         if (v.size() > 60) {
           err << "qelba statement: --stem is longer than the 60 characters the host keeps: " << v << "\n";
           return false;
         }
         a.Choice().stem = v;
         return true;
       }},
      {"--file-printer", "NAME", "printer that writes the file for \"Disco\"",
       choice_text(&host::OutputChoice::file_printer)},
      {"--copies", "N", "number of copies (default 1)",
       [&a, &err](const std::string& v) {
         int n = 0;
         if (!ParseWholeNumber("statement", "--copies", v, &n, err)) return false;
         if (n < 1 || n > 999) {
           err << "qelba statement: --copies must be between 1 and 999\n";
           return false;
         }
         a.Choice().copies = n;
         return true;
       }},
      {"--font", "TYPEFACE", "font of every control of the report",
       [&a](const std::string& v) {
         a.Choice().select_font = true;
         a.Choice().typeface = v;
         return true;
       }},
      {"--font-size", "N", "font size in points", font_number("--font-size", &host::OutputChoice::font_size)},
      {"--font-color", "N", "font colour (0xBBGGRR as a number)",
       font_number("--font-color", &host::OutputChoice::font_color)},
      {"--font-style", "N", "font weight (100..900), +4096 italic, +8192 underline",
       font_number("--font-style", &host::OutputChoice::font_style)},
      {"--landscape", "", "landscape pages",
       [&a](const std::string&) {
         a.Choice().landscape = true;
         return true;
       }},
      {"--cancel-output", "", "take no output (the run ends as cancelled)",
       [&a](const std::string&) {
         a.cancel_output = true;
         return true;
       }},
      {"--export", "FILE", "also write the statement's rows and totals to FILE:\nCSV when it ends in .csv, JSON otherwise",
       text(a.export_file), "Content"},
      {"--pdf", "FILE", "also write the statement's pages as one PDF (with the\nstatement's fingerprint, see qelba verify)",
       text(a.pdf_file)},
      {"--as-of", "MOMENT",
       "\"YYYY-MM-DD HH:MM:SS\": the run's date and time, so the\nsame data gives byte-identical files (default\n"
       "SOURCE_DATE_EPOCH when set, else now)",
       text(a.as_of), "Reproducible statements"},
  };
  return t;
}

std::optional<StatementArgs> ParseStatement(const std::vector<std::string>& args, std::ostream& err) {
  StatementArgs a;
  if (!ParseOptions(StatementOptions(a, err), args, err)) return std::nullopt;
  if (a.choice && Upper(a.choice->destination) == "METAFILE" && a.choice->stem.empty()) {
    err << "qelba statement: the MetaFile destination needs --stem (where the page files go)\n";
    return std::nullopt;
  }
  for (const auto& [name, val] : std::map<std::string, std::string>{
           {"--db", a.db}, {"--employee", a.employee}, {"--loan", a.loan}}) {
    if (val.empty()) {
      err << "qelba statement: " << name << " is required (see qelba statement --help)\n";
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

}  // namespace

std::string StatementUsage() {
  StatementArgs a;
  std::ostringstream sink;
  return "  qelba statement --db FILE --employee CODE --loan NUMBER [options]\n"
         "      Print the statement of one employee loan.\n\n" +
         OptionsUsage(StatementOptions(a, sink));
}

int StatementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto a = ParseStatement(args, err);
  if (!a) return kExitError;
  std::string as_of_problem;
  const std::optional<AsOf> as_of = ChooseAsOf(a->as_of, &as_of_problem);
  if (!as_of_problem.empty()) {
    err << "qelba statement: " << as_of_problem << "\n";
    return kExitError;
  }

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
      err << fmt::format("qelba statement: there is no loan {} of employee {} in {}\n", a->loan, a->employee,
                         a->db);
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
      err << fmt::format("qelba statement: there is no company header {} in {}\n", a->company, a->db);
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
  if (as_of) FixNow(as_of->day, as_of->time);
  run::Qelba();
  if (as_of) FixNow(0, 0);
  const AsOf moment = RunMoment();
  run::InstallObserver(nullptr);
  const int response = thread.global_response;
  thread.AttachDatabase(nullptr);
  if (response == 1) {
    out << fmt::format("statement of loan {} of employee {} produced: {} page(s)\n", a->loan, a->employee,
                       keep->pages.size());
    int rc = kExitOk;
    if (!keep->failures.empty()) {
      err << "qelba statement: some output files were not written (see above)\n";
      rc = kExitError;
    }
    const std::string destination(TrimRight(dict::SharedGlobals().destino.Get()));
    if (Upper(destination) == "METAFILE") {
      out << "page files " << TrimRight(dict::SharedGlobals().tmpfile.Get()) << "001.wmf ... with index "
          << TrimRight(dict::SharedGlobals().tmpfile.Get()) << ".wsy\n";
    }
    if (!a->pdf_file.empty()) {
      engine::PdfMetadata metadata;
      if (keep->statement) {
        metadata = PdfMetadataOf(MakeFingerprint(*keep->statement, Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO))),
                                                 a->employee, a->loan, moment));
      } else {
        metadata.creation_date = AsOfIso(moment);
      }
      if (Status st = engine::RenderPdf(keep->pages, a->pdf_file, metadata); !st.ok()) {
        err << "qelba statement: " << st.message() << "\n";
        return kExitError;
      }
      out << "PDF written to " << a->pdf_file << "\n";
    }
    if (!a->export_file.empty() && keep->statement) {
      if (Status st = WriteStatement(*keep->statement, a->export_file); !st.ok()) {
        err << "qelba statement: " << st.message() << "\n";
        return kExitError;
      }
      out << "statement content written to " << a->export_file << "\n";
    }
    return rc;
  }
  err << fmt::format("qelba statement: the statement of loan {} was not produced (response {})\n", a->loan,
                     response);
  return kExitCancelled;
}

}  // namespace qelba::cli

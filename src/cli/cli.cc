#include "cli/cli.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cli/demo_db.h"
#include "cli/export.h"
#include "platform/dict/dictionary.h"
#include "platform/engine/cairo_render.h"
#include "platform/encoding.h"
#include "platform/host/utility.h"
#include "run/observer.h"
#include "run/statement_run.h"

namespace qelba::cli {
namespace {

constexpr const char* kVersion = "qelba 1.0.0";

constexpr const char* kUsage = R"(Usage:
  qelba init-db [--demo] FILE
      Create a new SQLite database FILE with the host's tables; with --demo,
      fill it with a demo employees' fund. FILE must not exist yet.

  qelba statement --db FILE --employee CODE --loan NUMBER [options]
      Print the statement of one employee loan.

      --company CODE         company header (table MAM) to load; default: the
                             first row of MAM
      --company-name TEXT    company name shown (GLO:EMPRESA); default: the
                             company header's description
      --user NAME            user shown in the page header; default: login name

    Output (any of these makes the choice; without them the command asks on
    the terminal, or takes the printer when there is no terminal):
      --destination TEXT     "MetaFile" (page files and index), "Disco" (print
                             to a file through --file-printer) or a printer
                             destination; default "Impresora"
      --stem PATH            page-file stem or print-to file (at most 60
                             characters)
      --file-printer NAME    printer that writes the file for "Disco"
      --copies N             number of copies (default 1)
      --font TYPEFACE        font of every control of the report
      --font-size N, --font-color N, --font-style N
      --landscape            landscape pages
      --cancel-output        take no output (the run ends as cancelled)

    Content:
      --export FILE          also write the statement's rows and totals to FILE:
                             CSV when it ends in .csv, JSON otherwise
      --pdf FILE             also write the statement's pages as one PDF

  qelba --help | --version

Exit status: 0 statement produced, 1 error, 2 run cancelled, 3 no such loan.
)";

struct StatementArgs {
  std::string db, employee, loan, company, export_file, pdf_file;
  std::optional<std::string> company_name, user;
  std::optional<host::OutputChoice> choice;
  bool cancel_output = false;
};

bool ParseInt(const std::string& text, int* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string LoginName() {
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "usuario";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

int InitDb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool demo = false;
  std::string file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--demo") {
      demo = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      err << "qelba init-db: unknown option " << args[i] << "\n";
      return kExitError;
    } else if (file.empty()) {
      file = args[i];
    } else {
      err << "qelba init-db: only one FILE may be given\n";
      return kExitError;
    }
  }
  if (file.empty()) {
    err << "qelba init-db: missing FILE (see qelba --help)\n";
    return kExitError;
  }
  if (Exists(file)) {
    err << "qelba init-db: " << file << " already exists; remove it or choose another name\n";
    return kExitError;
  }
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenSqlite(file, dict::OpenMode::kCreate, &db);
  st.Update(st.ok() ? db->Execute(dict::ReferenceSchema()) : Status::Ok());
  db.reset();
  if (st.ok() && demo) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      st = Status::Database(fmt::format("database {}: cannot be opened", file));
    } else {
      st = WriteDemoData(raw);
    }
    sqlite3_close_v2(raw);
  }
  if (!st.ok()) {
    err << "qelba init-db: " << st.message() << "\n";
    std::remove(file.c_str());  // a half-made database would only mislead
    return kExitError;
  }
  out << (demo ? "demo database " : "empty database ") << file << " created\n";
  return kExitOk;
}

// Reads "--name VALUE" or "--name=VALUE"; false with a message on error.
bool TakeValue(const std::vector<std::string>& args, std::size_t* i, const std::string& name,
               std::string* value, std::ostream& err) {
  const std::string& a = args[*i];
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    *value = a.substr(name.size() + 1);
    return true;
  }
  if (*i + 1 >= args.size()) {
    err << "qelba statement: " << name << " needs a value\n";
    return false;
  }
  *value = args[++*i];
  return true;
}

bool Matches(const std::string& arg, const std::string& name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0);
}

std::optional<StatementArgs> ParseStatement(const std::vector<std::string>& args, std::ostream& err) {
  StatementArgs a;
  auto choice = [&a]() -> host::OutputChoice& {
    if (!a.choice) a.choice.emplace();
    return *a.choice;
  };
  // A whole number of an option; false with a message when it is not one.
  auto number = [&err](const char* name, const std::string& v, int* out) {
    if (ParseInt(v, out)) return true;
    err << "qelba statement: " << name << " takes a whole number, not \"" << v << "\"\n";
    return false;
  };
  auto font_number = [&](const char* name, int host::OutputChoice::*field) {
    return [&, name, field](const std::string& v) {
      int n = 0;
      if (!number(name, v, &n)) return false;
      choice().select_font = true;
      choice().*field = n;
      return true;
    };
  };
  auto text = [](auto& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  auto choice_text = [&](std::string host::OutputChoice::*field) {
    return [&, field](const std::string& v) {
      choice().*field = v;
      return true;
    };
  };
  // Options that take a value; a setter answers false when it refuses it.
  using Setter = std::function<bool(const std::string&)>;
  const std::vector<std::pair<std::string, Setter>> options{
      {"--db", text(a.db)},
      {"--employee", text(a.employee)},
      {"--loan", text(a.loan)},
      {"--company", text(a.company)},
      {"--company-name", text(a.company_name)},
      {"--user", text(a.user)},
      {"--pdf", text(a.pdf_file)},
      {"--export", text(a.export_file)},
      {"--destination", choice_text(&host::OutputChoice::destination)},
      {"--file-printer", choice_text(&host::OutputChoice::file_printer)},
      {"--stem",
       [&](const std::string& v) {
         if (v.size() > 60) {
           err << "qelba statement: --stem is longer than the 60 characters the host keeps: " << v << "\n";
           return false;
         }
         choice().stem = v;
         return true;
       }},
      {"--copies",
       [&](const std::string& v) {
         int n = 0;
         if (!number("--copies", v, &n)) return false;
         if (n < 1 || n > 999) {
           err << "qelba statement: --copies must be between 1 and 999\n";
           return false;
         }
         choice().copies = n;
         return true;
       }},
      {"--font",
       [&](const std::string& v) {
         choice().select_font = true;
         choice().typeface = v;
         return true;
       }},
      {"--font-size", font_number("--font-size", &host::OutputChoice::font_size)},
      {"--font-color", font_number("--font-color", &host::OutputChoice::font_color)},
      {"--font-style", font_number("--font-style", &host::OutputChoice::font_style)},
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--landscape") {
      choice().landscape = true;
      continue;
    }
    if (arg == "--cancel-output") {
      a.cancel_output = true;
      continue;
    }
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const auto& o) { return Matches(arg, o.first); });
    if (option == options.end()) {
      err << "qelba statement: unknown option " << arg << " (see qelba --help)\n";
      return std::nullopt;
    }
    std::string v;
    if (!TakeValue(args, &i, option->first, &v, err) || !option->second(v)) return std::nullopt;
  }
  if (a.choice && Upper(a.choice->destination) == "METAFILE" && a.choice->stem.empty()) {
    err << "qelba statement: the MetaFile destination needs --stem (where the page files go)\n";
    return std::nullopt;
  }
  for (const auto& [name, val] : std::map<std::string, std::string>{
           {"--db", a.db}, {"--employee", a.employee}, {"--loan", a.loan}}) {
    if (val.empty()) {
      err << "qelba statement: " << name << " is required (see qelba --help)\n";
      return std::nullopt;
    }
  }
  return a;
}

int Statement(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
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
  run::Qelba();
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
      if (Status st = engine::RenderPdf(keep->pages, a->pdf_file); !st.ok()) {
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

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kExitError;
  }
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    out << kUsage;
    return kExitOk;
  }
  if (cmd == "--version") {
    out << kVersion << "\n";
    return kExitOk;
  }
  if (cmd == "init-db") return InitDb(args, out, err);
  if (cmd == "statement") {
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") {
        out << kUsage;
        return kExitOk;
      }
    }
    return Statement(args, out, err);
  }
  err << "qelba: unknown command " << cmd << " (see qelba --help)\n";
  return kExitError;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args, std::cout, std::cerr);
}

}  // namespace qelba::cli

// qelba statement: selects one loan, loads the company header, sets the
// globals the host sets, calls the statement run and says what it produced.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/as_of.h"
#include "cli/export.h"
#include "cli/fingerprint.h"
#include "cli/statement_output.h"
#include "cli/options.h"
#include "cli/loan_selection.h"
#include "cli/statement_hints.h"
#include "cli/output_paths.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/engine/cairo_render.h"
#include "platform/engine/printer.h"
#include "platform/window/desktop.h"
#include "platform/host/utility.h"
#include "platform/messages.h"
#include "platform/temp_files.h"
#include "platform/window/window.h"
#include "run/harness.h"

namespace qelba::cli {
namespace {

// How the preview question is answered. RunStatement resolves kAuto in order: a desktop window if
// one can be shown, else a question on the terminal if standard input is one, else the answer of
// --print. kNone asks nobody and goes straight to that last step.
enum class PreviewMode { kAuto, kWindow, kTerminal, kNone };

// What the options said, before any default that needs the database. In the plain strings empty
// means not given; the optionals keep "not given" apart from "given as empty", so --company-name
// "" blanks the company name instead of falling back to the header's description. The option
// callbacks fill it by reference, so it has to stay in place while the table is in use.
struct StatementArgs {
  std::string db, employee, loan, company, export_file, pdf_file, as_of;
  std::optional<std::string> company_name, user, printer;
  std::optional<host::OutputChoice> choice;
  // Kept apart from `choice` and stronger than it: with both set, RunStatement passes on no output
  // at all.
  bool cancel_output = false;
  bool print = false;  // the preview's answer when nobody is asked
  PreviewMode preview = PreviewMode::kAuto;

  // Creates the choice on first use, and that is itself a signal: an empty `choice` makes
  // RunStatement ask through the terminal chooser. Call it only to store an option; to look, read
  // `choice`.
  host::OutputChoice& Choice() {
    if (!choice) choice.emplace();
    return *choice;
  }
};

// Builds the table whose callbacks write into `a` and report to `err`. Both are held by reference
// and must outlive the table. The callbacks with checks of their own write the reason before they
// return false.
OptionTable StatementOptions(StatementArgs& a, std::ostream& err) {
  // Serves std::string and std::optional<std::string> targets alike. The inner lambda refers to
  // the field of StatementArgs itself, not to this lambda's parameter, so it stays valid after the
  // return.
  auto text = [](auto& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  // Takes a member pointer rather than a reference to the field, because the field does not exist
  // until Choice() has made it. Choice() must run when the option is parsed, not when the table is
  // built, or every command line would seem to choose an output.
  auto choice_text = [&a](std::string host::OutputChoice::*field) {
    return [&a, field](const std::string& v) {
      a.Choice().*field = v;
      return true;
    };
  };
  // A font setting the pages cannot be drawn with is refused here: found
  // by the font library, it would fail only after page files are out.
  auto font_number = [&a, &err](const char* name, int host::OutputChoice::*field) {
    // `name` and `field` are captured by value, since they are parameters of the outer lambda and
    // are gone when the callback runs.
    return [&a, &err, name, field](const std::string& v) {
      int n = 0;
      if (!ParseWholeNumber("statement", name, v, &n, err)) return false;
      const std::string option(name);
      // True means refused, with the message already written; both ends of the range are allowed.
      const auto out_of = [&](int lo, int hi) {
        if (n >= lo && n <= hi) return false;
        err << "qelba statement: " << fmt::format(fmt::runtime(_("{} must be between {} and {}")), option, lo, hi)
            << "\n";
        return true;
      };
      if (option == "--font-size" && out_of(1, run::kMaxFontPoints)) return false;
      // Three bytes, red lowest: 255 (0x0000FF) is pure red and 16711680 (0xFF0000) pure blue.
      if (option == "--font-color" && out_of(0, 0xFFFFFF)) return false;
      // The low 12 bits are the weight and the next two the italic and underline flags. 4796
      // splits into 700 + 4096, bold italic; 4096 alone has weight 0 and passes; 16384 sets a bit
      // outside the 0x3FFF mask and is refused, as is 4146, whose weight is 50.
      const int weight = n & 0xFFF;
      if (option == "--font-style" && (n < 0 || (n & ~0x3FFF) != 0 || (weight != 0 && (weight < 100 || weight > 900)))) {
        err << "qelba statement: "
            << _("--font-style must be a weight of 100 to 900 (or 0), plus 4096 for italic and 8192 for underline")
            << "\n";
        return false;
      }
      // Reached only with an accepted number, so a refused one neither creates the choice nor
      // turns the font selection on.
      a.Choice().select_font = true;
      a.Choice().*field = n;
      return true;
    };
  };
  OptionTable t;
  t.command = "statement";
  t.options = {
      DbOption(a.db),
      {"--employee", "CODE", _("employee of the loan"), text(a.employee)},
      {"--loan", "NUMBER", _("loan number (letter case counts)"), text(a.loan)},
      {"--company", "CODE", _("company header (table MAM) to load; default: the\nfirst row of MAM"),
       text(a.company)},
      {"--company-name", "TEXT", _("company name shown (GLO:EMPRESA); default: the\ncompany header's description"),
       text(a.company_name)},
      {"--user", "NAME", _("user shown in the page header; default: login name"), text(a.user)},
      {"--destination", "TEXT",
       _("\"Impresora\" (the printer, the default), \"MetaFile\"\n(page files and index) or \"Disco\" (print to a file\n"
         "through --file-printer)"),
       [&a, &err](const std::string& v) {
         // The run prints on the printer for any destination it does not
         // know: a misspelt one would print instead of writing a file.
         for (std::string_view known : {host::kDestinationPrinter, host::kDestinationPageFiles,
                                        host::kDestinationDisk}) {
           if (Upper(TrimRight(v)) == Upper(known)) {
             // Stores the host's spelling, not the one typed: the match ignores case and trailing
             // blanks, but ExportNameAccepted compares with kDestinationDisk exactly, and "disco"
             // kept as typed would not match there.
             a.Choice().destination = std::string(known);
             return true;
           }
         }
         err << "qelba statement: "
             << fmt::format(fmt::runtime(_("--destination must be Impresora, MetaFile or Disco, not \"{}\"")), v)
             << "\n";
         return false;
       },
       _("Output (any of these makes the choice; without them the command asks on\n    the terminal, or takes the "
         "printer when there is no terminal)")},
      {"--stem", "PATH",
       _("page-file stem or print-to file: at most 60\ncharacters, the host's field (SYF:TMPFILE); its\n"
         "folder must exist"),
       [&a, &err](const std::string& v) {
         // The index lists one page file a line.
         if (std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
           // The test casts to unsigned char because plain char may be signed: the bytes of an
           // accented letter in UTF-8 would then be negative, fall below 0x20 and be taken for
           // control characters.
           err << "qelba statement: "
               << _("--stem holds a control character (a newline, a tab...), which would break the lines of the "
                    "page index")
               << "\n";
           return false;
         }
         // The size counts bytes, so an accented letter in UTF-8 uses two of the 60. Refusing here
         // keeps a long path from being cut to a different file name by the field.
         if (v.size() > 60) {
           err << "qelba statement: "
               << fmt::format(fmt::runtime(_("--stem is longer than the 60 characters of the host's field for it "
                                             "(SYF:TMPFILE): {}; give a shorter path, relative to the current "
                                             "folder, or cd into the folder first")),
                              v)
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
         // Any one of the font options turns the selection on; the others then keep the defaults
         // of OutputChoice.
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
         // Does not touch Choice(), so this option alone leaves `choice` empty.
         a.cancel_output = true;
         return true;
       }},
      {"--printer", "NAME", _("the selected printer; default: the print spooler's\ndefault destination"),
       text(a.printer), _("Printing")},
      {"--preview", "MODE",
       _("window, terminal, none or auto (default): auto shows\nthe preview window when there is a display, else\n"
         "asks on the terminal when standard input is one,\nelse takes the answer of --print"),
       [&a, &err](const std::string& v) {
         // Looked up exactly as typed: "Window" is refused, although --destination ignores case.
         static const std::map<std::string, PreviewMode> kModes = {{"auto", PreviewMode::kAuto},
                                                                   {"window", PreviewMode::kWindow},
                                                                   {"terminal", PreviewMode::kTerminal},
                                                                   {"none", PreviewMode::kNone}};
         const auto it = kModes.find(v);
         if (it == kModes.end()) {
           err << "qelba statement: "
               << fmt::format(fmt::runtime(_("--preview must be window, terminal, none or auto, not \"{}\"")), v)
               << "\n";
           return false;
         }
         a.preview = it->second;
         return true;
       }},
      {"--print", "yes|no",
       _("print the pages when the preview asks nobody (and\nthe default answer when it asks); default no"),
       [&a, &err](const std::string& v) {
         if (v != "yes" && v != "no") {
           err << "qelba statement: " << fmt::format(fmt::runtime(_("--print must be yes or no, not \"{}\"")), v)
               << "\n";
           return false;
         }
         // Only "yes" and "no" get this far, so false here means an explicit no, the same as the
         // default.
         a.print = v == "yes";
         return true;
       }},
      {"--export", "FILE",
       _("also write the statement's rows and totals to FILE:\nJSON (.json), CSV (.csv) or a spreadsheet (.xlsx)"),
       text(a.export_file), _("Content")},
      {"--pdf", "FILE",
       _("also write the statement's pages as one PDF (with the\nstatement's fingerprint, see qelba verify)"),
       text(a.pdf_file)},
      AsOfOption("statement", a.as_of,
                 _("\"YYYY-MM-DD HH:MM:SS\" or a date alone: the run's date\nand time, so the same data gives "
                   "byte-identical\nfiles (default SOURCE_DATE_EPOCH when set, else now)"),
                 err, _("Reproducible statements")),
  };
  return t;
}

// Parses, then makes the checks that involve several options; they wait until the whole line is
// read because options come in any order. Returns nothing once the reason is on `err`. The table
// that refers to the local `a` is a temporary, gone before `a` is returned.
std::optional<StatementArgs> ParseStatement(const std::vector<std::string>& args, std::ostream& err) {
  StatementArgs a;
  if (!ParseOptions(StatementOptions(a, err), args, err)) return std::nullopt;
  // Covers a destination given by option. One picked in the terminal menu is not known yet;
  // CheckedChooser::Choose makes the same check for it.
  if (a.choice && host::IsPageFilesDestination(a.choice->destination) && IsBlank(a.choice->stem)) {
    err << "qelba statement: " << _("the MetaFile destination needs --stem (where the page files go)") << "\n";
    return std::nullopt;
  }
  if (!Required("statement", {{"--employee", &a.employee}, {"--loan", &a.loan}}, err)) return std::nullopt;
  // Done before the database is opened, so a wrong file name is told without starting a run.
  if (!a.export_file.empty() && !ExportNameAccepted(a.db, a.choice, a.pdf_file, a.export_file, err)) {
    return std::nullopt;
  }
  return a;
}

// Takes the output choice of `inner`, then refuses it (no output chosen,
// the reason kept) when the files the run would write are not distinct
// files apart from the database. It keeps its own copy of the names it
// checks: it may outlive the options it was made from.
class CheckedChooser final : public host::OutputChooser {
 public:
  CheckedChooser(std::unique_ptr<host::OutputChooser> inner, const StatementArgs& a)
      : inner_(std::move(inner)), db_(a.db), pdf_file_(a.pdf_file), export_file_(a.export_file) {}

  // Lets `inner` fill the globals, then checks what they say rather than the options, so a menu
  // answer and an option pass the same test. A refusal travels two ways: a blank proceso tells the
  // run that no output was chosen, and refusal_ keeps the reason for RunStatement.
  void Choose(dict::Globals& g) override {
    inner_->Choose(g);
    // Nobody chose an output, so there are no files to compare. refusal_ stays empty, which lets
    // RunStatement tell this case from a refused choice.
    if (IsBlank(g.proceso.Get())) return;
    // Trailing blanks are dropped so that they count neither in the comparison with
    // kDestinationDisk nor as part of a path.
    const std::string destination(TrimRight(g.destino.Get()));
    const std::string stem(TrimRight(g.tmpfile.Get()));
    std::vector<RunOutput> outputs;
    Status st;
    if (host::IsPageFilesDestination(destination)) {
      if (IsBlank(stem)) st = Status::Invalid(_("the MetaFile destination needs a stem (where the page files go)"));
      // kPageSet marks the stem as standing for a set of page files, not for one file of that
      // name.
      outputs.push_back({_("the page files"), stem, RunOutput::Kind::kPageSet});
    } else if (destination == host::kDestinationDisk && !stem.empty()) {
      // Without a stem there is no file name to compare yet, so that case adds nothing to the
      // list.
      outputs.push_back({_("the print-to file"), stem});
    }
    if (!pdf_file_.empty()) outputs.push_back({"--pdf", pdf_file_});
    if (!export_file_.empty()) outputs.push_back({"--export", export_file_});
    st.Update(CheckOutputs(db_, outputs));
    if (!st.ok()) {
      // The reason has to be kept apart from proceso, since a blank proceso alone would read as
      // the user having chosen nothing.
      refusal_ = st.message();
      g.proceso.Set("");
    }
  }
  // Meaningful once the run has called Choose; empty when the choice was accepted or none was
  // made.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::unique_ptr<host::OutputChooser> inner_;
  std::string db_, pdf_file_, export_file_;
  // Choose never clears it, so one chooser serves one run.
  std::optional<std::string> refusal_;
};

// Tries USER, then the password entry of the real user id, then a fixed name, so the result is
// never empty because of a missing variable or entry. getpwuid returns null for an id without an
// entry and otherwise points to storage it reuses, which is why the name is copied into the
// result.
std::string LoginName() {
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "usuario";
}


// Declared ahead for StatementCommand. The definition sits in the second unnamed namespace below,
// which is the same namespace within this source file.
int RunStatement(const StatementArgs& a, const std::optional<AsOf>& as_of, const std::string& db_name,
                 std::ostream& out, std::ostream& err);

}  // namespace

// Only the descriptive texts of the table are wanted. `a` and `sink` exist because the callbacks
// need something to refer to, and they must live until OptionsUsage returns.
std::string StatementUsage() {
  StatementArgs a;
  std::ostringstream sink;
  return std::string("  qelba statement [--db DB] --employee CODE --loan NUMBER [options]\n      ") +
         _("Print the statement of one employee loan.") + "\n\n" +
         OptionsUsage(StatementOptions(a, sink));
}

// Makes everything ready that can fail before the run: options, date, database. Bad arguments
// return kExitError; a database that cannot be reached, or is lost midway, returns kExitCancelled
// after a message through the window services.
int StatementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto a = ParseStatement(args, err);
  if (!a) return kExitError;
  std::string as_of_problem;
  // Failure shows in the problem text, not in an empty result: having no moment is valid and means
  // the run uses the current time.
  const std::optional<AsOf> as_of = ChooseAsOf(a->as_of, &as_of_problem);
  if (!as_of_problem.empty()) {
    err << "qelba statement: " << as_of_problem << "\n";
    return kExitError;
  }
  // An interrupted run leaves no temporary page images or files behind.
  temp::InstallSignalCleanup();

  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(a->db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    if (st.code() == Status::Code::kIo) {
      // The server is down or refused the login: the run cannot start.
      window::Current()->Stop(st.message());
      return kExitCancelled;
    }
    err << "qelba statement: " << st.message() << "\n";
    return kExitError;
  }
  // Taken before the move below, which leaves `db` null.
  const std::string db_name = db->name();
  // The thread owns the database from here on; RunStatement's Detach gives it up again.
  thread.AttachDatabase(std::move(db));
  // A file written to the standard output ("-") has it to itself: what
  // the command says goes to the standard error.
  std::ostream& said = a->pdf_file == "-" || a->export_file == "-" ? err : out;
  try {
    return RunStatement(*a, as_of, db_name, said, err);
  } catch (const dict::ConnectionLost& lost) {
    // Unwinding out of RunStatement has already run Detach, so this restates the same end state
    // before the message is shown: no database attached.
    thread.AttachDatabase(nullptr);
    window::Current()->Stop(lost.what());
    return kExitCancelled;
  }
}

namespace {

// The database stays attached for the command's run only, however it ends.
struct Detach {
  ~Detach() { dict::CurrentThread().AttachDatabase(nullptr); }
};

// Runs against the database that StatementCommand attached. The order matters: the loan and
// company are read first, the globals are set from them, then the services and the output chooser
// are put into the request, and only then does the run start. `out` may be the same stream as
// `err`.
int RunStatement(const StatementArgs& a, const std::optional<AsOf>& as_of, const std::string& db_name,
                 std::ostream& out, std::ostream& err) {
  // Declared first, so it is destroyed last, after the request and chooser. It needs its name: an
  // unnamed temporary would detach the database at the end of this statement.
  const Detach detach;
  dict::ThreadSet& thread = dict::CurrentThread();
  // One snapshot for the whole run: the loan and company header read here
  // and everything the statement reads after them come from one state of
  // the data. The run ends the read once its report is made.
  thread.database()->BeginRead();

  // The host's selection: the loan record and the company header.
  if (const auto failed = SelectHostLoan(a.employee, a.loan, a.company, db_name)) {
    err << "qelba statement: " << failed->message << "\n";
    return failed->exit_code;
  }
  dict::RecordBuffer& mam = thread.Buffer(dict::RecordId::kMAM);

  dict::Globals& g = dict::SharedGlobals();
  if (a.company_name) {
    // The globals hold Windows-1252 text, while the command line is taken as UTF-8.
    g.empresa.Set(Utf8ToCp1252(*a.company_name));
  } else {
    // The whole description of the company's row: the buffer keeps only the
    // 20 characters the page header shows.
    std::optional<std::string> full;
    // The key goes out as UTF-8 and the answer comes back to Windows-1252. Trailing blanks are cut
    // on both sides so that padding cannot hide the row, and the lowest rowid wins when a code
    // occurs twice.
    if (Status st = thread.database()->QueryValue(
            "SELECT DESCRIPCION FROM MAM WHERE rtrim(CODIGO, ' ') = ?1 ORDER BY rowid LIMIT 1",
            {Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO)))}, &full);
        !st.ok()) {
      err << "qelba statement: "
          << fmt::format(fmt::runtime(_("the company header could not be read from {}: {}")), db_name,
                         st.message())
          << "\n";
      return kExitError;
    }
    // When the query gives no value, the shortened description in the buffer is used.
    g.empresa.Set(full ? Utf8ToCp1252(*full) : mam.Text(dict::mam::DESCRIPCION));
  }
  g.usuario.Set(Utf8ToCp1252(a.user ? *a.user : LoginName()));  // the password file only when needed

  // The window services of the run: the preview's answer as the options
  // say.
  std::shared_ptr<window::WindowServices> base, preview;
  // Set only when nobody is asked. With a desktop, `base` serves everything and `preview` stays
  // null; without one, `preview` is the terminal. For auto with no display, piped input and
  // --print yes, `ask` is false and this becomes true.
  std::optional<bool> fixed_answer;
  // A null result means no window can be shown: kAuto goes on to the terminal, kWindow stops with
  // an error.
  if (a.preview == PreviewMode::kWindow || a.preview == PreviewMode::kAuto) base = window::DesktopServices();
  if (!base && a.preview == PreviewMode::kWindow) {
    err << "qelba statement: " << _("--preview window: no desktop window can be shown:") << " "
        << window::DesktopUnavailableReason() << "\n";
    return kExitError;
  }
  if (!base) {
    // An explicit terminal mode asks even when standard input is not a terminal; auto asks only
    // when it is.
    const bool ask = a.preview == PreviewMode::kTerminal ||
                     (a.preview == PreviewMode::kAuto && isatty(STDIN_FILENO) == 1);
    // Messages and progress go where the process shows them (the terminal
    // unless a host installed its own); the preview asks on the terminal.
    base = window::Current();
    preview = window::TerminalServices({window::TerminalOptions::Preview::kAsk, a.print});
    if (!ask) fixed_answer = a.print;
  }

  run::RunRequest request;
  auto windows = std::make_shared<CommandWindows>(base, preview, fixed_answer);
  request.windows = windows;
  // --cancel-output comes first, then the output options, then the terminal chooser. The pointer
  // is shared with the request so that refusal() can still be read after the run.
  auto chooser = std::make_shared<CheckedChooser>(
      a.cancel_output ? host::FixedChooser(std::nullopt)
                      : (a.choice ? host::FixedChooser(*a.choice) : host::TerminalChooser()),
      a);
  request.chooser = chooser;
  if (as_of) request.as_of = {{as_of->day, as_of->time}};
  // A JSON export and the PDF's fingerprint are taken of the same canonical
  // JSON, made once.
  auto json = !a.pdf_file.empty() && ExportKind(a.export_file) == "json" ? std::make_shared<CanonicalJson>() : nullptr;
  if (!a.pdf_file.empty()) {
    // The PDF carries the statement's fingerprint.
    const std::string company_code = Cp1252ToUtf8(TrimRight(mam.Text(dict::mam::CODIGO)));
    // The callback is stored and called later by the run, so it captures copies, and its share of
    // `json` keeps that object alive.
    request.pdf = run::RunRequest::Pdf{
        a.pdf_file, [company_code, employee = a.employee, loan = a.loan, json](const report::StatementRecord& s) {
          // `json` is set only for --pdf with a .json export. With a .csv export it is null and
          // the fingerprint is made from the record alone.
          return PdfMetadataOf(json ? MakeFingerprint(s, json->Of(s), company_code, employee, loan, RunMoment())
                                    : MakeFingerprint(s, company_code, employee, loan, RunMoment()));
        }};
  }
  if (!a.export_file.empty()) {
    request.export_content = run::RunRequest::Export{
        a.export_file, [json](const report::StatementRecord& s, const std::string& file) {
          // `json.get()` is null unless a PDF is made too. IdentityOf reads the buffers of the
          // current thread, so this has to be called while they still hold the run's loan.
          return ExportStatement(s, IdentityOf(s), file, json.get());
        }};
  }
  if (a.printer) engine::SelectPrinter(*a.printer);

  thread.global_request = 0;
  const run::RunResult result = run::RunStatement(request);
  // Asked before completed(): a refusal also blanks proceso, and WhyNotProduced would explain that
  // as no output having been chosen.
  if (chooser->refusal()) {
    err << "qelba statement: " << fmt::format(fmt::runtime(_("{}; nothing was written")), *chooser->refusal())
        << "\n";
    return kExitError;
  }
  // WhyNotProduced reads tables again, which works because `detach` has not been destroyed yet.
  if (!result.completed()) {
    err << "qelba statement: "
        << fmt::format(fmt::runtime(_("the statement of loan {} of employee {} was not produced")), a.loan,
                       a.employee)
        << "\n"
        << WhyNotProduced(thread, dict::SharedGlobals()) << "\n";
    return kExitCancelled;
  }
  return ReportOutput({a.loan, a.employee, a.pdf_file, a.export_file}, result, windows->asked(), out, err);
}

}  // namespace

}  // namespace qelba::cli

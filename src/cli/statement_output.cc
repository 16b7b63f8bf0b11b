/*
 * Turns the result of a finished run into messages and an exit code. Results go to one stream and
 * failures to the other, and the parts are reported in turn: pages, page files, PDF, printing,
 * export. A failure in one part does not silence the later ones; it only changes the code returned
 * at the end. The small helpers word host texts, run texts and the print target for display.
 */
#include "cli/statement_output.h"

#include <ostream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/export.h"
#include "cli/statement_hints.h"
#include "platform/dict/dictionary.h"
#include "platform/engine/printer.h"
#include "platform/fields.h"
#include "platform/host/utility.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

// Singular and plural are whole phrases, so each can be translated by itself.
std::string Copies(int n) { return fmt::format(fmt::runtime(n == 1 ? _("{} copy") : _("{} copies")), n); }

}  // namespace

// Translates only a known opening and keeps the rest as it came: "No se pudo imprimir: X" becomes
// "Could not print: X" when no translation applies. Other text is returned unchanged.
std::string ShownHostText(const std::string& text) {
  // N_ only marks the texts for translation; the lookup happens at _(ours) on each call, because
  // this table is built once.
  static const std::pair<const char*, const char*> kHostTexts[] = {
      {"No se pudo imprimir: ", N_("Could not print: ")},
      {"Las paginas no se grabaron: ", N_("The pages were not written: ")},
  };
  for (const auto& [host, ours] : kHostTexts) {
    if (text.starts_with(host)) return _(ours) + text.substr(std::string_view(host).size());
  }
  return text;
}

// The text itself is the lookup key. Empty text is kept away from the lookup because gettext
// catalogues store their header under the empty string.
std::string ShownRunText(const std::string& text) { return text.empty() ? text : _(text.c_str()); }

// The selected printer comes first, then the spooler's default, then "(none)". A copy count below
// 1 is shown as 1.
std::string ShownPrintTarget() {
  const engine::PrinterSettings s = engine::CurrentPrinterSettings();
  std::string printer = s.printer.empty() ? engine::CurrentSpooler()->DefaultDestination() : s.printer;
  if (printer.empty()) printer = _("(none)");
  if (s.print_to_file) return fmt::format(fmt::runtime(_("file {} (through printer {})")), s.print_file, printer);
  return fmt::format(fmt::runtime(_("printer {} ({})")), printer, Copies(s.copies < 1 ? 1 : s.copies));
}

// `asked` only picks the wording for pages that were not printed. An export failure returns
// kExitError whatever came before.
int ReportOutput(const ReportedNames& a, const run::RunResult& result, bool asked, std::ostream& out,
                 std::ostream& err) {
  const std::size_t pages = result.page_count;
  out << fmt::format(fmt::runtime(pages == 1 ? _("statement of loan {} of employee {} produced: {} page")
                                             : _("statement of loan {} of employee {} produced: {} pages")),
                     a.loan, a.employee, pages)
      << "\n";
  int rc = kExitOk;
  const run::OutputSummary summary = result.output.value_or(run::OutputSummary{});
  std::vector<std::string> wmf;
  std::string index;
  for (const std::string& f : summary.files_written) {
    // The size test comes first because size() - 4 would wrap around for a shorter name. Whatever
    // does not end in .wsy counts as a page file.
    if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".wsy") == 0) {
      index = f;
    } else {
      wmf.push_back(f);
    }
  }
  if (!wmf.empty()) {
    // Only the first and last names are shown: three files give "first ... last (3 files)", a
    // single one just its name.
    out << fmt::format(fmt::runtime(_("page files written: {}{} ({} files)")), wmf.front(),
                       wmf.size() > 1 ? " ... " + wmf.back() : std::string(), wmf.size())
        << "\n";
  }
  if (!index.empty()) out << fmt::format(fmt::runtime(_("page index written: {}")), index) << "\n";
  if (host::IsPageFilesDestination(dict::SharedGlobals().destino.Get()) && wmf.empty()) {
    out << _("no page files were written") << "\n";
  }
  if (!result.output_failures.empty()) {
    err << "qelba statement: " << _("some output files were not written (see above)") << "\n";
    rc = kExitError;
  }
  if (result.pdf) {
    if (result.pdf->ok()) {
      out << fmt::format(fmt::runtime(_("PDF written to {}")), a.pdf_file) << "\n";
    } else {
      err << "qelba statement: " << result.pdf->message() << "\n";
      rc = kExitError;
    }
  }
  // Not printing because the answer was no is a normal end and leaves `rc` alone; only a print
  // that was requested and failed changes it.
  if (!summary.print_requested) {
    out << (asked ? _("not printed: the preview was closed without printing")
                            : _("not printed: the preview answered no (use --print yes)"))
        << "\n";
  } else if (summary.printed) {
    const engine::PrintResult& p = summary.print;
    if (p.to_file) {
      out << fmt::format(fmt::runtime(_("printed to file {} through printer {} ({}, pages: {})")), p.file,
                         p.printer, engine::FormatName(p.format), p.pages)
          << "\n";
    } else {
      out << fmt::format(fmt::runtime(_("printed on printer {}: job {}, {}, pages: {} ({})")), p.printer,
                         p.job_id, Copies(p.copies), p.pages, engine::FormatName(p.format))
          << "\n";
    }
  } else {
    err << "qelba statement: " << fmt::format(fmt::runtime(_("not printed: {}")), summary.print_status.message())
        << "\n";
    if (TrimRight(dict::SharedGlobals().destino.Get()) == host::kDestinationDisk) {
      // Disco writes its file through a printer of the spooler.
      err << "qelba statement: "
          << _("Disco writes the file through a printer of the print spooler: give one with --file-printer NAME\n"
               "(lpstat -p lists them) and see that the spooler runs, or write page files with\n"
               "--destination MetaFile --stem STEM, or a PDF with --pdf FILE, which need no spooler")
          << "\n";
    }
    // An earlier kExitError is kept, so a missing file is not hidden behind the milder code.
    if (rc == kExitOk) rc = kExitNotPrinted;
  }
  if (result.export_content) {
    // Returns directly so that kExitError also replaces a kExitNotPrinted set above.
    if (!result.export_content->ok()) {
      err << "qelba statement: " << result.export_content->message() << "\n";
      return kExitError;
    }
    out << fmt::format(fmt::runtime(_("statement content written to {}")), a.export_file) << "\n";
  }
  return rc;
}

}  // namespace qelba::cli

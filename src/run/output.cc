/*
 * Points the engine's printer settings at the run's destination, previews the finished pages,
 * prints them on a yes and puts the printer back. The settings are state shared by the four
 * functions, so SetUpOutput comes before PreviewAndPrint and RestoreOutput after it.
 */
#include "run/output.h"

#include <fmt/format.h>

#include "platform/fields.h"
#include "platform/host/utility.h"

namespace qelba::run {

void SetUpOutput(dict::Globals& g) {
  if (TrimRight(g.destino.Get()) == host::kDestinationDisk) {
    // Has to come before SelectPrinter, or the name saved would be that of the printer selected
    // for the file.
    g.savprinter.Set(engine::SelectedPrinterName().substr(0, 30));
    engine::SelectPrinter(std::string(TrimRight(g.genprint.Get())));
    engine::SetPrintToFile(true);
    engine::SetPrintFile(std::string(TrimRight(g.tmpfile.Get())));
  }
  engine::SetCopies(g.ncopias.load());
}

void RestoreOutput(dict::Globals& g) {
  engine::SelectPrinter(std::string(TrimRight(g.savprinter.Get())));
  engine::SetPrintToFile(false);
}

std::string PrintTarget() {
  const engine::PrinterSettings s = engine::CurrentPrinterSettings();
  std::string printer = s.printer.empty() ? engine::CurrentSpooler()->DefaultDestination() : s.printer;
  if (printer.empty()) printer = "(ninguna)";
  if (s.print_to_file) return fmt::format("archivo {} (por la impresora {})", s.print_file, printer);
  // A count below 1 is told as one: 0 gives "(1 copia)", 3 gives "(3 copias)".
  const int copies = s.copies < 1 ? 1 : s.copies;
  return fmt::format("impresora {} ({} {})", printer, copies, copies == 1 ? "copia" : "copias");
}

void PreviewAndPrint(window::WindowServices& windows, const std::vector<engine::Page>& pages,
                     OutputSummary* summary) {
  window::PreviewContent content;
  content.pages = &pages;
  // Passed as a function, so the text follows the settings in force whenever it is called.
  content.print_target_of = PrintTarget;
  content.files_written = summary->files_written;
  summary->previewed = true;
  summary->print_requested = windows.Preview(content);
  if (!summary->print_requested) return;
  summary->print_status = engine::PrintPages(pages, kPrintJobTitle, &summary->print);
  summary->printed = summary->print_status.ok();
  if (!summary->printed) windows.Stop(fmt::format("No se pudo imprimir: {}", summary->print_status.message()));
}

}  // namespace qelba::run

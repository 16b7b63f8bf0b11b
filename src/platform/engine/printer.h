// The report engine's printers: the printer settings shared by all reports
// of the process (selected printer, print-to-file switch and file, number of
// copies), the print spooler behind them, and the printing of a report's
// pages with the settings in force.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/document.h"
#include "platform/engine/page.h"
#include "platform/status.h"

namespace qelba::engine {

// Printer settings shared by all reports of the process. They keep their
// values from run to run until changed.
struct PrinterSettings {
  std::string printer;  // selected printer; empty: the spooler's default destination
  bool print_to_file = false;
  std::string print_file;
  int copies = 1;
};

// The settings as they are now (a copy; safe from any thread).
PrinterSettings CurrentPrinterSettings();
void SelectPrinter(std::string name);
void SetPrintToFile(bool on);
void SetPrintFile(std::string name);
void SetCopies(int copies);
// Back to the start: the spooler's default destination, no print-to-file,
// no file, one copy.
void ResetPrinterSettings();

// The print spooler the engine hands its documents to.
class PrintSpooler {
 public:
  virtual ~PrintSpooler() = default;
  // The spooler's default destination; empty when it has none or cannot be
  // reached.
  virtual std::string DefaultDestination() = 0;
  // The page description destination `printer` takes: PDF when it takes
  // PDF, else PostScript when it takes that. Errors name the printer:
  // NotFound when the spooler has no such destination, Io when the spooler
  // cannot be reached, Invalid when the destination takes neither.
  virtual Status FormatFor(const std::string& printer, DocumentFormat* format) = 0;
  // Sends `document` to `printer` as one job of `copies` copies titled
  // `title`; its job number through `job_id`.
  virtual Status Submit(const std::string& printer, const std::string& title, std::string_view document,
                        DocumentFormat format, int copies, int* job_id) = 0;
  // The destinations a user may choose from, sorted by name. The default
  // lists only the default destination (none when there is none).
  virtual Status Destinations(std::vector<std::string>* names) {
    names->clear();
    if (std::string d = DefaultDestination(); !d.empty()) names->push_back(std::move(d));
    return Status::Ok();
  }
};

// The system's spooler (CUPS), found as its client tools find it
// (CUPS_SERVER, client.conf, the local scheduler).
std::shared_ptr<PrintSpooler> CupsSpooler();

// The spooler in force for the process (CUPS until replaced; nullptr goes
// back to CUPS).
std::shared_ptr<PrintSpooler> CurrentSpooler();
void InstallSpooler(std::shared_ptr<PrintSpooler> spooler);

// The name of the printer selected now: the selected printer, or the
// spooler's default destination when none is selected (empty when the
// spooler has none).
std::string SelectedPrinterName();

// What printing did.
struct PrintResult {
  std::string printer;   // the destination printed on, or through for a file
  bool to_file = false;  // the document went to `file` instead of a job
  std::string file;
  int job_id = 0;        // the spooler's job number when sent to a printer
  int copies = 1;
  int pages = 0;
  DocumentFormat format = DocumentFormat::kPdf;
};

// Prints all of `pages` with the settings in force: with print-to-file on,
// the document goes to the print-to file, in the page description the
// selected printer takes (the file is replaced whole, or left as it was);
// otherwise it goes to the selected printer as one job of the settings'
// copies. Errors name the printer (and the file).
Status PrintPages(const std::vector<Page>& pages, const std::string& title, PrintResult* result);

// The same with `settings` instead of those in force, which stay as they
// are: for a caller that prints for many users at once (the web office),
// where one user's choice of printer must not become another's.
Status PrintPagesWith(const PrinterSettings& settings, const std::vector<Page>& pages, const std::string& title,
                      PrintResult* result);

}  // namespace qelba::engine

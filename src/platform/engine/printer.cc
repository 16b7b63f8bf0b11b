/*
 * Keeps the process-wide printer settings and the current spooler, and sends pages to a printer or
 * a file. The settings and the spooler have a mutex each, held only while a value is copied or
 * replaced, not during a print. PrintPagesWith works on its own references: it checks the request,
 * asks the spooler for the printer's format, renders, then writes the file or submits the job.
 */
#include "platform/engine/printer.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"

namespace qelba::engine {
namespace {

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
PrinterSettings& Settings() {
  static PrinterSettings settings;
  return settings;
}

std::mutex& SpoolerMutex() {
  static std::mutex m;
  return m;
}
// The CUPS spooler is made when the slot is first used. Callers must hold SpoolerMutex.
std::shared_ptr<PrintSpooler>& SpoolerSlot() {
  static std::shared_ptr<PrintSpooler> spooler = CupsSpooler();
  return spooler;
}

}  // namespace

// Returns a copy, so later changes do not reach a print already under way.
PrinterSettings CurrentPrinterSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

void SelectPrinter(std::string name) {
  std::lock_guard lock(SettingsMutex());
  Settings().printer = std::move(name);
}

void SetPrintToFile(bool on) {
  std::lock_guard lock(SettingsMutex());
  Settings().print_to_file = on;
}

void SetPrintFile(std::string name) {
  std::lock_guard lock(SettingsMutex());
  Settings().print_file = std::move(name);
}

// Stored as given; PrintPagesWith raises anything below 1.
void SetCopies(int copies) {
  std::lock_guard lock(SettingsMutex());
  Settings().copies = copies;
}

void ResetPrinterSettings() {
  std::lock_guard lock(SettingsMutex());
  Settings() = PrinterSettings{};
}

// The shared pointer keeps a spooler alive for a running print even if another is installed
// meanwhile.
std::shared_ptr<PrintSpooler> CurrentSpooler() {
  std::lock_guard lock(SpoolerMutex());
  return SpoolerSlot();
}

void InstallSpooler(std::shared_ptr<PrintSpooler> spooler) {
  std::lock_guard lock(SpoolerMutex());
  // Null brings back the CUPS spooler.
  SpoolerSlot() = spooler ? std::move(spooler) : CupsSpooler();
}

std::string SelectedPrinterName() {
  std::string name = CurrentPrinterSettings().printer;
  if (!name.empty()) return name;
  return CurrentSpooler()->DefaultDestination();
}

Status PrintPages(const std::vector<Page>& pages, const std::string& title, PrintResult* result) {
  return PrintPagesWith(CurrentPrinterSettings(), pages, title, result);
}

// `result` must not be null. It is filled in stages, so after a failure it still tells what was
// settled up to then.
Status PrintPagesWith(const PrinterSettings& settings, const std::vector<Page>& pages, const std::string& title,
                      PrintResult* result) {
  const std::shared_ptr<PrintSpooler> spooler = CurrentSpooler();
  PrintResult r;
  r.printer = settings.printer.empty() ? spooler->DefaultDestination() : settings.printer;
  r.to_file = settings.print_to_file;
  r.file = settings.print_file;
  // The spooler takes no job of fewer than one copy.
  r.copies = std::max(settings.copies, 1);
  r.pages = static_cast<int>(pages.size());
  *result = r;

  // Printing to a file needs a printer too, because its format decides how the pages are rendered.
  if (r.printer.empty()) {
    return Status::NotFound(
        "no printer is selected and the print spooler gives no default destination: it has none, or it is "
        "not running");
  }
  if (r.to_file && r.file.empty()) {
    return Status::Invalid(fmt::format("printing to a file through printer {}: no file name was given", r.printer));
  }
  if (pages.empty()) return Status::Invalid(fmt::format("printer {}: there are no pages to print", r.printer));

  if (Status st = spooler->FormatFor(r.printer, &r.format); !st.ok()) return st;
  std::string document;
  if (Status st = RenderDocument(pages, r.format, &document); !st.ok()) return st;
  *result = r;

  if (r.to_file) {
    if (Status st = WriteFileAtomically(r.file, document); !st.ok()) {
      return Status::Io(fmt::format("printing to a file through printer {}: {}", r.printer, st.message()));
    }
    return Status::Ok();
  }
  Status st = spooler->Submit(r.printer, title, document, r.format, r.copies, &r.job_id);
  *result = r;
  // The result is copied before the status is returned, so the caller sees it even when the
  // submission failed.
  return st;
}

}  // namespace qelba::engine

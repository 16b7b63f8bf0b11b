// The output side of a run: the printer set-up before the report opens, the
// preview with its answer, the printing of the finished pages, and the
// restoring of the printer afterwards.
#pragma once

#include <string>
#include <vector>

#include "platform/dict/dictionary.h"
#include "platform/engine/page.h"
#include "platform/engine/printer.h"
#include "platform/status.h"
#include "platform/window/window.h"

namespace qelba::run {

// The title of every print job of a statement, as the spooler lists it.
inline constexpr char kPrintJobTitle[] = "Impresion de Libranzas";

// SetUpOutput: for the destination "Disco" (letter case counts, trailing
// blanks do not) saves the selected printer's name in SYF:SAVPRINTER (its
// first 30 characters), selects the printer SYF:GENPRINT and switches
// print-to-file on, to the file SYF:TMPFILE without trailing blanks. For
// every destination the number of copies becomes SYF:NCOPIAS.
void SetUpOutput(dict::Globals& globals);

// RestoreOutput: selects the printer SYF:SAVPRINTER, whatever the
// destination was, and switches print-to-file off. The copies and the
// print-to file name stay as SetUpOutput left them.
void RestoreOutput(dict::Globals& globals);

// Where the pages go when the user asks to print them, as the preview says
// it: "impresora X (N copias)" or "archivo F (por la impresora X)".
std::string PrintTarget();

// What the output of one run came to, for whoever watches the run.
struct OutputSummary {
  bool previewed = false;        // the preview was shown
  bool print_requested = false;  // PrintRequested: its answer
  bool printed = false;          // the pages reached the printer or the file
  engine::PrintResult print;     // when print_requested
  Status print_status;           // when print_requested
  std::vector<std::string> files_written;  // page files and their index
};

// ShowPreview and, when it answers yes, the printing of all pages with the
// printer settings in force. A failed printing is shown through the stop
// facility, naming the printer.
void PreviewAndPrint(window::WindowServices& windows, const std::vector<engine::Page>& pages,
                     OutputSummary* summary);

}  // namespace qelba::run

// Statements printed through a real print spooler: a private CUPS
// scheduler with file-device queues (one taking PDF, one only PostScript).
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "platform/dict/dictionary.h"
#include "platform/engine/printer.h"
#include "run/harness.h"
#include "support/private_spooler.h"
#include "support/statement_run.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// The demo loan whose statement takes three pages.
constexpr const char* kEmployee = "1015";
constexpr const char* kLoan = "P-2026-016";

using testing::Command;
using testing::Outcome;

// The tool's error text is folded into its output, so a file it can't read yields text without
// "Pages:" and the result is -1, which matches no expected count. The 6 skips the label itself;
// std::stoi then passes over the blanks and stops at the line's end, so "Pages:   3" gives 3.
int PdfPages(const std::string& file) {
  const std::string info = testing::Shell("pdfinfo '" + file + "' 2>&1");
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Gives each test its own scheduler, folder, recorded windows and demo database. The selected
// printer and savprinter live outside the fixture, so both SetUp and TearDown reset them;
// otherwise one test's printer would become the next one's starting point.
class Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test goes on to print without the private
    // scheduler.
    ASSERT_TRUE(spooler_.ok());
    engine::ResetPrinterSettings();
    dict::SharedGlobals().savprinter.Set("");
    db_ = dir_.File("demo.db");
    ASSERT_EQ(Command({"init-db", "--demo", db_}).code, cli::kExitOk);
  }
  void TearDown() override {
    dict::CurrentThread().AttachDatabase(nullptr);
    engine::ResetPrinterSettings();
    dict::SharedGlobals().savprinter.Set("");
  }

  // A run through the library, answering the preview with `answer`; what
  // the output came to.
  run::OutputSummary Run(host::OutputChoice choice, bool answer) {
    // The database is attached anew for each run and detached at the end, so a test can call Run
    // several times, or change printers in between, without carrying an attachment over.
    testing::AttachDatabase(db_);
    windows_->preview_answer = answer;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a summary can't do.
    EXPECT_TRUE(testing::SelectLoan(kEmployee, kLoan));
    run::RunRequest request;
    request.chooser = host::FixedChooser(std::move(choice));
    const run::RunResult result = run::RunStatement(request);
    EXPECT_EQ(result.response, run::Response::kCompleted);
    dict::CurrentThread().AttachDatabase(nullptr);
    // A run that produced no output summary comes back as a default one, so callers check
    // `printed` before they rely on the other fields.
    return result.output.value_or(run::OutputSummary{});
  }

  testing::PrivateSpooler spooler_;
  testing::TempDir dir_;
  testing::Windows windows_;
  std::string db_;
};

// Copies belong to the job, not to the document: with 2 copies of 3 pages the queue's file still
// has 3 pages, not 6, and the count of jobs stays at 1.
TEST_F(Spooler, AThreePageStatementIsOneJobOfItsCopies) {
  host::OutputChoice c;
  c.copies = 2;
  engine::SelectPrinter("qelba-pdf");
  dict::SharedGlobals().savprinter.Set("qelba-pdf");
  const run::OutputSummary s = Run(c, true);
  ASSERT_TRUE(s.printed) << s.print_status.message();
  EXPECT_EQ(s.print.printer, "qelba-pdf");
  EXPECT_EQ(s.print.pages, 3);
  ASSERT_GT(s.print.job_id, 0);
  // The job is processed by another process, so its output file is read only after the wait.
  ASSERT_TRUE(spooler_.WaitJob(s.print.job_id));
  EXPECT_EQ(PdfPages(spooler_.Output("qelba-pdf")), 3);
  EXPECT_EQ(spooler_.JobCopies(s.print.job_id), 2);
  EXPECT_EQ(spooler_.JobCount(), 1);
}

TEST_F(Spooler, TheSpoolersDefaultDestinationIsTheStartingPrinter) {
  // SetUp left no printer selected and savprinter empty, and the choice names none, so the name
  // checked below can only come from the spooler's own default.
  const run::OutputSummary s = Run({}, true);
  ASSERT_TRUE(s.printed) << s.print_status.message();
  EXPECT_EQ(s.print.printer, "qelba-pdf");
  EXPECT_EQ(engine::SelectedPrinterName(), "qelba-pdf");
}

TEST_F(Spooler, AQueueThatTakesOnlyPostScriptGetsPostScript) {
  engine::SelectPrinter("qelba-ps");
  dict::SharedGlobals().savprinter.Set("qelba-ps");
  const run::OutputSummary s = Run({}, true);
  ASSERT_TRUE(s.printed) << s.print_status.message();
  EXPECT_EQ(s.print.format, engine::DocumentFormat::kPostScript);
  ASSERT_TRUE(spooler_.WaitJob(s.print.job_id));
  const std::string ps = testing::ReadFile(spooler_.Output("qelba-ps"));
  // rfind with position 0 tries a match at the very start only, so this is a "starts with" test
  // and returns 0 on success.
  EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
  EXPECT_NE(ps.find("%%Pages: 3"), std::string::npos);
}

// "Disco": the print-to file is the document as the file's printer takes
// it, written only after a yes; no job reaches the spooler; the printer
// selected before is saved and selected again.
TEST_F(Spooler, DiscoWritesThePrintToFileOnlyAfterAYes) {
  struct Case {
    const char* file_printer;
    bool answer;
    const char* starts;
  };
  for (const Case& c : {Case{"qelba-pdf", true, "%PDF"}, Case{"qelba-ps", true, "%!PS"},
                        Case{"qelba-pdf", false, ""}}) {
    SCOPED_TRACE(std::string(c.file_printer) + (c.answer ? " yes" : " no"));
    // The selected printer and the saved name differ on purpose. The closing checks expect
    // "qelba-ps" in both places, so "otra" surviving would mean the selection had not been saved.
    engine::SelectPrinter("qelba-ps");
    dict::SharedGlobals().savprinter.Set("otra");
    host::OutputChoice choice;
    choice.destination = "Disco";
    choice.file_printer = c.file_printer;
    // The stem carries three trailing blanks while the expected path has none: "d-qelba-pdf-y   "
    // must end up as the file "d-qelba-pdf-y". The printer and the answer are part of the name, so
    // no case can read a file left by another.
    choice.stem = dir_.File(std::string("d-") + c.file_printer + (c.answer ? "-y" : "-n") + "   ");
    const std::string file = dir_.File(std::string("d-") + c.file_printer + (c.answer ? "-y" : "-n"));
    const run::OutputSummary s = Run(choice, c.answer);
    EXPECT_EQ(s.printed, c.answer) << s.print_status.message();
    const std::string written = testing::ReadFile(file);
    if (c.answer) {
      EXPECT_EQ(written.rfind(c.starts, 0), 0u) << written.substr(0, 16);
      EXPECT_EQ(s.print.file, file);
      // The page count is checked for PDF alone, since pdfinfo doesn't read PostScript.
      if (std::string(c.starts) == "%PDF") {
        EXPECT_EQ(PdfPages(file), 3);
      }
    } else {
      EXPECT_TRUE(written.empty());
    }
    EXPECT_EQ(std::string(TrimRight(dict::SharedGlobals().savprinter.Get())), "qelba-ps");
    EXPECT_EQ(engine::CurrentPrinterSettings().printer, "qelba-ps");
    EXPECT_FALSE(engine::CurrentPrinterSettings().print_to_file);
  }
  // Counted after all the cases, so neither a yes nor a no may have queued a job along the way.
  EXPECT_EQ(spooler_.JobCount(), 0);
}

TEST_F(Spooler, DiscoInAnotherLetterCaseIsNoFileAndLeavesTheSavedPrinter) {
  // The destination is compared with its exact letters. "DISCO" therefore prints to the selected
  // queue as a normal job, and file_printer and stem, though filled in, have no effect: the file
  // is never made and savprinter keeps its value.
  for (const char* destination : {"DISCO", "disco"}) {
    SCOPED_TRACE(destination);
    engine::SelectPrinter("qelba-pdf");
    dict::SharedGlobals().savprinter.Set("qelba-pdf");
    host::OutputChoice choice;
    choice.destination = destination;
    choice.file_printer = "qelba-ps";
    choice.stem = dir_.File("nunca.ps");
    const run::OutputSummary s = Run(choice, true);
    ASSERT_TRUE(s.printed) << s.print_status.message();
    EXPECT_FALSE(s.print.to_file);
    EXPECT_EQ(s.print.printer, "qelba-pdf");
    EXPECT_TRUE(spooler_.WaitJob(s.print.job_id));
    EXPECT_EQ(testing::ReadFile(dir_.File("nunca.ps")), "");
    EXPECT_EQ(std::string(TrimRight(dict::SharedGlobals().savprinter.Get())), "qelba-pdf");
  }
}

TEST_F(Spooler, AnUnknownPrinterOrAStoppedSpoolerIsReportedNamingThePrinter) {
  engine::SelectPrinter("no-existe");
  dict::SharedGlobals().savprinter.Set("no-existe");
  run::OutputSummary s = Run({}, true);
  EXPECT_FALSE(s.printed);
  EXPECT_EQ(s.print_status.code(), Status::Code::kNotFound);
  EXPECT_NE(s.print_status.message().find("no-existe"), std::string::npos) << s.print_status.message();
  // The size is asserted first because the next line indexes the first message.
  ASSERT_EQ(windows_->Stops().size(), 1u);
  EXPECT_NE(windows_->Stops()[0].find("no-existe"), std::string::npos);

  // From here on no scheduler answers. The printer is then set back to a queue that did exist, so
  // the second failure comes from the connection and not from the name; the status code changes
  // from kNotFound to kIo accordingly.
  testing::PrivateSpooler::PointAtNone(dir_.File("nadie.sock"));
  engine::SelectPrinter("qelba-pdf");
  dict::SharedGlobals().savprinter.Set("qelba-pdf");
  s = Run({}, true);
  EXPECT_FALSE(s.printed);
  EXPECT_EQ(s.print_status.code(), Status::Code::kIo);
  EXPECT_NE(s.print_status.message().find("qelba-pdf"), std::string::npos) << s.print_status.message();
  EXPECT_NE(s.print_status.message().find("not running"), std::string::npos) << s.print_status.message();
}

// The command says exactly what happened.
TEST_F(Spooler, TheCommandSaysWhatWasPrintedAndWritten) {
  const std::vector<std::string> loan = {"statement", "--db", db_, "--employee", kEmployee, "--loan", kLoan,
                                         "--preview", "none"};
  // Each call starts from a fresh copy of the common arguments, so options given to one command
  // don't reach the next.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = loan;
    args.insert(args.end(), more.begin(), more.end());
    return Command(args);
  };
  const std::string head = "statement of loan P-2026-016 of employee 1015 produced: 3 pages\n";

  Outcome o = with({"--print", "yes", "--copies", "2"});
  EXPECT_EQ(o.code, cli::kExitOk) << o.err;
  // The scheduler is new for this test, so its first job has number 1 and the whole line can be
  // compared exactly.
  EXPECT_EQ(o.out, head + "printed on printer qelba-pdf: job 1, 2 copies, pages: 3 (PDF)\n");
  EXPECT_TRUE(spooler_.WaitJob(1));

  // Without --print the preview answers no, and that is still a successful run: the exit code is
  // kExitOk and the output names the option to use.
  o = with({});
  EXPECT_EQ(o.code, cli::kExitOk) << o.err;
  EXPECT_EQ(o.out, head + "not printed: the preview answered no (use --print yes)\n");

  const std::string file = dir_.File("d.pdf");
  o = with({"--destination", "Disco", "--file-printer", "qelba-pdf", "--stem", file, "--print", "yes"});
  EXPECT_EQ(o.code, cli::kExitOk) << o.err;
  EXPECT_EQ(o.out, head + "printed to file " + file + " through printer qelba-pdf (PDF, pages: 3)\n");
  EXPECT_EQ(PdfPages(file), 3);

  const std::string stem = dir_.File("pag");
  // Page files and printing succeed or fail separately. The three files and the index are written
  // and reported on standard output, while the unknown printer is reported on the error stream and
  // decides the exit code.
  o = with({"--destination", "MetaFile", "--stem", stem, "--printer", "no-existe", "--print", "yes"});
  EXPECT_EQ(o.code, cli::kExitNotPrinted);
  EXPECT_EQ(o.out, head + "page files written: " + stem + "001.wmf ... " + stem + "003.wmf (3 files)\n" +
                       "page index written: " + stem + ".wsy\n");
  EXPECT_NE(o.err.find("not printed: printer no-existe: the print spooler"), std::string::npos) << o.err;
  EXPECT_FALSE(testing::ReadFile(stem + "003.wmf").empty());
  // Only the first command queued a job; the refused, print-to-file and failed ones added none.
  EXPECT_EQ(spooler_.JobCount(), 1);
}

// A "yes" on the terminal, after a reply the preview does not understand.
TEST_F(Spooler, AYesOnTheTerminalPrints) {
  // Starts at -1 so that the 0 checked below must have been set by the shell call.
  int status = -1;
  // Runs the built program with its input piped in. The "x" draws the prompt to answer again and
  // the "s" is taken as yes. A pipeline ends with the status of its last command, so `status` is
  // the program's and not that of printf.
  const std::string said = testing::Shell("printf 'x\\ns\\n' | " + std::string(QELBA_BINARY_DIR) +
                                              "/bin/qelba statement --db " + db_ + " --employee " + kEmployee +
                                              " --loan " + kLoan + " --destination Impresora --preview terminal 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("Answer y or n."), std::string::npos) << said;
  EXPECT_NE(said.find("printed on printer qelba-pdf: job 1, 1 copy, pages: 3 (PDF)"), std::string::npos) << said;
  EXPECT_TRUE(spooler_.WaitJob(1));
  EXPECT_EQ(PdfPages(spooler_.Output("qelba-pdf")), 3);
}

}  // namespace
}  // namespace qelba

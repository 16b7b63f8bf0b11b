// The output side of a run: the printer set-up and its restoring, the
// preview on every complete run and the printing its answer asks for, with
// a spooler of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include <map>

#include "platform/dict/dictionary.h"
#include "platform/engine/printer.h"
#include "run/output.h"
#include "support/statement_run.h"
#include "support/test_support.h"

namespace qelba {
namespace {

constexpr const char* kFixture = R"SQL(
  INSERT INTO MAM VALUES ('01', 'Fondo de Prueba');
  INSERT INTO CMP (CLASE, DESCRIPCION, CPT_INT, CPT_SEG) VALUES ('LIB', 'Libre inversion', 'INT', '');
  INSERT INTO EMP VALUES ('1001', 'Perez Gomez', 'Ana Maria', 'QUI', 'ADM');
  INSERT INTO TNM VALUES ('QUI', 1, 1, 1);
  INSERT INTO FPF VALUES ('N', 'Nomina');
  INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I,
                   DIAS_INT, VLR_CUOTA, BASE_ANO, FORMAPAGO) VALUES
    ('1001', 'OK', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1001', 'NOCLASS', 'XXX', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1001', 'INF', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 1.7976931348623157e308, 'C', 'N');
)SQL";

// A spooler that keeps what it is given. Destinations and the formats they
// take are the test's; any other name is not found.
class FakeSpooler final : public engine::PrintSpooler {
 public:
  struct Job {
    std::string printer, title, document;
    engine::DocumentFormat format;
    int copies;
  };
  // viejo-ps is the one that takes PostScript, so a document starting with %!PS shows that the
  // format was chosen for that printer.
  std::map<std::string, engine::DocumentFormat> printers = {{"oficina", engine::DocumentFormat::kPdf},
                                                            {"viejo-ps", engine::DocumentFormat::kPostScript},
                                                            {"archivador", engine::DocumentFormat::kPdf}};
  std::string default_destination = "oficina";
  std::vector<Job> jobs;

  std::string DefaultDestination() override { return default_destination; }
  Status FormatFor(const std::string& printer, engine::DocumentFormat* format) override {
    const auto it = printers.find(printer);
    if (it == printers.end()) return Status::NotFound("printer " + printer + ": no such printer");
    *format = it->second;
    return Status::Ok();
  }
  Status Submit(const std::string& printer, const std::string& title, std::string_view document,
                engine::DocumentFormat format, int copies, int* job_id) override {
    // The document arrives as a view, so it is copied to outlive the call. Job ids follow the
    // number of jobs held: the first is 101, and clearing jobs starts again there.
    jobs.push_back({printer, title, std::string(document), format, copies});
    *job_id = static_cast<int>(jobs.size()) + 100;
    return Status::Ok();
  }
};

// Each test starts from the engine's start settings with its own spooler,
// and leaves the process as it found it.
class Output : public ::testing::Test {
 protected:
  // Printer settings, spooler and globals are shared beyond one test, so they are reset before
  // each. The engine and spooler_ share one object, which lets a test read the jobs that a run
  // submitted.
  void SetUp() override {
    engine::ResetPrinterSettings();
    spooler_ = std::make_shared<FakeSpooler>();
    engine::InstallSpooler(spooler_);
    testing::MakeDatabase(dir_.File("t.db"), kFixture);
    testing::AttachDatabase(dir_.File("t.db"));
    dict::SharedGlobals().savprinter.Set("");
  }
  void TearDown() override {
    dict::CurrentThread().AttachDatabase(nullptr);
    engine::InstallSpooler(nullptr);
    engine::ResetPrinterSettings();
    dict::SharedGlobals().savprinter.Set("");
  }

  // Only builds the choice; it takes effect through ChooseOutput. The stem begins the names of the
  // page files for MetaFile and is the whole path of the output file for Disco; file_printer
  // matters for Disco and not for the printed jobs.
  host::OutputChoice Choice(const std::string& destination, const std::string& stem = "",
                            const std::string& file_printer = "", int copies = 1) {
    host::OutputChoice c;
    c.destination = destination;
    c.stem = stem;
    c.file_printer = file_printer;
    c.copies = copies;
    return c;
  }

  testing::TempDir dir_;
  testing::Windows windows_;
  std::shared_ptr<FakeSpooler> spooler_;
};

// Calls the set-up and the restoring directly, without a run. Trailing blanks in the destination
// are ignored but case is not, unlike MetaFile, which is accepted in any case.
TEST_F(Output, SetUpSwitchesToTheFileOnlyForDiscoSpelledExactly) {
  struct Case {
    const char* destination;
    bool to_file;
  };
  for (const Case& c : {Case{"Disco", true}, Case{"Disco    ", true}, Case{"DISCO", false}, Case{"disco", false},
                        Case{"Impresora", false}, Case{"MetaFile", false}, Case{"", false}}) {
    SCOPED_TRACE(c.destination);
    // Restoring leaves the copies and the file name behind, so without this reset a case after
    // Disco would still find its print_file.
    engine::ResetPrinterSettings();
    engine::SelectPrinter("una-impresora-de-nombre-muy-largo-que-pasa-de-30");
    dict::Globals& g = dict::SharedGlobals();
    // A marker: it must survive the set-up when the output does not go to the file. Restoring then
    // selects "antes", which shows that it takes what savprinter holds whatever the destination.
    g.savprinter.Set("antes");
    g.destino.Set(c.destination);
    g.genprint.Set("archivador");
    g.tmpfile.Set("/tmp/salida.pdf   ");
    g.ncopias = 3;
    run::SetUpOutput(g);
    const engine::PrinterSettings s = engine::CurrentPrinterSettings();
    EXPECT_EQ(s.copies, 3);  // every destination
    EXPECT_EQ(s.print_to_file, c.to_file);
    if (c.to_file) {
      // savprinter holds 30 characters, so the 48-character name is saved cut, and the cut name is
      // what restoring selects below.
      EXPECT_EQ(std::string(TrimRight(g.savprinter.Get())), "una-impresora-de-nombre-muy-la");
      EXPECT_EQ(s.printer, "archivador");
      EXPECT_EQ(s.print_file, "/tmp/salida.pdf");
    } else {
      EXPECT_EQ(std::string(TrimRight(g.savprinter.Get())), "antes");
      EXPECT_EQ(s.printer, "una-impresora-de-nombre-muy-largo-que-pasa-de-30");
      EXPECT_EQ(s.print_file, "");
    }
    run::RestoreOutput(g);
    const engine::PrinterSettings r = engine::CurrentPrinterSettings();
    EXPECT_FALSE(r.print_to_file);
    EXPECT_EQ(r.printer, c.to_file ? "una-impresora-de-nombre-muy-la" : "antes");
    EXPECT_EQ(r.copies, 3);  // copies and the file name stay
    EXPECT_EQ(r.print_file, c.to_file ? "/tmp/salida.pdf" : "");
  }
}

TEST_F(Output, DiscoSavesTheDefaultDestinationWhenNoneIsSelected) {
  // SetUp reset the settings, so no printer is selected; the set-up of the output then saves the
  // spooler's default, and restoring selects it by name.
  dict::Globals& g = dict::SharedGlobals();
  g.destino.Set("Disco");
  g.genprint.Set("archivador");
  g.tmpfile.Set("x.pdf");
  run::SetUpOutput(g);
  EXPECT_EQ(std::string(TrimRight(g.savprinter.Get())), "oficina");
  run::RestoreOutput(g);
  EXPECT_EQ(engine::CurrentPrinterSettings().printer, "oficina");
}

// What every complete run does with the preview's answer, per destination.
TEST_F(Output, ThePreviewOfEveryDestinationDecidesWhatIsPrinted) {
  struct Case {
    const char* destination;
    bool answer;
    std::size_t jobs;
    bool file;
  };
  // A yes sends a job to the printer except for Disco, where it writes the file; a no does
  // neither. DISCO in capitals counts as a printer destination.
  for (const Case& c : {Case{"Impresora", true, 1, false}, Case{"Impresora", false, 0, false},
                        Case{"MetaFile", true, 1, false}, Case{"MetaFile", false, 0, false},
                        Case{"Disco", true, 0, true}, Case{"Disco", false, 0, false},
                        Case{"DISCO", true, 1, false}}) {
    SCOPED_TRACE(std::string(c.destination) + (c.answer ? " yes" : " no"));
    spooler_->jobs.clear();
    windows_->events.clear();
    windows_->previews.clear();
    windows_->preview_answer = c.answer;
    // A path of its own per case, such as out-Disco-y and out-Disco-n, so that the file of a yes
    // cannot be read for a no.
    const std::string out = dir_.File(std::string("out-") + c.destination + (c.answer ? "-y" : "-n"));
    // viejo-ps is named in every case but may be used for Disco only: the jobs below still go to
    // oficina, as PDF.
    testing::ChooseOutput(Choice(c.destination, out, "viejo-ps", 2));
    const testing::Produced p = testing::RunStatement("1001", "OK");
    EXPECT_EQ(p.response, 1);  // whatever the answer
    ASSERT_EQ(windows_->previews.size(), 1u);
    EXPECT_EQ(spooler_->jobs.size(), c.jobs);
    if (c.jobs == 1) {
      EXPECT_EQ(spooler_->jobs[0].printer, "oficina");
      EXPECT_EQ(spooler_->jobs[0].copies, 2);
      EXPECT_EQ(spooler_->jobs[0].format, engine::DocumentFormat::kPdf);
      EXPECT_EQ(spooler_->jobs[0].document.rfind("%PDF", 0), 0u);
    }
    const std::string written = testing::ReadFile(out);
    EXPECT_EQ(!written.empty(), c.file);
    // Through a printer that takes only PostScript.
    if (c.file) {
      EXPECT_EQ(written.rfind("%!PS", 0), 0u) << written.substr(0, 20);
    }
    // The printer is the selected one again and the file switch is off.
    const engine::PrinterSettings s = engine::CurrentPrinterSettings();
    EXPECT_FALSE(s.print_to_file);
    EXPECT_EQ(s.printer, std::string(TrimRight(dict::SharedGlobals().savprinter.Get())));
  }
}

// The settings keep what SYF:NCOPIAS says; a job has at least one copy.
TEST_F(Output, CopiesComeFromTheHostAndAJobHasAtLeastOne) {
  windows_->preview_answer = true;
  // 0 and -3 reach the settings unchanged and are raised to 1 when the job is made.
  for (const int copies : {1, 5, 0, -3}) {
    SCOPED_TRACE(copies);
    spooler_->jobs.clear();
    testing::ChooseOutput(Choice("Impresora", "", "", copies));
    testing::RunStatement("1001", "OK");
    EXPECT_EQ(engine::CurrentPrinterSettings().copies, copies);
    ASSERT_EQ(spooler_->jobs.size(), 1u);
    EXPECT_EQ(spooler_->jobs[0].copies, copies < 1 ? 1 : copies);
  }
}

TEST_F(Output, ThePreviewTellsWhereThePagesGoAndWhatWasWritten) {
  testing::ChooseOutput(Choice("MetaFile", dir_.File("pag"), "", 2));
  engine::SelectPrinter("oficina");
  testing::RunStatement("1001", "OK");
  ASSERT_EQ(windows_->previews.size(), 1u);
  const window::PreviewContent& c = windows_->previews[0];
  EXPECT_EQ(c.print_target, "impresora oficina (2 copias)");
  ASSERT_GE(c.files_written.size(), 2u);
  EXPECT_EQ(c.files_written.front(), dir_.File("pag001.wmf"));
  EXPECT_EQ(c.files_written.back(), dir_.File("pag.wsy"));

  windows_->previews.clear();
  testing::ChooseOutput(Choice("Disco", dir_.File("d.pdf"), "archivador"));
  testing::RunStatement("1001", "OK");
  ASSERT_EQ(windows_->previews.size(), 1u);
  EXPECT_EQ(windows_->previews[0].print_target, "archivo " + dir_.File("d.pdf") + " (por la impresora archivador)");
  // The file for Disco is written only after a yes, so the preview has nothing to list yet.
  EXPECT_TRUE(windows_->previews[0].files_written.empty());
}

TEST_F(Output, AFailedPrintingIsShownNamingThePrinterAndThePageFilesStay) {
  windows_->preview_answer = true;
  // savprinter is set too: a MetaFile run leaves it alone and restoring selects what it holds, so
  // both have to name the missing printer for it to stay selected.
  engine::SelectPrinter("no-existe");
  dict::SharedGlobals().savprinter.Set("no-existe");
  testing::ChooseOutput(Choice("MetaFile", dir_.File("pag")));
  const testing::Produced p = testing::RunStatement("1001", "OK");
  EXPECT_EQ(p.response, 1);  // the host is not told
  ASSERT_EQ(windows_->Stops().size(), 1u);
  EXPECT_NE(windows_->Stops()[0].find("no-existe"), std::string::npos) << windows_->Stops()[0];
  // The page files are written before the preview, so a failed printing does not take them away.
  EXPECT_FALSE(testing::ReadFile(dir_.File("pag001.wmf")).empty());
  EXPECT_FALSE(testing::ReadFile(dir_.File("pag.wsy")).empty());
}

// A host's page-file settings the pages cannot be written with stop the run
// before anything is written: a font size the font library refuses (it
// failed once the page files were out) and a stem holding a newline, which
// would break the index's lines.
TEST_F(Output, HostSettingsThePagesCannotBeWrittenWithStopTheRunFirst) {
  struct Case {
    int font_size;
    std::string stem_tail;
    const char* says;
  } cases[] = {
      {100000, "pag", "the font size 100000 (SYF:FONTSIZE) is larger than the 1000 points"},
      {0, "pa\ng", "holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    windows_->events.clear();
    host::OutputChoice choice = Choice("MetaFile", dir_.File(c.stem_tail));
    choice.select_font = c.font_size != 0;
    choice.font_size = c.font_size;
    testing::ChooseOutput(choice);
    testing::RunStatement("1001", "OK");
    ASSERT_EQ(windows_->Stops().size(), 1u);
    EXPECT_NE(windows_->Stops()[0].find(c.says), std::string::npos) << windows_->Stops()[0];
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_EQ(e.path().extension(), ".db") << e.path() << ": nothing but the database";
    }
  }
}

// Runs that end before the output is set up leave the printer alone; a run
// that stops after it (a value that cannot be stored) still restores it.
TEST_F(Output, ThePrinterIsRestoredAfterEveryRunThatChangedIt) {
  // Response 1 means a complete run; a cancelled or stopped one gives 2.
  struct Case {
    const char* loan;
    bool cancel;
    const char* printer_after;
    int response;
  };
  for (const Case& c : {Case{"NOCLASS", false, "oficina", 2}, Case{"OK", true, "oficina", 2},
                        Case{"INF", false, "oficina", 2}, Case{"OK", false, "oficina", 1}}) {
    SCOPED_TRACE(std::string(c.loan) + (c.cancel ? " cancelled" : ""));
    engine::SelectPrinter("oficina");
    dict::SharedGlobals().savprinter.Set("");
    windows_->previews.clear();
    if (c.cancel) {
      testing::CancelOutput();
    } else {
      // Disco with archivador makes the restoring visible: the set-up selects archivador, so after
      // it oficina can be current only if it was put back.
      testing::ChooseOutput(Choice("Disco", dir_.File("d.pdf"), "archivador"));
    }
    const testing::Produced p = testing::RunStatement("1001", c.loan);
    EXPECT_EQ(p.response, c.response);
    const engine::PrinterSettings s = engine::CurrentPrinterSettings();
    EXPECT_EQ(s.printer, c.printer_after);
    EXPECT_FALSE(s.print_to_file);
    // Only a complete run shows the preview.
    EXPECT_EQ(windows_->previews.size(), c.response == 1 ? 1u : 0u);
  }
}

// A program that writes to the host's database while the preview waits for
// the user is not kept waiting by the run.
TEST_F(Output, AnotherProgramWritesToTheDatabaseWhileThePreviewWaits) {
  testing::ChooseOutput(Choice("Impresora"));
  // Starts as a failure, so the test does not pass if the preview is never shown.
  int status = -1;
  std::string said;
  // The callback is called in the middle of the run and starts sqlite3 as a second process on the
  // same file. In SQLite a read transaction left open can keep another connection's write from
  // completing, so the run must not hold one while it waits. The locals are captured by reference,
  // so the callback must not be called after the test ends.
  windows_->on_preview = [&](const window::PreviewContent&) {
    said = testing::Shell("sqlite3 " + dir_.File("t.db") +
                              " \"INSERT INTO FPF VALUES ('X', 'Escrito durante la vista previa');\" 2>&1",
                          &status);
  };
  EXPECT_EQ(testing::RunStatement("1001", "OK").response, 1);
  EXPECT_EQ(status, 0) << said;
  // Read back by another process after the run, to see that the row was committed and is still
  // there.
  EXPECT_NE(testing::Shell("sqlite3 " + dir_.File("t.db") + " \"SELECT DESCRIPCION FROM FPF WHERE CODIGO = 'X'\"")
                .find("Escrito durante la vista previa"),
            std::string::npos);
}

}  // namespace
}  // namespace qelba

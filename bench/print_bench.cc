// A statement of about 200 pages: the whole run (projection, printing, page
// images and page files), and the same pages as one PDF.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/dict/dictionary.h"
#include "platform/engine/cairo_render.h"
#include "platform/host/utility.h"
#include "platform/window/window.h"
#include "run/harness.h"

namespace {

using namespace qelba;

// Window services for a run with nobody at the screen: messages and stops are dropped without
// waiting for an answer, while progress windows come from the recording services, as the run needs
// an object to report to.
class Quiet final : public window::WindowServices {
 public:
  void MessageBox(const std::string&, const std::string&, int, window::Buttons) override {}
  void Stop(const std::string&) override {}
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& t) override {
    return recording_.CreateProgressWindow(t);
  }
  window::RecordingServices recording_;
};

// A temporary fund with one loan, attached to the current thread for as long as the fixture lives.
// The loan scales with `rows`: 500 gives a value of 500000 at 1000 an instalment and a term of
// 7500 days in steps of 15, both 500 instalments.
struct Fixture {
  std::string dir;
  Fixture(int rows) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelba-bench-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs a modifiable string.
    dir = mkdtemp(tmpl.data());
    const std::string file = dir + "/b.db";
    std::unique_ptr<dict::Database> db;
    (void)dict::OpenSqlite(file, dict::OpenMode::kCreate, &db);
    (void)db->Execute(dict::ReferenceSchema());
    (void)db->Execute(
        "INSERT INTO MAM VALUES ('01', 'Fondo');"
        "INSERT INTO CMP VALUES ('LIB', 'Libre', 'I', '', 0);"
        "INSERT INTO EMP VALUES ('1', 'Rojas', 'Ana', 'QUI', 'ADM');"
        "INSERT INTO TNM VALUES ('QUI', 1, 1, 1);"
        "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I,"
        " DIAS_INT, VLR_CUOTA, BASE_ANO) VALUES ('1', 'L', 'LIB', '2026-01-15', " +
        std::to_string(rows * 1000) + ", " + std::to_string(rows * 15) + ", 15, 'V', 0.001, 15, 1000, 'C');");
    // The creating connection is let go before the file is opened again read-only for the runs.
    db.reset();
    (void)dict::OpenSqlite(file, dict::OpenMode::kReadOnly, &db);
    dict::CurrentThread().AttachDatabase(std::move(db));
  }
  ~Fixture() {
    // Detached first, so that the thread's set keeps no database whose folder is about to be
    // deleted.
    dict::CurrentThread().AttachDatabase(nullptr);
    std::filesystem::remove_all(dir);
  }
};

// Sets the two key fields in a cleared buffer, then reads the record they name. It needs the
// fixture's database attached.
void SelectLoan() {
  dict::ThreadSet& t = dict::CurrentThread();
  t.Clear(dict::RecordId::kMSP);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, "1");
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, "L");
  (void)t.Read(dict::RecordId::kMSP);
}

// Each timed pass selects the loan anew and runs the whole statement.
void BM_StatementToPageFiles(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  run::RunRequest request;
  request.windows = std::make_shared<Quiet>();
  host::OutputChoice c;
  c.destination = "MetaFile";
  c.stem = f.dir + "/page";
  request.chooser = host::FixedChooser(c);
  // The pages must outlive the run, because the PDF below is made from them.
  request.keep_pages = true;
  run::RunResult result;
  for (auto _ : state) {
    SelectLoan();
    result = run::RunStatement(request);
  }
  state.counters["pages"] = static_cast<double>(result.pages.size());
  state.counters["response"] = static_cast<double>(result.response);

  // The PDF is made once, from the last pass's pages, outside the timed loop; its time appears as
  // a counter and not in the benchmark's own figure.
  auto start = std::chrono::steady_clock::now();
  (void)engine::RenderPdf(result.pages, f.dir + "/all.pdf");
  state.counters["pdf_seconds"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// Three fixed passes replace the library's own choice of a count, which keeps the long case of
// 10560 instalments bounded.
BENCHMARK(BM_StatementToPageFiles)->Arg(500)->Arg(10560)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

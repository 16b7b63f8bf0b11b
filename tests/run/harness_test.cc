// The run harness: what a request installs lasts as long as the run, and
// the extra outputs are written from the result after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/engine/cairo_render.h"
#include "platform/window/window.h"
#include "run/harness.h"
#include "support/test_support.h"

namespace qelba {
namespace {

// Both loans belong to employee 1001 and differ only in number and class. OK has class LIB, which
// the CMP row defines; NOCLASS has XXX, which has no CMP row, so a run on it stops part way. One
// fixture thus gives both a completed and a cancelled run.
constexpr const char* kFixture = R"SQL(
  INSERT INTO MAM VALUES ('01', 'Fondo de Prueba');
  INSERT INTO CMP (CLASE, DESCRIPCION, CPT_INT, CPT_SEG) VALUES ('LIB', 'Libre inversion', 'INT', '');
  INSERT INTO EMP VALUES ('1001', 'Perez Gomez', 'Ana Maria', 'QUI', 'ADM');
  INSERT INTO TNM VALUES ('QUI', 1, 1, 1);
  INSERT INTO FPF VALUES ('N', 'Nomina');
  INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, PLAZO, AMORTIZACION, MOD_INT, I,
                   DIAS_INT, VLR_CUOTA, BASE_ANO, FORMAPAGO) VALUES
    ('1001', 'OK', 'LIB', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N'),
    ('1001', 'NOCLASS', 'XXX', '2026-01-15', 1000, 60, 15, 'V', 12, 15, 300, 'C', 'N');
)SQL";

// Records what the run showed; the preview notes whether the PDF was
// already there when it was asked.
class Watching final : public window::WindowServices {
 public:
  explicit Watching(std::string pdf) : pdf_(std::move(pdf)) {}
  // Message boxes and stops go into the same list in call order, so the list can be compared whole
  // with the messages the run returns.
  void MessageBox(const std::string& text, const std::string&, int, window::Buttons) override {
    shown.push_back(text);
  }
  void Stop(const std::string& text) override { shown.push_back(text); }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return inner_.CreateProgressWindow(title);
  }
  // The false answer declines printing, so these tests need no printer. With an empty path the
  // flag stays false without a look at the disk, and if there were several previews the last one
  // would decide it.
  bool Preview(const window::PreviewContent&) override {
    ++previews;
    pdf_at_preview = !pdf_.empty() && std::filesystem::exists(pdf_);
    return false;
  }
  std::vector<std::string> shown;
  int previews = 0;
  bool pdf_at_preview = false;

 private:
  std::string pdf_;
  window::RecordingServices inner_;
};

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist with its rows before it is attached to the thread.
    testing::MakeDatabase(dir_.File("t.db"), kFixture);
    testing::AttachDatabase(dir_.File("t.db"));
  }
  // TearDown runs before the fixture's members are destroyed, so the database is detached while
  // the temporary folder still exists.
  void TearDown() override { dict::CurrentThread().AttachDatabase(nullptr); }
  testing::TempDir dir_;
};

TEST_F(Harness, NothingTheRequestGivesOutlastsTheRunHoweverItEnds) {
  struct Case {
    const char* loan;
    bool cancel_output;
    run::Response response;
  };
  const Case cases[] = {
      {"OK", false, run::Response::kCompleted},
      {"OK", true, run::Response::kCancelled},        // no output chosen
      {"NOCLASS", false, run::Response::kCancelled},  // stops at the loan's class
  };
  // These windows stand for what the process had before the run. Each case passes its own to the
  // request, so an event recorded here would mean that the run had used the wrong ones.
  auto installed = std::make_shared<window::RecordingServices>();
  window::Install(installed);
  // This moment differs from the request's as_of in both day and time, so a clock left at the
  // request's moment shows up in the check after the run.
  FixNow(DayNumberOf(1, 2, 2025), ClockTimeOf(8, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loan);
    ASSERT_TRUE(testing::SelectLoan("1001", c.loan));
    auto windows = std::make_shared<Watching>("");
    run::RunRequest request;
    request.windows = windows;
    // An empty optional makes the chooser answer that no output was picked, while a default
    // OutputChoice counts as a pick. The second case therefore cancels although its loan is good.
    request.chooser = host::FixedChooser(c.cancel_output ? std::nullopt : std::optional(host::OutputChoice{}));
    request.as_of = {{DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15)}};
    const run::RunResult result = run::RunStatement(request);
    EXPECT_EQ(result.response, c.response);
    // The thread's global response has to agree with the returned one, for a cancelled run as well
    // as a completed one.
    EXPECT_EQ(dict::CurrentThread().global_response, static_cast<std::uint8_t>(c.response));
    // The run was made at the request's moment; the clock fixed before is
    // back afterwards.
    if (c.response == run::Response::kCompleted) {
      EXPECT_EQ(dict::SharedGlobals().fecha, DayNumberOf(12, 22, 2026));
    }
    EXPECT_EQ(FixedNow(), std::make_pair(DayNumberOf(1, 2, 2025), ClockTimeOf(8, 0, 0)));
    // The request's windows showed the run; the process's stayed as they were.
    EXPECT_EQ(window::Current(), installed);
    EXPECT_TRUE(installed->events.empty());
    EXPECT_EQ(result.messages, windows->shown);
    EXPECT_EQ(run::CurrentObserver(), nullptr);
  }
  // The fixed clock and the installed windows outlive this test object, so they are cleared here
  // for the tests that follow.
  FixNow(0, 0);
  window::Install(nullptr);
}

TEST_F(Harness, ThePdfIsWrittenAfterTheRunFromItsPagesNotDuringThePreview) {
  ASSERT_TRUE(testing::SelectLoan("1001", "OK"));
  const std::string pdf = dir_.File("s.pdf");
  auto windows = std::make_shared<Watching>(pdf);
  run::RunRequest request;
  request.windows = windows;
  request.chooser = host::FixedChooser(host::OutputChoice{});
  request.as_of = {{DayNumberOf(12, 22, 2026), ClockTimeOf(10, 30, 15)}};
  // The pages have to stay in the result, because they are drawn a second time below for the
  // comparison.
  request.keep_pages = true;
  // The metadata is a constant with a fixed time stamp, and the direct rendering below uses the
  // same values. A stamp taken from the clock could make the two files differ even when their
  // pages are equal.
  request.pdf = run::RunRequest::Pdf{pdf, [](const report::StatementRecord&) {
                                       return engine::PdfMetadata{"2026-12-22T10:30:15", {}, {}, {}};
                                     }};
  const run::RunResult result = run::RunStatement(request);
  ASSERT_TRUE(result.completed());
  EXPECT_EQ(windows->previews, 1);
  // The preview was given the same path as the request, so false here means the file did not exist
  // yet when the preview was shown.
  EXPECT_FALSE(windows->pdf_at_preview);
  ASSERT_TRUE(result.pdf.has_value());
  EXPECT_TRUE(result.pdf->ok()) << result.pdf->message();
  // The same bytes as the pages drawn straight to a PDF.
  ASSERT_FALSE(result.pages.empty());
  ASSERT_TRUE(engine::RenderPdf(result.pages, dir_.File("direct.pdf"),
                                engine::PdfMetadata{"2026-12-22T10:30:15", {}, {}, {}})
                  .ok());
  EXPECT_EQ(testing::ReadFile(pdf), testing::ReadFile(dir_.File("direct.pdf")));
}

TEST_F(Harness, ACancelledRunWritesNoExtraOutput) {
  ASSERT_TRUE(testing::SelectLoan("1001", "NOCLASS"));
  run::RunRequest request;
  request.windows = std::make_shared<Watching>("");
  request.chooser = host::FixedChooser(host::OutputChoice{});
  // No metadata function is given, since the run is expected to stop before a PDF needs one.
  request.pdf = run::RunRequest::Pdf{dir_.File("s.pdf"), nullptr};
  int exports = 0;
  // The counter shows that the export function itself is not called, which an empty result alone
  // would not prove. It is captured by reference, so it has to outlive the run.
  request.export_content = run::RunRequest::Export{
      dir_.File("s.json"), [&exports](const report::StatementRecord&, const std::string&) {
        ++exports;
        return Status::Ok();
      }};
  const run::RunResult result = run::RunStatement(request);
  EXPECT_EQ(result.response, run::Response::kCancelled);
  // An output that was not attempted has no status at all, unlike one that was tried and failed,
  // which holds a status that is not ok.
  EXPECT_FALSE(result.pdf.has_value());
  EXPECT_FALSE(result.export_content.has_value());
  EXPECT_EQ(exports, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("s.pdf")));
}

TEST_F(Harness, AnExtraOutputThatThrowsFailsAloneAndTheRunStaysComplete) {
  ASSERT_TRUE(testing::SelectLoan("1001", "OK"));
  run::RunRequest request;
  request.windows = std::make_shared<Watching>("");
  request.chooser = host::FixedChooser(host::OutputChoice{});
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not fit a function that returns a Status.
  request.export_content = run::RunRequest::Export{
      dir_.File("s.json"), [](const report::StatementRecord&, const std::string&) -> Status {
        throw std::runtime_error("the export cannot be made");
      }};
  const run::RunResult result = run::RunStatement(request);
  EXPECT_EQ(result.response, run::Response::kCompleted);
  // The global response holds 1 for a completed run, so the failed export has not changed what the
  // host reads.
  EXPECT_EQ(dict::CurrentThread().global_response, 1);
  ASSERT_TRUE(result.export_content.has_value());
  EXPECT_FALSE(result.export_content->ok());
  // The exception's text survives in the status, so whoever reads the result can tell why the
  // export failed.
  EXPECT_NE(result.export_content->message().find("cannot be made"), std::string::npos);
}

}  // namespace
}  // namespace qelba

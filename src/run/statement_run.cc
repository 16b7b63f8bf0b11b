#include "run/statement_run.h"

#include <exception>

#include <fmt/format.h>

#include "platform/calendar.h"
#include "platform/encoding.h"
#include "data/run_context.h"
#include "platform/host/utility.h"
#include "projection/projection.h"
#include "report/band_recorder.h"
#include "report/statement_printer.h"
#include "report/statement_layout.h"
#include "run/observer.h"
#include "run/page_files.h"

namespace qelba::run {

using dict::RecordId;

namespace {
// The configured note the statement shows (LEERVSV).
constexpr std::string_view kNoteKey = "QELBA:Nota";
}  // namespace

StatementRun::StatementRun(RunServices services)
    : thread_(dict::CurrentThread()),
      globals_(dict::SharedGlobals()),
      windows_(std::move(services.windows)),
      chooser_(services.chooser),
      observer_(services.observer),
      trace_(services.trace) {}

StatementRun::~StatementRun() { Release(); }

void StatementRun::Enter() {
  work_ = std::make_unique<data::WorkingData>();
  context_ = std::make_unique<data::RunContext>(data::RunContext{thread_, globals_, *work_, *windows_});
  variables_ = std::make_unique<report::StatementVariables>(*context_);
  report_ = std::make_unique<engine::Report>(report::StatementLayout(), *variables_);
  page_images_ = std::make_unique<engine::PageImageSink>(page_list_, engine::PageImageSink::Cleanup::kRemoveOnDestroy);
  pages_ = std::make_unique<engine::PageCollector>();
  if (dict::Database* db = thread_.database()) db->BeginRead();
  ahead_ = std::make_unique<projection::ReadAhead>(*context_);
  ahead_->SendLoanReads(kNoteKey);
}

void StatementRun::Message(const char* text) {
  windows_->MessageBox(text, "", window::kIconQuestion, window::Buttons::kOk);
}

void StatementRun::Execute() {
  Enter();
  try {
    try {
      work_->qli.Free();
      CheckLoan();
      ChooseOutput();
      Produce();
      ReturnToHost();
    } catch (const ReadFailure& failure) {
      windows_->Stop(fmt::format("loan {}: a value could not be read: {}; the statement was not produced",
                                 context_->LoanName(), failure.what()));
      ReturnToHost();
    } catch (const RunStop& stop) {
      windows_->Stop(stop.what());
      ReturnToHost();
    }
  } catch (const ExitPoint&) {
  }
}

void StatementRun::CheckLoan() {
  data::WorkingData& w = *work_;
  const dict::RecordBuffer& msp = thread_.Buffer(RecordId::kMSP);

  w.loc_nota = FitZText(host::LEERVSV(kNoteKey, 0, "Nota", "Alfanumerica", ""), data::kNotaCapacity);

  dict::RecordBuffer& cmp = thread_.Buffer(RecordId::kCMP);
  thread_.Clear(RecordId::kCMP);
  cmp.SetText(dict::cmp::CLASE, msp.Text(dict::msp::CLASE_PRE));
  if (!data::ReadRecord(*context_, RecordId::kCMP)) {
    Message("Clase de Prestamo no encontrado");
    ReturnToHost();
  }

  dict::RecordBuffer& emp = thread_.Buffer(RecordId::kEMP);
  thread_.Clear(RecordId::kEMP);
  emp.SetText(dict::emp::CODIGO, msp.Text(dict::msp::EMPLEADO));
  if (!data::ReadRecord(*context_, RecordId::kEMP)) {
    Message("Empleado no localizado");
    ReturnToHost();
  }

  dict::RecordBuffer& tnm = thread_.Buffer(RecordId::kTNM);
  thread_.Clear(RecordId::kTNM);
  tnm.SetText(dict::tnm::TIPO, emp.Text(dict::emp::TIPO_NOM));
  if (!data::ReadRecord(*context_, RecordId::kTNM)) {
    Message("Tipo de nomina no localizado");
    ReturnToHost();
  }

  dict::RecordBuffer& fpf = thread_.Buffer(RecordId::kFPF);
  thread_.Clear(RecordId::kFPF);
  fpf.SetText(dict::fpf::CODIGO, msp.Text(dict::msp::FORMAPAGO));
  if (!data::ReadRecord(*context_, RecordId::kFPF)) thread_.Clear(RecordId::kFPF);
}

void StatementRun::ChooseOutput() {
  globals_.fecha = Today();
  globals_.hora = ClockNow();
  if (chooser_ != nullptr) {
    chooser_->Choose(globals_);
  } else {
    host::O_GETDEV();
  }
  if (IsBlank(globals_.proceso.Get())) ReturnToHost();
  run_response_ = Response::kCancelled;
  thread_.global_request = 0;
  thread_.global_response = 0;
  output_set_up_ = true;
  SetUpOutput(globals_);
}

void StatementRun::Produce() {
  data::WorkingData& w = *work_;
  data::RunContext& context = *context_;

  progress_ = std::make_unique<Progress>(*windows_);
  progress_->StartPhase([this] { return static_cast<std::int32_t>(thread_.Records(RecordId::kMSP)); });
  progress_->Open();
  w.progress = progress_.get();

  report_->Open();
  if (globals_.slcfont != 0) SetFonts();
  if (globals_.landscape != 0) report_->SetLandscape(true);
  report_->AddPageSink(page_images_.get());
  report_->AddPageSink(pages_.get());

  w.trace = trace_;
  projection::Projection(context, ahead_.get()).ProjectCommitments();

  progress_->StartPhase(static_cast<std::int32_t>(w.qli.Count()));
  report::BandRecorder recorder(context);
  report::EngineBands engine_bands(*report_);
  report::BandFanOut bands;
  bands.Add(&recorder);
  bands.Add(&engine_bands);
  report::StatementPrinter(context, bands).PrintStatement();
  run_response_ = Response::kCompleted;
  // Every read of the run is done: the read (one snapshot since the first
  // look-up) ends here, before the pages go out or the preview waits for
  // anyone, so no read keeps other programs from writing meanwhile.
  EndRead();

  report_->EndPage();
  const Status output = FinishOutput();
  // The content goes to the observer before the preview, which may want it
  // (the command's PDF carries the statement's fingerprint).
  if (observer_ != nullptr) {
    observer_->StatementProduced(recorder.record());
    observer_->PagesProduced(pages_->pages());
  }
  // The stem is the process's: what a run on another thread has put in
  // place under the same names since is not named as this run's.
  if (!placed_.empty()) output_.files_written = StillPlaced(placed_);
  PreviewAndPrint(*windows_, pages_->pages(), &output_);
  report_->Close();
  output_set_up_ = false;
  RestoreOutput(globals_);
  page_list_.clear();
  if (!placed_.empty()) output_.files_written = StillPlaced(placed_);

  if (observer_ != nullptr) {
    if (!output.ok()) observer_->OutputFailed(output.message());
    observer_->OutputFinished(output_);
  }
}

// Every control of the layout takes the font of the output settings; what
// the settings leave at 0 or blank keeps the layout's.
void StatementRun::SetFonts() {
  // A size the font library refuses would fail only as the PDF or the
  // printed pages are drawn, after the page files are out: it stops the
  // run here, before anything is written.
  if (globals_.fontsize > kMaxFontPoints) {
    throw RunStop(fmt::format("loan {}: the font size {} (SYF:FONTSIZE) is larger than the {} points a "
                              "statement may be printed in; the statement was not produced",
                              context_->LoanName(), globals_.fontsize.load(), kMaxFontPoints));
  }
  engine::Font font = report::StatementLayout().font;
  const std::string typeface(TrimRight(globals_.typeface.Get()));
  if (!typeface.empty()) font.typeface = Cp1252ToUtf8(typeface);
  if (globals_.fontsize > 0) font.size_points = globals_.fontsize;
  font.color = globals_.fontcolor;
  // The style holds the weight (100..900) in its low bits, 0x1000 for
  // italic and 0x2000 for underline.
  const std::int32_t style = globals_.fontstyle;
  if ((style & 0xFFF) > 0) font.weight = style & 0xFFF;
  font.italic = (style & 0x1000) != 0;
  font.underline = (style & 0x2000) != 0;
  const int highest = report::StatementLayout().HighestControlNumber();
  for (int n = 1; n <= highest; ++n) report_->SetControlFont(n, font);
}

// The first output error of the run: a page image the report could not
// write (shown here), or a page file or index (shown by ExportPageFiles).
// Pages the report could not produce whole are not copied to page files: a
// set with a page missing would renumber the pages after it.
Status StatementRun::FinishOutput() {
  Status st = report_->status();
  if (!st.ok()) windows_->Stop(st.message());
  if (st.ok() && host::IsPageFilesDestination(globals_.destino.Get())) {
    PageFilesResult files = ExportPageFiles(page_list_, globals_.tmpfile.Get(), *windows_, kPageFilesLockWait,
                                            page_images_.get());
    st.Update(files.status);
    output_.files_written = std::move(files.files);
    placed_ = std::move(files.placed);
  }
  return st;
}

void StatementRun::ReturnToHost() {
  if (work_) work_->qli.Free();
  if (run_response_ == Response::kNone) run_response_ = Response::kCancelled;
  thread_.global_response = static_cast<std::uint8_t>(run_response_);
  Release();
  throw ExitPoint{};
}

// Ends the run's reading of the host's database: its own statements on the
// SQL tables and its read transaction.
void StatementRun::EndRead() { thread_.EndRead(); }

void StatementRun::Release() {
  if (released_) return;
  released_ = true;
  if (output_set_up_) {
    output_set_up_ = false;
    RestoreOutput(globals_);
  }
  if (work_) {
    work_->progress = nullptr;
    work_->trace = nullptr;
  }
  page_images_.reset();
  page_list_.clear();
  progress_.reset();
  ahead_.reset();
  report_.reset();
  pages_.reset();
  variables_.reset();
  context_.reset();
  work_.reset();
  EndRead();
}

}  // namespace qelba::run

#include "run/statement_run.h"

#include <exception>

#include "platform/calendar.h"
#include "data/run_context.h"
#include "platform/host/utility.h"
#include "projection/projection.h"
#include "report/band_recorder.h"
#include "report/statement_printer.h"
#include "run/observer.h"

namespace qelba::run {

using dict::RecordId;

StatementRun::StatementRun()
    : thread_(dict::CurrentThread()), globals_(dict::SharedGlobals()), windows_(window::Current()) {}

StatementRun::~StatementRun() { Release(); }

void StatementRun::Enter() {
  work_ = std::make_unique<data::WorkingData>();
  if (dict::Database* db = thread_.database()) db->BeginRead();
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
    } catch (const data::RunAbort& abort) {
      windows_->Stop(abort.what());
      ReturnToHost();
    }
  } catch (const ExitPoint&) {
  }
}

void StatementRun::CheckLoan() {
  data::WorkingData& w = *work_;
  const dict::RecordBuffer& msp = thread_.Buffer(RecordId::kMSP);

  w.loc_nota = data::ZText(host::LEERVSV("QELBA:Nota", 0, "Nota", "Alfanumerica", ""), data::kNotaCapacity);

  dict::RecordBuffer& cmp = thread_.Buffer(RecordId::kCMP);
  thread_.Clear(RecordId::kCMP);
  cmp.SetText(dict::cmp::CLASE, msp.Text(dict::msp::CLASE_PRE));
  if (!thread_.Read(RecordId::kCMP).ok()) {
    Message("Clase de Prestamo no encontrado");
    ReturnToHost();
  }

  dict::RecordBuffer& emp = thread_.Buffer(RecordId::kEMP);
  thread_.Clear(RecordId::kEMP);
  emp.SetText(dict::emp::CODIGO, msp.Text(dict::msp::EMPLEADO));
  if (!thread_.Read(RecordId::kEMP).ok()) {
    Message("Empleado no localizado");
    ReturnToHost();
  }

  dict::RecordBuffer& tnm = thread_.Buffer(RecordId::kTNM);
  thread_.Clear(RecordId::kTNM);
  tnm.SetText(dict::tnm::TIPO, emp.Text(dict::emp::TIPO_NOM));
  if (!thread_.Read(RecordId::kTNM).ok()) {
    Message("Tipo de nomina no localizado");
    ReturnToHost();
  }

  dict::RecordBuffer& fpf = thread_.Buffer(RecordId::kFPF);
  thread_.Clear(RecordId::kFPF);
  fpf.SetText(dict::fpf::CODIGO, msp.Text(dict::msp::FORMAPAGO));
  if (!thread_.Read(RecordId::kFPF).ok()) thread_.Clear(RecordId::kFPF);
}

void StatementRun::ChooseOutput() {
  globals_.fecha = Today();
  globals_.hora = ClockNow();
  host::O_GETDEV();
  if (IsBlank(globals_.proceso.Get())) ReturnToHost();
  run_response_ = 2;
  thread_.global_request = 0;
  thread_.global_response = 0;
}

void StatementRun::Produce() {
  data::WorkingData& w = *work_;
  data::RunContext context{thread_, globals_, w, *windows_};

  progress_ = std::make_unique<Progress>(*windows_);
  progress_->StartPhase(static_cast<std::int32_t>(thread_.Records(RecordId::kMSP)));
  progress_->Open();
  w.progress = progress_.get();

  projection::Projection(context).ProjectCommitments();

  progress_->StartPhase(static_cast<std::int32_t>(w.qli.Count()));
  report::BandRecorder recorder(context);
  report::BandFanOut bands;
  bands.Add(&recorder);
  report::StatementPrinter(context, bands).PrintStatement();
  run_response_ = 1;

  if (auto observer = CurrentObserver()) observer->StatementProduced(recorder.record());
}

void StatementRun::ReturnToHost() {
  if (work_) work_->qli.Free();
  thread_.global_response = static_cast<std::uint8_t>(run_response_ != 0 ? run_response_ : 2);
  Release();
  throw ExitPoint{};
}

void StatementRun::Release() {
  if (released_) return;
  released_ = true;
  if (work_) work_->progress = nullptr;
  progress_.reset();
  work_.reset();
  if (dict::Database* db = thread_.database()) db->EndRead();
}

void Qelba() noexcept {
  dict::ThreadSet& thread = dict::CurrentThread();
  try {
    StatementRun run;
    run.Execute();
  } catch (const std::exception& e) {
    thread.global_response = 2;
    try {
      window::Current()->Stop(e.what());
    } catch (...) {
    }
  } catch (...) {
    thread.global_response = 2;
  }
}

}  // namespace qelba::run

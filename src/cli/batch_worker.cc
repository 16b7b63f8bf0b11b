// One worker of a batch: prints loans one by one into their folders; and
// the work table that workers on many machines take loans from.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/demo_db.h"
#include "cli/as_of.h"
#include "cli/export.h"
#include "cli/fingerprint.h"
#include "cli/statement_hints.h"
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/engine/atomic_file.h"
#include "platform/engine/cairo_render.h"
#include "platform/engine/written_digests.h"
#include "platform/host/utility.h"
#include "platform/sha256.h"
#include "platform/window/window.h"
#include "run/harness.h"
#include "platform/messages.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

// The files a complete folder holds besides the page files.
constexpr const char* kPdf = "statement.pdf";
constexpr const char* kExport = "statement.json";

}  // namespace

// ---------------------------------------------------------------------------

Worker::Worker(const Settings& s) : s_(s) {}
// The connection belongs to the thread's record set and not to this object, so it has to be
// detached here; create, use and destroy a worker on the same thread.
Worker::~Worker() { dict::CurrentThread().AttachDatabase(nullptr); }

bool Worker::Connect() {
  std::unique_ptr<dict::Database> db;
  // The old connection is dropped before the new one is opened, so after a failure none is
  // attached and `connected_` is false.
  dict::CurrentThread().AttachDatabase(nullptr);
  const Status st = dict::OpenDatabase(s_.db, dict::OpenMode::kReadOnly, &db);
  connected_ = st.ok();
  connect_error_ = st.message();
  if (connected_) dict::CurrentThread().AttachDatabase(std::move(db));
  return connected_;
}

namespace {

// Selects the loan and the first company header as the host does.
Status SelectLoan(const Settings& s, const Loan& loan) {
  dict::ThreadSet& t = dict::CurrentThread();
  t.Clear(dict::RecordId::kMSP);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, Utf8ToCp1252(loan.employee));
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, Utf8ToCp1252(loan.loan));
  if (Status st = t.Read(dict::RecordId::kMSP); !st.ok()) {
    return st.code() == Status::Code::kNotFound ? Status::NotFound(_("the loan is no longer in the database")) : st;
  }
  dict::RecordBuffer& mam = t.Buffer(dict::RecordId::kMAM);
  t.Clear(dict::RecordId::kMAM);
  std::optional<std::string> full;
  if (const auto first = t.database()->QueryText("SELECT CODIGO FROM MAM ORDER BY rowid LIMIT 1", {})) {
    mam.SetText(dict::mam::CODIGO, Utf8ToCp1252(*first));
    if (!t.Read(dict::RecordId::kMAM).ok()) t.Clear(dict::RecordId::kMAM);
    full = t.database()->QueryText(
        "SELECT DESCRIPCION FROM MAM WHERE rtrim(CODIGO, ' ') = ?1 ORDER BY rowid LIMIT 1", {*first});
  }
  dict::Globals& g = dict::SharedGlobals();
  if (!s.company_name.empty()) {
    g.empresa.Set(Utf8ToCp1252(s.company_name));
  } else {
    g.empresa.Set(full ? Utf8ToCp1252(*full) : mam.Text(dict::mam::DESCRIPCION));
  }
  g.usuario.Set(Utf8ToCp1252(s.user));
  return Status::Ok();
}

// The digests of the files written into the staged folder `dir`, by name
// (the page files were named relative to it, the PDF and export in full).
std::map<std::string, std::string> InFolder(const engine::WrittenDigests& written, const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hex] : written.files()) {
    const fs::path p(path);
    if (p.parent_path().empty() || p.parent_path() == fs::path(dir)) out[p.filename().string()] = hex;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

}  // namespace

Outcome Worker::Print(const Loan& loan, const std::function<bool()>& still_owned) {
  const auto t0 = std::chrono::steady_clock::now();
  Outcome o;
  o.loan = loan;
  o.state = State::kFailed;
  // The loan's files are made in a staged folder of this worker's, which
  // becomes the loan's folder only once complete.
  const std::string tmp = StagedFolder(s_.out, loan.folder, getpid());
  const std::string final_dir = s_.out + "/" + loan.folder;
  auto finish = [&](std::string message) {
    std::error_code ec;
    if (o.state != State::kOk) fs::remove_all(tmp, ec);
    o.message = std::move(message);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
  };
  std::error_code ec;
  // Most often nothing is there yet. Else it is what a worker of the same
  // process number left when it died, and it goes first.
  if (::mkdir(tmp.c_str(), 0777) != 0) {
    fs::remove_all(tmp, ec);
    if (!fs::create_directories(tmp, ec) || ec) {
      return finish(fmt::format(fmt::runtime(_("cannot create {}: {}")), tmp, ec.message()));
    }
  }
  if (!connected_ && !Connect()) return finish(connect_error_);

  // The run writes its page files under a short stem in the loan's own
  // folder, then the PDF and the content beside them.
  run::RunRequest request;
  // Nobody watches a worker: no count of the fund for its progress bar, no
  // question to the spooler, and the preview answers "no print".
  request.windows = window::SilentServices();
  host::OutputChoice choice;
  choice.destination = std::string(host::kDestinationPageFiles);
  choice.stem = "p";  // in the loan's own folder: the stem stays short
  request.chooser = host::FixedChooser(choice);
  request.as_of = {{s_.at.day, s_.at.time}};
  // The fingerprint and the export are taken of the same canonical JSON.
  auto json = std::make_shared<CanonicalJson>();
  request.pdf = run::RunRequest::Pdf{tmp + "/" + kPdf, [&loan, json](const report::StatementRecord& statement) {
                                       const std::string company = Cp1252ToUtf8(TrimRight(
                                           dict::CurrentThread().Buffer(dict::RecordId::kMAM).Text(dict::mam::CODIGO)));
                                       return PdfMetadataOf(MakeFingerprint(statement, json->Of(statement), company,
                                                                            loan.employee, loan.loan, RunMoment()));
                                     }};
  request.export_content = run::RunRequest::Export{
      tmp + "/" + kExport, [json](const report::StatementRecord& statement, const std::string& file) {
        return engine::WriteFileAtomically(file, json->Of(statement));
      }};
  run::RunResult result;
  // The files are hashed as they are written, for the manifest.
  engine::WrittenDigests written;
  try {
    // The loan's selection and its run read in one transaction: one
    // snapshot, and one lock (or, on a server, one transaction) instead of
    // one for each read before the run's. Ended whatever way this ends.
    struct OneRead {
      OneRead() {
        if (dict::Database* db = dict::CurrentThread().database()) db->BeginRead();
      }
      ~OneRead() { dict::CurrentThread().EndRead(); }
      OneRead(const OneRead&) = delete;
      OneRead& operator=(const OneRead&) = delete;
    } one_read;
    if (Status st = SelectLoan(s_, loan); !st.ok()) return finish(st.message());
    std::error_code cwd;
    const fs::path back = fs::current_path(cwd);
    if (cwd || chdir(tmp.c_str()) != 0) return finish(fmt::format(fmt::runtime(_("cannot enter {}")), tmp));
    dict::CurrentThread().global_request = 0;
    {
      // The staged folder is new, this worker's alone, and put in place
      // whole: its files are made under their own names.
      const engine::StraightWrites straight(tmp, true);
      result = run::RunStatement(request);
    }
    fs::current_path(back, cwd);
    if (cwd) return finish(fmt::format(fmt::runtime(_("cannot go back to {}")), back.string()));
  } catch (const std::exception& e) {
    connected_ = false;
    return finish(e.what());
  }
  // After a failure, a connection that was lost is opened again for the
  // next loan.
  auto check_connection = [this] {
    try {
      if (dict::Database* db = dict::CurrentThread().database()) (void)db->QueryText("SELECT 1", {});
    } catch (const dict::ConnectionLost&) {
      connected_ = false;
    }
  };
  if (!result.completed()) {
    check_connection();
    // What `qelba statement` says of the loan: which record is missing
    // from which table, and how to mend it.
    std::string hint;
    try {
      if (connected_) hint = MissingRecord(dict::CurrentThread());
    } catch (const dict::ConnectionLost&) {
      connected_ = false;
    }
    const std::string message =
        result.messages.empty() ? std::string(_("the statement was not produced")) : Joined(result.messages);
    return finish(hint.empty() ? message : message + ": " + hint);
  }
  if (!result.output_failures.empty()) return finish(Joined(result.output_failures));
  if (!result.statement) return finish(_("the statement was produced without content"));
  if (result.pdf && !result.pdf->ok()) return finish(result.pdf->message());
  if (result.export_content && !result.export_content->ok()) return finish(result.export_content->message());
  if (still_owned && !still_owned()) {
    // Not a failure of the loan: the worker that holds it now finishes it.
    o.state = State::kSkipped;
    o.claim_lost = true;
    std::error_code rm;
    fs::remove_all(tmp, rm);
    o.message = _("another worker took the loan over (its lease ran out)");
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
  }
  // The folder becomes visible whole, or not at all, and the name never
  // lacks a folder on the way.
  if (Status st = PlaceFolder(tmp, final_dir); !st.ok()) return finish(st.message());
  o.state = State::kOk;
  HashFolder(final_dir, o, InFolder(written, tmp));
  o.pages = static_cast<int>(result.page_count);
  return finish("");
}

}  // namespace qelba::cli::batch

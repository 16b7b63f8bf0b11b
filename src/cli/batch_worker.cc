// One worker of a batch: prints loans one by one into their folders; and
// the work table that workers on many machines take loans from.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "platform/engine/cairo_render.h"
#include "platform/host/utility.h"
#include "platform/sha256.h"
#include "platform/window/window.h"
#include "run/observer.h"
#include "run/statement_run.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

// The files a complete folder holds besides the page files.
constexpr const char* kPdf = "statement.pdf";
constexpr const char* kExport = "statement.json";

}  // namespace

// ---------------------------------------------------------------------------

Worker::Worker(const Settings& s) : s_(s) {}
Worker::~Worker() { dict::CurrentThread().AttachDatabase(nullptr); }

bool Worker::Connect() {
  std::unique_ptr<dict::Database> db;
  dict::CurrentThread().AttachDatabase(nullptr);
  const Status st = dict::OpenDatabase(s_.db, dict::OpenMode::kReadOnly, &db);
  connected_ = st.ok();
  connect_error_ = st.message();
  if (connected_) dict::CurrentThread().AttachDatabase(std::move(db));
  return connected_;
}

namespace {

struct Keep final : run::StatementObserver {
  void StatementProduced(const report::StatementRecord& s) override { statement = s; }
  void PagesProduced(const std::vector<engine::Page>& p) override { pages = p; }
  void OutputFailed(const std::string& m) override { failures.push_back(m); }
  std::optional<report::StatementRecord> statement;
  std::vector<engine::Page> pages;
  std::vector<std::string> failures;
};

// Selects the loan and the first company header as the host does.
Status SelectLoan(const Settings& s, const Loan& loan) {
  dict::ThreadSet& t = dict::CurrentThread();
  t.Clear(dict::RecordId::kMSP);
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::EMPLEADO, Utf8ToCp1252(loan.employee));
  t.Buffer(dict::RecordId::kMSP).SetText(dict::msp::N_PRESTAMO, Utf8ToCp1252(loan.loan));
  if (Status st = t.Read(dict::RecordId::kMSP); !st.ok()) {
    return st.code() == Status::Code::kNotFound ? Status::NotFound("the loan is no longer in the database") : st;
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
  fs::remove_all(tmp, ec);
  if (!fs::create_directories(tmp, ec) || ec) return finish(fmt::format("cannot create {}: {}", tmp, ec.message()));
  if (!connected_ && !Connect()) return finish(connect_error_);

  auto windows = std::make_shared<window::RecordingServices>();
  windows->shows_progress = false;  // nobody watches a worker's bar: no count of the fund per loan
  auto keep = std::make_shared<Keep>();
  int response = 0;
  try {
    if (Status st = SelectLoan(s_, loan); !st.ok()) return finish(st.message());
    FixNow(s_.at.day, s_.at.time);
    host::OutputChoice choice;
    choice.destination = "MetaFile";
    choice.stem = "p";  // in the loan's own folder: the stem stays short
    host::InstallChooser(host::FixedChooser(choice));
    window::Install(windows);
    run::InstallObserver(keep);
    if (chdir(tmp.c_str()) != 0) return finish(fmt::format("cannot enter {}", tmp));
    dict::CurrentThread().global_request = 0;
    run::Qelba();  // the preview answers "no print": nothing reaches a printer
    FixNow(0, 0);
    response = dict::CurrentThread().global_response;
    if (chdir(s_.out.c_str()) != 0) return finish(fmt::format("cannot go back to {}", s_.out));
    run::InstallObserver(nullptr);
    window::Install(nullptr);
  } catch (const std::exception& e) {
    run::InstallObserver(nullptr);
    window::Install(nullptr);
    if (chdir(s_.out.c_str()) != 0) {
    }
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
  if (response != 1) {
    std::vector<std::string> texts = windows->Messages();
    for (const std::string& t : windows->Stops()) texts.push_back(t);
    check_connection();
    // What `qelba statement` says of the loan: which record is missing
    // from which table, and how to mend it.
    std::string hint;
    try {
      if (connected_) hint = MissingRecord(dict::CurrentThread());
    } catch (const dict::ConnectionLost&) {
      connected_ = false;
    }
    std::string message = texts.empty() ? "the statement was not produced" : Joined(texts);
    return finish(hint.empty() ? message : message + ": " + hint);
  }
  if (!keep->failures.empty()) return finish(Joined(keep->failures));
  if (!keep->statement) return finish("the statement was produced without content");
  const std::string company =
      Cp1252ToUtf8(TrimRight(dict::CurrentThread().Buffer(dict::RecordId::kMAM).Text(dict::mam::CODIGO)));
  const engine::PdfMetadata metadata =
      PdfMetadataOf(MakeFingerprint(*keep->statement, company, loan.employee, loan.loan, RunMoment()));
  if (Status st = engine::RenderPdf(keep->pages, tmp + "/" + kPdf, metadata); !st.ok()) return finish(st.message());
  if (Status st = WriteStatement(*keep->statement, tmp + "/" + kExport); !st.ok()) return finish(st.message());
  if (still_owned && !still_owned()) {
    // Not a failure of the loan: the worker that holds it now finishes it.
    o.state = State::kSkipped;
    o.claim_lost = true;
    std::error_code rm;
    fs::remove_all(tmp, rm);
    o.message = "another worker took the loan over (its lease ran out)";
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
  }
  // The page set's lock file is empty and of no use once the set is made.
  fs::remove(tmp + "/p.wsy.lock", ec);
  // The folder becomes visible whole, or not at all, and the name never
  // lacks a folder on the way.
  if (Status st = PlaceFolder(tmp, final_dir); !st.ok()) return finish(st.message());
  o.state = State::kOk;
  HashFolder(final_dir, o);
  o.pages = static_cast<int>(keep->pages.size());
  return finish("");
}

// ---------------------------------------------------------------------------

namespace {
std::string Lit(std::string_view v) { return SqlLiteral(DemoValue(v)); }
constexpr const char* kWorkTable = R"SQL(
CREATE TABLE IF NOT EXISTS qelba_batch_work (
  batch       TEXT NOT NULL,
  seq         INTEGER NOT NULL,
  empleado    TEXT NOT NULL,
  n_prestamo  TEXT NOT NULL,
  state       TEXT NOT NULL DEFAULT 'todo',
  worker      TEXT,
  lease_until TIMESTAMPTZ,
  attempts    INTEGER NOT NULL DEFAULT 0,
  message     TEXT,
  PRIMARY KEY (batch, empleado, n_prestamo)
))SQL";
}  // namespace

Claims::Claims(const Settings& s, std::unique_ptr<dict::Database> db) : s_(s), db_(std::move(db)) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  worker_ = fmt::format("{}:{}", host, getpid());
}
Claims::~Claims() = default;

Status Claims::Open(const Settings& s, std::unique_ptr<Claims>* out) {
  const char* env = std::getenv("QELBA_DB");
  const std::string text = s.db.empty() && env != nullptr ? std::string(env) : s.db;
  if (!dict::IsServerText(text)) {
    return Status::Invalid("--claim needs a PostgreSQL database (its work table lives on the server)");
  }
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(s.db, dict::OpenMode::kReadWrite, &db); !st.ok()) return st;
  if (Status st = db->Execute("SET standard_conforming_strings = on"); !st.ok()) return st;
  // Two machines starting at once both create the table: one waits for the
  // other's lock and then finds it there.
  if (Status st = db->Execute(std::string("SELECT pg_advisory_lock(7411); ") + kWorkTable +
                              "; SELECT pg_advisory_unlock(7411)");
      !st.ok()) {
    return st;
  }
  out->reset(new Claims(s, std::move(db)));
  return Status::Ok();
}

Status Claims::Fill(const std::vector<Loan>& loans) {
  for (std::size_t at = 0; at < loans.size(); at += 500) {
    std::string sql = "INSERT INTO qelba_batch_work (batch, seq, empleado, n_prestamo) VALUES ";
    for (std::size_t i = at; i < std::min(loans.size(), at + 500); ++i) {
      sql += fmt::format("{}({}, {}, {}, {})", i == at ? "" : ", ", Lit(s_.batch_name), i, Lit(loans[i].employee),
                         Lit(loans[i].loan));
    }
    sql += " ON CONFLICT (batch, empleado, n_prestamo) DO NOTHING";
    if (Status st = db_->Execute(sql); !st.ok()) return st;
  }
  return Status::Ok();
}

Status Claims::Retry() {
  return db_->Execute(fmt::format(
      "UPDATE qelba_batch_work SET state = 'todo', message = NULL WHERE batch = {} AND state = 'failed'",
      Lit(s_.batch_name)));
}

bool Claims::Take(Loan* loan) {
  const auto v = db_->QueryText(
      "UPDATE qelba_batch_work w SET state = 'taken', worker = $2, attempts = attempts + 1, "
      "lease_until = now() + make_interval(secs => $3::integer) "
      "WHERE (w.batch, w.empleado, w.n_prestamo) = (SELECT batch, empleado, n_prestamo FROM qelba_batch_work "
      "WHERE batch = $1 AND (state = 'todo' OR (state = 'taken' AND lease_until < now())) "
      "ORDER BY seq, empleado, n_prestamo LIMIT 1 FOR UPDATE SKIP LOCKED) "
      "RETURNING w.empleado || chr(9) || w.n_prestamo",
      {s_.batch_name, worker_, std::to_string(s_.lease_seconds)});
  if (!v) return false;
  const std::size_t tab = v->find('\t');
  if (tab == std::string::npos) return false;
  loan->employee = v->substr(0, tab);
  loan->loan = v->substr(tab + 1);
  loan->folder = FolderOf(loan->employee, loan->loan);
  return true;
}

bool Claims::Hold(const Loan& loan) {
  // The row stays locked until Finish: a worker whose lease runs out in the
  // meantime skips it.
  if (!db_->Execute("BEGIN").ok()) return false;
  const auto v = db_->QueryText(
      "SELECT seq FROM qelba_batch_work WHERE batch = $1 AND empleado = $2 AND n_prestamo = $3 AND worker = $4 "
      "AND state = 'taken' FOR UPDATE",
      {s_.batch_name, loan.employee, loan.loan, worker_});
  if (!v) {
    (void)db_->Execute("ROLLBACK");
    return false;
  }
  in_hold_ = true;
  return true;
}

void Claims::Finish(const Loan& loan, const Outcome& o) {
  (void)db_->QueryText(
      "UPDATE qelba_batch_work SET state = $5, lease_until = NULL, message = $6 WHERE batch = $1 AND empleado = $2 "
      "AND n_prestamo = $3 AND worker = $4 RETURNING seq",
      {s_.batch_name, loan.employee, loan.loan, worker_, o.state == State::kFailed ? "failed" : "done", o.message});
  if (in_hold_) (void)db_->Execute("COMMIT");
  in_hold_ = false;
}

void Claims::Release(const Loan& loan, bool done) {
  if (done) {
    Outcome o;
    o.loan = loan;
    o.state = State::kOk;
    Finish(loan, o);
    return;
  }
  if (in_hold_) (void)db_->Execute("ROLLBACK");
  in_hold_ = false;
  (void)db_->QueryText(
      "UPDATE qelba_batch_work SET state = 'todo', lease_until = NULL WHERE batch = $1 AND empleado = $2 AND "
      "n_prestamo = $3 AND worker = $4 RETURNING seq",
      {s_.batch_name, loan.employee, loan.loan, worker_});
}

std::int64_t Claims::Remaining() {
  const auto v = db_->QueryText(
      "SELECT count(*) FROM qelba_batch_work WHERE batch = $1 AND state NOT IN ('done', 'failed')", {s_.batch_name});
  return v ? std::atoll(v->c_str()) : 0;
}

}  // namespace qelba::cli::batch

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
#include "platform/calendar.h"
#include "platform/dict/dictionary.h"
#include "platform/encoding.h"
#include "platform/engine/cairo_render.h"
#include "platform/host/utility.h"
#include "platform/sha256.h"
#include "platform/window/window.h"
#include "run/harness.h"

namespace qelba::cli::batch {
namespace fs = std::filesystem;

namespace {

bool SafeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string Safe(const std::string& s, bool* changed) {
  std::string out;
  for (const char c : s) {
    if (SafeChar(c)) {
      out += c;
    } else {
      out += '_';
      *changed = true;
    }
  }
  if (out.empty() || out.front() == '.') {
    out.insert(out.begin(), '_');
    *changed = true;
  }
  return out;
}

// The files a complete folder holds besides the page files.
constexpr const char* kIndex = "p.wsy";
constexpr const char* kPdf = "statement.pdf";
constexpr const char* kExport = "statement.json";

std::vector<std::string> FilesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Hash(Outcome& o, const std::string& dir) {
  o.files.clear();
  o.pages = 0;
  for (const std::string& name : FilesOf(dir)) {
    o.files.emplace_back(name, Sha256OfFile(dir + "/" + name));
    if (name.ends_with(".wmf")) ++o.pages;
  }
}

}  // namespace

std::string FolderOf(const std::string& employee, const std::string& loan) {
  bool changed = employee.find("__") != std::string::npos || loan.find("__") != std::string::npos;
  std::string name = Safe(employee, &changed) + "__" + Safe(loan, &changed);
  if (changed) {
    std::uint32_t h = 2166136261u;  // FNV-1a of the codes
    for (const char c : employee + '\0' + loan) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    name += fmt::format("-{:08x}", h);
  }
  return name;
}

Status ListLoans(dict::Database& db, std::vector<ListedLoan>* out) {
  std::unique_ptr<dict::SqlCursor> cursor;
  if (Status st = db.Send("MSP", "SELECT * FROM MSP", &cursor); !st.ok()) {
    return Status::Database(fmt::format("the loans cannot be listed: {}", st.message()));
  }
  dict::RecordBuffer msp(dict::Definition(dict::RecordId::kMSP));
  out->clear();
  while (cursor->Fetch(msp)) {
    ListedLoan l;
    l.loan.employee = Cp1252ToUtf8(msp.Text(dict::msp::EMPLEADO));
    l.loan.loan = Cp1252ToUtf8(msp.Text(dict::msp::N_PRESTAMO));
    l.loan.folder = FolderOf(l.loan.employee, l.loan.loan);
    l.clase = Cp1252ToUtf8(msp.Text(dict::msp::CLASE_PRE));
    out->push_back(std::move(l));
    msp.Clear();
  }
  if (!cursor->error().ok()) return cursor->error();
  std::sort(out->begin(), out->end(), [](const ListedLoan& a, const ListedLoan& b) {
    return std::tie(a.loan.employee, a.loan.loan) < std::tie(b.loan.employee, b.loan.loan);
  });
  return Status::Ok();
}

bool IsComplete(const Settings& s, const Loan& loan) {
  const std::string dir = s.out + "/" + loan.folder;
  std::error_code ec;
  return fs::exists(dir + "/" + kIndex, ec) && fs::exists(dir + "/" + kExport, ec) && fs::exists(dir + "/" + kPdf, ec);
}

Outcome Skipped(const Settings& s, const Loan& loan) {
  Outcome o;
  o.loan = loan;
  o.state = "skipped";
  Hash(o, s.out + "/" + loan.folder);
  return o;
}

std::string ManifestHeader() { return "outcome\temployee\tloan\tfolder\tpages\tseconds\tfiles\tmessage"; }

std::string ManifestLine(const Outcome& o) {
  auto clean = [](std::string t) {
    for (char& c : t) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return t;
  };
  std::string files;
  for (const auto& [name, sha] : o.files) files += (files.empty() ? "" : ",") + name + "=" + sha;
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{}", o.state, clean(o.loan.employee), clean(o.loan.loan),
                     o.loan.folder, o.pages, o.seconds, files, clean(o.message));
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return Sha256Hex(s.str());
}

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
  o.state = "failed";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string tmp = fmt::format("{}/.tmp-{}-{}-{}", s_.out, loan.folder, host, getpid());
  const std::string final_dir = s_.out + "/" + loan.folder;
  auto finish = [&](std::string message) {
    std::error_code ec;
    if (o.state != "ok") fs::remove_all(tmp, ec);
    o.message = std::move(message);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
  };
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (!fs::create_directories(tmp, ec) || ec) return finish(fmt::format("cannot create {}: {}", tmp, ec.message()));
  if (!connected_ && !Connect()) return finish(connect_error_);

  // The run writes its page files under a short stem in the loan's own
  // folder, then the PDF and the content beside them.
  run::RunRequest request;
  request.windows = std::make_shared<window::RecordingServices>();  // the preview answers "no print"
  host::OutputChoice choice;
  choice.destination = std::string(host::kDestinationPageFiles);
  choice.stem = "p";  // in the loan's own folder: the stem stays short
  request.chooser = host::FixedChooser(choice);
  request.as_of = {{s_.at.day, s_.at.time}};
  request.pdf = run::RunRequest::Pdf{tmp + "/" + kPdf, [&loan](const report::StatementRecord& statement) {
                                       const std::string company = Cp1252ToUtf8(TrimRight(
                                           dict::CurrentThread().Buffer(dict::RecordId::kMAM).Text(dict::mam::CODIGO)));
                                       return PdfMetadataOf(MakeFingerprint(statement, company, loan.employee,
                                                                            loan.loan, RunMoment()));
                                     }};
  request.export_content = run::RunRequest::Export{tmp + "/" + kExport, WriteStatement};
  run::RunResult result;
  try {
    if (Status st = SelectLoan(s_, loan); !st.ok()) return finish(st.message());
    std::error_code cwd;
    const fs::path back = fs::current_path(cwd);
    if (cwd || chdir(tmp.c_str()) != 0) return finish(fmt::format("cannot enter {}", tmp));
    dict::CurrentThread().global_request = 0;
    result = run::RunStatement(request);
    fs::current_path(back, cwd);
    if (cwd) return finish(fmt::format("cannot go back to {}", back.string()));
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
    return finish(result.messages.empty() ? "the statement was not produced" : Joined(result.messages));
  }
  if (!result.output_failures.empty()) return finish(Joined(result.output_failures));
  if (!result.statement) return finish("the statement was produced without content");
  if (result.pdf && !result.pdf->ok()) return finish(result.pdf->message());
  if (result.export_content && !result.export_content->ok()) return finish(result.export_content->message());
  if (still_owned && !still_owned()) {
    // Not a failure of the loan: the worker that holds it now finishes it.
    o.state = "skipped";
    o.claim_lost = true;
    std::error_code rm;
    fs::remove_all(tmp, rm);
    o.message = "another worker took the loan over (its lease ran out)";
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
  }
  // The folder becomes visible whole, or not at all.
  fs::remove_all(final_dir, ec);
  fs::rename(tmp, final_dir, ec);
  if (ec) return finish(fmt::format("cannot put {} in place: {}", final_dir, ec.message()));
  o.state = "ok";
  Hash(o, final_dir);
  o.pages = static_cast<int>(result.page_count);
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
      {s_.batch_name, loan.employee, loan.loan, worker_, o.state == "failed" ? "failed" : "done", o.message});
  if (in_hold_) (void)db_->Execute("COMMIT");
  in_hold_ = false;
}

void Claims::Release(const Loan& loan, bool done) {
  if (done) {
    Outcome o;
    o.loan = loan;
    o.state = "ok";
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

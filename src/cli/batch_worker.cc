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
#include "run/observer.h"
#include "run/statement_run.h"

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

  auto windows = std::make_shared<window::RecordingServices>();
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
    return finish(texts.empty() ? "the statement was not produced" : Joined(texts));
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
  o.pages = static_cast<int>(keep->pages.size());
  return finish("");
}

}  // namespace qelba::cli::batch

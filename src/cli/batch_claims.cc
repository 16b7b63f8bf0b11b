// The work table of claims on a PostgreSQL server.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/batch_claims.h"
#include "cli/demo_db.h"

namespace qelba::cli::batch {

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

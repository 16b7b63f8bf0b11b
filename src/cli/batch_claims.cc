// The work table of claims on a PostgreSQL server.
#include "cli/batch_claims.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/messages.h"

namespace qelba::cli::batch {

namespace {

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
);
ALTER TABLE qelba_batch_work
  ADD COLUMN IF NOT EXISTS outcome     TEXT,
  ADD COLUMN IF NOT EXISTS pages       INTEGER,
  ADD COLUMN IF NOT EXISTS seconds     DOUBLE PRECISION,
  ADD COLUMN IF NOT EXISTS files       TEXT,
  ADD COLUMN IF NOT EXISTS printed_by  TEXT,
  ADD COLUMN IF NOT EXISTS placed_by   TEXT,
  ADD COLUMN IF NOT EXISTS finished_at TIMESTAMPTZ,
  ADD COLUMN IF NOT EXISTS folder      TEXT;
CREATE INDEX IF NOT EXISTS qelba_batch_work_order ON qelba_batch_work (batch, state, seq, empleado, n_prestamo);
DROP INDEX IF EXISTS qelba_batch_work_next
)SQL";
// The columns added since the table's first form, and the claim query's
// index: when all are there, a worker needs no right to change the table's
// definition (it may run under a role that only reads and updates rows).
constexpr const char* kLaterColumns = "{outcome,pages,seconds,files,printed_by,placed_by,finished_at,folder}";
constexpr int kLaterColumnCount = 8;

}  // namespace

// The first loans to do and the first whose lease ran out are looked for
// apart, each along the index on (batch, state, seq, empleado, n_prestamo):
// in the order asked, so the scan stops after a few rows whatever the
// planner guesses of the table; the first of the two together are taken.
// Asked in one (state = 'todo' OR ...), or along an index on (batch,
// state, seq) alone, the server read and sorted every loan left to do for
// each claim: 4 ms with 20,000 left, 30 ms with 50,000.
const char* const kTakeStatement =
    "WITH expired AS (SELECT batch, seq, empleado, n_prestamo, placed_by FROM qelba_batch_work "
    "WHERE batch = $1 AND state = 'taken' AND lease_until < now() "
    "ORDER BY seq, empleado, n_prestamo LIMIT $4::integer FOR UPDATE SKIP LOCKED), "
    "fresh AS (SELECT batch, seq, empleado, n_prestamo, placed_by FROM qelba_batch_work "
    "WHERE batch = $1 AND state = 'todo' "
    "ORDER BY seq, empleado, n_prestamo LIMIT $4::integer FOR UPDATE SKIP LOCKED), "
    "next AS (SELECT * FROM (SELECT * FROM expired UNION ALL SELECT * FROM fresh) AS either "
    "ORDER BY seq, empleado, n_prestamo LIMIT $4::integer), "
    "taken AS (UPDATE qelba_batch_work w SET state = 'taken', worker = $2, attempts = w.attempts + 1, "
    "lease_until = now() + make_interval(secs => $3::integer) FROM next "
    "WHERE w.batch = next.batch AND w.empleado = next.empleado AND w.n_prestamo = next.n_prestamo "
    "RETURNING next.seq, w.empleado, w.n_prestamo, next.placed_by) "
    "SELECT string_agg(encode(convert_to(empleado, 'UTF8'), 'hex') || ',' || "
    "encode(convert_to(n_prestamo, 'UTF8'), 'hex') || ',' || coalesce(placed_by, ''), ' ' "
    "ORDER BY seq, empleado, n_prestamo) FROM taken";

namespace {

// Codes travel back from the server as hexadecimal UTF-8, so that no
// character of a code can be taken for a separator.
std::string FromHex(std::string_view h) {
  std::string out;
  out.reserve(h.size() / 2);
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
  return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

// A PostgreSQL array of texts, written as the value of one parameter.
std::string TextArray(const std::vector<Loan>& loans, std::size_t from, std::size_t to, bool employee) {
  std::string a = "{";
  for (std::size_t i = from; i < to; ++i) {
    a += i == from ? "\"" : ",\"";
    for (const char c : employee ? loans[i].employee : loans[i].loan) {
      if (c == '"' || c == '\\') a += '\\';
      a += c;
    }
    a += '"';
  }
  return a + "}";
}

}  // namespace

Claims::Claims(const Settings& s, std::unique_ptr<dict::Database> db)
    : s_(s), db_(std::move(db)), worker_(fmt::format("{}:{}", HostName(), getpid())) {}

Claims::~Claims() {
  if (in_hold_) {
    try {
      (void)db_->Execute("ROLLBACK");
    } catch (const dict::ConnectionLost&) {
    }
  }
}

Status Claims::Value(const char* what, const char* sql, const std::vector<std::string>& params,
                     std::optional<std::string>* value) {
  Status st;
  try {
    st = db_->QueryValue(sql, params, value);
  } catch (const dict::ConnectionLost& lost) {
    in_hold_ = false;
    return Status::Io(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                  lost.what()));
  }
  if (st.ok()) return st;
  // A refused statement aborts the hold's transaction: nothing of it stays.
  if (in_hold_) (void)Exec("rollback", "ROLLBACK");
  return Status::Database(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                  st.message()));
}

Status Claims::Refused(const char* what, const Status& st) const {
  return Status::Database(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                      st.message()));
}

Status Claims::Together(const char* what, const std::vector<dict::TogetherStatement>& statements,
                        std::vector<dict::TogetherAnswer>* answers) {
  try {
    *answers = db_->RunTogether(statements);
  } catch (const dict::ConnectionLost& lost) {
    in_hold_ = false;
    return Status::Io(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                  lost.what()));
  }
  return Status::Ok();
}

Status Claims::Exec(const char* what, const char* sql) {
  Status st;
  try {
    st = db_->Execute(sql);
  } catch (const dict::ConnectionLost& lost) {
    in_hold_ = false;
    return Status::Io(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                  lost.what()));
  }
  if (std::strcmp(sql, "ROLLBACK") == 0 || std::strcmp(sql, "COMMIT") == 0) in_hold_ = false;
  if (st.ok()) return st;
  return Status::Database(fmt::format(fmt::runtime(_("work table of batch \"{}\" ({}): {}")), s_.batch_name, what,
                                  st.message()));
}

Status Claims::Open(const Settings& s, std::unique_ptr<Claims>* out) {
  const char* env = std::getenv("QELBA_DB");
  const std::string text = s.db.empty() && env != nullptr ? std::string(env) : s.db;
  if (!dict::IsServerText(text)) {
    return Status::Invalid(_("--claim needs a PostgreSQL database (its work table lives on the server)"));
  }
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(s.db, dict::OpenMode::kReadWrite, &db); !st.ok()) return st;
  std::unique_ptr<Claims> c(new Claims(s, std::move(db)));
  if (Status st = c->Exec("settings", "SET standard_conforming_strings = on"); !st.ok()) return st;
  std::optional<std::string> have;
  if (Status st = c->Value("definition",
                           "SELECT (SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass($1) AND "
                           "attname = ANY($2::text[]) AND NOT attisdropped) || ',' || (to_regclass($3) IS NOT NULL)",
                           {"qelba_batch_work", kLaterColumns, "qelba_batch_work_order"}, &have);
      !st.ok()) {
    return st;
  }
  if (have != fmt::format("{},true", kLaterColumnCount)) {
    // Two machines starting at once both make the table: one waits for the
    // other's lock, then finds it made. The definition is its own
    // transaction, committed before the lock is let go.
    if (Status st = c->Exec("lock", "SELECT pg_advisory_lock(7411)"); !st.ok()) return st;
    Status st = c->Exec("definition", kWorkTable);
    st.Update(c->Exec("unlock", "SELECT pg_advisory_unlock(7411)"));
    if (!st.ok()) return st;
  }
  *out = std::move(c);
  return Status::Ok();
}

Status Claims::Fill(const std::vector<Loan>& loans) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  constexpr std::size_t kBlock = 5000;
  for (std::size_t at = 0; at < loans.size(); at += kBlock) {
    const std::size_t to = std::min(loans.size(), at + kBlock);
    std::optional<std::string> added;
    if (Status st = Value("fill",
                          "WITH added AS (INSERT INTO qelba_batch_work (batch, seq, empleado, n_prestamo, folder) "
                          "SELECT $1, $2::integer + (n - 1)::integer, e, l, NULLIF($5, '') "
                          "FROM unnest($3::text[], $4::text[]) WITH ORDINALITY AS u(e, l, n) "
                          "ON CONFLICT (batch, empleado, n_prestamo) DO NOTHING RETURNING 1) "
                          "SELECT count(*) FROM added",
                          {s_.batch_name, std::to_string(at), TextArray(loans, at, to, true),
                           TextArray(loans, at, to, false), token_},
                          &added);
        !st.ok()) {
      return st;
    }
  }
  return Status::Ok();
}

Status Claims::Adopt(const std::string& token) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  token_ = token;
  std::optional<std::string> elsewhere;
  if (Status st = Value("folder",
                        "WITH tied AS (UPDATE qelba_batch_work SET folder = $2 WHERE batch = $1 AND folder IS NULL "
                        "RETURNING 1) SELECT count(*) FROM qelba_batch_work WHERE batch = $1 AND folder <> $2",
                        {s_.batch_name, token}, &elsewhere);
      !st.ok()) {
    return st;
  }
  if (elsewhere.value_or("0") == "0") return Status::Ok();
  return Status::Invalid(fmt::format(
      fmt::runtime(_("batch \"{}\" is being printed into another folder ({} of its loans belong there): give that "
                     "folder as --out, or a new --batch name for this one")),
      s_.batch_name, *elsewhere));
}

Status Claims::Join(const std::string& token, const std::vector<Loan>& loans) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Status st = Exec("lock", "SELECT pg_advisory_lock(7412)"); !st.ok()) return st;
  Status st = Adopt(token);
  if (st.ok()) st = Fill(loans);
  st.Update(Exec("unlock", "SELECT pg_advisory_unlock(7412)"));
  return st;
}

Status Claims::Retry() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<std::string> n;
  return Value("retry",
               "WITH again AS (UPDATE qelba_batch_work SET state = 'todo', message = NULL, outcome = NULL "
               "WHERE batch = $1 AND state = 'failed' RETURNING 1) SELECT count(*) FROM again",
               {s_.batch_name}, &n);
}

Status Claims::Take(std::optional<Claim>* claim) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  claim->reset();
  if (pending_.empty()) {
    std::optional<std::string> v;
    // A few loans per round trip. The old rows' placed_by comes back with
    // the new ones: it tells who was putting a folder in place when the
    // loan was last held.
    if (Status st = Value("take", kTakeStatement,
                          {s_.batch_name, worker_, std::to_string(s_.lease_seconds), std::to_string(kTakeBlock)}, &v);
        !st.ok()) {
      return st;
    }
    for (const std::string& one : Split(v.value_or(""), ' ')) {
      const std::size_t a = one.find(','), b = a == std::string::npos ? a : one.find(',', a + 1);
      if (b == std::string::npos) return Status::Database(_("work table: a taken loan came back unreadable"));
      Claim c;
      c.loan.employee = FromHex(std::string_view(one).substr(0, a));
      c.loan.loan = FromHex(std::string_view(one).substr(a + 1, b - a - 1));
      c.loan.folder = FolderOf(c.loan.employee, c.loan.loan);
      c.placed_by = one.substr(b + 1);
      pending_.push_back(std::move(c));
    }
  }
  if (pending_.empty()) return Status::Ok();
  *claim = std::move(pending_.front());
  pending_.pop_front();
  return Status::Ok();
}

Status Claims::GiveBack() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Status st;
  while (!pending_.empty()) {
    st.Update(Release(pending_.front().loan));
    pending_.pop_front();
  }
  return st;
}

Status Claims::Hold(const Loan& loan, bool* owned) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *owned = false;
  const std::vector<std::string> key = {s_.batch_name, loan.employee, loan.loan, worker_};
  std::vector<std::string> said = key;
  said.push_back(std::to_string(s_.lease_seconds));
  // In one round trip: first the worker says it puts the folder in place,
  // committed on its own and kept whatever happens next (if this worker is
  // gone after its folder is in place, the one that takes the loan over
  // knows who printed it); then the row is locked until Finish, so that a
  // worker whose lease runs out in the meantime skips it.
  std::vector<dict::TogetherAnswer> a;
  if (Status st = Together(
          "hold",
          {{"UPDATE qelba_batch_work SET placed_by = $4, lease_until = now() + make_interval(secs => $5::integer) "
            "WHERE batch = $1 AND empleado = $2 AND n_prestamo = $3 AND worker = $4 AND state = 'taken' "
            "RETURNING seq",
            said, true},
           {"BEGIN", {}, false},
           {"SELECT seq FROM qelba_batch_work WHERE batch = $1 AND empleado = $2 AND n_prestamo = $3 "
            "AND worker = $4 AND state = 'taken' FOR UPDATE",
            key, true}},
          &a);
      !st.ok()) {
    return st;
  }
  auto refused = [](const dict::TogetherAnswer& x) { return x.ran && !x.status.ok(); };
  const bool begun = a[1].ran && a[1].status.ok();
  in_hold_ = begun;
  if (refused(a[0]) || !a[0].value) {
    // Refused, or no longer this worker's: nothing is held.
    if (begun) (void)Exec("hold", "ROLLBACK");
    return refused(a[0]) ? Refused("hold", a[0].status) : Status::Ok();
  }
  if (!begun) return Refused("hold", a[1].status);
  if (refused(a[2])) {
    (void)Exec("rollback", "ROLLBACK");
    return Refused("hold", a[2].status);
  }
  if (!a[2].value) return Exec("hold", "ROLLBACK");
  *owned = true;
  return Status::Ok();
}

Status Claims::Finish(const Loan& loan, const Outcome& o, const std::string& printer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string files;
  for (const auto& [name, sha] : o.files) files += (files.empty() ? "" : ",") + name + "=" + sha;
  const bool failed = o.state == State::kFailed;
  const char* sql =
      "UPDATE qelba_batch_work SET state = $5, outcome = $6, pages = $7::integer, "
      "seconds = $8::double precision, files = $9, message = NULLIF($10, ''), "
      "printed_by = NULLIF($11, ''), lease_until = NULL, finished_at = now() "
      "WHERE batch = $1 AND empleado = $2 AND n_prestamo = $3 AND worker = $4 RETURNING seq";
  std::vector<std::string> params = {
      s_.batch_name, loan.employee, loan.loan, worker_, failed ? "failed" : "done", std::string(StateText(o.state)),
      std::to_string(o.pages), fmt::format("{:.3f}", o.seconds), files, o.message,
      o.state == State::kOk ? (printer.empty() ? worker_ : printer) : std::string()};
  if (!in_hold_) {
    std::optional<std::string> v;
    return Value("finish", sql, params, &v);
  }
  // The outcome and the end of the hold in one round trip.
  std::vector<dict::TogetherAnswer> a;
  if (Status st = Together("finish", {{sql, std::move(params), false}, {"COMMIT", {}, true}}, &a); !st.ok()) {
    return st;
  }
  if (a[0].ran && !a[0].status.ok()) {
    // A refused statement aborts the hold's transaction: nothing of it stays.
    (void)Exec("rollback", "ROLLBACK");
    return Refused("finish", a[0].status);
  }
  in_hold_ = false;
  return a[1].status.ok() ? Status::Ok() : Refused("finish", a[1].status);
}

Status Claims::Release(const Loan& loan) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_hold_) {
    if (Status st = Exec("release", "ROLLBACK"); !st.ok()) return st;
  }
  std::optional<std::string> v;
  return Value("release",
               "UPDATE qelba_batch_work SET state = 'todo', lease_until = NULL WHERE batch = $1 AND empleado = $2 "
               "AND n_prestamo = $3 AND worker = $4 AND state = 'taken' RETURNING seq",
               {s_.batch_name, loan.employee, loan.loan, worker_}, &v);
}

Status Claims::Renew() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A hold renewed its loan's lease as it began, and ends in moments; the
  // others wait for the next round.
  if (in_hold_) return Status::Ok();
  std::optional<std::string> v;
  return Value("renew",
               "WITH renewed AS (UPDATE qelba_batch_work SET lease_until = now() + make_interval(secs => $3::integer) "
               "WHERE batch = $1 AND worker = $2 AND state = 'taken' RETURNING 1) SELECT count(*) FROM renewed",
               {s_.batch_name, worker_, std::to_string(s_.lease_seconds)}, &v);
}

Status Claims::Remaining(std::int64_t* n) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<std::string> v;
  Status st = Value("remaining",
                    "SELECT count(*) FROM qelba_batch_work WHERE batch = $1 AND state IN ('todo', 'taken')",
                    {s_.batch_name}, &v);
  *n = st.ok() && v ? std::atoll(v->c_str()) : 0;
  return st;
}

Status Claims::Count(Tally* t) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<std::string> v;
  if (Status st = Value("count",
                        "SELECT concat_ws(',', "
                        "count(*) FILTER (WHERE state = 'done' AND coalesce(outcome, 'ok') <> 'skipped'), "
                        "count(*) FILTER (WHERE state = 'done' AND outcome = 'skipped'), "
                        "count(*) FILTER (WHERE state = 'failed'), count(*) FILTER (WHERE state = 'todo'), "
                        "count(*) FILTER (WHERE state = 'taken')) FROM qelba_batch_work WHERE batch = $1",
                        {s_.batch_name}, &v);
      !st.ok()) {
    return st;
  }
  const std::vector<std::string> n = Split(v.value_or(""), ',');
  if (n.size() != 5) return Status::Database(_("work table: its counts came back unreadable"));
  *t = Tally{std::atoll(n[0].c_str()), std::atoll(n[1].c_str()), std::atoll(n[2].c_str()),
             std::atoll(n[3].c_str()), std::atoll(n[4].c_str())};
  return Status::Ok();
}

std::string AccountHeader() { return ManifestHeader() + "\tworker"; }

Status Claims::Account(std::string* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  text->clear();
  constexpr int kPage = 20000;
  // Page by page, each from where the last ended: a page found by its
  // offset sorted the whole batch again (0.12 s a page at 100,000 loans).
  // No loan's seq is the least integer, so the first page starts below all.
  std::string seq = std::to_string(std::numeric_limits<std::int32_t>::min()), employee, loan;
  for (;;) {
    std::optional<std::string> v;
    if (Status st = Value(
            "account",
            "SELECT string_agg(concat_ws(chr(9), encode(convert_to(empleado, 'UTF8'), 'hex'), "
            "encode(convert_to(n_prestamo, 'UTF8'), 'hex'), state, coalesce(outcome, ''), coalesce(pages, 0), "
            "coalesce(seconds, 0), coalesce(files, ''), encode(convert_to(coalesce(message, ''), 'UTF8'), 'hex'), "
            "coalesce(CASE WHEN state = 'done' THEN printed_by ELSE worker END, ''), seq), chr(10) "
            "ORDER BY seq, empleado, n_prestamo) "
            "FROM (SELECT * FROM qelba_batch_work WHERE batch = $1 AND (seq, empleado, n_prestamo) > "
            "($2::integer, $3, $4) ORDER BY seq, empleado, n_prestamo LIMIT $5::integer) page",
            {s_.batch_name, seq, employee, loan, std::to_string(kPage)}, &v);
        !st.ok()) {
      return st;
    }
    if (!v || v->empty()) return Status::Ok();
    for (const std::string& row : Split(*v, '\n')) {
      const std::vector<std::string> c = Split(row, '\t');
      if (c.size() != 10) return Status::Database(_("work table: a row of the account came back unreadable"));
      Outcome o;
      o.loan.employee = FromHex(c[0]);
      o.loan.loan = FromHex(c[1]);
      seq = c[9];
      employee = o.loan.employee;
      loan = o.loan.loan;
      o.loan.folder = FolderOf(o.loan.employee, o.loan.loan);
      const std::string& state = c[2];
      if (state == "done") {
        o.state = StateOf(c[3]).value_or(State::kOk);
      } else if (state == "failed") {
        o.state = State::kFailed;
      } else {
        o.state = State::kNotDone;  // waiting, or taken by a worker still printing or gone
      }
      o.pages = std::atoi(c[4].c_str());
      o.seconds = std::atof(c[5].c_str());
      for (const std::string& f : Split(c[6], ',')) {
        const std::size_t eq = f.find('=');
        if (eq != std::string::npos) o.files.emplace_back(f.substr(0, eq), f.substr(eq + 1));
      }
      o.message = FromHex(c[7]);
      if (o.state == State::kNotDone && o.message.empty()) {
        o.message = state == "taken" ? _("taken by a worker (still printing, or gone: its lease runs out)")
                                     : _("waiting");
      }
      *text += ManifestLine(o) + "\t" + c[8] + "\n";
    }
  }
}

std::string AccountFile(const Settings& s) {
  bool changed = false;
  std::string name;
  for (const char c : s.batch_name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && !name.empty());
    name += safe ? c : '_';
    changed = changed || !safe;
  }
  if (changed) {
    std::uint32_t h = 2166136261u;  // FNV-1a, as for folders: two names never share a file
    for (const char c : s.batch_name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    name += fmt::format("-{:08x}", h);
  }
  return fmt::format("{}/batch-{}.tsv", s.out, name);
}

}  // namespace qelba::cli::batch

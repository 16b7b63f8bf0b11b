// Reads sent ahead: the statements a run announces go out in libpq's
// pipeline mode, many in one round trip, and their rows wait here until the
// run asks for each one.
//
// Nothing of this may change what a run sees. The reads go out inside the
// run's read transaction (one snapshot), between a savepoint and its
// release. When one of them fails, the savepoint is rolled back: the
// transaction and its snapshot go on as if none of the failed read and the
// ones after it had been sent, and those are sent one by one when asked,
// where the failure shows as it always did. A lost connection is kept
// quiet here and reported by the next statement, with libpq's words of the
// moment it was found. An ask that is not the one announced next under its
// table or text drops everything sent ahead.
#include <libpq-fe.h>

#include <fmt/format.h>

#include "platform/dict/postgres_session.h"
#include "platform/encoding.h"

namespace qelba::dict::pg {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT qelba_ahead";
constexpr const char* kRelease = "RELEASE SAVEPOINT qelba_ahead";
constexpr const char* kRollBackAhead = "ROLLBACK TO SAVEPOINT qelba_ahead; RELEASE SAVEPOINT qelba_ahead";
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// One command of the pipeline, and what its answer means.
struct Command {
  enum class What { kBegin, kSavepoint, kRelease, kPrepareKey, kPrepareText, kExecute };
  Command(What w, int r = -1, std::string t = {}, std::string n = {}, std::string l = {})
      : what(w), read(r), text(std::move(t)), name(std::move(n)), levels(std::move(l)) {}
  What what;
  int read;            // the announced read it belongs to
  std::string text;    // kPrepareText: the text; kPrepareKey: the record's prefix
  std::string name;    // the name it prepares
  std::string levels;  // kPrepareKey: the probe levels of the exact read
};

}  // namespace

std::string PgDatabase::AheadKey(PlannedRead::Kind kind, std::string_view table, std::string_view sql) {
  switch (kind) {
    case PlannedRead::Kind::kKeyed: return fmt::format("K{}", table);
    case PlannedRead::Kind::kSend: return fmt::format("S{}", table);
    case PlannedRead::Kind::kQuery: break;
  }
  return fmt::format("Q{}", sql);
}

SharedResult PgDatabase::Take(const std::string& key, std::string_view sql, const std::vector<std::string>& values) {
  if (ahead_.empty()) return nullptr;
  auto it = ahead_.find(key);
  if (it == ahead_.end() || it->second.empty()) return nullptr;
  Ahead& next = it->second.front();
  if (next.sql != sql || next.values != values) {
    DropAhead();
    return nullptr;
  }
  SharedResult r = std::move(next.result);
  it->second.pop_front();
  if (r) ++counts_.taken;
  return r;
}

void PgDatabase::DropAhead() { ahead_.clear(); }

std::unique_ptr<SqlCursor> PgDatabase::PeekAhead(std::string_view table, std::size_t n) {
  const auto it = ahead_.find(AheadKey(PlannedRead::Kind::kSend, table, {}));
  if (it == ahead_.end() || n >= it->second.size()) return nullptr;
  return std::make_unique<PgCursor>(it->second[n].result);
}

std::string PgDatabase::PipelineName(const std::string& text, int prepare_at,
                                     std::map<std::string, std::string>& new_texts, bool* prepare) {
  *prepare = false;
  Prepared& p = Sighting(text);
  if (!p.name.empty()) return p.name;
  if (const auto pending = new_texts.find(text); pending != new_texts.end()) return pending->second;
  if (++p.seen < prepare_at) return {};
  *prepare = true;
  std::string name = fmt::format("qelba_q{}", ++statements_);
  new_texts.emplace(text, name);
  return name;
}

void PgDatabase::Prefetch(std::vector<PlannedRead> reads) {
  PGconn* const conn = conn_.get();
  if (!in_read_ || reads.empty() || PQstatus(conn) != CONNECTION_OK || !StillQuoting()) return;
  // Room for the texts this may prepare, made before the pipeline, where
  // DEALLOCATE cannot go.
  if (prepared_.size() + reads.size() >= kMaxPrepared) {
    std::erase_if(prepared_, [](const auto& e) { return e.second.name.empty(); });
  }
  if (PQenterPipelineMode(conn) != 1) return;

  std::vector<Command> commands;
  auto sent = [&](int ok, Command c) {
    if (ok == 1) commands.push_back(std::move(c));
    return ok == 1;
  };
  const bool begins = begin_pending_;
  bool sending = true;
  if (begins) {
    // Still to be sent with the next statement if it cannot go now.
    sending = sent(PQsendQueryParams(conn, kBegin, 0, nullptr, nullptr, nullptr, nullptr, 0), {Command::What::kBegin});
    begin_pending_ = !sending;
  }
  sending = sending &&
            sent(PQsendQueryParams(conn, kSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0), {Command::What::kSavepoint});
  // Texts and keyed reads prepared within this pipeline, by the names they
  // get once the server has said yes.
  std::map<std::string, std::string> new_texts;
  std::set<std::string> new_keys;
  // The probe levels asked by the keyed reads before, and what each keyed
  // read asks and leaves to those.
  std::set<std::string> asked;
  std::vector<KeyProbe> probes(reads.size());
  int composed = 0;  // reads whose commands all went out
  for (std::size_t i = 0; sending && i < reads.size(); ++i) {
    const PlannedRead& read = reads[i];
    const int at = static_cast<int>(i);
    std::vector<const char*> params;
    for (const std::string& v : read.values) params.push_back(v.c_str());
    const int n = static_cast<int>(params.size());
    std::string statement;  // the prepared name to execute; empty: the text itself
    std::string text;
    if (read.kind == PlannedRead::Kind::kKeyed) {
      const RecordDef* def = FindDefinition(read.table);
      if (def == nullptr || def->key_fields.empty()) break;
      KeyProbe& probe = probes[i];
      probe = ProbeFor(*def, read.values, &asked);
      asked.insert(probe.probed.begin(), probe.probed.end());
      const auto known = key_reads_.find(def->prefix);
      const std::string* form = nullptr;  // the exact read of these levels, prepared
      if (known != key_reads_.end()) {
        const auto f = known->second.exact.find(probe.levels);
        if (f != known->second.exact.end() && !f->second.empty()) form = &f->second;
      }
      if (form != nullptr) {
        statement = *form;
      } else {
        const std::vector<Oid> types(def->key_fields.size(), 25);  // text
        const int k = static_cast<int>(types.size());
        // The trimmed read is prepared with the record's first exact one.
        const std::string trimmed = KeyReadName(*def, {});
        if ((known == key_reads_.end() || known->second.trimmed.empty()) && !new_keys.contains(trimmed)) {
          sending = sent(PQsendPrepare(conn, trimmed.c_str(), KeyReadText(*def, {}).c_str(), k, types.data()),
                         {Command::What::kPrepareKey, at, read.table, trimmed});
          new_keys.insert(trimmed);
        }
        statement = KeyReadName(*def, probe.levels);
        if (sending && !new_keys.contains(statement)) {
          sending = sent(PQsendPrepare(conn, statement.c_str(), KeyReadText(*def, probe.levels).c_str(), k, types.data()),
                         {Command::What::kPrepareKey, at, read.table, statement, probe.levels});
          new_keys.insert(statement);
        }
      }
    } else {
      // As Send and QueryValue would send it: a statement to a table is
      // prepared when its text comes the second time, a query at once.
      text = read.kind == PlannedRead::Kind::kSend ? Cp1252ToUtf8(read.sql) : Translate(read.sql);
      const int prepare_at = read.kind == PlannedRead::Kind::kSend ? 2 : 1;
      if (prepared_.size() >= kMaxPrepared && !prepared_.contains(text)) break;
      bool prepare = false;
      statement = PipelineName(text, prepare_at, new_texts, &prepare);
      if (prepare) {
        sending = sent(PQsendPrepare(conn, statement.c_str(), text.c_str(), n, nullptr),
                       {Command::What::kPrepareText, at, text, statement});
      }
    }
    if (!sending) break;
    const int ok = statement.empty()
                       ? PQsendQueryParams(conn, text.c_str(), n, nullptr, params.data(), nullptr, nullptr, 0)
                       : PQsendQueryPrepared(conn, statement.c_str(), n, params.data(), nullptr, nullptr, 0);
    sending = sent(ok, {Command::What::kExecute, at});
    if (sending) composed = at + 1;
  }
  if (sending) sent(PQsendQueryParams(conn, kRelease, 0, nullptr, nullptr, nullptr, nullptr, 0), {Command::What::kRelease});
  ++counts_.round_trips;
  const bool synced = PQpipelineSync(conn) == 1;

  // The answers, in the order of the commands; after the first that is not
  // a yes the server skips the rest up to the sync.
  std::size_t failed = commands.size();
  std::vector<SharedResult> answers(commands.size());
  bool broken = !synced;
  // libpq's words as the first answer failed: a lost connection's message
  // gathers what the server said last and what libpq found.
  std::string said_at_failure;
  for (std::size_t i = 0; !broken && i < commands.size(); ++i) {
    ResultPtr r(PQgetResult(conn));
    if (!r) {
      broken = true;
      break;
    }
    const ExecStatusType st = PQresultStatus(r.get());
    const bool ok = commands[i].what == Command::What::kExecute ? st == PGRES_TUPLES_OK : st == PGRES_COMMAND_OK;
    if (!ok && failed == commands.size()) {
      failed = i;
      said_at_failure = PQerrorMessage(conn);
    }
    if (ok && failed == commands.size()) answers[i] = Share(std::move(r));
    // Each command's answer ends with a null.
    while (PGresult* more = PQgetResult(conn)) {
      PQclear(more);
      if (failed == commands.size()) failed = i;
    }
  }
  if (!broken) {
    ResultPtr s(PQgetResult(conn));
    broken = PQresultStatus(s.get()) != PGRES_PIPELINE_SYNC;
  }
  broken = broken || PQstatus(conn) != CONNECTION_OK || PQexitPipelineMode(conn) != 1;
  if (broken) {
    // Nothing sent ahead is trusted; the next statement finds the
    // connection as it is and says so.
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string said = PQerrorMessage(conn);
      if (said.find(said_at_failure) == std::string::npos) said = said_at_failure + said;
      lost_detail_ = ScrubSecrets(said, secrets_);
    }
    DropAhead();
    return;
  }

  // What the server prepared stays prepared, whatever failed after it.
  for (std::size_t i = 0; i < failed; ++i) {
    const Command& c = commands[i];
    if (c.what == Command::What::kPrepareText) {
      Sighting(c.text).name = c.name;
    } else if (c.what == Command::What::kPrepareKey) {
      KeyReads& k = key_reads_[FindDefinition(c.text)->prefix];
      (c.levels.empty() ? k.trimmed : k.exact[c.levels]) = c.name;
    }
  }
  if (failed < commands.size()) {
    const Command::What what = commands[failed].what;
    if (what == Command::What::kBegin) {
      // As when BEGIN fails on its own: the run reads without its transaction.
      in_read_ = false;
      ResultPtr(Exec("ROLLBACK"));
      return;
    }
    ResultPtr back(Exec(what == Command::What::kSavepoint ? "ROLLBACK" : kRollBackAhead));
    if (what == Command::What::kSavepoint || PQresultStatus(back.get()) != PGRES_COMMAND_OK) {
      // The snapshot cannot be kept: a new read, nothing of this kept.
      if (PQstatus(conn) != CONNECTION_OK) lost_detail_ = ScrubSecrets(PQerrorMessage(conn), secrets_);
      DropAhead();
      if (what != Command::What::kSavepoint) ResultPtr(Exec("ROLLBACK"));
      in_read_ = false;
      BeginRead();
      return;
    }
  }
  // The reads answered before the first failure, in their order.
  std::vector<SharedResult> rows(reads.size());
  for (std::size_t i = 0; i < failed; ++i) {
    if (commands[i].what == Command::What::kExecute) rows[static_cast<std::size_t>(commands[i].read)] = answers[i];
  }
  // What the probes found holds for the snapshot. A keyed read that left a
  // level to one that found a padded key near (or did not come back) is
  // read again when asked.
  for (int i = 0; i < composed; ++i) {
    const SharedResult& r = rows[static_cast<std::size_t>(i)];
    if (r && reads[static_cast<std::size_t>(i)].kind == PlannedRead::Kind::kKeyed && ProbeFoundNone(r.get())) {
      const KeyProbe& probe = probes[static_cast<std::size_t>(i)];
      clear_levels_.insert(probe.probed.begin(), probe.probed.end());
    }
  }
  for (int i = 0; i < composed; ++i) {
    SharedResult& r = rows[static_cast<std::size_t>(i)];
    if (!r) break;
    const PlannedRead& read = reads[static_cast<std::size_t>(i)];
    for (const std::string& level : probes[static_cast<std::size_t>(i)].relied) {
      if (!clear_levels_.contains(level)) {
        r.reset();
        break;
      }
    }
    ahead_[AheadKey(read.kind, read.table, read.sql)].push_back(
        Ahead{read.kind == PlannedRead::Kind::kSend ? read.sql : std::string(), read.values, std::move(r)});
    ++counts_.sent_ahead;
  }
}

// Statements run together: the writes of a batch's work table, a few at a
// time. One pipeline, a sync at the end of each group; a text is prepared
// in it the first time, as QueryValue would prepare it.
std::vector<TogetherAnswer> PgDatabase::RunTogether(const std::vector<TogetherStatement>& statements) {
  PGconn* const conn = conn_.get();
  CheckStillQuoting();
  Begun();
  if (in_read_ || statements.empty() || PQstatus(conn) != CONNECTION_OK) return Database::RunTogether(statements);
  // Room for the texts this may prepare, made before the pipeline, where
  // DEALLOCATE cannot go.
  if (prepared_.size() + statements.size() >= kMaxPrepared) {
    std::erase_if(prepared_, [](const auto& e) { return e.second.name.empty(); });
    if (prepared_.size() + statements.size() >= kMaxPrepared) return Database::RunTogether(statements);
  }
  if (PQenterPipelineMode(conn) != 1) return Database::RunTogether(statements);

  // What each answer of the pipeline is, in order.
  struct Step {
    enum class What { kPrepare, kRun, kSync } what;
    std::size_t statement = 0;
    std::string text, name;  // kPrepare
  };
  std::vector<Step> steps;
  std::map<std::string, std::string> new_texts;
  bool sending = true;
  for (std::size_t i = 0; sending && i < statements.size(); ++i) {
    const TogetherStatement& s = statements[i];
    const std::string text = Translate(s.sql);
    std::vector<const char*> params;
    for (const std::string& v : s.params) params.push_back(v.c_str());
    const int n = static_cast<int>(params.size());
    int ok = 1;
    if (params.empty()) {
      ok = PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    } else {
      bool prepare = false;
      const std::string name = PipelineName(text, 1, new_texts, &prepare);
      if (prepare) {
        ok = PQsendPrepare(conn, name.c_str(), text.c_str(), n, nullptr);
        if (ok == 1) steps.push_back({Step::What::kPrepare, i, text, name});
      }
      if (ok == 1) ok = PQsendQueryPrepared(conn, name.c_str(), n, params.data(), nullptr, nullptr, 0);
    }
    if (ok == 1) steps.push_back({Step::What::kRun, i, {}, {}});
    if (ok == 1 && (s.ends_group || i + 1 == statements.size())) {
      ok = PQpipelineSync(conn);
      if (ok == 1) steps.push_back({Step::What::kSync, i, {}, {}});
    }
    sending = ok == 1;
  }
  if (!sending) PQpipelineSync(conn);
  ++counts_.round_trips;

  std::vector<TogetherAnswer> answers(statements.size());
  bool broken = false;
  for (const Step& step : steps) {
    ResultPtr r(PQgetResult(conn));
    if (!r) {
      broken = true;
      break;
    }
    const ExecStatusType st = PQresultStatus(r.get());
    if (step.what == Step::What::kSync) {
      broken = st != PGRES_PIPELINE_SYNC;
      if (broken) break;
      continue;
    }
    TogetherAnswer& a = answers[step.statement];
    const TogetherStatement& s = statements[step.statement];
    const std::string subject = s.params.empty() ? name_ : "query";
    auto failure = [&] {
      return Status::Database(
          fmt::format("{}: {}", subject, ScrubSecrets(ResultMessage(r.get(), conn), secrets_)));
    };
    if (step.what == Step::What::kPrepare) {
      if (st == PGRES_COMMAND_OK) {
        Sighting(step.text).name = step.name;
      } else if (st != PGRES_PIPELINE_ABORTED) {
        // The run that follows is skipped: its answer is this refusal.
        a.ran = true;
        a.status = failure();
      }
    } else if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
      a.ran = true;
      a.value = FirstValue(r.get());
    } else if (st != PGRES_PIPELINE_ABORTED) {
      a.ran = true;
      a.status = failure();
    }
    // Each command's answer ends with a null (a sync's has none).
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
  }
  broken = broken || !sending || PQstatus(conn) != CONNECTION_OK || PQexitPipelineMode(conn) != 1;
  if (broken) {
    // As the statement alone would: a lost connection is thrown; a
    // pipeline libpq would not take is a failure of the statements left.
    CheckConnection();
    for (TogetherAnswer& a : answers) {
      if (!a.ran) {
        a.ran = true;
        a.status = Status::Database(fmt::format("{}: {}", name_, ScrubSecrets(PQerrorMessage(conn), secrets_)));
      }
    }
  }
  return answers;
}

}  // namespace qelba::dict::pg

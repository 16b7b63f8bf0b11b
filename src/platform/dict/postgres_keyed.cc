// Keyed reads on the PostgreSQL backend: the prepared exact read with its
// probe for stored keys padded with trailing spaces, and the trimmed read
// taken when the probe finds one (see PgDatabase::KeyReads).
#include <libpq-fe.h>

#include <fmt/format.h>

#include "platform/dict/key_probe.h"
#include "platform/dict/postgres_session.h"

namespace qelba::dict::pg {

Status PgDatabase::ReadByKey(RecordBuffer& buffer) {
  const RecordDef& def = buffer.definition();
  if (def.key_fields.empty()) {
    return Status::Invalid(fmt::format("{}: the record has no key", def.prefix));
  }
  Begun();
  const std::vector<std::string> values = KeyValues(buffer);
  SharedResult r = Take(AheadKey(PlannedRead::Kind::kKeyed, def.prefix, {}), {}, values);
  std::vector<const char*> params;
  for (const std::string& v : values) params.push_back(v.c_str());
  auto read = [&](const std::string& levels) {
    std::string statement;
    if (Status st = PreparedKeyRead(def, levels, &statement); !st.ok()) return std::pair{SharedResult(), st};
    ++counts_.round_trips;
    return std::pair{Share(ResultPtr(PQexecPrepared(conn_.get(), statement.c_str(), static_cast<int>(params.size()),
                                                    params.data(), nullptr, nullptr, 0))),
                     Status::Ok()};
  };
  // One round trip in the usual case (none when it was sent ahead): the
  // plain read with the probe for keys near the values that carry trailing
  // spaces; only when there is one, the trimmed read.
  if (!r) {
    const KeyProbe probe = ProbeFor(def, values, nullptr);
    auto [rows, st] = read(probe.levels);
    if (!st.ok()) return st;
    r = std::move(rows);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && ProbeFoundNone(r.get()) && in_read_) {
      clear_levels_.insert(probe.probed.begin(), probe.probed.end());
    }
  }
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), std::string(def.prefix));
  int first = 2;  // the plain read's columns follow the probe's answer and the found mark
  if (!ProbeFoundNone(r.get())) {
    auto [rows, st] = read({});
    if (!st.ok()) return st;
    r = std::move(rows);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get(), std::string(def.prefix));
    first = 0;
  } else if (PQgetisnull(r.get(), 0, 1)) {
    return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
  }
  if (PQntuples(r.get()) == 0) {
    return Status::NotFound(fmt::format("{}: no record with that {}", def.prefix, def.key_name));
  }
  // Loaded into a copy first, so that a row that cannot be read leaves the
  // buffer as it was (byte by byte: the host holds the buffer's address).
  RecordBuffer row = buffer;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (Status st = LoadColumn(r.get(), 0, first + static_cast<int>(i), def.fields[i], row); !st.ok()) return st;
  }
  std::copy(row.data(), row.data() + row.size(), buffer.data());
  return Status::Ok();
}

std::string PgDatabase::LevelKey(std::string_view table, std::size_t level, const std::vector<std::string>& values) {
  std::string k(table);
  k += '\0';
  k += std::to_string(level);
  for (std::size_t i = 0; i <= level && i < values.size(); ++i) {
    k += '\0';
    k += values[i];
  }
  return k;
}

PgDatabase::KeyProbe PgDatabase::ProbeFor(const RecordDef& def, const std::vector<std::string>& values,
                                          const std::set<std::string>* pending) const {
  KeyProbe p;
  p.levels.assign(def.key_fields.size(), '1');
  // Outside the run's transaction every statement has a snapshot of its
  // own: nothing found before holds.
  if (!in_read_) return p;
  for (std::size_t k = 0; k < def.key_fields.size(); ++k) {
    std::string level = LevelKey(def.prefix, k, values);
    if (clear_levels_.contains(level) || (pending != nullptr && pending->contains(level))) {
      p.levels[k] = '0';
      p.relied.push_back(std::move(level));
    } else {
      p.probed.push_back(std::move(level));
    }
  }
  // A record read with ever new mixes of levels keeps to the few forms
  // prepared: then the whole probe.
  constexpr std::size_t kMaxForms = 16;
  const auto it = key_reads_.find(def.prefix);
  if (it != key_reads_.end() && it->second.exact.size() >= kMaxForms && !it->second.exact.contains(p.levels)) {
    p.levels.assign(def.key_fields.size(), '1');
    for (std::string& l : p.relied) p.probed.push_back(std::move(l));
    p.relied.clear();
  }
  return p;
}

std::string PgDatabase::KeyReadName(const RecordDef& def, const std::string& levels) const {
  return levels.empty() ? fmt::format("qelba_key1_{}", def.prefix) : fmt::format("qelba_key0_{}_{}", def.prefix, levels);
}

std::string PgDatabase::KeyReadText(const RecordDef& def, const std::string& levels) const {
  std::string cols;
  for (const Field& f : def.fields) cols += (cols.empty() ? "" : ", ") + Quoted(f.name);
  std::string exact, trimmed;
  int n = 1;
  for (std::string_view key : def.key_fields) {
    const std::string c = Quoted(key);
    const char* joint = n == 1 ? "" : " AND ";
    exact += fmt::format("{}{} = ${}", joint, c, n);
    trimmed += fmt::format("{}{} >= ${} AND {} <= (${} || repeat(' ', 255)) AND rtrim({}, ' ') = ${}", joint, c, n, c,
                           n, c, n);
    ++n;
  }
  const std::string table = Quoted(def.prefix);
  if (levels.empty()) return fmt::format("SELECT {} FROM {} WHERE {} ORDER BY ctid LIMIT 1", cols, table, trimmed);
  return fmt::format("SELECT ({}), t.* FROM (SELECT 1) AS one LEFT JOIN LATERAL (SELECT true, {} FROM {} WHERE "
                     "{} ORDER BY ctid LIMIT 1) AS t ON true",
                     PaddedKeyProbe(def, SqlDialect::kPostgres, levels), cols, table, exact);
}

Status PgDatabase::PreparedKeyRead(const RecordDef& def, const std::string& levels, std::string* name) {
  KeyReads& reads = key_reads_[def.prefix];
  // The trimmed read is prepared with the record's first exact one.
  if (!levels.empty() && reads.trimmed.empty()) {
    if (Status st = PreparedKeyRead(def, {}, name); !st.ok()) return st;
  }
  std::string* known = levels.empty() ? &reads.trimmed : &reads.exact[levels];
  if (known->empty()) {
    const std::string n = KeyReadName(def, levels);
    const std::vector<Oid> types(def.key_fields.size(), 25);  // text
    ++counts_.round_trips;
    ResultPtr r(PQprepare(conn_.get(), n.c_str(), KeyReadText(def, levels).c_str(), static_cast<int>(types.size()),
                          types.data()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      if (!levels.empty()) reads.exact.erase(levels);
      return Failed(r.get(), std::string(def.prefix));
    }
    *known = n;
  }
  *name = *known;
  return Status::Ok();
}

}  // namespace qelba::dict::pg

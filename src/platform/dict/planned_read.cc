/*
 * Describes reads before they are made, so that a backend can send them ahead and match them with
 * the later asks, and runs grouped statements one call at a time, the way the PostgreSQL pipeline
 * falls back to.
 */
#include <string>

#include "platform/dict/database.h"
#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::dict {

std::vector<std::string> KeyValues(const RecordBuffer& buffer) {
  std::vector<std::string> values;
  for (std::string_view key : buffer.definition().key_fields) {
    const Field* f = buffer.FindField(key);
    // A key field the buffer lacks still yields an empty value, so each position keeps matching
    // its key column.
    values.push_back(f == nullptr ? std::string() : Cp1252ToUtf8(TrimRight(buffer.Text(*f))));
  }
  return values;
}

PlannedRead PlannedRead::Keyed(const RecordBuffer& buffer) {
  PlannedRead r;
  r.kind = Kind::kKeyed;
  r.table = std::string(buffer.definition().prefix);
  r.values = KeyValues(buffer);
  return r;
}

PlannedRead PlannedRead::Sent(std::string_view table, std::string_view sql) {
  PlannedRead r;
  r.kind = Kind::kSend;
  r.table = std::string(table);
  r.sql = std::string(sql);
  return r;
}

PlannedRead PlannedRead::Query(std::string_view sql, std::vector<std::string> params) {
  PlannedRead r;
  r.kind = Kind::kQuery;
  r.sql = std::string(sql);
  r.values = std::move(params);
  return r;
}

std::vector<TogetherAnswer> Database::RunTogether(const std::vector<TogetherStatement>& statements) {
  std::vector<TogetherAnswer> answers(statements.size());
  bool group_failed = false;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const TogetherStatement& s = statements[i];
    if (!group_failed) {
      TogetherAnswer& a = answers[i];
      a.ran = true;
      a.status = s.params.empty() ? Execute(s.sql) : QueryValue(s.sql, s.params, &a.value);
      group_failed = !a.status.ok();
    }
    // Outside the check above, so that a skipped last statement still closes its group: with A, B,
    // C in one group, D in the next and B refused, C keeps ran false and D runs.
    if (s.ends_group) group_failed = false;
  }
  return answers;
}

}  // namespace qelba::dict

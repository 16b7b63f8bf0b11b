#include "platform/dict/key_probe.h"

#include <fmt/format.h>

namespace qelba::dict {

std::string PaddedKeyProbe(const RecordDef& def, SqlDialect dialect, std::string_view levels) {
  const bool pg = dialect == SqlDialect::kPostgres;
  // PostgreSQL folds the names of the tables made from the schema to lower
  // case; SQLite matches them regardless of letter case.
  auto name = [pg](std::string_view n) {
    std::string q = "\"";
    for (const char c : n) q += static_cast<char>(pg && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return q + "\"";
  };
  auto param = [pg](std::size_t n) { return fmt::format("{}{}", pg ? '$' : '?', n); };
  std::string sql;
  for (std::size_t k = 0; k < def.key_fields.size(); ++k) {
    if (k < levels.size() && levels[k] != '1') continue;
    std::string where;
    for (std::size_t j = 0; j < k; ++j) where += fmt::format("{} = {} AND ", name(def.key_fields[j]), param(j + 1));
    const std::string c = name(def.key_fields[k]);
    const std::string v = param(k + 1);
    if (pg) {
      // The same bound as the trimmed read's: a stored key may carry up to
      // 255 trailing spaces.
      where += fmt::format("{} > {} AND {} <= ({} || repeat(' ', 255))", c, v, c, v);
    } else {
      // A number in a column of numeric affinity compares below any text:
      // only texts can be a value followed by spaces.
      where += fmt::format("{} > {} AND {} < {} || '!' AND typeof({}) = 'text'", c, v, c, v, c);
    }
    sql += fmt::format("{}SELECT 1 FROM {} WHERE {}", sql.empty() ? "" : " UNION ALL ", name(def.prefix), where);
  }
  if (sql.empty()) return pg ? "SELECT false" : "SELECT 1 WHERE 0";
  return pg ? fmt::format("SELECT EXISTS ({})", sql) : sql + " LIMIT 1";
}

}  // namespace qelba::dict

// The probe asked before a keyed read: could a stored key match the values
// only once its trailing spaces are cut? Only then does the read need the
// trimmed form, which an index serves on its first column alone.
#pragma once

#include <string>

#include "platform/dict/records.h"

namespace qelba::dict {

enum class SqlDialect { kSqlite, kPostgres };

// A query that returns a row when a stored key of the record's table may
// differ from the bound key values (?1.. or $1.., one per key column, their
// trailing spaces already cut) by trailing spaces, and no row otherwise.
// Such a key differs from the values first in some column K, where it holds
// the value followed by spaces: the columns before K equal the values, and K
// lies strictly above its value and at most at the value followed by spaces.
// The query is one probe per key column, each a seek on the key's own index
// that finds nothing in the usual case, so it costs the same on a fund of
// any size. It may answer yes where a plain read would do (other bytes than
// spaces below "!"), never no where a trimmed read finds another row.
//
// `levels`, when given, holds one '1' or '0' per key column: the probe then
// looks only at the columns marked '1' (a column K whose probe for the same
// first K values already found nothing in the same snapshot need not be
// asked again). With none marked it answers no at once.
std::string PaddedKeyProbe(const RecordDef& def, SqlDialect dialect, std::string_view levels = {});

}  // namespace qelba::dict

// Which backend a database text names.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dict/database.h"

namespace qelba::dict {

Status OpenDatabase(const std::string& text, OpenMode mode, std::unique_ptr<Database>* out) {
  std::string where = text;
  if (where.empty()) {
    if (const char* env = std::getenv("QELBA_DB"); env != nullptr) where = env;
  }
  if (where.empty()) {
    return Status::Invalid("no database: give --db (an SQLite file or a PostgreSQL connection) or set QELBA_DB");
  }
  switch (KindOfDatabaseText(where)) {
    case DatabaseText::kServer:
      return OpenPostgres(where, mode, out);
    case DatabaseText::kBadServerText:
      return RefuseConnectionText(where);
    case DatabaseText::kFile:
      break;
  }
  return OpenSqlite(where, mode, out);
}

}  // namespace qelba::dict

// Which backend a database text names.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/dict/database.h"
#include "platform/messages.h"

namespace qelba::dict {

// The argument wins; QELBA_DB is read only when it is empty, and a variable set to nothing counts
// as unset.
Status OpenDatabase(const std::string& text, OpenMode mode, std::unique_ptr<Database>* out) {
  std::string where = text;
  if (where.empty()) {
    if (const char* env = std::getenv("QELBA_DB"); env != nullptr) where = env;
  }
  if (where.empty()) {
    return Status::Invalid(_("no database: give --db (an SQLite file or a PostgreSQL connection) or set QELBA_DB"));
  }
  switch (KindOfDatabaseText(where)) {
    case DatabaseText::kServer:
      return OpenPostgres(where, mode, out);
    case DatabaseText::kBadServerText:
      // Refused here, since breaking out as for a file would hand the text to SQLite as a path.
      return RefuseConnectionText(where);
    case DatabaseText::kFile:
      break;
  }
  // SQLite would answer "disk I/O error" for a folder.
  if (std::error_code ec; std::filesystem::is_directory(where, ec)) {
    return Status::Invalid(fmt::format(fmt::runtime(_("{} is a folder, not a database file")), where));
  }
  // Also reached when the folder test itself fails: given an error_code, it returns false instead
  // of throwing.
  return OpenSqlite(where, mode, out);
}

}  // namespace qelba::dict

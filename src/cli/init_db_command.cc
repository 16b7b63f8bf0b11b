// qelba init-db: a new database with the host's tables, and the demo fund.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/demo_db.h"
#include "cli/options.h"
#include "platform/dict/database.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

struct InitDbArgs {
  bool demo = false;
  std::string file;
};

OptionTable InitDbOptions(InitDbArgs& a, std::ostream& err) {
  OptionTable t;
  t.command = "init-db";
  t.options = {
      {"--demo", "", _("fill it with a demo employees' fund"), [&a](const std::string&) {
         a.demo = true;
         return true;
       }},
  };
  t.positional = [&a, &err](const std::string& v) {
    if (!a.file.empty()) {
      err << "qelba init-db: " << _("only one FILE may be given") << "\n";
      return false;
    }
    a.file = v;
    return true;
  };
  return t;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string InitDbUsage() {
  InitDbArgs a;
  std::ostringstream sink;
  return std::string("  qelba init-db [--demo] FILE\n      ") +
         _("Create a new SQLite database FILE with the host's tables. FILE must\n"
           "      not exist yet.") +
         "\n" +
         OptionsUsage(InitDbOptions(a, sink));
}

int InitDbCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  InitDbArgs a;
  if (!ParseOptions(InitDbOptions(a, err), args, err)) return kExitError;
  const std::string& file = a.file;
  if (file.empty()) {
    err << "qelba init-db: " << _("missing FILE (see qelba --help)") << "\n";
    return kExitError;
  }
  if (Exists(file)) {
    err << "qelba init-db: " << fmt::format(fmt::runtime(_("{} already exists; remove it or choose another name")), file) << "\n";
    return kExitError;
  }
  std::unique_ptr<dict::Database> db;
  Status st = dict::OpenSqlite(file, dict::OpenMode::kCreate, &db);
  st.Update(st.ok() ? db->Execute(dict::ReferenceSchema()) : Status::Ok());
  db.reset();
  if (st.ok() && a.demo) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      st = Status::Database(fmt::format("database {}: cannot be opened", file));
    } else {
      st = WriteDemoData(raw);
    }
    sqlite3_close_v2(raw);
  }
  if (!st.ok()) {
    err << "qelba init-db: " << st.message() << "\n";
    std::remove(file.c_str());  // a half-made database would only mislead
    return kExitError;
  }
  out << fmt::format(fmt::runtime(a.demo ? _("demo database {} created") : _("empty database {} created")), file) << "\n";
  return kExitOk;
}

}  // namespace qelba::cli

// qelba init-db: a new database with the host's tables, and the demo fund.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

// The handlers keep references to `a` and `err`, so both must outlive the returned table.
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

// A path that stat cannot examine, for whatever reason, counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The arguments and the sink are throwaways: the table is built just to be described, so the help
// and the parser share one list of options.
std::string InitDbUsage() {
  InitDbArgs a;
  std::ostringstream sink;
  return std::string("  qelba init-db [--demo] [DB]\n      ") +
         _("Create the host's tables: in a new SQLite file DB (it must not\n"
           "      exist yet), or in an existing PostgreSQL database given by a\n"
           "      postgresql:// URI or a key=value connection string (it must not\n"
           "      hold them yet). Default DB: the environment's QELBA_DB.") +
         "\n" +
         OptionsUsage(InitDbOptions(a, sink));
}

int InitDbCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  InitDbArgs a;
  if (!ParseOptions(InitDbOptions(a, err), args, err)) return kExitError;
  std::string target = a.file;
  if (target.empty()) {
    if (const char* env = std::getenv("QELBA_DB"); env != nullptr) target = env;
  }
  if (target.empty()) {
    err << "qelba init-db: " << _("missing DB (see qelba --help)") << "\n";
    return kExitError;
  }
  const dict::DatabaseText kind = dict::KindOfDatabaseText(target);
  if (kind == dict::DatabaseText::kBadServerText) {
    // Never made as a file of that name: the name may hold a password.
    err << "qelba init-db: " << dict::RefuseConnectionText(target).message() << "\n";
    return kExitError;
  }
  const bool server = kind == dict::DatabaseText::kServer;
  const std::string shown = server ? dict::RedactConnection(target) : target;
  std::unique_ptr<dict::Database> db;
  if (server) {
    // A database that already holds the tables opens with its schema checked.
    if (dict::OpenPostgres(target, dict::OpenMode::kReadWrite, &db).ok()) {
      err << "qelba init-db: "
          << fmt::format(fmt::runtime(_("{} already holds the host's tables; use another database")), shown) << "\n";
      return kExitError;
    }
  } else if (Exists(target)) {
    err << "qelba init-db: "
        << fmt::format(fmt::runtime(_("{} already exists; remove it or choose another name")), target) << "\n";
    return kExitError;
  }
  // Schema and demo rows in one transaction: a failure leaves nothing.
  Status st = dict::OpenDatabase(target, dict::OpenMode::kCreate, &db);
  if (st.ok()) {
    st = db->Execute("BEGIN");
    if (st.ok()) st.Update(db->Execute(dict::ReferenceSchema()));
    if (st.ok() && a.demo) st.Update(WriteDemoRows(*SinkOf(*db)));
    st.Update(db->Execute(st.ok() ? "COMMIT" : "ROLLBACK"));
    // Statistics for the planner, so that the calendar query takes the index
    // made for it. A server reads a calendar off that index alone only where
    // its visibility map says the rows need no visit: VACUUM sets it.
    if (st.ok()) st.Update(db->Execute(server ? "VACUUM ANALYZE" : "ANALYZE"));
  }
  db.reset();
  if (!st.ok()) {
    err << "qelba init-db: " << st.message() << "\n";
    if (!server) std::remove(target.c_str());  // a half-made database would only mislead
    return kExitError;
  }
  out << fmt::format(fmt::runtime(a.demo ? _("demo database {} created") : _("empty database {} created")), shown)
      << "\n";
  return kExitOk;
}

}  // namespace qelba::cli

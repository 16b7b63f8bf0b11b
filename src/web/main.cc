// qelba-serve: the web office, as `qelba serve` starts it (its arguments are
// that command's, "serve" first; given straight, they may start without it).
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/serve.h"
#include "platform/dict/database.h"
#include "platform/messages.h"
#include "web/audit.h"
#include "web/server.h"
#include "web/site.h"
#include "web/users.h"

namespace qelba::web {
namespace {

// While it lives, what is typed on the terminal is not shown.
class NoEcho {
 public:
  // On a pipe or a file isatty fails, so on() is false and ReadPassword shows no prompt there.
  NoEcho() : on_(isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!on_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~NoEcho() {
    if (on_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  bool on() const { return on_; }

 private:
  bool on_;
  termios saved_{};
};

// One line of the standard input is one password. False means that no line could be read; an empty
// line returns true with `out` empty, so a caller that needs a password must test for that too.
// The prompt goes to the error stream and only to a terminal, which leaves the standard output to
// the command's result.
bool ReadPassword(const std::string& prompt, std::string* out) {
  NoEcho quiet;
  if (quiet.on()) std::cerr << prompt << std::flush;
  const bool got = static_cast<bool>(std::getline(std::cin, *out));
  if (quiet.on()) std::cerr << "\n";
  // getline removes the '\n' only: a line piped as "abc\r\n" arrives as "abc\r", and the '\r'
  // would otherwise become part of the password.
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return got;
}

// The options and the user's name are checked before a password is asked for, and AddUser is
// called last, so each refusal above that call leaves the users file as it was.
int AddUserMain(const cli::ServeArgs& a) {
  const Role role = RoleNamed(a.role);
  if (a.users.empty() || role == Role::kNone) {
    std::cerr << "qelba serve: " << _("--add-user needs --users FILE and --role clerk or --role administrator") << "\n";
    return cli::kExitError;
  }
  if (!ValidUserName(a.add_user)) {
    std::cerr << "qelba serve: "
              << fmt::format(fmt::runtime(_("{} cannot be a user's name (1 to 64 characters, no spaces or ':')")),
                             a.add_user)
              << "\n";
    return cli::kExitError;
  }
  std::string password, again;
  if (!ReadPassword(fmt::format(fmt::runtime(_("Password for {}: ")), a.add_user), &password) || password.empty()) {
    std::cerr << "qelba serve: " << _("no password was given on the standard input") << "\n";
    return cli::kExitError;
  }
  // The second entry guards against a slip of the fingers that nobody could see, so it is asked of
  // a terminal only; a script pipes the password once, on one line.
  if (isatty(STDIN_FILENO) == 1 && (!ReadPassword(_("The same again: "), &again) || again != password)) {
    std::cerr << "qelba serve: " << _("the two passwords differ; nothing was written") << "\n";
    return cli::kExitError;
  }
  const Status s = AddUser(a.users, a.add_user, role, password);
  sodium_memzero(password.data(), password.size());
  if (!s.ok()) {
    std::cerr << "qelba serve: " << s.message() << "\n";
    return cli::kExitError;
  }
  std::cout << fmt::format(fmt::runtime(role == Role::kAdministrator ? _("{}: {} is an administrator now")
                                                                    : _("{}: {} is a clerk now")),
                           a.users, a.add_user)
            << "\n";
  return cli::kExitOk;
}

// Everything the server borrows is declared before it: `stopping`, `site` and `audit` are
// destroyed after `server`, on the early returns too. Keep that order when adding to this
// function.
int ServeMain(const cli::ServeArgs& a) {
  ServerSettings settings;
  std::string problem;
  if (!ParseListen(a.listen, &settings.address, &settings.port, &problem)) {
    std::cerr << "qelba serve: --listen: " << problem << "\n";
    return cli::kExitError;
  }
  settings.threads = a.threads;
  settings.users_file = a.users;
  settings.cert_file = a.cert;
  settings.key_file = a.key;
  settings.names = a.names;

  // The batch pages read this flag through Site: while it is set, no batch is started and the live
  // streams end.
  std::atomic<bool> stopping{false};
  Site site;
  site.db = a.db;
  // --db wins over QELBA_DB; a variable that is set but empty still ends in the refusal below.
  if (site.db.empty() && std::getenv("QELBA_DB") != nullptr) site.db = std::getenv("QELBA_DB");
  if (site.db.empty()) {
    std::cerr << "qelba serve: " << _("no database: give --db (an SQLite file or a PostgreSQL connection) or set QELBA_DB")
              << "\n";
    return cli::kExitError;
  }
  site.printer = a.printer;
  site.stopping = &stopping;
  // Without --batch-root, site.batch_root stays empty and the batch pages answer 403. stat follows
  // links, so the root itself may be a link to a folder, which the folders below it may not be.
  if (!a.batch_root.empty()) {
    struct stat st {};
    if (stat(a.batch_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::cerr << "qelba serve: --batch-root: "
                << fmt::format(fmt::runtime(_("{} is not a folder")), a.batch_root) << "\n";
      return cli::kExitError;
    }
    site.batch_root = a.batch_root;
  }
  std::unique_ptr<AuditLog> audit;
  // --audit comes first. With only --batch-root /srv/b the log is /srv/b/qelba-serve-audit.log;
  // with neither the path is empty, site.audit stays unset, and the pages test it before each
  // call.
  const std::string audit_path =
      !a.audit.empty() ? a.audit : a.batch_root.empty() ? "" : a.batch_root + "/qelba-serve-audit.log";
  if (!audit_path.empty()) {
    if (Status s = AuditLog::Open(audit_path, &audit); !s.ok()) {
      std::cerr << "qelba serve: --audit: " << s.message() << "\n";
      return cli::kExitError;
    }
    // The callback borrows the log; `audit` keeps owning it.
    AuditLog* log = audit.get();
    site.audit = [log](const Request& r, std::string_view action, std::string_view what) {
      log->Write(r.user, r.client, action, what);
    };
  }

  StopSignals signals;
  std::unique_ptr<Server> server;
  if (Status s = Server::Start(settings, &site, &server); !s.ok()) {
    std::cerr << "qelba serve: " << s.message() << "\n";
    return cli::kExitError;
  }
  // A database that cannot be opened now is said at the start, not on
  // every page of a server that looks as if it works.
  {
    // Opened only to learn whether it can be: the probe goes at the end of this block.
    std::unique_ptr<dict::Database> probe;
    if (Status st = dict::OpenDatabase(site.db, dict::OpenMode::kReadOnly, &probe); !st.ok()) {
      std::cerr << "qelba serve: " << st.message() << "\n";
      return cli::kExitError;
    }
  }
  std::cout << fmt::format(fmt::runtime(_("qelba serve: answering on {}")), server->Origin()) << "\n";
  if (audit) {
    std::cout << fmt::format(fmt::runtime(_("qelba serve: audit log {}")), audit->path()) << "\n";
  } else {
    std::cout << _("qelba serve: no audit log (give --audit FILE or --batch-root DIR)") << "\n";
  }
  // The flush matters because Wait blocks next: with the output going to a pipe or a file, the
  // address would otherwise sit in the buffer.
  std::cout << _("qelba serve: open this address to sign in:") << "\n    " << server->SignInAddress() << "\n"
            << std::flush;
  signals.Wait();
  std::cout << _("qelba serve: stopping; the requests in flight are being finished") << "\n" << std::flush;
  server->Stop();
  return cli::kExitOk;
}

// The arguments are copied into `args` before MaskPassword changes argv in place. The other way
// round, the options would be parsed from the masked text.
int Main(int argc, char** argv) {
  std::vector<std::string> args{"serve"};
  // "qelba-serve serve --db x" and "qelba-serve --db x" both give {"serve", "--db", "x"}.
  for (int i = argc > 1 && std::string_view(argv[1]) == "serve" ? 2 : 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The process listing shows argv: the database's password goes from it.
  for (int i = 1; i < argc; ++i) {
    // The database's text can come in three shapes: as the argument after "--db", joined as
    // "--db=...", or alone, where IsServerText must recognise it.
    const std::string_view arg(argv[i]);
    if (std::string_view(argv[i - 1]) == "--db" || arg.starts_with("--db=") ||
        (!arg.starts_with("-") && dict::IsServerText(arg)))
      dict::MaskPassword(argv[i]);
  }
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return cli::Run(args, std::cout, std::cerr);
  }
  cli::ServeArgs a;
  if (!cli::ParseOptions(cli::ServeOptions(a, std::cerr), args, std::cerr)) return cli::kExitError;
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. It must come before any other use of libsodium.
  if (sodium_init() < 0) {
    std::cerr << "qelba serve: libsodium cannot start\n";
    return cli::kExitError;
  }
  if (!a.add_user.empty()) return AddUserMain(a);
  if (!a.role.empty()) {
    std::cerr << "qelba serve: " << _("--role goes with --add-user") << "\n";
    return cli::kExitError;
  }
  return ServeMain(a);
}

}  // namespace
}  // namespace qelba::web

int main(int argc, char** argv) { return qelba::web::Main(argc, argv); }

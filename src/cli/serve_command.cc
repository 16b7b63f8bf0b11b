// qelba serve: the fund office in a browser. The server is a program of its
// own, qelba-serve, which this command becomes (exec), so no statement run
// ever loads the HTTP and TLS libraries.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/serve.h"
#include "platform/messages.h"

namespace qelba::cli {

// The functions in the table write straight into `a` and report to `err`, so both must outlive the
// table. Checks that span several options, such as --cert with --key, are not made here.
OptionTable ServeOptions(ServeArgs& a, std::ostream& err) {
  auto text = [](std::string& target) {
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  OptionTable t;
  t.command = "serve";
  t.options = {
      DbOption(a.db),
      {"--listen", "ADDRESS:PORT",
       _("where to answer; default 127.0.0.1:8080. Port 0\ntakes a free port and says which. An address not\n"
         "this machine's own needs --cert, --key and --users"),
       text(a.listen)},
      {"--threads", "N", _("threads answering requests; default: one per\nprocessor"),
       [&a, &err](const std::string& v) {
         // The number is stored before its range is checked, so a.threads may hold a refused value
         // when this returns false. Since 0 is refused as well, a zero left after a successful
         // parse means that the option was not given.
         if (!ParseWholeNumber("serve", "--threads", v, &a.threads, err)) return false;
         if (a.threads >= 1 && a.threads <= 256) return true;
         err << "qelba serve: " << _("--threads takes a number from 1 to 256") << "\n";
         return false;
       }},
      {"--users", "FILE",
       _("the users file (NAME:ROLE:HASH lines, made with\n--add-user); without it, sign-in is by the address\n"
         "with the token printed at the start"),
       text(a.users)},
      {"--cert", "FILE", _("TLS certificate (PEM); with --key"), text(a.cert)},
      {"--key", "FILE", _("TLS private key (PEM); with --cert"), text(a.key)},
      {"--name", "HOST", _("a further host name the server answers to\n(repeatable)"),
       [&a](const std::string& v) {
         // Appends where the text options overwrite, so each repeated --name is kept.
         a.names.push_back(v);
         return true;
       }},
      {"--audit", "FILE",
       _("the audit log (who signed in, printed, downloaded,\nstarted a batch); default: qelba-serve-audit.log\n"
         "in the batch root"),
       text(a.audit)},
      {"--batch-root", "DIR", _("batches write only below this folder; without it,\nno batches"), text(a.batch_root)},
      {"--printer", "NAME", _("the printer a print goes to unless the clerk\nchooses one"), text(a.printer)},
      {"--add-user", "NAME",
       _("add NAME to --users FILE (or give it a new\npassword or role) and end; the password is read\n"
         "from the standard input"),
       text(a.add_user), _("Users")},
      {"--role", "ROLE", _("with --add-user: clerk or administrator"), text(a.role)},
  };
  return t;
}

std::string ServeUsage() {
  ServeArgs a;
  std::ostringstream sink;
  return "  qelba serve [--db DB] [--listen ADDRESS:PORT] [--users FILE] [options]\n"
         "  qelba serve --add-user NAME --role clerk|administrator --users FILE\n      " +
         std::string(_("The fund office in a browser: search, statements, explain,\n      downloads, print, verify, "
                       "reconcile and the period's batch.")) +
         "\n\n" + OptionsUsage(ServeOptions(a, sink));
}

// The candidates are tried in order, so a qelba-serve beside this program wins over the one at the
// build path.
std::string ServeProgram() {
  std::vector<std::string> candidates;
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is made from the returned length. On
  // failure this candidate is simply left out.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps the final slash: "/usr/bin/qelba" becomes "/usr/bin/", ready for the program name to
    // be appended.
    dir.erase(dir.rfind('/') + 1);
    candidates.push_back(dir + "qelba-serve");
  }
#ifdef QELBA_SERVE_BUILD_PATH
  candidates.push_back(QELBA_SERVE_BUILD_PATH);
#endif
  for (const std::string& c : candidates) {
    // Takes the first candidate that this user may execute, so a file without that permission does
    // not hide a later one.
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return {};
}

// Returns only on failure; on success the process has become qelba-serve, whose exit status is
// then the command's.
int ServeCommand(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  const std::string program = ServeProgram();
  if (program.empty()) {
    err << "qelba serve: " << _("the program qelba-serve is not beside qelba; build it (make light) or install it")
        << "\n";
    return kExitError;
  }
  std::vector<char*> argv;
  std::string name = "qelba-serve";
  argv.push_back(name.data());
  // execv wants pointers to writable characters, which the const arguments do not give. `copy` and
  // `name` must stay unchanged until the call, since argv points into their buffers.
  std::vector<std::string> copy(args);
  for (std::string& a : copy) argv.push_back(a.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  // A successful exec discards whatever the streams still hold in memory, so it is written out
  // first.
  std::cout.flush();
  std::cerr.flush();
  execv(program.c_str(), argv.data());
  // Reached only when execv failed, for example when the file was removed after ServeProgram found
  // it.
  err << "qelba serve: " << program << ": " << std::strerror(errno) << "\n";
  return kExitError;
}

}  // namespace qelba::cli

// No secret of a connection text ever shows: not in a message of any
// command that takes one, not from the C entry, not in the process title,
// not in a batch's files; whatever the form of the text, parsed or refused.
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "platform/dict/database.h"
#include "support/command.h"
#include "support/test_support.h"

namespace qelba {
namespace {

namespace fs = std::filesystem;
using testing::Command;
using testing::Outcome;

// A connection text and the pieces of its secret, none of which may show
// (a piece, since a message may cut the secret where it is malformed).
struct Form {
  const char* name;
  std::string text;
  std::vector<std::string> secret;
  bool refused;  // libpq cannot parse it: refused without trying a file
};

// Port 1 on the loopback answers every connection with a refusal at once.
std::vector<Form> Forms() {
  return {
      {"URI, \"?\" in the password", "postgresql://fund:Kq7?Xv9@127.0.0.1:1/payroll?connect_timeout=5",
       {"Kq7", "Xv9"}, false},
      {"key=value, \"?\" in the password",
       "host=127.0.0.1 port=1 user=fund password=Kq7?Xv9 dbname=payroll connect_timeout=5", {"Kq7", "Xv9"}, false},
      {"URI, \"/\" in the password", "postgresql://fund:Kq7/Xv9@127.0.0.1:1/payroll", {"Kq7", "Xv9"}, false},
      {"URI, password as a parameter", "postgresql://127.0.0.1:1/payroll?password=Kq7%3FXv9&connect_timeout=5",
       {"Kq7", "Xv9"}, false},
      {"key=value, sslpassword", "host=127.0.0.1 port=1 sslpassword=Kq7Xv9Zt connect_timeout=5", {"Kq7Xv9Zt"},
       false},
      {"key=value, misspelt keyword", "host=127.0.0.1 port=1 password=Kq7Xv9Zt badkey=1", {"Kq7Xv9Zt"}, true},
      {"key=value, unterminated quote", "host=127.0.0.1 port=1 password='Kq7 Xv9", {"Kq7", "Xv9"}, true},
      {"URI, bad %-escape in the password", "postgresql://fund:Kq7%zzXv9@127.0.0.1:1/payroll", {"Kq7", "Xv9"}, true},
      {"URI, broken IPv6 bracket", "postgresql://fund:Kq7Xv9Zt@[::1/payroll", {"Kq7Xv9Zt"}, true},
      {"URI, two \"=\" in a parameter", "postgresql://127.0.0.1:1/payroll?password=Kq7=Xv9", {"Kq7", "Xv9"}, true},
  };
}

void ExpectNoSecret(const Form& f, const std::string& where, const std::string& text) {
  for (const std::string& piece : f.secret) {
    EXPECT_EQ(text.find(piece), std::string::npos) << f.name << ", " << where << ": " << text;
  }
}

// What a refused text or an unreachable server says, in the command's words.
void ExpectTheReason(const Form& f, const std::string& where, const std::string& text) {
  const char* reason = f.refused ? "not a valid PostgreSQL connection text" : "cannot connect to the server";
  EXPECT_NE(text.find(reason), std::string::npos) << f.name << ", " << where << ": " << text;
}

// A statement of the demo database and its PDF (verify reads the loan off it).
struct Demo {
  testing::TempDir dir;
  std::string db = dir.File("demo.db"), pdf = dir.File("statement.pdf");
  Demo() {
    EXPECT_EQ(Command({"init-db", "--demo", db}).code, cli::kExitOk);
    const Outcome o = Command({"statement", "--db", db, "--employee", "1001", "--loan", "P-2026-001",
                               "--destination", "Impresora", "--pdf", pdf});
    EXPECT_TRUE(fs::exists(pdf)) << o.err;
  }
};

// Every command that takes a database text, given one of the forms.
std::vector<std::vector<std::string>> CommandsWith(const std::string& text, const Demo& demo) {
  const std::string out = demo.dir.File("batch-out");
  return {
      {"statement", "--db", text, "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"},
      {"loans", "--db", text},
      {"batch", "--db", text, "--out", out},
      {"explain", "--db", text, "--employee", "1001", "--loan", "P-2026-001"},
      {"verify", demo.pdf, "--db", text},
      {"reconcile", "--db", text, "--employee", "1001", "--loan", "P-2026-001"},
      {"init-db", text},
  };
}

TEST(ConnectionSecrets, NoCommandShowsThemWhateverTheForm) {
  Demo demo;
  testing::Windows windows;
  for (const Form& f : Forms()) {
    for (std::vector<std::string> args : CommandsWith(f.text, demo)) {
      const std::string where = args[0];
      const std::size_t stops = windows->Stops().size();
      const Outcome o = Command(args);
      EXPECT_NE(o.code, cli::kExitOk) << f.name << ", " << where;
      std::string said = o.out + o.err;
      for (std::size_t i = stops; i < windows->Stops().size(); ++i) said += windows->Stops()[i];
      ExpectNoSecret(f, where, said);
      ExpectTheReason(f, where, said);
      // Nothing was made under the text's name, nor under its pieces.
      EXPECT_FALSE(fs::exists(f.text)) << f.name << ", " << where;
    }
    // The environment stands in for --db.
    setenv("QELBA_DB", f.text.c_str(), 1);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"statement", "--employee", "1001", "--loan", "P-2026-001", "--cancel-output"},
             {"loans"},
             {"batch", "--out", demo.dir.File("batch-env")},
             {"init-db"}}) {
      const std::size_t stops = windows->Stops().size();
      const Outcome o = Command(args);
      std::string said = o.out + o.err;
      for (std::size_t i = stops; i < windows->Stops().size(); ++i) said += windows->Stops()[i];
      ExpectNoSecret(f, "QELBA_DB, " + args[0], said);
      ExpectTheReason(f, "QELBA_DB, " + args[0], said);
    }
    unsetenv("QELBA_DB");
  }
}

TEST(ConnectionSecrets, TheCEntryShowsThemNowhere) {
  // The library as a host loads it, and keeps it loaded to the end, as a
  // host does (what it holds then is still named when the process ends).
  std::unique_ptr<void, void (*)(void*)> lib(dlopen(QELBA_LIBRARY, RTLD_NOW | RTLD_LOCAL), [](void*) {});
  ASSERT_NE(lib, nullptr) << dlerror();
  using Open = int (*)(const char*, char*, size_t);
  const auto open = reinterpret_cast<Open>(dlsym(lib.get(), "qelba_open_database"));
  ASSERT_NE(open, nullptr);
  for (const Form& f : Forms()) {
    char error[1024];
    EXPECT_EQ(open(f.text.c_str(), error, sizeof error), -1) << f.name;
    ExpectNoSecret(f, "qelba_open_database", error);
    ExpectTheReason(f, "qelba_open_database", error);
    setenv("QELBA_DB", f.text.c_str(), 1);
    EXPECT_EQ(open(nullptr, error, sizeof error), -1) << f.name;
    unsetenv("QELBA_DB");
    ExpectNoSecret(f, "qelba_open_database, QELBA_DB", error);
  }
}

// argv as the process has it: one block of zero-terminated texts.
std::string TitleAfterMasking(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv{const_cast<char*>("qelba")};
  for (std::string& a : copies) argv.push_back(a.data());
  cli::MaskArguments(static_cast<int>(argv.size()), argv.data());
  std::string title;
  for (std::size_t i = 1; i < argv.size(); ++i) title += std::string(argv[i]) + " ";
  return title;
}

TEST(ConnectionSecrets, TheProcessTitleHoldsNone) {
  Demo demo;
  for (const Form& f : Forms()) {
    for (const std::vector<std::string>& args : CommandsWith(f.text, demo)) {
      ExpectNoSecret(f, args[0] + " title", TitleAfterMasking(args));
    }
    // The option and its text in one argument.
    ExpectNoSecret(f, "--db= title", TitleAfterMasking({"loans", "--db=" + f.text}));
  }
  // What is no secret stays as it was.
  EXPECT_EQ(TitleAfterMasking({"loans", "--db", "postgresql://fund:Kq7?Xv9@db/payroll"}),
            "loans --db postgresql://fund:*******@db/payroll ");
  EXPECT_EQ(TitleAfterMasking({"loans", "--db", demo.db}), "loans --db " + demo.db + " ");
  EXPECT_EQ(TitleAfterMasking({"statement", "--employee", "A=1", "--as-of=2026-12-22 10:30:15", "--db", "x=1"}),
            "statement --employee A=1 --as-of=2026-12-22 10:30:15 --db *** ");
}

// A port that takes connections and never answers: a client waits there in
// its connect, its title on show, until it is stopped.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), n), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n), 0);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }
  // The next client's connection, kept open (and silent) until it is
  // closed; -1 when none came (a bound on the wait, not a timing).
  int NextClient() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 60000) == 1 ? accept(fd_, nullptr, nullptr) : -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ConnectionSecrets, ARunningCommandsTitleHoldsNone) {
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  testing::TempDir dir;
  SilentServer server;
  const struct {
    std::string text;
    std::string secret;
  } cases[] = {
      {fmt::format("postgresql://fund:Kq7?Xv9@127.0.0.1:{}/payroll?connect_timeout=120", server.port()), "Xv9"},
      {fmt::format("host=127.0.0.1 port={} password='Kq7 ?Xv9' connect_timeout=120", server.port()), "Xv9"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{qelba, "batch", "--db", c.text, "--out", dir.File("out")},
          std::vector<std::string>{qelba, "loans", "--db=" + c.text}}) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
      }
      const int client = server.NextClient();
      const std::string title = testing::ReadFile(fmt::format("/proc/{}/cmdline", pid));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      if (client >= 0) close(client);
      ASSERT_GE(client, 0) << args[1];
      EXPECT_NE(title.find(args[1]), std::string::npos) << title;
      EXPECT_EQ(title.find(c.secret), std::string::npos) << title;
      EXPECT_EQ(title.find("Kq7"), std::string::npos) << title;
    }
  }
}

}  // namespace
}  // namespace qelba

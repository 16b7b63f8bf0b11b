// Who may use the web office: the start token, the users file and its
// roles, the CSRF token, the Host header, TLS, and the audit log's lines.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "web/audit.h"
#include "web/test_routes.h"
#include "web/users.h"
#include "web/web_client.h"

namespace qelba::web::testing {
namespace {

using ::qelba::testing::TempDir;

std::string CsrfOf(const std::string& echo) {
  const auto at = echo.find("csrf=");
  // The value runs from after the 5 characters of "csrf=" to the end of its line: with "csrf=ab"
  // found at 0 the newline is at 7, and 7 - 0 - 5 = 2. Without a newline the count is huge and
  // substr stops at the end of the text.
  return at == std::string::npos ? std::string() : echo.substr(at + 5, echo.find('\n', at) - at - 5);
}

TEST(WebSignIn, TheStartTokenGivesAnAdministratorsSessionAndNothingElseDoes) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string address = s.server->SignInAddress();
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  ASSERT_EQ(address.rfind(s.server->Origin() + "/login?token=", 0), 0u) << address;
  // 13 is the length of "/login?token=" and 64 that of the token itself.
  EXPECT_EQ(address.size(), s.server->Origin().size() + 13 + 64);

  // Without a session: pages send to the sign-in, other requests are refused.
  EXPECT_EQ(Fetch(s.Url("/")).status, 303);
  EXPECT_EQ(Fetch(s.Url("/upload"), Ask{.method = "POST", .form = "a=b"}).status, 401);
  EXPECT_EQ(Fetch(s.Url("/"), Ask{.cookie = SessionCookie(std::string(64, 'a'))}).status, 303);
  // An empty token, a wrong one of the right length, and the real one without its last character:
  // a partial match must not sign in.
  for (const std::string& wrong : {std::string("/login?token="), "/login?token=" + std::string(64, '0'),
                                   address.substr(s.server->Origin().size(), address.size() - s.server->Origin().size() - 1)}) {
    const Reply r = Fetch(s.Url(wrong));
    EXPECT_EQ(r.status, 403) << wrong;
    EXPECT_EQ(CookieOf(r, "qelba_session"), "") << wrong;
  }

  // The redirect takes the browser away from the address that holds the token.
  const Reply in = Fetch(address);
  ASSERT_EQ(in.status, 303);
  EXPECT_EQ(in.Header("location"), "/");
  const std::string set = in.Header("set-cookie");
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  EXPECT_NE(set.find("; Path=/"), std::string::npos) << set;
  // Over plain HTTP a browser could refuse or hold back a Secure cookie, so the attribute is left
  // out; under TLS it is required.
  EXPECT_EQ(set.find("Secure"), std::string::npos) << set;
  const std::string cookie = SessionCookie(CookieOf(in, "qelba_session"));
  EXPECT_EQ(CookieOf(in, "qelba_session").size(), 64u);
  // Clerks are refused this page, so a 200 shows the role as well as the session.
  const Reply batch = Fetch(s.Url("/batch"), Ask{.cookie = cookie});
  EXPECT_EQ(batch.status, 200);
  EXPECT_NE(batch.body.find("user=admin\n"), std::string::npos);

  // Signing out ends the session.
  const std::string csrf = CsrfOf(batch.body);
  const Reply out = Fetch(s.Url("/logout"), Ask{.method = "POST", .cookie = cookie, .form = "csrf=" + csrf});
  EXPECT_EQ(out.status, 303);
  // The old cookie is sent again on purpose: the session must be gone on the server, not just in
  // the browser.
  EXPECT_EQ(Fetch(s.Url("/"), Ask{.cookie = cookie}).status, 303);
}

class WebUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // One user of each role. The passwords contain spaces, which the forms below write as plus
    // signs.
    ASSERT_TRUE(AddUser(users_, "ana", Role::kClerk, "clave de ana").ok());
    ASSERT_TRUE(AddUser(users_, "jefe", Role::kAdministrator, "clave del jefe").ok());
  }
  // Signs in by the form; the session cookie, or "" with the status in *status.
  std::string SignIn(Running& s, const std::string& user, const std::string& password, int* status = nullptr,
                     bool insecure = false) {
    // User and password are put into the form unescaped, so a caller writes them already encoded.
    // The Origin header is needed, since a sign-in without it gets 403.
    const Reply r = Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {"Origin: " + s.server->Origin()},
                                                .form = "user=" + user + "&password=" + password,
                                                .insecure = insecure});
    if (status != nullptr) *status = r.status;
    const std::string id = CookieOf(r, "qelba_session");
    set_cookie_ = r.Header("set-cookie");
    return id.empty() ? "" : SessionCookie(id);
  }
  // Declared before users_, whose initializer calls it; members are built in the order of
  // declaration.
  TempDir dir_;
  std::string users_ = dir_.File("users");
  std::string set_cookie_;
};

TEST_F(WebUsers, TheFileIsPrivateAndHoldsHashesOnly) {
  struct stat st {};
  ASSERT_EQ(stat(users_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ::qelba::testing::ReadFile(users_);
  // Both passwords begin with this word, so finding it would mean one was stored in the clear.
  EXPECT_EQ(text.find("clave"), std::string::npos);
  std::map<std::string, User> users;
  ASSERT_TRUE(ReadUsers(users_, &users).ok());
  // Checked first because operator[] below would add an empty user for a missing name instead of
  // failing.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users["jefe"].role, Role::kAdministrator);
  EXPECT_TRUE(PasswordMatches(users["ana"].hash, "clave de ana"));
  EXPECT_FALSE(PasswordMatches(users["ana"].hash, "clave del jefe"));
  // A new password replaces the line; the others stay.
  ASSERT_TRUE(AddUser(users_, "ana", Role::kAdministrator, "nueva").ok());
  ASSERT_TRUE(ReadUsers(users_, &users).ok());
  EXPECT_EQ(users.size(), 2u);
  EXPECT_EQ(users["ana"].role, Role::kAdministrator);
  EXPECT_TRUE(PasswordMatches(users["ana"].hash, "nueva"));
  EXPECT_TRUE(PasswordMatches(users["jefe"].hash, "clave del jefe"));
}

TEST_F(WebUsers, ClerksAndAdministratorsGetWhatTheirRoleAllows) {
  ServerSettings settings;
  settings.users_file = users_;
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  // With a users file the address carries no start token, only the way to the form.
  EXPECT_EQ(s.server->SignInAddress(), s.server->Origin() + "/login");
  // The token way in is closed with a users file.
  EXPECT_EQ(Fetch(s.Url("/login?token=" + std::string(64, '0'))).status, 403);
  int status = 0;
  EXPECT_EQ(SignIn(s, "ana", "wrong", &status), "");
  EXPECT_EQ(status, 401);
  // An unknown name with somebody's valid password gets the same 401 as a wrong password, so the
  // status does not tell which names exist.
  EXPECT_EQ(SignIn(s, "nadie", "clave+de+ana", &status), "");
  EXPECT_EQ(status, 401);
  const std::string clerk = SignIn(s, "ana", "clave+de+ana", &status);
  ASSERT_EQ(status, 303);
  const std::string boss = SignIn(s, "jefe", "clave+del+jefe");
  ASSERT_FALSE(boss.empty());
  // A page asked for before signing in is where the sign-in ends; a
  // return to another site is not.
  const Reply asked = Fetch(s.Url("/download?x=a+b"));
  EXPECT_EQ(asked.status, 303);
  // The asked address is escaped twice: the plus is read as a space and written back as %20, and
  // encoding the whole address for the next field turns that into %2520.
  EXPECT_EQ(asked.Header("location"), "/login?next=%2Fdownload%3Fx%3Da%2520b");
  EXPECT_NE(Fetch(s.Url(asked.Header("location"))).body.find("name=\"next\" value=\"/download?x=a%20b\""),
            std::string::npos);
  // The second value decodes to //evil.example, which begins with a slash but which a browser
  // takes as another host, so the sign-in ends at / instead.
  for (const auto& [next, where] : {std::pair{"%2Fdownload%3Fx%3Da%2520b", "/download?x=a%20b"},
                                    std::pair{"%2F%2Fevil.example", "/"}}) {
    const Reply back = Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {"Origin: " + s.server->Origin()},
                                                  .form = std::string("user=ana&password=clave+de+ana&next=") + next});
    EXPECT_EQ(back.status, 303);
    EXPECT_EQ(back.Header("location"), where);
  }
  const Reply page = Fetch(s.Url("/"), Ask{.cookie = clerk});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("user=ana\n"), std::string::npos);
  const std::string csrf = CsrfOf(page.body);
  EXPECT_EQ(Fetch(s.Url("/batch"), Ask{.cookie = clerk}).status, 403);
  // Sent with a valid CSRF token, so that the role is what refuses it.
  EXPECT_EQ(Fetch(s.Url("/batch"), Ask{.method = "POST", .cookie = clerk, .form = "csrf=" + csrf}).status, 403);
  EXPECT_EQ(Fetch(s.Url("/batch"), Ask{.cookie = boss}).status, 200);

  // A sign-in from another site's page is refused, whatever it knows.
  const Reply foreign = Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {"Origin: http://evil.example"},
                                                   .form = "user=ana&password=clave+de+ana"});
  EXPECT_EQ(foreign.status, 403);
  // A missing Origin is refused like a foreign one, even with the right password.
  EXPECT_EQ(Fetch(s.Url("/login"), Ask{.method = "POST", .form = "user=ana&password=clave+de+ana"}).status, 403);
}

TEST_F(WebUsers, AStateChangingRequestNeedsTheSessionsCsrfToken) {
  ServerSettings settings;
  settings.users_file = users_;
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string clerk = SignIn(s, "ana", "clave+de+ana");
  const std::string other = SignIn(s, "jefe", "clave+del+jefe");
  const std::string csrf = CsrfOf(Fetch(s.Url("/"), Ask{.cookie = clerk}).body);
  const std::string others = CsrfOf(Fetch(s.Url("/"), Ask{.cookie = other}).body);
  ASSERT_EQ(csrf.size(), 64u);
  // If the two sessions shared a token, the cases that send the other's would prove nothing.
  ASSERT_NE(csrf, others);
  struct Case {
    std::vector<std::string> headers;
    std::string form;
    int status;
  };
  // When both are sent the header decides: a wrong header with the right field is refused. A token
  // short of its first character fails too, and a right header does not need the field.
  const Case cases[] = {
      {{}, "a=b", 403},
      {{}, "csrf=", 403},
      {{}, "csrf=" + others, 403},
      {{}, "csrf=" + csrf.substr(1), 403},
      {{"X-CSRF-Token: " + others}, "csrf=" + csrf, 403},
      {{}, "csrf=" + csrf, 200},
      {{"X-CSRF-Token: " + csrf}, "a=b", 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = c.headers, .cookie = clerk, .form = c.form})
                  .status,
              c.status)
        << c.form;
  }
}

TEST(WebHost, OnlyTheListeningAddressAndGivenNamesAreAnswered) {
  ServerSettings settings;
  settings.names = {"Office.Example", "counter.example:9999"};
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string port = std::to_string(s.server->port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},      {"[::1]:" + port, 200},
      {"office.example", 200},    {"office.example:" + port, 200}, {"counter.example:9999", 200},
      {"127.0.0.1", 421},         {"127.0.0.1:1" + port, 421},     {"evil.example:" + port, 421},
      {"counter.example", 421},   {"", 421},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(s.Url("/open/x"), Ask{.headers = {"Host: " + c.host}});
    EXPECT_EQ(r.status, c.status) << c.host;
  }
}

TEST(WebStart, OffThisMachineTheServerStartsOnlyWithTlsAndUsers) {
  TempDir dir;
  ASSERT_TRUE(AddUser(dir.File("users"), "ana", Role::kClerk, "x").ok());
  ASSERT_TRUE(MakeCertificate(dir.path()));
  struct Case {
    const char* address;
    bool tls, users, starts;
  };
  const Case cases[] = {
      {"0.0.0.0", false, false, false}, {"0.0.0.0", true, false, false}, {"0.0.0.0", false, true, false},
      {"::", true, false, false},       {"10.1.2.3", false, true, false}, {"0.0.0.0", true, true, true},
      {"127.0.0.1", false, false, true}, {"127.8.9.1", false, false, true},
  };
  for (const Case& c : cases) {
    ServerSettings settings;
    settings.address = c.address;
    // Port 0 lets the system choose a free one, so cases cannot collide.
    settings.port = 0;
    settings.threads = 1;
    if (c.tls) {
      settings.cert_file = dir.File("cert.pem");
      settings.key_file = dir.File("key.pem");
    }
    if (c.users) settings.users_file = dir.File("users");
    // Declared before the server, which is given a pointer to it, so it is destroyed after the
    // server.
    Site site;
    std::unique_ptr<Server> server;
    const Status s = Server::Start(settings, &site, &server);
    EXPECT_EQ(s.ok(), c.starts) << c.address << " " << c.tls << c.users << ": " << s.message();
    if (!c.starts) {
      // Naming the option shows that the rule refused the start, and not a failure to bind the
      // address.
      EXPECT_NE(s.message().find("--cert"), std::string::npos) << s.message();
    }
  }
  // The program says so and ends with 1.
  const std::string program = QELBA_BINARY_DIR "/bin/qelba-serve";
  int status = 0;
  const std::string said = ::qelba::testing::Shell(program + " serve --db none.db --listen 0.0.0.0:0 2>&1", &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("TLS"), std::string::npos) << said;
}

TEST(WebStart, BadOptionsOfTheProgramAreToldAndEndWithOne) {
  const std::string program = QELBA_BINARY_DIR "/bin/qelba-serve";
  // Among them are a missing port, one above 65535, options that need a partner, such as --cert
  // without --key or --role without --add-user, and an unknown role.
  const char* cases[] = {
      "--db d.db --listen 127.0.0.1",        "--db d.db --listen 127.0.0.1:70000", "--db d.db --listen host:80",
      "--db d.db --threads many",            "--db d.db --threads 0",             "--db d.db --cert c.pem",
      "--db d.db --users /nonexistent/file", "--db d.db --bogus",                 "--add-user ana --role boss --users u",
      "--db d.db --role clerk",              "--listen 127.0.0.1:0 --db ''",
      // A database that cannot be opened is told at the start (a server
      // that started would be ended by the timeout: status 124).
      "--listen 127.0.0.1:0 --db /nonexistent/folder/fund.db",
      "--listen 127.0.0.1:0 --db 'host=127.0.0.1 port=1 dbname=x connect_timeout=2'",
  };
  for (const char* args : cases) {
    int status = 0;
    // The empty QELBA_DB keeps the caller's setting out, and input from /dev/null keeps the
    // program from waiting for someone to type.
    const std::string said = ::qelba::testing::Shell("QELBA_DB= timeout 20 " + program + " " + args + " 2>&1 < /dev/null", &status);
    EXPECT_EQ(status, 1) << args << "\n" << said;
    EXPECT_NE(said.find("qelba serve"), std::string::npos) << args << "\n" << said;
  }
}

// The files the server trusts are refused when others may change them or
// everyone may read them; the owner's group may read them.
TEST_F(WebUsers, AUsersFileOrKeyThatOthersMayChangeOrReadIsRefused) {
  ASSERT_TRUE(MakeCertificate(dir_.path()));
  // Group members may read but not write. Mode 0606 lets others do both and is reported as a
  // change, so the complaint about writing comes before the one about reading.
  struct Case {
    const char* file;
    mode_t mode;
    const char* says;  // nullptr: taken
  } cases[] = {
      {"users", 0600, nullptr},
      {"users", 0640, nullptr},
      {"users", 0644, "may be read by every user of this machine; make it private (chmod 600 "},
      {"users", 0620, "may be changed by other users of this machine"},
      {"users", 0606, "may be changed by other users of this machine"},
      {"key.pem", 0640, nullptr},
      {"key.pem", 0604, "the TLS key may be read by every user"},
  };
  for (const Case& c : cases) {
    // The mode is printed in decimal: 0644 appears as 420.
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.mode));
    // Both files go back to private first, so only the one the case names can cause the refusal.
    chmod(users_.c_str(), 0600);
    chmod(dir_.File("key.pem").c_str(), 0600);
    ASSERT_EQ(chmod(dir_.File(c.file).c_str(), c.mode), 0);
    ServerSettings settings;
    // This address requires TLS and users, so the server has to look at both files.
    settings.address = "0.0.0.0";
    settings.port = 0;
    settings.threads = 1;
    settings.users_file = users_;
    settings.cert_file = dir_.File("cert.pem");
    settings.key_file = dir_.File("key.pem");
    Site site;
    // The site points to this flag, and the server is declared after both, so it is destroyed
    // before them.
    std::atomic<bool> stopping{false};
    site.stopping = &stopping;
    std::unique_ptr<Server> server;
    const Status st = Server::Start(settings, &site, &server, &TestRoutes());
    if (c.says == nullptr) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      EXPECT_FALSE(st.ok());
      EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
      EXPECT_EQ(server, nullptr);
    }
  }
}

TEST_F(WebUsers, UnderTlsTheSessionCookieIsSecure) {
  ASSERT_TRUE(MakeCertificate(dir_.path()));
  ServerSettings settings;
  settings.address = "0.0.0.0";
  settings.users_file = users_;
  settings.cert_file = dir_.File("cert.pem");
  settings.key_file = dir_.File("key.pem");
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string port = std::to_string(s.server->port());
  // Built by hand, because the server listens on every interface and the test connects through
  // loopback.
  const std::string origin = "https://127.0.0.1:" + port;
  const Reply r = Fetch(origin + "/login", Ask{.method = "POST", .headers = {"Origin: " + origin},
                                               .form = "user=ana&password=clave+de+ana", .insecure = true});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_NE(r.Header("set-cookie").find("; Secure"), std::string::npos) << r.Header("set-cookie");
  const std::string cookie = SessionCookie(CookieOf(r, "qelba_session"));
  const Reply lang = Fetch(origin + "/open/x?lang=en", Ask{.cookie = cookie, .insecure = true});
  EXPECT_NE(lang.Header("set-cookie").find("; Secure"), std::string::npos);
  EXPECT_EQ(Fetch(origin + "/", Ask{.cookie = cookie, .insecure = true}).status, 200);
  // Plain HTTP to the TLS port gets no page.
  EXPECT_NE(Fetch("http://127.0.0.1:" + port + "/open/x").status, 200);
}

TEST_F(WebUsers, SignInsAndFailuresGoToTheAuditLogWithoutThePassword) {
  // Declared before the server because the hook below holds a reference to it and may run for as
  // long as requests come in.
  std::unique_ptr<AuditLog> log;
  const std::string path = dir_.File("audit.log");
  ASSERT_TRUE(AuditLog::Open(path, &log).ok());
  ServerSettings settings;
  settings.users_file = users_;
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  s.site.audit = [&log](const Request& r, std::string_view action, std::string_view what) {
    log->Write(r.user, r.client, action, what);
  };
  EXPECT_EQ(SignIn(s, "ana", "no+es+esta"), "");
  EXPECT_NE(SignIn(s, "ana", "clave+de+ana"), "");
  const std::string text = ::qelba::testing::ReadFile(path);
  // Fields are separated by tabs: user, client address, action and detail. What stands before the
  // user is not checked.
  EXPECT_NE(text.find("\tana\t127.0.0.1\tfailed sign-in\tpassword\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tana\t127.0.0.1\tsign-in\tpassword\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("clave"), std::string::npos);
  EXPECT_EQ(text.find("no es esta"), std::string::npos);
  EXPECT_EQ(text.find(CookieOf(Reply{}, "x")), 0u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qelba::web::testing

namespace qelba::web::testing {
namespace {

TEST(WebStart, TheCommandBecomesTheProgramAndAddsUsersFromStandardInput) {
  TempDir dir;
  const std::string qelba = QELBA_BINARY_DIR "/bin/qelba";
  int status = 0;
  const std::string help = ::qelba::testing::Shell(qelba + " serve --help", &status);
  EXPECT_EQ(status, 0);
  for (const char* option : {"--listen", "--users", "--cert", "--key", "--name", "--audit", "--batch-root",
                             "--printer", "--threads", "--add-user", "--role"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  const std::string said = ::qelba::testing::Shell(qelba + " serve --db d.db --listen nowhere 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("qelba serve: --listen: nowhere"), std::string::npos) << said;

  const std::string users = dir.File("users");
  ::qelba::testing::Shell("printf 'clave de ana\\n' | " + qelba + " serve --add-user ana --role clerk --users " + users,
                          &status);
  EXPECT_EQ(status, 0);
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::map<std::string, User> read;
  ASSERT_TRUE(ReadUsers(users, &read).ok());
  // The newline that ends the input line is not part of the password.
  EXPECT_TRUE(PasswordMatches(read["ana"].hash, "clave de ana"));
  // No password, no user; a name that cannot be one is refused.
  for (const std::string& args : {std::string("--add-user jefe --role administrator"), std::string("--add-user 'a b' --role clerk")}) {
    ::qelba::testing::Shell(qelba + " serve " + args + " --users " + users + " < /dev/null 2>/dev/null", &status);
    // With input from /dev/null there is no password to read, which has to be an error and not an
    // empty password.
    EXPECT_EQ(status, 1) << args;
  }
  ASSERT_TRUE(ReadUsers(users, &read).ok());
  // Still ana alone: a refused call must not add a user to the file.
  EXPECT_EQ(read.size(), 1u);
}

}  // namespace
}  // namespace qelba::web::testing

namespace qelba::web::testing {
namespace {

// The program as a person starts it: the address it prints signs in, the
// audit log tells so, and SIGTERM ends it with 0.
TEST(WebStart, TheProgramPrintsItsSignInAddressAndEndsWithZeroOnSigterm) {
  TempDir dir;
  const std::string qelba = QELBA_BINARY_DIR "/bin/qelba";
  // Only the last command goes to the background, so $! is the server's process id. The loop waits
  // for the token to be printed, and kill -0, which only tests that the process lives, ends it if
  // the start failed. The port is chosen by the system, so the address is read from the output.
  // wait gives back the server's own exit code.
  const std::string script =
      "cd " + dir.path() + " || exit 9; " + qelba + " init-db --demo demo.db > /dev/null || exit 8; " + qelba +
      " serve --db demo.db --listen 127.0.0.1:0 --audit audit.log > said 2>&1 &"
      " pid=$!; until grep -q 'token=' said || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done;"
      " url=$(grep -o 'http://[^ ]*token=[0-9a-f]*' said);"
      " curl -s -o /dev/null -w '%{http_code}\\n' \"$url\"; kill -TERM $pid; wait $pid; echo \"exit $?\"";
  int status = 0;
  const std::string out = ::qelba::testing::Shell(script, &status);
  EXPECT_EQ(out, "303\nexit 0\n") << out << ::qelba::testing::ReadFile(dir.File("said"));
  const std::string said = ::qelba::testing::ReadFile(dir.File("said"));
  EXPECT_NE(said.find("qelba serve: answering on http://127.0.0.1:"), std::string::npos) << said;
  EXPECT_NE(said.find("/login?token="), std::string::npos) << said;
  const std::string audit = ::qelba::testing::ReadFile(dir.File("audit.log"));
  EXPECT_NE(audit.find("\tadmin\t127.0.0.1\tsign-in\tstart token\n"), std::string::npos) << audit;
  // The log names the way in, but must not hold the token.
  EXPECT_EQ(audit.find("token="), std::string::npos) << audit;
}

}  // namespace
}  // namespace qelba::web::testing

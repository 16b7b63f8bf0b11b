// The server's parts that need no connection: reading a request's texts,
// the sessions, the slowing of failed sign-ins and the audit log's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "web/access.h"
#include "web/audit.h"
#include "web/request_parse.h"
#include "web/server.h"

namespace qelba::web {
namespace {

using ::qelba::testing::TempDir;

// Each row pairs a form text with the expected verdict and map. In the second, %C3%B1 is the UTF-8
// form of ñ, %2B stays a plus sign where a bare + means a blank, the empty piece between && is
// skipped, "flag" gets an empty value and "=v" is dropped for want of a name. A cut or
// non-hexadecimal escape fails the whole text, and so does an encoded zero byte.
TEST(WebRequestText, FormTextsDecodeAndKeepTheFirstOfARepeatedName) {
  struct Case {
    const char* text;
    bool ok;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {"a=1&b=x+y&a=2", true, {{"a", "1"}, {"b", "x y"}}},
      {"q=Mu%C3%B1oz%2B&&flag&=v", true, {{"q", "Muñoz+"}, {"flag", ""}}},
      {"", true, {}},
      {"a=%4", false, {}},
      {"a%ZZ=1", false, {}},
      {"a=%00", false, {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> got;
    EXPECT_EQ(ParseFormText(c.text, &got), c.ok) << c.text;
    // The map is compared only after a successful parse; its content after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(WebRequestText, LanguagesFileNamesAndListenAddresses) {
  // The arguments are tried in order, and a language that is not offered is passed over: "xx"
  // gives way to "en". With nothing usable the answer is "es".
  EXPECT_EQ(ChooseLanguage("", "", ""), "es");
  EXPECT_EQ(ChooseLanguage("en", "es", "es"), "en");
  EXPECT_EQ(ChooseLanguage("xx", "en", "es"), "en");
  // German is not offered, so English at 0.7 wins over Spanish at 0.6. In the next case q=0 rules
  // English out altogether.
  EXPECT_EQ(ChooseLanguage("", "", "de-DE, en-GB;q=0.7, es;q=0.6"), "en");
  EXPECT_EQ(ChooseLanguage("", "", "en;q=0, es-CO"), "es");
  // Leading dots go and each unsuitable byte becomes an underscore, so "../../etc/passwd" keeps
  // its inner dots, and ñ, two bytes in UTF-8, becomes two underscores. A name with nothing left
  // turns into "download".
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"statement.pdf", "statement.pdf"},
           {"../../etc/passwd", "_.._etc_passwd"},
           {"a\r\nb\"c;d.csv", "a__b_c_d.csv"},
           {"", "download"},
           {"...", "download"},
           {"estado_Muñoz.pdf", "estado_Mu__oz.pdf"}}) {
    EXPECT_EQ(SafeFileName(in), out) << in;
  }
  // Only a path on this server is kept. Browsers read "//" and "/\" at the start as another host,
  // and a line break could begin a new header, so these fall back to "/".
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"/loans/1001/P-1?as-of=2026-01-01T00:00:00", "/loans/1001/P-1?as-of=2026-01-01T00:00:00"},
           {"", "/"},
           {"/", "/"},
           {"//evil.example/x", "/"},
           {"/\\evil.example", "/"},
           {"https://evil.example/", "/"},
           {"evil", "/"},
           {"/a b", "/"},
           {"/a\r\nSet-Cookie: x", "/"}}) {
    EXPECT_EQ(LocalReturn(in), out) << in;
  }
  struct Listen {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  // Port 0 is accepted, while 65536 is one past the highest port. An IPv6 address needs brackets,
  // because its own colons would otherwise blur where the port begins.
  const Listen cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"[::1]:0", true, "::1", 0},
      {"0.0.0.0:443", true, "0.0.0.0", 443},       {"localhost:9000", true, "localhost", 9000},
      {"127.0.0.1", false, "", 0},                 {"::1:80", false, "", 0},
      {"host.example:80", false, "", 0},           {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},              {"[::1]80", false, "", 0},
  };
  for (const Listen& c : cases) {
    std::string address, problem;
    int port = -1;
    EXPECT_EQ(ParseListen(c.text, &address, &port, &problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } else {
      // A refusal must quote the text it refused.
      EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
    }
  }
  for (const char* a : {"127.0.0.1", "127.3.4.5", "::1", "localhost"}) EXPECT_TRUE(IsLoopback(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1"}) EXPECT_FALSE(IsLoopback(a)) << a;
}

TEST(WebSessions, ASessionLivesWhileItIsUsedAndEndsWhenIdleOrRemoved) {
  Sessions sessions(std::chrono::seconds(60));
  const Session s = sessions.Create("ana", Role::kClerk);
  EXPECT_EQ(s.id.size(), 64u);
  EXPECT_EQ(s.csrf.size(), 64u);
  EXPECT_NE(s.id, s.csrf);
  EXPECT_NE(sessions.Create("ana", Role::kClerk).id, s.id);
  const Clock::time_point now = Clock::now();
  // Finding a session renews it. This use at 50 seconds makes the one at 100 only 50 seconds idle,
  // within the limit of 60; at 200 it has been idle for 100 and is gone.
  ASSERT_TRUE(sessions.Find(s.id, now + std::chrono::seconds(50)));
  EXPECT_EQ(sessions.Find(s.id, now + std::chrono::seconds(100))->user, "ana");
  EXPECT_FALSE(sessions.Find(s.id, now + std::chrono::seconds(200)));
  // Asking again with the earlier time shows that the expired session was removed, not merely
  // judged by the clock.
  EXPECT_FALSE(sessions.Find(s.id, now));
  const Session t = sessions.Create("jefe", Role::kAdministrator);
  sessions.Remove(t.id);
  EXPECT_FALSE(sessions.Find(t.id));
  EXPECT_FALSE(sessions.Find(""));
  EXPECT_FALSE(sessions.Find(std::string(64, '0')));
}

TEST(WebThrottle, FailuresSlowTheNextTryOfTheUserAndOfTheAddressUpToACap) {
  using std::chrono::milliseconds;
  // The wait starts at 250 ms and doubles with each failure, so the sixth gives 250 * 32 = 8000
  // ms. That is the cap, and 500 failures must not push the doubling past it.
  const std::pair<int, milliseconds> steps[] = {
      {0, milliseconds(0)},    {1, milliseconds(250)},  {2, milliseconds(500)},
      {3, milliseconds(1000)}, {6, milliseconds(8000)}, {500, milliseconds(8000)},
  };
  for (const auto& [failures, wait] : steps) EXPECT_EQ(Throttle::DelayAfter(failures), wait) << failures;
  Throttle t;
  const Clock::time_point now = Clock::now();
  t.Failed("ana", "10.0.0.1", now);
  t.Failed("ana", "10.0.0.1", now);
  EXPECT_EQ(t.Delay("ana", "10.0.0.9", now), milliseconds(500));   // the user, from elsewhere
  EXPECT_EQ(t.Delay("jefe", "10.0.0.1", now), milliseconds(500));  // the address, for another name
  EXPECT_EQ(t.Delay("jefe", "10.0.0.9", now), milliseconds(0));
  EXPECT_EQ(t.Delay("ana", "10.0.0.9", now + std::chrono::hours(1)), milliseconds(0));  // forgotten
  t.Failed("ana", "10.0.0.1", now);
  t.Succeeded("ana");
  // The question comes from an address without failures, so only the user's own count, cleared by
  // the success, can matter.
  EXPECT_EQ(t.Delay("ana", "10.0.0.9", now), milliseconds(0));
}

TEST(WebAudit, LinesAreOneEachAndTheLogRefusesWhatIsNotItsFile) {
  EXPECT_EQ(AuditLog::Line(0, "ana", "127.0.0.1", "download", "1001/P-1 statement.pdf"),
            "1970-01-01T00:00:00Z\tana\t127.0.0.1\tdownload\t1001/P-1 statement.pdf\n");
  // Tabs and line breaks inside a field are escaped so that they cannot split a line or a column,
  // and the backslash is escaped too, which keeps the escapes unambiguous. An empty field is
  // written as "-".
  EXPECT_EQ(AuditLog::Line(86400, "a\nb", "", "x\ty", "\\"), "1970-01-02T00:00:00Z\ta\\x0ab\t-\tx\\x09y\t\\x5c\n");
  TempDir dir;
  // The link points at a file that does not exist, so an open that followed it would create the
  // target.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  for (const char* name : {"link", "fifo", "folder", "missing/audit.log"}) {
    std::unique_ptr<AuditLog> log;
    EXPECT_FALSE(AuditLog::Open(dir.File(name), &log).ok()) << name;
  }
  struct stat st {};
  EXPECT_NE(lstat(dir.File("target").c_str(), &st), 0);  // nothing made through the link
  // A log that others could read is made private; lines are appended.
  const std::string path = dir.File("audit.log");
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
  // The umask may have narrowed the mode given to open, so it is set again to make the file
  // readable by others.
  chmod(path.c_str(), 0644);
  ::qelba::testing::Shell("printf 'earlier\\n' > " + path);
  {
    std::unique_ptr<AuditLog> log;
    ASSERT_TRUE(AuditLog::Open(path, &log).ok());
    log->Write("ana", "::1", "print", "1001/P-1");
  }
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ::qelba::testing::ReadFile(path);
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
  // The search starts at the tab before the user, which leaves out the time that Write puts first.
  EXPECT_NE(text.find("\tana\t::1\tprint\t1001/P-1\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qelba::web

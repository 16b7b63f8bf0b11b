// What a hostile or careless asker meets: the sign-in form that a browser
// can really send, refusals in the asker's language, no batch led out of
// the batch root by a planted link, and PDFs built to exhaust the reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hostile_pdf.h"
#include "support/test_support.h"
#include "web/pages.h"
#include "web/test_routes.h"
#include "web/users.h"
#include "web/web_client.h"
#include "web_support.h"

namespace qelba::web::testing {
namespace {

namespace fs = std::filesystem;
using ::qelba::testing::TempDir;

// Under "no-referrer" a browser sends a form's POST with "Origin: null", so
// the sign-in form's page must allow the browser to name this office.
TEST(WebHostile, TheSignInFormsPagesLetTheBrowserNameThisOffice) {
  TempDir dir;
  ASSERT_TRUE(AddUser(dir.File("users"), "ana", Role::kClerk, "clave de ana").ok());
  ServerSettings settings;
  settings.users_file = dir.File("users");
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string origin = "Origin: " + s.server->Origin();
  struct Case {
    const char* method;
    const char* path;
    std::string form;
    int status;
    const char* policy;
  };
  const Case cases[] = {
      {"GET", "/login", "", 200, "same-origin"},
      {"POST", "/login", "user=ana&password=wrong", 401, "same-origin"},
      {"GET", "/nothing", "", 404, "no-referrer"},
      {"GET", "/static/office.css", "", 200, "no-referrer"},
      {"POST", "/login", "user=ana&password=clave+de+ana", 303, "no-referrer"},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(s.Url(c.path), Ask{.method = c.method, .headers = {origin}, .form = c.form});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.Header("referrer-policy"), c.policy) << c.method << " " << c.path;
  }
  // What the browser sends under the old policy stays refused.
  EXPECT_EQ(Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {"Origin: null"},
                                       .form = "user=ana&password=clave+de+ana"})
                .status,
            403);
}

// Nobody signed in may make the server hold an upload's worth of memory:
// the sign-in form is a few fields.
TEST(WebHostile, BeforeASignInOnlyASmallBodyIsTaken) {
  TempDir dir;
  ASSERT_TRUE(AddUser(dir.File("users"), "ana", Role::kClerk, "clave de ana").ok());
  ServerSettings settings;
  settings.users_file = dir.File("users");
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string origin = "Origin: " + s.server->Origin();
  const std::string big = "user=ana&password=x&pad=" + std::string(100 * 1024, 'a');
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{origin}, 413},
      {{origin, "Transfer-Encoding: chunked"}, 413},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch(s.Url("/login"), Ask{.method = "POST", .headers = c.headers, .form = big}).status, c.status)
        << c.headers.back();
  }
  // A small one is read, and a signed-in clerk's upload may be large.
  EXPECT_EQ(Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {origin}, .form = "user=ana&password=x"}).status,
            401);
  const Reply in = Fetch(s.Url("/login"), Ask{.method = "POST", .headers = {origin},
                                              .form = "user=ana&password=clave+de+ana"});
  const std::string cookie = SessionCookie(CookieOf(in, "qelba_session"));
  const Reply page = Fetch(s.Url("/open/x"), Ask{.cookie = cookie});
  const std::string csrf = page.body.substr(page.body.find("csrf=") + 5, 64);
  const Reply upload = Fetch(s.Url("/upload"), Ask{.method = "POST", .cookie = cookie, .form = "csrf=" + csrf + "&" + big});
  EXPECT_EQ(upload.status, 200);
  EXPECT_TRUE(Holds(upload.body, "form pad=aaaa"));
}

// Connections opened by one client and left silent (a TLS server waits for
// their greeting), each held until it times out.
class HeldConnections {
 public:
  HeldConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fds_.push_back(fd);
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
  ~HeldConnections() {
    for (const int fd : fds_) close(fd);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

TEST(WebHostile, OnTheNetworkOneClientCannotHoldEveryConnection) {
  TempDir dir;
  ASSERT_TRUE(AddUser(dir.File("users"), "ana", Role::kClerk, "x").ok());
  ASSERT_TRUE(MakeCertificate(dir.path()));
  ServerSettings settings;
  settings.address = "0.0.0.0";
  settings.threads = 1;  // one thread takes the connections in the order they come
  settings.users_file = dir.File("users");
  settings.cert_file = dir.File("cert.pem");
  settings.key_file = dir.File("key.pem");
  Running s(settings);
  ASSERT_TRUE(s.ok());
  const std::string url = "https://127.0.0.1:" + std::to_string(s.server->port()) + "/login";
  const HeldConnections held(s.server->port(), kMostConnectionsPerClient);
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kMostConnectionsPerClient));
  // Another client is still answered (after the held ones were taken)...
  int status = 0;
  const std::string other = ::qelba::testing::Shell(
      "curl -sk -o /dev/null -w '%{http_code}' --max-time 60 --interface 127.0.0.2 -H 'Host: 127.0.0.1:" +
          std::to_string(s.server->port()) + "' " + Quoted(url) + " 2>/dev/null",
      &status);
  EXPECT_EQ(other, "200");
  // ...and the one holding them gets no more.
  EXPECT_EQ(Fetch(url, Ask{.insecure = true}).status, 0);
}

TEST(WebHostile, TheServersOwnRefusalsSpeakTheAskersLanguage) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string cookie = SessionCookie(s.SignInByToken());
  struct Case {
    const char* path;
    const char* language;  // Accept-Language
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"/nothing", "es", 404, "No hay ninguna página en esta dirección."},
      {"/nothing", "en", 404, "There is no page at this address."},
      {"/open/%ZZ", "es", 400, "La dirección tiene un escape mal formado."},
      {"/open/x?q=%E", "es", 400, "La dirección tiene un escape mal formado."},
      {"/open/x?lang=en", "es", 200, "text=Search"},
  };
  for (const Case& c : cases) {
    const Reply r =
        Fetch(s.Url(c.path), Ask{.headers = {std::string("Accept-Language: ") + c.language}, .cookie = cookie});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_TRUE(Holds(r.body, c.text)) << c.path << " " << c.language;
  }
  const Reply post = Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {"Accept-Language: es"}, .form = "a=b"});
  EXPECT_EQ(post.status, 401);
  EXPECT_TRUE(Holds(post.body, "Ingrese primero."));
}

class PlantedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_.site.batch_root = demo_.dir.File("batches");
    demo_.site.qelba_program = QELBA_COMMAND;
    demo_.site.stopping = &stopping_;
    fs::create_directories(demo_.site.batch_root);
    fs::create_directories(outside_);
    fs::create_directory_symlink(outside_, demo_.site.batch_root + "/planted");
    std::ofstream(demo_.site.batch_root + "/a-file") << "x";
  }
  Request Admin(const std::string& method, std::vector<std::string> params = {},
                std::map<std::string, std::string> form = {}) {
    Request r = demo_.Make(method, std::move(params), std::move(form));
    r.role = Role::kAdministrator;
    r.user = "admin";
    return r;
  }
  DemoSite demo_;
  std::atomic<bool> stopping_{false};
  std::string outside_ = demo_.dir.File("outside");
};

TEST_F(PlantedLink, NoBatchAddressGoesThroughALinkOrIntoAFile) {
  for (const char* name : {"planted", "a-file"}) {
    const Response started = BatchStart(Admin("POST", {}, {{"folder", name}, {"csrf", "token"}, {"employee", "1001"}}));
    EXPECT_EQ(started.status, 400) << name << started.body;
    EXPECT_TRUE(Holds(started.body, "is a link or a file, not a folder")) << name;
    EXPECT_EQ(BatchStatus(Admin("GET", {name})).status, 400) << name;
    EXPECT_EQ(BatchEvents(Admin("GET", {name})).status, 400) << name;
    EXPECT_EQ(BatchRetry(Admin("POST", {name}, {{"employee", "1001"}, {"loan", "P-2025-014"}})).status, 400) << name;
  }
  EXPECT_TRUE(fs::is_empty(outside_));
  // Nor does the form list it, whatever it holds.
  std::ofstream(outside_ + "/manifest.tsv") << "heading\n";
  EXPECT_EQ(BatchForm(Admin("GET")).body.find("planted"), std::string::npos);
}

// A PDF of the given pages' media boxes, with its cross-reference table.
std::string PdfOfPages(const std::vector<std::string>& boxes) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const std::string& box : boxes) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(boxes.size()) + " >>";
  return qelba::testing::PdfOfObjects(objects, "1.4");
}

TEST(WebHostile, APdfBuiltToExhaustTheReaderIsRefusedBeforeItIsDrawn) {
  DemoSite demo;
  struct Case {
    std::vector<std::string> boxes;
    const char* said;
  };
  const Case cases[] = {
      // 14,400 points square: some 800 MB to draw at 72 dots per inch.
      {{"0 0 612 792", "0 0 14400 14400"}, "its page 2 is larger than any statement&#39;s page"},
      {{"0 0 612 99999"}, "its page 1 is larger than any statement&#39;s page"},
      {std::vector<std::string>(2001, "0 0 612 792"), "it has 2001 pages, more than any statement has"},
  };
  for (const Case& c : cases) {
    Request r = demo.Make("POST");
    r.uploads.push_back({"pdf", "hostile.pdf", "application/pdf", PdfOfPages(c.boxes)});
    const Response answer = VerifySubmit(r);
    EXPECT_EQ(answer.status, 422) << c.said;
    EXPECT_TRUE(Holds(answer.body, c.said));
  }
  // A PDF of plain pages still reaches the fingerprint's question.
  Request plain = demo.Make("POST");
  plain.uploads.push_back({"pdf", "plain.pdf", "application/pdf", PdfOfPages({"0 0 612 792"})});
  EXPECT_TRUE(Holds(VerifySubmit(plain).body, "carries no statement fingerprint"));
}

}  // namespace
}  // namespace qelba::web::testing

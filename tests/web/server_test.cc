// The web office's server over HTTP: what reaches a page, what never does,
// and the headers of every answer.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"
#include "web/test_routes.h"
#include "web/web_client.h"

namespace qelba::web::testing {
namespace {

TEST(WebServer, AddressesAndMalformedRequestsGetTheirStatus) {
  // The test table's pages echo what reached them, as lines of parameters, query values, form
  // fields and uploads, and the checks read that text.
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string cookie = SessionCookie(s.SignInByToken());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* in_body;
  };
  // An escaped slash stays inside its parameter, the first q wins over the second, and the echo
  // lists e before q. A known path with the wrong method gives 405, a malformed escape or an
  // encoded zero byte 400. The request after /throw shows that one failing page does not stop the
  // server.
  const Case cases[] = {
      {"GET", "/open/a%2Fb%20c?q=Mu%C3%B1oz+x&q=second&e=", 200, "param=a/b c\nquery e=\nquery q=Muñoz x\n"},
      {"GET", "/nothing", 404, ""},
      {"GET", "/open/a/b", 404, ""},
      {"DELETE", "/open/x", 405, ""},
      {"POST", "/open/x", 405, ""},
      {"GET", "/open/%ZZ", 400, ""},
      {"GET", "/open/a%00b", 400, ""},
      {"GET", "/open/x?q=%E", 400, ""},
      {"GET", "/throw", 500, ""},
      {"GET", "/open/after-the-fault", 200, "param=after-the-fault"},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(s.Url(c.path), Ask{.method = c.method, .cookie = cookie});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "\n" << r.body;
    // An empty in_body is found in any body, so those cases check the status alone.
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << c.path << "\n" << r.body;
  }
  EXPECT_EQ(Fetch(s.Url("/open/x"), Ask{.method = "PUT"}).Header("allow"), "GET");
}

TEST(WebServer, EveryAnswerCarriesTheSecurityHeadersAndOnlyStaticFilesMayBeKept) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string cookie = SessionCookie(s.SignInByToken());
  struct Case {
    const char* path;
    int status;
    bool no_store;
  };
  // A static file that does not exist is marked no-store like the pages, so a 404 is not kept
  // after the file appears.
  const Case cases[] = {
      {"/", 200, true},          {"/nothing", 404, true},          {"/throw", 500, true},
      {"/open/%ZZ", 400, true},  {"/static/office.css", 200, false}, {"/static/none.css", 404, true},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(s.Url(c.path), Ask{.cookie = cookie});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'; form-action 'self'")
        << c.path;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << c.path;
    EXPECT_EQ(r.Header("referrer-policy"), "no-referrer") << c.path;
    EXPECT_EQ(r.Header("cache-control") == "no-store", c.no_store) << c.path;
  }
  // Without a session too: the redirect to the sign-in page.
  const Reply out = Fetch(s.Url("/"));
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.Header("location"), "/login");
  EXPECT_EQ(out.Header("x-content-type-options"), "nosniff");
}

TEST(WebServer, StaticFilesComeFromTheProgramWithTheirTypeAndTag) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const Reply css = Fetch(s.Url("/static/office.css"));
  ASSERT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.body, ::qelba::testing::ReadFile(QELBA_SOURCE_DIR "/src/web/static/office.css"));
  const std::string etag = css.Header("etag");
  ASSERT_FALSE(etag.empty());
  // Sending the tag back asks whether the file changed; 304 answers that the copy held is still
  // good.
  EXPECT_EQ(Fetch(s.Url("/static/office.css"), Ask{.headers = {"If-None-Match: " + etag}}).status, 304);
  EXPECT_EQ(Fetch(s.Url("/static/office.js")).Header("content-type"), "text/javascript; charset=utf-8");
  for (const char* path : {"/static/..%2FCMakeLists.txt", "/static/%2E%2E%2Fstatic_files.cc", "/static/../main.cc",
                           "/static/office.css%00", "/static/"}) {
    const Reply r = Fetch(s.Url(path));
    EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " " << r.status;
    EXPECT_EQ(r.body.find("qelba_folder_library"), std::string::npos) << path;
  }
}

TEST(WebServer, EachRequestSpeaksTheLanguageItAsksFor) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  struct Case {
    const char* query;
    std::vector<std::string> headers;
    const char* cookie;
    const char* text;
    const char* sets;  // the lang cookie the answer sets, or ""
  };
  // The query's lang comes before the cookie, the cookie before Accept-Language, and Spanish is
  // the default. In "fr, es;q=0.5, en;q=0.4" French ranks highest but is not offered, so 0.5 beats
  // 0.4 and Spanish is used; "EN" counts as "en". Only an offered language asked for in the query
  // is stored in the cookie: "fr" sets nothing.
  const Case cases[] = {
      {"", {}, "", "Buscar", ""},
      {"?lang=en", {}, "", "Search", "en"},
      {"?lang=es", {}, "lang=en", "Buscar", "es"},
      {"?lang=fr", {}, "", "Buscar", ""},
      {"", {}, "lang=en", "Search", ""},
      {"", {"Accept-Language: en-US,en;q=0.9"}, "", "Search", ""},
      {"", {"Accept-Language: fr, es;q=0.5, en;q=0.4"}, "", "Buscar", ""},
      {"", {"Accept-Language: es;q=0.2, EN;q=0.8"}, "", "Search", ""},
      {"", {"Accept-Language: en"}, "lang=es", "Buscar", ""},
  };
  for (const Case& c : cases) {
    const Reply r = Fetch(s.Url(std::string("/open/x") + c.query), Ask{.headers = c.headers, .cookie = c.cookie});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(std::string("text=") + c.text), std::string::npos) << c.query << " " << c.cookie;
    EXPECT_EQ(CookieOf(r, "lang"), c.sets) << c.query;
  }
}

TEST(WebServer, UploadsReachThePageUpToTheLimitAndAreRefusedPastIt) {
  ::qelba::testing::TempDir dir;
  ServerSettings settings;
  // Set between the two files made below, 1000 and 5000 bytes, with room for the multipart headers
  // around the small one.
  settings.upload_limit = 4096;
  Running s(settings, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string cookie = SessionCookie(s.SignInByToken());
  const std::string page = Fetch(s.Url("/"), Ask{.cookie = cookie}).body;
  // The echo of the front page carries the session's token: 5 skips "csrf=" and 64 is the token's
  // length.
  const std::string csrf = page.substr(page.find("csrf=") + 5, 64);
  for (const auto& [name, size] : {std::pair{"small.pdf", 1000}, std::pair{"large.pdf", 5000}}) {
    FILE* f = std::fopen(dir.File(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < size; ++i) std::fputc('x', f);
    std::fclose(f);
  }
  // Sent as a header because none of the bodies below has a csrf field.
  const std::string token = "X-CSRF-Token: " + csrf;
  const Reply small = Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {token}, .cookie = cookie,
                                                    .parts = {"pdf=@" + dir.File("small.pdf"), "note=a b"}});
  EXPECT_EQ(small.status, 200) << small.body;
  EXPECT_NE(small.body.find("upload pdf small.pdf 1000\n"), std::string::npos) << small.body;
  EXPECT_NE(small.body.find("form note=a b\n"), std::string::npos) << small.body;
  // Past the limit: told by the length, and counted when no length is told.
  const Reply large = Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {token}, .cookie = cookie,
                                                    .parts = {"pdf=@" + dir.File("large.pdf")}});
  EXPECT_EQ(large.status, 413);
  const Reply chunked =
      Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {token, "Transfer-Encoding: chunked"},
                                  .cookie = cookie, .parts = {"pdf=@" + dir.File("large.pdf")}});
  EXPECT_EQ(chunked.status, 413);
  // A body of another type comes whole, as one upload without a field; a
  // multipart body cut short before its closing boundary is refused.
  const Reply pdf = Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {token, "Content-Type: application/pdf"},
                                                 .cookie = cookie, .body = "%PDF-1.4 x"});
  EXPECT_EQ(pdf.status, 200);
  // Field and file name are empty, which leaves three spaces in a row, and "%PDF-1.4 x" is 10
  // bytes long.
  EXPECT_NE(pdf.body.find("upload   10\n"), std::string::npos) << pdf.body;
  // With boundary XX each part opens with --XX and the body closes with --XX--; the first pair
  // adds that closing line, the second ends right after the value.
  const std::string part = "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue of a";
  for (const auto& [body, status] : {std::pair{part + "\r\n--XX--\r\n", 200}, std::pair{part, 400}}) {
    const Reply r = Fetch(s.Url("/upload"),
                          Ask{.method = "POST", .headers = {token, "Content-Type: multipart/form-data; boundary=XX"},
                              .cookie = cookie, .body = body});
    EXPECT_EQ(r.status, status) << body;
    if (status == 200) {
      EXPECT_NE(r.body.find("form a=value of a\n"), std::string::npos) << r.body;
    }
  }
  // A form whose escapes are malformed.
  EXPECT_EQ(Fetch(s.Url("/upload"), Ask{.method = "POST", .headers = {token}, .cookie = cookie, .form = "a=%G1"}).status,
            400);
}

TEST(WebServer, ADownloadIsOfferedUnderASafeName) {
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const Reply r = Fetch(s.Url("/download"), Ask{.cookie = SessionCookie(s.SignInByToken())});
  ASSERT_EQ(r.status, 200);
  // Characters with a meaning in a header come out as underscores. Had a line break got through,
  // X-Bad would have arrived as a header of its own.
  EXPECT_EQ(r.Header("content-disposition"), "attachment; filename=\"_evil___X-Bad__1.pdf\"");
  EXPECT_EQ(r.Header("x-bad"), "");
}

TEST(WebServer, SigtermLetsTheStreamInFlightFinishThenTakesNoMore) {
  // Has to exist before the signal is sent, since SIGTERM by default ends the whole process, here
  // the test itself.
  StopSignals signals;
  Running s({}, &TestRoutes());
  ASSERT_TRUE(s.ok());
  const std::string cookie = SessionCookie(s.SignInByToken());
  const std::string url = s.Url("/slow");
  // Shared with the page behind /slow, and cleared before the request goes out so that the wait
  // below ends only once this stream has begun.
  slow_begun = false;
  // Written by the asking thread and read here only after join, so it needs no lock.
  Reply slow;
  std::thread asker([&] { slow = Fetch(url, Ask{.cookie = cookie}); });
  while (!slow_begun) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Meanwhile the other threads answer.
  EXPECT_EQ(Fetch(s.Url("/open/x")).status, 200);
  kill(getpid(), SIGTERM);
  EXPECT_EQ(signals.Wait(), SIGTERM);
  // Called after the stream began; the "end" line in its body below shows that it was not cut off.
  s.server->Stop();
  asker.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "begin\nend\n");
  EXPECT_TRUE(s.stopping.load());
  // Status 0 stands for no HTTP answer at all, as nothing takes the connection any more.
  EXPECT_EQ(Fetch(url, Ask{.cookie = cookie}).status, 0);
}

}  // namespace
}  // namespace qelba::web::testing

namespace qelba::web::testing {
namespace {

// The real table: each address asks for the role its row names before
// its page (a stub until the page is built) is reached.
TEST(WebServer, TheRealAddressesAskForTheirRoles) {
  Running s;
  ASSERT_TRUE(s.ok());
  const std::string admin = SessionCookie(s.SignInByToken());
  // As long as a real token but not the session's, so a refusal comes from its value and not from
  // its length.
  const std::string csrf = "0000000000000000000000000000000000000000000000000000000000000000";
  for (const Route& r : Routes()) {
    std::string path = r.pattern;
    // Fills each placeholder, so a pattern such as /loans/{}/{} becomes /loans/x/x; the loop ends
    // because x brings no new braces.
    for (std::size_t at; (at = path.find("{}")) != std::string::npos;) path.replace(at, 2, "x");
    const Reply anonymous = Fetch(s.Url(path), Ask{.method = r.method});
    // An open address may still fail for other reasons, such as a code that names nothing; it just
    // must not ask for a sign-in.
    if (r.least == Role::kNone) {
      EXPECT_NE(anonymous.status, 303) << r.method << " " << r.pattern;
      EXPECT_NE(anonymous.status, 401) << r.method << " " << r.pattern;
    } else {
      EXPECT_EQ(anonymous.status, std::string(r.method) == "GET" ? 303 : 401) << r.method << " " << r.pattern;
    }
    // The session is an administrator's, so the 403 points to the token and not to the role.
    if (r.changes_state) {
      EXPECT_EQ(Fetch(s.Url(path), Ask{.method = r.method, .cookie = admin, .form = "csrf=" + csrf}).status, 403)
          << r.pattern;
    }
  }
}

}  // namespace
}  // namespace qelba::web::testing

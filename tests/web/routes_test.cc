/*
 * Turns method and path pairs into routes and checks the handler reached, the decoded path
 * parameters and the flag that tells a known address asked with the wrong method from an unknown
 * one. Both tables of addresses go through FindRoute, which returns null when nothing matches. The
 * last test covers the text helpers: HTML escaping, and URL encoding that decoding must undo.
 */
#include "web/routes.h"

#include <gtest/gtest.h>

#include "web/html.h"
#include "web/pages.h"

namespace qelba::web {
namespace {

TEST(WebRoutes, AddressesFindTheirPagesWithDecodedCodes) {
  struct Case {
    const char* method;
    const char* path;
    Handler want;
    std::vector<std::string> params;
  };
  // Parameters are decoded after the path is cut at its slashes: "10%2F01" stays one segment and
  // arrives as "10/01".
  const Case cases[] = {
      {"GET", "/", SearchPage, {}},
      {"GET", "/loans", SearchResults, {}},
      {"GET", "/loans/1001/P-2026-001", StatementPage, {"1001", "P-2026-001"}},
      {"GET", "/loans/10%2F01/P%20X", StatementPage, {"10/01", "P X"}},
      {"GET", "/loans/1001/P-2026-001/statement.pdf", Download, {"1001", "P-2026-001", "statement.pdf"}},
      {"HEAD", "/loans/1001/P-2026-001/statement.csv", Download, {"1001", "P-2026-001", "statement.csv"}},
      {"GET", "/loans/1001/P-2026-001/pages/1.svg", StatementPageImage, {"1001", "P-2026-001", "1.svg"}},
      {"GET", "/loans/1001/P-2026-001/explain", ExplainRow, {"1001", "P-2026-001"}},
      {"POST", "/loans/1001/P-2026-001/print", PrintSubmit, {"1001", "P-2026-001"}},
      {"POST", "/batch/2026-12/retry", BatchRetry, {"2026-12"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> params;
    bool known = false;
    const Route* r = FindRoute(c.method, c.path, &params, &known);
    // An assertion, since the next line reads through the pointer.
    ASSERT_NE(r, nullptr) << c.path;
    EXPECT_EQ(r->handler, c.want) << c.path;
    EXPECT_EQ(params, c.params) << c.path;
  }
}

TEST(WebRoutes, StrayAndMalformedAddressesMatchNothing) {
  struct Case {
    const char* method;
    const char* path;
    bool known;
  };
  // A broken escape, an encoded zero byte and an empty segment match nothing; known is true only
  // in the last two cases, where the path exists under another method.
  const Case cases[] = {
      {"GET", "/nothing", false},
      {"GET", "loans", false},
      {"GET", "/loans/1001", false},
      {"GET", "/loans/%ZZ/P-1", false},
      {"GET", "/loans/1001/P%00X", false},
      {"GET", "/loans//P-1", false},
      {"DELETE", "/loans/1001/P-1", true},
      {"POST", "/loans/1001/P-1/statement.pdf", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> params;
    bool known = false;
    EXPECT_EQ(FindRoute(c.method, c.path, &params, &known), nullptr) << c.path;
    EXPECT_EQ(known, c.known) << c.path;
  }
}

TEST(WebHtml, EscapeLeavesNoMarkupAndUrlTextsGoBothWays) {
  EXPECT_EQ(Escape("<script>alert('x')</script> & \"y\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;y&quot;");
  // The ñ is two bytes in UTF-8, so it becomes two escapes, and a space becomes %20 rather than a
  // plus.
  EXPECT_EQ(UrlEncode("Muñoz/ 1?&"), "Mu%C3%B1oz%2F%201%3F%26");
  std::string back;
  ASSERT_TRUE(UrlDecode(UrlEncode("Muñoz/ 1?&"), false, &back));
  EXPECT_EQ(back, "Muñoz/ 1?&");
  ASSERT_TRUE(UrlDecode("a+b%20c", true, &back));
  EXPECT_EQ(back, "a b c");
  // A percent sign needs two hexadecimal digits after it.
  for (const char* bad : {"%", "%2", "%G0", "a%2"}) EXPECT_FALSE(UrlDecode(bad, false, &back)) << bad;
}

}  // namespace
}  // namespace qelba::web

// The page layout every page shares: the header's search box, language
// switch and user; the office's own script and style, nothing inline.
#include <gtest/gtest.h>

#include "platform/messages.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/views_support.h"

namespace qelba::web {
namespace {

using testing::Count;

// Renders pages in the test's own process and searches their HTML for exact pieces. Two tests
// build a Request by hand and call Page, one goes through the handlers on the demo database, and
// the last reads the script and style from the source tree. The language switch must rebuild the
// address with lang at the end, set to the other language: q and from under es become from, q,
// lang=en, with values percent-encoded and each ampersand written as an entity. An empty path, or
// one beginning with two slashes, falls back to the root.
TEST(WebLayout, TheLanguageSwitchKeepsThePageAndItsQuery) {
  struct Case {
    const char* path;
    std::map<std::string, std::string> query;
    const char* language;
    const char* href;
  } cases[] = {
      {"/loans", {{"q", "Muñoz & co"}, {"from", "50"}}, "es",
       "/loans?from=50&amp;q=Mu%C3%B1oz%20%26%20co&amp;lang=en"},
      {"/loans/1001/P-2026-001", {{"as-of", "2026-12-31T10:00:00"}, {"lang", "es"}}, "en",
       "/loans/1001/P-2026-001?as-of=2026-12-31T10%3A00%3A00&amp;lang=es"},
      {"/", {}, "en", "/?lang=es"},
      {"//elsewhere.example/x", {}, "es", "/?lang=en"},  // never a link off the site
      {"", {}, "es", "/?lang=en"},
  };
  for (const Case& c : cases) {
    Request r;
    r.path = c.path;
    r.query = c.query;
    r.language = c.language;
    const std::string page = Page(r, "t", "");
    EXPECT_NE(page.find(std::string("<a class=\"language\" href=\"") + c.href + "\""), std::string::npos)
        << c.path << "\n" << page;
  }
}

TEST(WebLayout, TheHeaderCarriesSearchUserAndTokenAndNoInlineCode) {
  Request r;
  r.path = "/loans";
  // This value closes the attribute and opens a script, so an unescaped search box would add a
  // second script tag, which the count of one below would catch.
  r.query = {{"q", "\"><script>x</script>"}};
  r.user = "ana <admin>";
  r.csrf_token = "tok\"en";
  r.language = "es";
  const std::string page = Page(r, "A <title>", "<p>body</p>");
  for (const char* part : {"<form class=\"search\" action=\"/loans\" method=\"get\"><input name=\"q\"",
                           "value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\"", "<span class=\"user\">ana &lt;admin&gt;</span>",
                           "<meta name=\"csrf-token\" content=\"tok&quot;en\">", "<title>A &lt;title&gt;</title>",
                           "<link rel=\"stylesheet\" href=\"/static/office.css\">",
                           "<script src=\"/static/office.js\" defer></script>", "<html lang=\"es\">", "<p>body</p>"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(Count(page, "<script"), 1u);
  EXPECT_EQ(page.find("style="), std::string::npos);
}

TEST(WebLayout, PagesSpeakTheLanguageOfTheirThread) {
  Site site;
  site.db = testing::DemoDb();
  // Holds for the calling thread while es is in scope; the handlers below run on this thread and
  // so pick their texts in Spanish.
  const messages::ThreadLanguage es("es");
  const Response search = SearchPage(testing::Get(site, "/", {}));
  EXPECT_NE(search.body.find("Buscar un préstamo"), std::string::npos);
  const Response missing = StatementPage(testing::Get(site, "/loans/9999/X", {"9999", "X"}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("No existe el préstamo X del empleado 9999."), std::string::npos) << missing.body;
  const Response found = SearchResults(testing::Get(site, "/loans", {}, {{"q", "munoz"}}));
  EXPECT_NE(found.body.find("<th>Empleado</th>"), std::string::npos);
}

TEST(WebLayout, TheScriptUsesTheIdsOfThePages) {
  // The script finds elements by names the pages write. Most are searched with their quotes, so
  // that a longer name holding the same letters does not pass.
  const std::string js = qelba::testing::ReadFile(std::string(QELBA_SOURCE_DIR) + "/src/web/static/office.js");
  ASSERT_FALSE(js.empty());
  for (const char* id : {"\"pages\"", "\"page-number\"", "\"page-prev\"", "\"page-next\"", "\"zoom-in\"",
                         "\"zoom-out\"", "\"rows\"", "\"explanation\"", "\"data-explain\"", "img.page",
                         "tr[data-row]"}) {
    EXPECT_NE(js.find(id), std::string::npos) << id;
  }
  const std::string css = qelba::testing::ReadFile(std::string(QELBA_SOURCE_DIR) + "/src/web/static/office.css");
  EXPECT_EQ(css.find("url("), std::string::npos);  // nothing loaded from elsewhere
  EXPECT_EQ(css.find("@import"), std::string::npos);
}

}  // namespace
}  // namespace qelba::web

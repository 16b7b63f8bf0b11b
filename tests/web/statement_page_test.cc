// The statement page, its page images, the explanation of a row and the
// downloads, called as the server calls them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <cstdlib>
#include <sstream>
#include <set>
#include <thread>

#include "platform/engine/text_dump.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/statement_html.h"
#include "web/views_support.h"

namespace qelba::web {
namespace {

using testing::Count;
using testing::DemoDb;
using testing::Get;
using testing::Header;

// Calls the page handlers directly with hand-built requests and checks their answers against what
// the qelba command gives for the same loan. The fixture's tests share one site on the demo
// database and drop kept runs first, so each starts from a fresh run. Most of them pin this
// moment, because page, explanation and files depend on it and a comparison holds only when both
// sides ran at the same one. The last two tests build their own database, one with an employee
// removed and one whose file does not exist yet.
constexpr const char* kMoment = "2026-12-31T10:00:00";

class StatementPages : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.db = DemoDb();
    ForgetKeptRuns();
  }
  // The loan with the most rows of the demo (48 instalments): it has a row 035.
  Request Loan(const std::string& path_rest, std::map<std::string, std::string> query,
               std::vector<std::string> extra = {}) const {
    // The parameters are filled in by hand, since no router runs here: employee, loan, then the
    // file name where a handler needs one. Keep them in step with path_rest.
    std::vector<std::string> params{"1001", "P-2026-001"};
    params.insert(params.end(), extra.begin(), extra.end());
    return Get(site_, "/loans/1001/P-2026-001" + path_rest, params, std::move(query));
  }
  Site site_;
};

TEST_F(StatementPages, ThePageShowsTheRunAndEveryLinkCarriesItsMoment) {
  const Response r = StatementPage(Loan("", {}));
  ASSERT_EQ(r.status, 200) << r.body;
  // Asked without a moment, the page fixes the one it ran at.
  const std::smatch m = [&] {
    std::smatch found;
    // The match holds iterators into r.body, not into the lambda, so it stays valid when returned
    // as long as r lives.
    std::regex_search(r.body, found, std::regex("as-of=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)"));
    return found;
  }();
  ASSERT_FALSE(m.empty());
  const std::string moment = m[1];
  const std::size_t links = Count(r.body, "as-of=");
  // Equal counts mean that no link carries a different moment: one stray link would raise the
  // first count but not the second.
  EXPECT_EQ(Count(r.body, "as-of=" + moment), links);
  for (const char* id : {"download-pdf", "download-xlsx", "download-csv", "download-json"}) {
    EXPECT_NE(r.body.find(std::string("id=\"") + id + "\" href=\"/loans/1001/P-2026-001/statement."),
              std::string::npos)
        << id;
  }
  EXPECT_NE(r.body.find("data-explain=\"/loans/1001/P-2026-001/explain?as-of=" + moment + "\""), std::string::npos);
  EXPECT_NE(r.body.find("src=\"/loans/1001/P-2026-001/pages/1.svg?as-of=" + moment + "\""), std::string::npos);
  for (const char* part : {"<section id=\"loan\">", "<section id=\"totals\">", "<ul id=\"files\">",
                           "<table id=\"rows\"", "<div id=\"pages\">", "id=\"page-prev\"", "id=\"page-next\"",
                           "id=\"zoom-in\"", "id=\"zoom-out\"", "<span id=\"page-number\">1 / ",
                           "<div id=\"explanation\"", "id=\"fingerprint\"", "García López María Fernanda",
                           "1001__P-2026-001/p001.wmf", "1001__P-2026-001/p.wsy",
                           "1001__P-2026-001/statement.pdf"}) {
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  }
  // No script or style inside the page: the server forbids them.
  EXPECT_EQ(Count(r.body, "<script"), Count(r.body, "<script src="));
  // A stylesheet link still passes, because in "stylesheet" the word "style" is followed by "s",
  // not by "=".
  EXPECT_EQ(r.body.find("style="), std::string::npos);
  EXPECT_EQ(r.body.find("onclick"), std::string::npos);
}

TEST_F(StatementPages, WithoutAMomentSourceDateEpochIsTakenAsTheCommandsTakeIt) {
  ::setenv("SOURCE_DATE_EPOCH", "1798711200", 1);  // 2026-12-31 10:00:00 UTC
  const Response r = StatementPage(Loan("", {}));
  ::unsetenv("SOURCE_DATE_EPOCH");
  // The variable belongs to the whole process, so it is unset before this first assertion; a
  // failure that returns early then cannot leak it into later tests.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Count(r.body, "as-of="), Count(r.body, "as-of=2026-12-31T10:00:00"));
  // The equality above would also hold with no links at all, zero against zero; this line makes it
  // mean something.
  EXPECT_GT(Count(r.body, "as-of="), 5u);
}

TEST_F(StatementPages, RowsAreNumberedAsExplainNumbersThem) {
  const Response r = StatementPage(Loan("", {{"as-of", kMoment}}));
  ASSERT_EQ(r.status, 200);
  const auto o = qelba::testing::Command({"explain", "--db", site_.db, "--employee", "1001", "--loan", "P-2026-001",
                                          "--as-of", kMoment, "--json"});
  ASSERT_EQ(o.code, cli::kExitOk) << o.err;
  // Counts the key as the JSON output spells it, with one space after the colon, so a change to
  // that spacing breaks the count.
  const std::size_t rows = Count(o.out, "\"row\": ");
  ASSERT_GE(rows, 35u);
  // The opening line, then one tr per row of explain.
  EXPECT_EQ(Count(r.body, "<tr data-row=\""), rows + 1);
  EXPECT_NE(r.body.find("<tr data-row=\"000\" class=\"opening\">"), std::string::npos);
  EXPECT_NE(r.body.find("<tr data-row=\"035\">"), std::string::npos);
  EXPECT_NE(r.body.find("<tr data-row=\"" + RowNumber(rows) + "\">"), std::string::npos);
  // Together with the count this fixes both ends of the numbering: if explain gave 48 rows, the
  // page would need 49 tr lines, 000 to 048, and no 049.
  EXPECT_EQ(r.body.find("<tr data-row=\"" + RowNumber(rows + 1) + "\">"), std::string::npos);
}

TEST_F(StatementPages, ExplainOfARowSaysWhatTheCommandSaysOfIt) {
  const Response r = ExplainRow(Loan("/explain", {{"as-of", kMoment}, {"row", "035"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto o = qelba::testing::Command(
      {"explain", "--db", site_.db, "--employee", "1001", "--loan", "P-2026-001", "--as-of", kMoment});
  ASSERT_EQ(o.code, cli::kExitOk) << o.err;
  // The command's blocks: its heading and opening line, then one per row.
  std::vector<std::string> blocks;
  // Splits the output at blank lines. For "a\n\nb" the first block ends at 1, the next starts at
  // 3, and the search then finds no separator, which takes the rest as the last block and ends the
  // loop.
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t end = o.out.find("\n\n", at);
    blocks.push_back(o.out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : end + 2;
  }
  // The heading and opening line form block 0, so a block's index equals its row number. This
  // check must come before blocks[35] is read.
  ASSERT_GT(blocks.size(), 35u);
  std::istringstream lines(blocks[35]);
  std::string line;
  std::size_t from = 0, count = 0;
  while (std::getline(lines, line)) {
    // The command's indent is dropped and the text escaped, since the fragment holds it as HTML
    // and may lay it out differently.
    const std::string shown = Escape(line.substr(line.find_first_not_of(' ')));
    const std::size_t at = r.body.find(shown, from);
    ASSERT_NE(at, std::string::npos) << shown << "\n" << r.body;
    // The next search starts after this match, so the lines must appear in the command's order and
    // a repeated line needs its own occurrence.
    from = at + shown.size();
    ++count;
  }
  // Guards against a nearly empty block, for which the loop above would pass without having
  // compared much.
  EXPECT_GE(count, 5u);
  for (const char* part : {"interest (modality", "next date:", "payroll period:", "data-row=\"035\""}) {
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(r.body.find("<html"), std::string::npos);  // a fragment, not a page
}

TEST_F(StatementPages, EachPageImageIsAnSvgOfItsPage) {
  const Response page = StatementPage(Loan("", {{"as-of", kMoment}}));
  ASSERT_EQ(page.status, 200);
  // The number of images to fetch comes from the page itself, so the loop asks for exactly the
  // ones it shows.
  const std::size_t pages = Count(page.body, "<img class=\"page\"");
  ASSERT_GE(pages, 2u);
  qelba::testing::TempDir dir;
  for (std::size_t n = 1; n <= pages; ++n) {
    const Response r = StatementPageImage(Loan("/pages/" + std::to_string(n) + ".svg", {{"as-of", kMoment}},
                                               {std::to_string(n) + ".svg"}));
    ASSERT_EQ(r.status, 200) << n;
    EXPECT_EQ(r.content_type, "image/svg+xml");
    const std::string file = dir.File(std::to_string(n) + ".svg");
    {
      // The inner scope closes the stream, which flushes the file before xmllint reads it.
      std::ofstream out(file, std::ios::binary);
      out << r.body;
    }
    int status = 0;
    // The first xmllint checks that the file is well-formed, and the second runs only if it is.
    // local-name ignores the namespace, so a root in the SVG namespace still prints plain "svg".
    const std::string root = qelba::testing::Shell("xmllint --noout " + file + " && xmllint --xpath "
                                                   "'local-name(/*)' " + file, &status);
    EXPECT_EQ(status, 0) << n;
    EXPECT_EQ(root, "svg\n") << n;
    // Letter paper, in points.
    EXPECT_NE(r.body.find("width=\"612\""), std::string::npos) << n;
    // 11 inches at 72 points each make 792, as 8.5 inches make the 612 above.
    EXPECT_NE(r.body.find("height=\"792\""), std::string::npos) << n;
  }
}

TEST_F(StatementPages, DownloadsAreTheCommandsFilesByteForByte) {
  qelba::testing::TempDir dir;
  const std::string qelba = std::string(QELBA_BINARY_DIR) + "/bin/qelba";
  // The moment and the user must match those of the requests made by Loan, because the files are
  // compared byte for byte; the test after this one covers a request with no user.
  const std::string base = qelba + " statement --db " + site_.db +
                           " --employee 1001 --loan P-2026-001 --preview none --user clerk --as-of " + kMoment;
  int status = 0;
  qelba::testing::Shell(base + " --pdf " + dir.File("s.pdf") + " --export " + dir.File("s.json") + " >/dev/null",
                        &status);
  qelba::testing::Shell(base + " --export " + dir.File("s.csv") + " >/dev/null", &status);
  qelba::testing::Shell(base + " --export " + dir.File("s.xlsx") + " >/dev/null", &status);
  const std::string fingerprint = [&] {
    const Response page = StatementPage(Loan("", {{"as-of", kMoment}}));
    std::smatch m;
    std::regex_search(page.body, m, std::regex("<code id=\"fingerprint\">([0-9a-f]{64})</code>"));
    // Returns a copy of the text, because the match points into the body of a page that is
    // destroyed when the lambda ends.
    return m.empty() ? std::string() : m[1].str();
  }();
  ASSERT_FALSE(fingerprint.empty());
  std::vector<std::string> audited;
  site_.audit = [&](const Request&, std::string_view action, std::string_view what) {
    // The views are copied into a string of their own, since they need not outlive the call.
    audited.push_back(std::string(action) + " " + std::string(what));
  };
  struct Case {
    const char* name;
    const char* file;
    const char* type;
  } cases[] = {{"statement.pdf", "s.pdf", "application/pdf"},
               {"statement.json", "s.json", "application/json"},
               {"statement.csv", "s.csv", "text/csv; charset=utf-8"},
               {"statement.xlsx", "s.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
  for (const Case& c : cases) {
    const Response r = Download(Loan(std::string("/") + c.name, {{"as-of", kMoment}}, {c.name}));
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    const std::string want = qelba::testing::ReadFile(dir.File(c.file));
    ASSERT_FALSE(want.empty()) << c.file;
    // Compares with EXPECT_TRUE so that a failure prints the two sizes instead of dumping binary
    // content.
    EXPECT_TRUE(r.body == want) << c.name << ": " << r.body.size() << " bytes, the command's " << want.size();
    EXPECT_EQ(r.content_type, c.type);
    // "statement." is 10 characters long, so substr(10) leaves the extension: statement.pdf
    // becomes 1001-P-2026-001-2026-12-31.pdf. Only the date of the moment goes into the name.
    EXPECT_EQ(r.download_name, "1001-P-2026-001-2026-12-31." + std::string(c.name).substr(10));
  }
  const Response pdf = Download(Loan("/statement.pdf", {{"as-of", kMoment}}, {"statement.pdf"}));
  EXPECT_EQ(Header(pdf, "X-Qelba-Fingerprint"), fingerprint);
  // The fingerprint must be readable in the raw bytes of the PDF, so it cannot sit only inside a
  // compressed stream.
  EXPECT_NE(pdf.body.find(fingerprint), std::string::npos);
  // Four downloads from the loop and the one just above.
  ASSERT_EQ(audited.size(), 5u);
  EXPECT_EQ(audited[0], "download statement.pdf 1001 P-2026-001 as of 2026-12-31T10:00:00");
  // A HEAD takes nothing away and is not recorded as a download.
  Request head = Loan("/statement.pdf", {{"as-of", kMoment}}, {"statement.pdf"});
  head.method = "HEAD";
  EXPECT_EQ(Download(head).status, 200);
  EXPECT_EQ(audited.size(), 5u);
}

TEST_F(StatementPages, WithNobodySignedInTheHeaderShowsTheServersLoginAsTheCommandDoes) {
  qelba::testing::TempDir dir;
  int status = 0;
  qelba::testing::Shell(std::string(QELBA_BINARY_DIR) + "/bin/qelba statement --db " + site_.db +
                            " --employee 1001 --loan P-2026-001 --preview none --as-of " + kMoment + " --pdf " +
                            dir.File("s.pdf") + " >/dev/null",
                        &status);
  Request r = Loan("/statement.pdf", {{"as-of", kMoment}}, {"statement.pdf"});
  // The command above was given no --user either, so both sides fall back to the login they run
  // under, which is the same for this process and the shell it starts.
  r.user.clear();
  const Response pdf = Download(r);
  ASSERT_EQ(pdf.status, 200);
  EXPECT_TRUE(pdf.body == qelba::testing::ReadFile(dir.File("s.pdf")));
}

// A value that cannot be read gives 400, such as row "abc" or 30 February; a readable one that
// names nothing gives 404, such as row 999 or page 99. File names must match exactly, so
// "Statement.PDF" and "01.svg" are also 404.
TEST_F(StatementPages, BadAddressesGetAClearRefusal) {
  struct Case {
    Handler handler;
    std::vector<std::string> params;
    std::map<std::string, std::string> query;
    int status;
  } cases[] = {
      {StatementPage, {"9999", "P-2026-001"}, {}, 404},
      {StatementPage, {"1001", "P-1999-999"}, {}, 404},
      {StatementPage, {std::string(200, '1'), "P-2026-001"}, {}, 400},
      {StatementPage, {"1001", "P-2026-001\xE2\x82\xAC\xE2\x98\x83"}, {}, 400},  // a snowman: not in the code page
      {StatementPage, {"1001", "P-2026-001"}, {{"as-of", "2026-13-01T00:00:00"}}, 400},
      {StatementPage, {"1001", "P-2026-001"}, {{"as-of", "2026-02-30T00:00:00"}}, 400},
      {StatementPage, {"1001", "P-2026-001"}, {{"as-of", "yesterday"}}, 400},
      {Download, {"1001", "P-2026-001", "statement.exe"}, {}, 404},
      {Download, {"1001", "P-2026-001", "../../etc/passwd"}, {}, 404},
      {Download, {"1001", "P-2026-001", "Statement.PDF"}, {}, 404},
      {Download, {"9999", "P-2026-001", "statement.pdf"}, {}, 404},
      {StatementPageImage, {"1001", "P-2026-001", "0.svg"}, {}, 404},
      {StatementPageImage, {"1001", "P-2026-001", "01.svg"}, {}, 404},
      {StatementPageImage, {"1001", "P-2026-001", "99.svg"}, {}, 404},
      {StatementPageImage, {"1001", "P-2026-001", "1.png"}, {}, 404},
      {StatementPageImage, {"1001", "P-2026-001", ".svg"}, {}, 404},
      {ExplainRow, {"1001", "P-2026-001"}, {{"row", "abc"}}, 400},
      {ExplainRow, {"1001", "P-2026-001"}, {}, 400},
      {ExplainRow, {"1001", "P-2026-001"}, {{"row", "999"}}, 404},
      {ExplainRow, {"9999", "P-2026-001"}, {{"row", "001"}}, 404},
  };
  for (const Case& c : cases) {
    // The same dummy path serves each case: the handlers are expected to decide by the parameters
    // and the query alone.
    const Response r = c.handler(Get(site_, "/loans/x/y", c.params, c.query));
    // The employee is cut to 10 characters to keep the 200-digit case readable, and the third
    // parameter is printed only where the case has one.
    EXPECT_EQ(r.status, c.status) << c.params[0].substr(0, 10) << " " << c.params[1] << " "
                                  << (c.params.size() > 2 ? c.params[2] : "");
    EXPECT_NE(r.body.find("<p class=\"error\">"), std::string::npos);
  }
}

TEST_F(StatementPages, RunsOfDifferentMomentsAtOnceEachKeepTheirOwn) {
  // Each moment alone, then all at once on several threads: the clock a
  // run stamps its pages with is the process's, so the runs must not mix.
  const char* moments[] = {"2026-12-31T10:00:00", "2027-01-15T08:30:00", "2027-03-01T17:45:10"};
  std::map<std::string, std::string> alone;
  for (const char* m : moments) {
    const RunAnswer a = StatementOf(Loan("", {}), "1001", "P-2026-001", *cli::ParseAsOf(m));
    ASSERT_TRUE(a.run) << a.message;
    // Dumps made with no other run going on are the reference for the threaded part.
    alone[m] = engine::DumpPages(a.run->pages);
  }
  // Without this the threads could be answered from the runs kept just above, and nothing would
  // run at once.
  ForgetKeptRuns();
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes only its own element
  // and no lock is needed.
  std::vector<std::string> got(12);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Each thread its own connection, as a server thread has.
      const char* m = moments[i % 3];
      const RunAnswer a = StatementOf(Loan("", {}), "1001", "P-2026-001", *cli::ParseAsOf(m));
      if (a.run) got[i] = engine::DumpPages(a.run->pages);
      // Threads 0, 3, 6 and 9 drop the kept runs while others may still be reading theirs, so a
      // run must stay valid for whoever holds it.
      if (i % 3 == 0) ForgetKeptRuns();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  // Twelve threads share three moments, four to each. A failed run leaves an empty string, which
  // would count as one more value, and fewer than three would mean that moments were mixed up or
  // made no difference.
  EXPECT_EQ(distinct.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == alone[moments[i % 3]]) << i;
}

}  // namespace
}  // namespace qelba::web

namespace qelba::web {
namespace {

TEST(StatementPageOfAFaultyLoan, TheRunsOwnReasonIsShown) {
  qelba::testing::TempDir dir;
  const std::string db = dir.File("fund.db");
  ASSERT_EQ(qelba::testing::Command({"init-db", "--demo", db}).code, cli::kExitOk);
  int status = 0;
  // Removes the employee but leaves the loan in place, so the address still looks right and it is
  // the run that fails.
  qelba::testing::Shell("sqlite3 " + db + " \"DELETE FROM EMP WHERE CODIGO = '1007'\"", &status);
  ASSERT_EQ(status, 0);
  Site site;
  site.db = db;
  ForgetKeptRuns();
  const auto command = qelba::testing::Command({"explain", "--db", db, "--employee", "1007", "--loan", "P-2026-007"});
  ASSERT_EQ(command.code, cli::kExitCancelled);
  const Response r = StatementPage(
      testing::Get(site, "/loans/1007/P-2026-007", {"1007", "P-2026-007"}, {{"as-of", "2026-12-31T10:00:00"}}));
  // Differs from the 404 of an unknown employee or loan: here the run itself was cancelled, as the
  // command's exit code shows.
  EXPECT_EQ(r.status, 422);
  // The reason the command gives, as text of the page.
  const std::string reason = command.err.substr(command.err.find(": ") + 2);
  // Only the first line of the reason is looked for, after the prefix up to ": " is cut off: "x:
  // why\nmore" leaves "why". It is escaped because the page shows it as text.
  EXPECT_NE(r.body.find(Escape(reason.substr(0, reason.find('\n')))), std::string::npos) << r.body << "\n" << reason;
}

}  // namespace
}  // namespace qelba::web

namespace qelba::web {
namespace {

TEST(WebWithoutItsDatabase, PagesSayTheDatabaseCannotBeOpenedAndNextTimeTryAgain) {
  qelba::testing::TempDir dir;
  Site site;
  // Only the path is set here; the file is created further down, by init-db.
  site.db = dir.File("later.db");
  ForgetKeptRuns();
  const Request page = testing::Get(site, "/loans/1001/P-2026-001", {"1001", "P-2026-001"});
  const Request search = testing::Get(site, "/loans", {}, {{"q", "munoz"}});
  EXPECT_EQ(StatementPage(page).status, 503);
  EXPECT_EQ(SearchResults(search).status, 503);
  EXPECT_NE(SearchResults(search).body.find("The database cannot be opened"), std::string::npos);
  // Once the file is there, the same thread opens it.
  ASSERT_EQ(qelba::testing::Command({"init-db", "--demo", site.db}).code, cli::kExitOk);
  // The same request objects are used again, so the only thing that has changed since the 503 is
  // the file: a failed opening must not be remembered.
  EXPECT_EQ(StatementPage(page).status, 200);
  EXPECT_EQ(SearchResults(search).status, 200);
  // This thread's connection points into the temporary directory, so it is dropped before the
  // directory object goes out of scope and before another test uses the thread.
  DropThreadDatabase();
}

}  // namespace
}  // namespace qelba::web

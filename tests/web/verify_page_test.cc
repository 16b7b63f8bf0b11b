// The verify page checks an uploaded PDF as `qelba verify` checks a file:
// the statement's own PDF matches, a changed amount shows its row, and
// anything else gets a clear refusal.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "cli/verify_input.h"
#include "platform/messages.h"
#include "support/hostile_pdf.h"
#include "web/pages.h"
#include "web_support.h"

namespace qelba::web {
namespace {

using testing::DemoSite;
using testing::Holds;

// Builds on the signed-in clerk's POST from Make and adds one upload. The request keeps a pointer
// to demo.site, so `demo` must outlive it, and later changes to the site's limits or program reach
// it too. A `field` other than "pdf" stands for a form whose file came under the wrong name.
Request WithUpload(const DemoSite& demo, const std::string& bytes, const std::string& field = "pdf") {
  Request r = demo.Make("POST");
  // The file name carries a path on purpose: the answers below are expected to show it as
  // "passwd".
  r.uploads.push_back({field, "../../etc/passwd", "application/pdf", bytes});
  return r;
}

TEST(VerifyPage, TheStatementsPdfMatchesAndATamperedOneShowsItsRow) {
  DemoSite demo;
  const std::string pdf = demo.dir.File("a.pdf");
  // Made from the same database the site reads, so the page has the same loan to compare the
  // upload with.
  ASSERT_EQ(qelba::testing::Command({"statement", "--db", demo.site.db, "--employee", "1001", "--loan", "P-2026-001",
                                     "--preview", "none", "--as-of", "2026-06-01 10:00:00", "--pdf", pdf})
                .code,
            cli::kExitOk);
  const std::string bytes = qelba::testing::ReadFile(pdf);

  const Response form = VerifyForm(demo.Make("GET"));
  for (const char* part : {"type=\"file\" name=\"pdf\"", "id=\"verify-submit\"", "enctype=\"multipart/form-data\"",
                           "name=\"csrf\" value=\"token\"", "<div id=\"verify-result\"></div>"}) {
    EXPECT_TRUE(Holds(form.body, part));
  }

  const Response same = VerifySubmit(WithUpload(demo, bytes));
  EXPECT_EQ(same.status, 200);
  EXPECT_TRUE(Holds(same.body, "data-verdict=\"matches\"><p class=\"verdict\">matches</p>"));
  EXPECT_TRUE(Holds(same.body, "passwd: matches: the statement of loan P-2026-001"));
  // The table of differences has this word as its id, so a match must leave the table out
  // altogether.
  EXPECT_EQ(same.body.find("differences"), std::string::npos);

  // One amount of the page changed, as qpdf lets a clerk do it.
  int status = 0;
  const std::string dir = demo.dir.path();
  // The qdf form leaves page text uncompressed so that sed can find it, and fix-qdf rebuilds the
  // offsets and lengths after the edit. sed succeeds even when nothing matched; the "differs"
  // check below would then fail.
  qelba::testing::Shell("cd " + dir + " && qpdf --qdf --object-streams=disable a.pdf q.pdf && "
                        "sed 's/(6,000,000) Tj/(9,000,000) Tj/' q.pdf > e.pdf && fix-qdf e.pdf > t.pdf",
                        &status);
  ASSERT_EQ(status, 0);
  const Response tampered = VerifySubmit(WithUpload(demo, qelba::testing::ReadFile(demo.dir.File("t.pdf"))));
  EXPECT_EQ(tampered.status, 200);
  EXPECT_TRUE(Holds(tampered.body, "data-verdict=\"differs\""));
  // The line holds 6,000,000 twice and only the last becomes 9,000,000, so the row quotes the
  // whole line both ways, with its quotes escaped for HTML.
  EXPECT_TRUE(Holds(tampered.body,
                    "<table id=\"differences\">\n<caption>What differs</caption>\n<tbody>\n<tr><td>page 1, line 9: "
                    "expected &quot;Valor Prestamo : 6,000,000 Fecha : 10.12.2025 Vlr Excento : 6,000,000&quot;, "
                    "found &quot;Valor Prestamo : 6,000,000 Fecha : 10.12.2025 Vlr Excento : 9,000,000&quot;</td></tr>"));

  // `says` is a piece of the page as sent, so an apostrophe is written &#39;. The file past the
  // limit is one byte too long and all '%', yet expects 413 and not the 422 of a file that is no
  // PDF.
  struct Case {
    const char* name;
    Request request;
    int status;
    const char* says;
  } cases[] = {
      {"no file", demo.Make("POST"), 400, "Choose a statement&#39;s PDF to check."},
      {"a file in another field", WithUpload(demo, bytes, "other"), 400, "Choose a statement"},
      {"an empty file", WithUpload(demo, ""), 400, "The file sent is empty."},
      {"a file past the limit", WithUpload(demo, std::string(cli::kMaxStatementPdfBytes + 1, '%')), 413,
       "larger than the"},
      {"not a PDF", WithUpload(demo, "hello, this is not a PDF\n"), 422,
       "passwd is damaged or not a statement&#39;s PDF: it does not begin with a PDF header"},
      {"cut short", WithUpload(demo, bytes.substr(0, bytes.size() / 2)), 422, "end-of-file marker"},
      {"a PDF's head and tail around garbage", WithUpload(demo, "%PDF-1.5\n\x01\x02garbage\n%%EOF\n"), 422,
       "passwd"},
  };
  for (const Case& c : cases) {
    const Response r = VerifySubmit(c.request);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.body;
    EXPECT_TRUE(Holds(r.body, c.says)) << c.name;
    EXPECT_TRUE(Holds(r.body, "data-verdict=\"refused\"")) << c.name;
  }
}

TEST(VerifyPage, AFileThatWouldKeepTheReaderBusyEndsInItsLimitWhileTheOfficeAnswers) {
  DemoSite demo;
  // Every request made from `demo` sees this limit, since they share its site.
  demo.site.reader_limits.cpu_seconds = 1;
  const std::string bomb = qelba::testing::NestedFormsPdf();
  ASSERT_LT(bomb.size(), 4096U);
  // A check that neither ends nor uses processor time (a database that
  // never answers) is ended by the clock.
  const std::string asleep = demo.dir.File("asleep");
  // The unnamed stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is run. With exec, sleep takes the shell's place and process
  // id, so ending the child leaves no sleep behind.
  std::ofstream(asleep) << "#!/bin/sh\nexec sleep 1000\n";
  ASSERT_EQ(chmod(asleep.c_str(), 0755), 0);
  struct Case {
    const char* language;
    std::string program;
    const char* says;
  } cases[] = {
      {"en", QELBA_COMMAND, "The file could not be checked in the time or memory a statement&#39;s PDF needs."},
      {"es", QELBA_COMMAND,
       "El archivo no pudo revisarse en el tiempo o la memoria que necesita el PDF de un extracto."},
      {"en", asleep, "The file could not be checked in the time or memory a statement&#39;s PDF needs."},
  };
  for (const Case& c : cases) {
    demo.site.qelba_program = c.program;
    // sleep uses almost no processor time, so one second of clock must end it. The PDF gets 90
    // seconds, so its one second of processor time runs out first even on a busy machine.
    demo.site.reader_limits.wall_seconds = c.program == asleep ? 1 : 90;
    Request r = WithUpload(demo, bomb);
    r.language = c.language;
    // The async policy forces a thread; a deferred task would never become ready in wait_for. The
    // language is set inside the task because it belongs to the thread. `r` is taken by reference,
    // which holds because the future is destroyed before it and waits for the task.
    auto checked = std::async(std::launch::async, [&r, language = std::string(c.language)] {
      const messages::ThreadLanguage guard(language);
      return VerifySubmit(r);
    });
    // Another clerk's statement page is answered meanwhile: no gate of the
    // office's runs is held while the file is read.
    const Response statement = StatementPage(demo.Make("GET", {"1001", "P-2026-001"}));
    EXPECT_EQ(statement.status, 200) << c.language << ' ' << c.program;
    // Generous: the limit is a second of processor time.
    ASSERT_EQ(checked.wait_for(std::chrono::minutes(2)), std::future_status::ready) << c.language << ' ' << c.program;
    const Response answer = checked.get();
    EXPECT_EQ(answer.status, 422) << c.language << ' ' << c.program << "\n" << answer.body;
    EXPECT_TRUE(Holds(answer.body, "data-verdict=\"refused\"")) << c.language << ' ' << c.program;
    EXPECT_TRUE(Holds(answer.body, c.says)) << c.language << ' ' << c.program << "\n" << answer.body;
    // The child was reaped: this process has no child left.
    errno = 0;
    // With WNOHANG, 0 would mean a child still running and a positive number one that had ended
    // unreaped. Only -1 with ECHILD means none is left, and errno is cleared first so that an old
    // value cannot pass.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace qelba::web

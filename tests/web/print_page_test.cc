// The print page sends the statement to the print spooler as the command
// does and says what the spooler answered: the job, or its error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/private_spooler.h"
#include "web/pages.h"
#include "web_support.h"

namespace qelba::web {
namespace {

using testing::DemoSite;
using testing::Holds;

// A document made for the spooler is dated when it is made, to the second;
// two made by two processes may differ in that date and nothing else.
std::string Undated(std::string pdf) {
  const std::size_t at = pdf.find("/CreationDate (D:");
  if (at == std::string::npos) return pdf;
  const std::size_t end = pdf.find(')', at);
  if (end != std::string::npos) pdf.replace(at, end - at, "/CreationDate (D:");
  return pdf;
}

TEST(PrintPage, TheSpoolersAnswerIsShownAndAudited) {
  // One moment for the page and the command.
  setenv("SOURCE_DATE_EPOCH", "1780308000", 1);
  qelba::testing::PrivateSpooler spooler;
  ASSERT_TRUE(spooler.ok());
  DemoSite demo;
  const std::vector<std::string> loan{"1001", "P-2026-001"};

  // The form lists the spooler's printers, its default chosen.
  const Response form = PrintForm(demo.Make("GET", loan));
  EXPECT_EQ(form.status, 200);
  for (const char* part : {"<button type=\"button\" id=\"print\">", "<dialog id=\"print-dialog\"",
                           "<option value=\"qelba-pdf\" selected>", "<option value=\"qelba-ps\"",
                           "name=\"copies\"", "id=\"print-confirm\"", "name=\"csrf\" value=\"token\"",
                           "/static/actions.js"}) {
    EXPECT_TRUE(Holds(form.body, part));
  }

  const int jobs_before = spooler.JobCount();
  const Response printed = PrintSubmit(demo.Make("POST", loan, {{"printer", "qelba-pdf"}, {"copies", "2"}}));
  EXPECT_EQ(printed.status, 200) << printed.body;
  const std::size_t at = printed.body.find("data-job=\"");
  ASSERT_NE(at, std::string::npos) << printed.body;
  const int job = std::stoi(printed.body.substr(at + 10));
  EXPECT_TRUE(spooler.WaitJob(job));
  EXPECT_EQ(spooler.JobCopies(job), 2);
  EXPECT_TRUE(Holds(printed.body, "Printed on printer qelba-pdf: job " + std::to_string(job)));
  // The spooler got what the command sends it, byte for byte but for the
  // moment the document was made.
  const std::string sent = Undated(qelba::testing::ReadFile(spooler.Output("qelba-pdf")));
  EXPECT_EQ(sent.rfind("%PDF-", 0), 0u);
  const qelba::testing::Outcome command = qelba::testing::Command(
      {"statement", "--db", demo.site.db, "--employee", "1001", "--loan", "P-2026-001", "--user", "ana", "--preview",
       "none", "--print", "yes", "--printer", "qelba-pdf", "--copies", "2"});
  ASSERT_EQ(command.code, cli::kExitOk) << command.err;
  const std::size_t job_at = command.out.find(": job ");
  ASSERT_NE(job_at, std::string::npos) << command.out;
  EXPECT_TRUE(spooler.WaitJob(std::stoi(command.out.substr(job_at + 6))));
  EXPECT_EQ(Undated(qelba::testing::ReadFile(spooler.Output("qelba-pdf"))), sent);
  ASSERT_EQ(demo.audited.size(), 1u);
  EXPECT_EQ(demo.audited[0].action, "print");
  EXPECT_EQ(demo.audited[0].user, "ana");
  EXPECT_TRUE(Holds(demo.audited[0].what, "job " + std::to_string(job)));

  struct Case {
    const char* name;
    std::vector<std::string> loan;
    std::map<std::string, std::string> form;
    int status;
    const char* says;
  } cases[] = {
      {"an unknown printer", loan, {{"printer", "nowhere"}, {"copies", "1"}}, 502,
       "Not printed: printer nowhere: the print spooler"},
      {"no copies", loan, {{"printer", "qelba-pdf"}, {"copies", "0"}}, 400, "from 1 to 99"},
      {"too many copies", loan, {{"printer", "qelba-pdf"}, {"copies", "100"}}, 400, "from 1 to 99"},
      {"copies that are not a number", loan, {{"printer", "qelba-pdf"}, {"copies", "2x"}}, 400, "from 1 to 99"},
      {"copies missing", loan, {{"printer", "qelba-pdf"}}, 400, "from 1 to 99"},
      {"a printer name with a newline", loan, {{"printer", "a\nb"}, {"copies", "1"}}, 400, "not the name of a printer"},
      {"a loan that is not there", {"1001", "NO-SUCH"}, {{"printer", "qelba-pdf"}, {"copies", "1"}}, 404,
       "There is no loan NO-SUCH of employee 1001."},
  };
  for (const Case& c : cases) {
    const Response r = PrintSubmit(demo.Make("POST", c.loan, c.form));
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.body;
    EXPECT_TRUE(Holds(r.body, c.says)) << c.name;
    EXPECT_EQ(r.body.find("data-job"), std::string::npos) << c.name;
  }
  EXPECT_EQ(spooler.JobCount(), jobs_before + 2);  // the page's and the command's
  // The refused printer is audited as not printed; the bad forms never reached the spooler.
  ASSERT_EQ(demo.audited.size(), 2u);
  EXPECT_TRUE(Holds(demo.audited[1].what, "not printed"));
  unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
}  // namespace qelba::web

#include "web/loan_pages.h"

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/page_settings.h"
#include "platform/dict/dictionary.h"
#include "platform/messages.h"
#include "web/actions_common.h"
#include "web/statement_runs.h"
#include "web/html.h"
#include "web/site.h"

namespace qelba::web {
namespace {

// The company name `qelba statement` shows when none is given: the whole
// description of the first company header (its buffer keeps only 20
// characters). Empty when it cannot be read.
std::string FirstCompanyName(const std::string& db_text) {
  std::unique_ptr<dict::Database> db;
  if (!dict::OpenDatabase(db_text, dict::OpenMode::kReadOnly, &db).ok()) return {};
  std::optional<std::string> full;
  if (!db->QueryValue("SELECT DESCRIPCION FROM MAM ORDER BY rowid LIMIT 1", {}, &full).ok()) return {};
  return full.value_or(std::string());
}

}  // namespace

std::optional<cli::LoanRun> RunAddressedLoan(const Request& request, const std::string& user, Response* refusal) {
  if (request.params.size() < 2 || request.site == nullptr) {
    *refusal = ErrorPage(request, 400, _("The address does not name a loan."));
    return std::nullopt;
  }
  const std::string& employee = request.params[0];
  const std::string& loan = request.params[1];
  // The command's moment: SOURCE_DATE_EPOCH when set, else now.
  std::string problem;
  const std::optional<cli::AsOf> at = cli::ChooseAsOf("", &problem);
  if (!problem.empty()) {
    *refusal = ErrorPage(request, 500, problem);
    return std::nullopt;
  }
  const RunAlone alone;
  cli::PageSettings pages;
  pages.company_name = FirstCompanyName(request.site->db);
  pages.user = user;
  cli::LoanRun run = cli::RunLoanQuietly({request.site->db, "", employee, loan, pages}, at, nullptr);
  if (run.statement) return run;
  if (run.exit_code == cli::kExitNoLoan) {
    *refusal = ErrorPage(request, 404,
                         fmt::format(fmt::runtime(_("There is no loan {} of employee {}.")), loan, employee));
  } else if (run.exit_code == cli::kExitCancelled) {
    *refusal = ErrorPage(request, 422,
                         fmt::format(fmt::runtime(_("The statement of loan {} of employee {} was not made: {}")), loan,
                                     employee, run.error));
  } else {
    // A database fault: its text may name the database.
    *refusal = ErrorPage(request, 503, _("The database cannot be read now."));
  }
  return std::nullopt;
}

}  // namespace qelba::web

// qelba verify: whether a statement's PDF on file is still the statement
// the data gives for its loan and moment, and if not which rows differ.
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/verify_check.h"
#include "cli/verify_input.h"
#include "platform/messages.h"

namespace qelba::cli {
namespace {

struct VerifyArgs {
  std::string db, pdf;
};

OptionTable VerifyOptions(VerifyArgs& a, std::ostream& err) {
  OptionTable t;
  t.command = "verify";
  t.options = {
      DbOption(a.db),
  };
  t.positional = [&a, &err](const std::string& v) {
    if (!a.pdf.empty()) {
      err << "qelba verify: " << _("only one FILE.pdf may be given") << "\n";
      return false;
    }
    a.pdf = v;
    return true;
  };
  return t;
}

}  // namespace

std::string VerifyUsage() {
  VerifyArgs a;
  std::ostringstream sink;
  return "  qelba verify FILE.pdf [--db DB]\n      " +
         fmt::format(fmt::runtime(_("Make the statement again for the loan and moment FILE.pdf was made for,\n"
                                    "      with the user, company name and font recorded in it, and say whether\n"
                                    "      its pages and content still match (exit {}) or which rows differ (exit {}),\n"
                                    "      naming the rows and lines. A damaged file, or one that is not a\n"
                                    "      statement's PDF, is named as such (exit {}).")),
                     kExitOk, kExitMismatch, kExitError) +
         "\n\n" + OptionsUsage(VerifyOptions(a, sink));
}

int VerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  VerifyArgs a;
  if (!ParseOptions(VerifyOptions(a, err), args, err)) return kExitError;
  if (a.pdf.empty()) {
    err << "qelba verify: " << _("FILE.pdf is required (see qelba verify --help)") << "\n";
    return kExitError;
  }
  std::string problem;
  const std::optional<std::string> bytes = ReadStatementPdf(a.pdf, &problem);
  if (!bytes) {
    err << "qelba verify: " << problem << "\n";
    return kExitError;
  }
  return VerifyStatementPdf(a.db, a.pdf, *bytes, out, err).exit_code;
}

}  // namespace qelba::cli

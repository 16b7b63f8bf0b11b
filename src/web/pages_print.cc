// Printing a statement from the web office: the clerk picks one of the
// spooler's printers and a number of copies; the statement's pages go to
// the spooler as `qelba statement --print yes --printer P --copies N` sends
// them (the same run, the same job title), and the page says what the
// spooler answered.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/printer.h"
#include "platform/messages.h"
#include "run/output.h"
#include "web/actions_common.h"
#include "web/html.h"
#include "web/loan_pages.h"
#include "web/pages.h"
#include "web/print_dialog.h"
#include "web/site.h"

namespace qelba::web {
namespace {

constexpr int kMostCopies = 99;

std::string LoanAddress(const Request& request) {
  return "/loans/" + UrlEncode(request.params[0]) + "/" + UrlEncode(request.params[1]);
}

// 1..kMostCopies written as plain digits; none otherwise.
std::optional<int> CopiesOf(const std::string& text) {
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int n = std::stoi(text);
  if (n < 1 || n > kMostCopies) return std::nullopt;
  return n;
}

// A destination name as the spooler could hold one: no control characters,
// no more than the 127 bytes of an IPP name.
bool PlausiblePrinterName(const std::string& name) {
  return name.size() <= 127 &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The answer page: the loan's heading, the dialog again, and the result.
Response Answer(const Request& request, int status, bool printed, int job, const std::string& text) {
  std::string result = "<div id=\"print-result\" class=\"" + std::string(printed ? "printed" : "not-printed") + "\"";
  if (printed) result += " data-job=\"" + std::to_string(job) + "\"";
  result += ">" + Escape(text) + "</div>\n";
  const std::string title =
      fmt::format(fmt::runtime(_("Print loan {} of employee {}")), request.params[1], request.params[0]);
  const std::string body = "<p><a href=\"" + Escape(LoanAddress(request)) + "\">" + Escape(_("Back to the statement")) +
                           "</a></p>\n" + PrintDialog(request, request.params[0], request.params[1], "") + result;
  return ActionPage(request, status, title, body);
}

}  // namespace

std::string PrintDialog(const Request& request, const std::string& employee, const std::string& loan,
                        const std::string& result) {
  const std::shared_ptr<engine::PrintSpooler> spooler = engine::CurrentSpooler();
  std::vector<std::string> printers;
  const Status listed = spooler->Destinations(&printers);
  std::string chosen = request.site != nullptr ? request.site->printer : std::string();
  if (chosen.empty()) chosen = spooler->DefaultDestination();
  if (!chosen.empty() && std::find(printers.begin(), printers.end(), chosen) == printers.end()) {
    printers.insert(printers.begin(), chosen);
  }
  const std::string action = "/loans/" + UrlEncode(employee) + "/" + UrlEncode(loan) + "/print";
  std::string html = "<button type=\"button\" id=\"print\">" + Escape(_("Print...")) + "</button>\n";
  // Open until the script takes it over: without scripts the form is on
  // the page as it is.
  html += "<dialog id=\"print-dialog\" open>\n<form id=\"print-form\" method=\"post\" action=\"" + Escape(action) +
          "\">\n" + CsrfField(request) + "\n";
  html += "<label>" + Escape(_("Printer")) + " <select name=\"printer\">\n";
  for (const std::string& p : printers) {
    html += "<option value=\"" + Escape(p) + "\"" + (p == chosen ? " selected" : "") + ">" + Escape(p) +
            "</option>\n";
  }
  if (printers.empty()) html += "<option value=\"\">" + Escape(_("(the spooler's default)")) + "</option>\n";
  html += "</select></label>\n";
  if (!listed.ok()) html += "<p class=\"warning\">" + Escape(listed.message()) + "</p>\n";
  html += "<label>" + Escape(_("Copies")) +
          " <input name=\"copies\" type=\"number\" min=\"1\" max=\"" + std::to_string(kMostCopies) +
          "\" value=\"1\" required></label>\n";
  html += "<button type=\"submit\" id=\"print-confirm\">" + Escape(_("Print")) + "</button>\n";
  html += "<button type=\"button\" id=\"print-cancel\">" + Escape(_("Cancel")) + "</button>\n";
  html += "</form>\n</dialog>\n";
  if (!result.empty()) html += result;
  return html;
}

Response PrintForm(const Request& request) {
  Response refusal;
  // The loan must be there before anyone is offered to print it.
  if (!RunAddressedLoan(request, request.user, &refusal)) return refusal;
  const std::string title =
      fmt::format(fmt::runtime(_("Print loan {} of employee {}")), request.params[1], request.params[0]);
  const std::string body = "<p><a href=\"" + Escape(LoanAddress(request)) + "\">" + Escape(_("Back to the statement")) +
                           "</a></p>\n" + PrintDialog(request, request.params[0], request.params[1], "") +
                           "<div id=\"print-result\"></div>\n";
  return ActionPage(request, 200, title, body);
}

Response PrintSubmit(const Request& request) {
  if (request.params.size() < 2 || request.site == nullptr) return ErrorPage(request, 400, _("The address does not name a loan."));
  const std::optional<int> copies = CopiesOf(request.Form("copies"));
  if (!copies) {
    return Answer(request, 400, false, 0,
                  fmt::format(fmt::runtime(_("The number of copies must be a whole number from 1 to {}.")), kMostCopies));
  }
  std::string printer = request.Form("printer");
  if (printer.empty()) printer = request.site->printer;
  if (!PlausiblePrinterName(printer)) return Answer(request, 400, false, 0, _("That is not the name of a printer."));

  Response refusal;
  const std::optional<cli::LoanRun> run = RunAddressedLoan(request, request.user, &refusal);
  if (!run) return refusal;
  engine::PrinterSettings settings;
  settings.printer = printer;
  settings.copies = *copies;
  engine::PrintResult printed;
  const Status st = engine::PrintPagesWith(settings, run->pages, run::kPrintJobTitle, &printed);
  const std::string what = fmt::format("loan {} of employee {}, printer {}, {} copies", request.params[1],
                                       request.params[0], printed.printer, *copies);
  if (request.site->audit) {
    request.site->audit(request, "print",
                        st.ok() ? fmt::format("{}: job {}", what, printed.job_id)
                                : fmt::format("{}: not printed: {}", what, st.message()));
  }
  if (!st.ok()) {
    return Answer(request, 502, false, 0, fmt::format(fmt::runtime(_("Not printed: {}")), st.message()));
  }
  return Answer(request, 200, true, printed.job_id,
                fmt::format(fmt::runtime(_("Printed on printer {}: job {}, copies: {}, pages: {}.")), printed.printer,
                            printed.job_id, printed.copies, printed.pages));
}

}  // namespace qelba::web

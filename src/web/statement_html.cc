/*
 * Turns one finished run into the HTML sections of a statement page. The functions share no state:
 * each builds a string from the run and, where it needs links, from the loan's address, so they
 * may be called in whatever order the page wants them. Run values and translated words pass
 * through Escape on their way into the markup, mostly by way of Item and Row. Amounts are not
 * worked out again here; they come as text from the report record or through the formatting
 * functions of cli.
 */
#include "web/statement_html.h"

#include <fmt/format.h>

#include "cli/batch.h"
#include "cli/trace_reader.h"
#include "platform/fields.h"
#include "platform/messages.h"
#include "run/page_files.h"
#include "web/html.h"

namespace qelba::web {
namespace {

// Strips spaces only, not tabs or line ends. With "  12.50 " the first other character is at 2 and
// the last at 6, so five characters are kept. A text of blanks alone must return early, as substr
// would throw when given npos as its start.
std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// One "term: value" pair of a definition list, both escaped.
std::string Item(std::string_view term, std::string_view value) {
  return "<dt>" + Escape(term) + "</dt><dd>" + Escape(value) + "</dd>\n";
}

// A day number of zero or less stands for no date and leaves the value empty.
std::string Date(DayNumber d) { return d > 0 ? cli::PrintedDate(d) : std::string(); }

// The cells must stay in the order of the headings in RowsTable, eleven of each. `number` and
// `css` go into the tag unescaped: pass only digits and a fixed attribute text, which needs its
// leading space to stand apart from data-row.
std::string Row(const report::RowRecord& r, const std::string& number, const char* css) {
  std::string html = "<tr data-row=\"" + number + "\"" + css + "><td class=\"number\">" + number + "</td><td>" +
                     Escape(r.date) + "</td><td>" + Escape(r.periodo) + "</td>";
  // An empty amount still gets its cell, or the later amounts would slide under the wrong
  // headings.
  for (const std::string* v : {&r.v_k_text, &r.v_kc_text, &r.v_i_text, &r.cuota_text, &r.saldo_text, &r.v_s_text}) {
    html += "<td class=\"amount\">" + Escape(Trimmed(*v)) + "</td>";
  }
  // The untrimmed descripcion_text decides which description is shown; plain descripcion is used
  // only when that text is empty.
  html += "<td>" + Escape(Trimmed(r.concepto)) + "</td><td>" + Escape(Trimmed(r.descripcion_text.empty() ? r.descripcion : r.descripcion_text)) +
          "</td></tr>\n";
  return html;
}

}  // namespace

// Three digits are the least width, not a limit: 7 gives 007 and 1000 stays 1000.
std::string RowNumber(std::size_t row) { return fmt::format("{:03}", row); }

std::string LoanSection(const FinishedRun& run) {
  const cli::LoanIdentity& l = run.identity;
  std::string html = "<section id=\"loan\">\n<h2>" + Escape(_("Loan")) + "</h2>\n<dl>\n";
  html += Item(_("Employee"), l.employee);
  html += Item(_("Name"), l.name);
  html += Item(_("Loan"), l.loan);
  html += Item(_("Class"), l.class_description.empty() ? l.loan_class : l.loan_class + " " + l.class_description);
  if (!l.description.empty()) html += Item(_("Description"), l.description);
  // Trimming the joined text removes the space left over when the form or its description is
  // empty.
  html += Item(_("Payment form"), Trimmed(l.payment_form + " " + l.payment_form_description));
  html += Item(_("Value"), cli::Money(l.value));
  html += Item(_("Interest rate"), cli::Number(l.rate) + " %");
  html += Item(_("Insurance"), cli::Number(l.insurance_factor) + " %");
  // The pattern is translated while the program runs, hence fmt::runtime. A translation has to
  // keep to these two arguments, since fmt throws on a placeholder that has none. A term of 360
  // and a step of 30 read "360 days, an instalment every 30 days".
  html += Item(_("Term"), fmt::format(fmt::runtime(_("{} days, an instalment every {} days")), l.term, l.step));
  html += Item(_("Loan date"), Date(l.loan_date));
  html += Item(_("Approved"), Date(l.approved));
  html += Item(_("Start"), Date(l.start));
  html += Item(_("As of"), cli::AsOfText(run.as_of));
  html += "</dl>\n</section>\n";
  return html;
}

// Shows the totals record's own texts; nothing is added up from the rows.
std::string TotalsSection(const FinishedRun& run) {
  const report::TotalsRecord& t = run.statement.totals;
  std::string html = "<section id=\"totals\">\n<h2>" + Escape(_("Totals")) + "</h2>\n<dl>\n";
  html += Item(_("Capital"), Trimmed(t.v_kt.text));
  html += Item(_("Capitalised"), Trimmed(t.v_kc.text));
  html += Item(_("Interest"), Trimmed(t.v_it.text));
  html += Item(_("Instalments"), Trimmed(t.vtotal.text));
  html += Item(_("Insurance"), Trimmed(t.v_st.text));
  html += "</dl>\n</section>\n";
  return html;
}

// The explain link stands once on the table and each row carries its number in data-row.
std::string RowsTable(const FinishedRun& run, const LoanAddress& at) {
  std::string html = "<table id=\"rows\" data-explain=\"" + Escape(at.Link("/explain")) + "\">\n<thead><tr>";
  // N_ only marks the words for the translators; the loop translates them with _, so the headings
  // follow the language in force when the table is made.
  for (const char* head : {N_("Row"), N_("Date"), N_("Period"), N_("Capital"), N_("Capitalised"), N_("Interest"),
                           N_("Instalment"), N_("Balance"), N_("Insurance"), N_("Concept"), N_("Description")}) {
    html += "<th>" + Escape(_(head)) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  // The opening line is optional and takes 000. The other rows start at 001 even without it, so
  // rows[0] has the same number either way.
  if (run.statement.opening) html += Row(*run.statement.opening, RowNumber(0), " class=\"opening\"");
  for (std::size_t i = 0; i < run.statement.rows.size(); ++i) html += Row(run.statement.rows[i], RowNumber(i + 1), "");
  html += "</tbody>\n</table>\n";
  return html;
}

// Lists names only, without links or a look at the disk. A run of three pages gives six entries:
// three pages, their index, the PDF and the JSON.
std::string FilesSection(const FinishedRun& run) {
  const std::string folder = cli::batch::FolderOf(run.employee, run.loan) + "/";
  std::string html = "<section id=\"output\">\n<h2>" + Escape(_("Files")) + "</h2>\n<p>" +
                     Escape(_("What qelba batch writes for this loan, in its folder:")) + "</p>\n<ul id=\"files\">\n";
  for (std::size_t n = 1; n <= run.pages.size(); ++n) {
    html += "<li>" + Escape(folder + run::PageFileName("p", static_cast<int>(n))) + "</li>\n";
  }
  html += "<li>" + Escape(folder + run::PageIndexName("p")) + "</li>\n";
  html += "<li>" + Escape(folder + "statement.pdf") + "</li>\n";
  html += "<li>" + Escape(folder + "statement.json") + "</li>\n";
  html += "</ul>\n</section>\n";
  return html;
}

std::string DownloadsSection(const FinishedRun& run, const LoanAddress& at) {
  std::string html = "<section id=\"downloads\">\n<h2>" + Escape(_("Downloads")) + "</h2>\n<ul>\n";
  const std::pair<const char*, const char*> kinds[] = {
      {"pdf", N_("PDF")}, {"xlsx", N_("Spreadsheet")}, {"csv", N_("CSV")}, {"json", N_("JSON")}};
  for (const auto& [ext, label] : kinds) {
    // `ext` serves both the element's id and the address: "pdf" gives download-pdf and a link to
    // /statement.pdf. It comes from the fixed table above and needs no escaping, unlike the link
    // and the label.
    html += fmt::format("<li><a id=\"download-{}\" href=\"{}\" download>{}</a></li>\n", ext,
                        Escape(at.Link(std::string("/statement.") + ext)), Escape(_(label)));
  }
  html += "</ul>\n<p>" + Escape(_("Fingerprint of the PDF:")) + " <code id=\"fingerprint\">" +
          Escape(run.fingerprint.sha256) + "</code></p>\n";
  // The print page asks the spooler for its printers; the statement page
  // itself never does.
  html += "<p><a id=\"print-link\" href=\"" + Escape(at.Path("/print")) + "\">" + Escape(_("Print...")) +
          "</a></p>\n</section>\n";
  return html;
}

// Only the markup is made here; the buttons and images carry the ids and data-page numbers by
// which a script can find them.
std::string PagesViewer(const FinishedRun& run, const LoanAddress& at) {
  const std::size_t count = run.pages.size();
  std::string html = "<section id=\"viewer\">\n<div class=\"page-tools\">";
  html += "<button type=\"button\" id=\"page-prev\" aria-label=\"" + Escape(_("Previous page")) + "\">&#9664;</button>";
  // A run without pages reads "0 / 0" and leaves #pages empty; one of three pages starts at "1 /
  // 3".
  html += "<span id=\"page-number\">" + std::string(count > 0 ? "1" : "0") + " / " + std::to_string(count) + "</span>";
  html += "<button type=\"button\" id=\"page-next\" aria-label=\"" + Escape(_("Next page")) + "\">&#9654;</button>";
  html += "<button type=\"button\" id=\"zoom-out\" aria-label=\"" + Escape(_("Smaller")) + "\">&minus;</button>";
  html += "<button type=\"button\" id=\"zoom-in\" aria-label=\"" + Escape(_("Larger")) + "\">+</button></div>\n";
  html += "<div id=\"pages\">\n";
  // Pages count from 1 in the address, the alternative text and data-page alike. All but the first
  // start hidden, in step with the number shown above.
  for (std::size_t n = 1; n <= count; ++n) {
    html += fmt::format("<img class=\"page\" src=\"{}\" alt=\"{}\" data-page=\"{}\"{}>\n",
                        Escape(at.Link("/pages/" + std::to_string(n) + ".svg")),
                        Escape(fmt::format(fmt::runtime(_("Page {} of {}")), n, count)), n,
                        n == 1 ? "" : " hidden");
  }
  html += "</div>\n</section>\n";
  return html;
}

}  // namespace qelba::web

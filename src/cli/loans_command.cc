// qelba loans: the loans of the database, as a table for people or as JSON
// or CSV for other programs.
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/export.h"
#include "cli/loans.h"
#include "platform/messages.h"
#include "cli/options.h"
#include "platform/encoding.h"
#include "platform/fields.h"
#include "platform/picture.h"

namespace qelba::cli {

// Filters in two steps, since the employee and class can be tested from the MSP row alone while
// the name needs a read of EMP. Rows that fail the first test never cost that read. On a failure
// partway through the rows, the loans gathered so far remain in the list, so the status has to be
// checked before they are used.
Status ReadLoans(dict::ThreadSet& thread, const LoanFilter& filter, std::vector<LoanSummary>* out,
                 bool with_names) {
  out->clear();
  // The filters are applied here, not in the SQL text, so what a user types
  // never becomes part of a statement.
  if (Status st = thread.Send(dict::RecordId::kMSP, "SELECT * FROM MSP ORDER BY EMPLEADO, N_PRESTAMO");
      !st.ok()) {
    return Status::Database(fmt::format("{}: {}", thread.database()->name(), thread.ErrorText(dict::RecordId::kMSP)));
  }
  // One employee may have several loans, so each name is read once and then taken from here.
  std::map<std::string, std::string> names;  // employee code -> full name
  // The codes first: the name costs a read of the employee.
  LoanFilter codes = filter;
  // With an empty match, LoanPasses stops after the employee and class tests. The full filter must
  // wait until the name is filled in, or a loan matching by name alone would be dropped.
  codes.match.clear();
  const dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  while (thread.Next(dict::RecordId::kMSP)) {
    LoanSummary l;
    l.employee = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::EMPLEADO)));
    l.loan = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::N_PRESTAMO)));
    l.loan_class = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::CLASE_PRE)));
    l.description = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::DESCRIPCION)));
    l.value = msp.Real(dict::msp::VALOR);
    l.start = msp.Date(dict::msp::F_INICIO);
    const std::int32_t step = msp.Long(dict::msp::AMORTIZACION);
    // The cast makes this a real division: a term of 365 with a step of 30 gives about 12.17, not
    // 12. A step of zero gives 0 instead of dividing by zero.
    l.instalments = step != 0 ? static_cast<double>(msp.Long(dict::msp::PLAZO)) / step : 0;
    l.reference_balance = msp.Real(dict::msp::SALDO_REF) - msp.Real(dict::msp::AJUSTE_REF);
    if (!LoanPasses(codes, l)) continue;
    if (!with_names && filter.match.empty()) {
      out->push_back(std::move(l));
      continue;
    }

    auto known = names.find(l.employee);
    if (known == names.end()) {
      dict::RecordBuffer& emp = thread.Buffer(dict::RecordId::kEMP);
      thread.Clear(dict::RecordId::kEMP);
      // The key is copied from the MSP field as stored, in the host's code page, not from the
      // UTF-8 text in the summary.
      emp.SetText(dict::emp::CODIGO, msp.Text(dict::msp::EMPLEADO));
      std::string name;
      if (thread.Read(dict::RecordId::kEMP).ok()) {
        // Surnames and given names are joined in the host's code page and converted once. The
        // second trim removes the joining space when there are no given names.
        name = Cp1252ToUtf8(std::string(TrimRight(emp.Text(dict::emp::APELLIDOS))) + " " +
                           std::string(TrimRight(emp.Text(dict::emp::NOMBRES))));
        name = std::string(TrimRight(name));
      }
      // An employee whose record could not be read is kept with an empty name, so the read is not
      // tried again for the next loan and the loan itself is still listed.
      known = names.emplace(l.employee, name).first;
    }
    l.name = known->second;
    if (!LoanPasses(filter, l)) continue;
    out->push_back(std::move(l));
  }
  thread.EndQuery(dict::RecordId::kMSP);
  // The loop ends in the same way after the last row and after a row that could not be read; the
  // error text tells the two apart.
  if (const std::string& e = thread.ErrorText(dict::RecordId::kMSP); !e.empty()) {
    // The driver's message says which row and column could not be read.
    return Status::Database(
        fmt::format("{}: {} {}", thread.database()->name(), e, thread.DriverMessage(dict::RecordId::kMSP)));
  }
  return Status::Ok();
}

namespace {

enum class Form { kTable, kJson, kCsv };

// What the options are parsed into. The form_given flag tells a form that was asked for from the
// default table, which the clash between --json and --csv depends on.
struct LoansArgs {
  std::string db;
  LoanFilter filter;
  Form form = Form::kTable;
  bool form_given = false;
};

// The setters in the table keep references to the arguments and the error stream, so both must
// outlive the table.
OptionTable LoansOptions(LoansArgs& a, std::ostream& err) {
  auto text = [](std::string& target) {
    // Capturing the reference parameter by reference binds to the caller's string, not to the
    // parameter, so the setter stays valid after this helper returns.
    return [&target](const std::string& v) {
      target = v;
      return true;
    };
  };
  auto form = [&a, &err](Form f) {
    return [&a, &err, f](const std::string&) {
      // Only two different forms clash; giving --json twice is accepted.
      if (a.form_given && a.form != f) {
        err << "qelba loans: " << _("--json and --csv cannot be given together") << "\n";
        return false;
      }
      a.form = f;
      a.form_given = true;
      return true;
    };
  };
  OptionTable t;
  t.command = "loans";
  t.options = {
      DbOption(a.db),
      {"--employee", "CODE", _("only the loans of this employee"), text(a.filter.employee)},
      {"--class", "CODE", _("only the loans of this loan class (letter case and\naccents ignored)"),
       text(a.filter.loan_class)},
      {"--match", "TEXT",
       _("only the loans whose employee, name, loan number or\ndescription holds TEXT (letter case and accents\nignored)"),
       text(a.filter.match)},
      {"--json", "", _("JSON for other programs instead of the table"), form(Form::kJson)},
      {"--csv", "", _("CSV for other programs instead of the table"), form(Form::kCsv)},
  };
  return t;
}

// Characters a terminal shows for UTF-8 text (continuation bytes do not count).
std::size_t Shown(const std::string& s) {
  // Counts the bytes that begin a character: "García" is 7 bytes in UTF-8 but counts as 6. Column
  // padding relies on this, as byte lengths would shift rows with accents.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Amount(double v) { return picture::Format("n-15", v); }

std::string Trimmed(std::string s) {
  // For a text of spaces alone the search gives npos, and erasing that many characters leaves it
  // empty.
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string Instalments(double n) {
  return n == static_cast<double>(static_cast<long long>(n)) ? fmt::format("{}", static_cast<long long>(n))
                                                              : fmt::format("{:.2f}", n);
}

// Builds every cell as text first, because the column widths are known only after all rows have
// been seen. The heads, the rule and the rows then go through the same line writer.
void WriteTable(const std::vector<LoanSummary>& loans, std::ostream& out) {
  const std::vector<std::string> heads{_("Employee"), _("Name"),        _("Loan"),
                                       _("Class"),    _("Value"),       _("Start"),
                                       _("Instalments"), _("Reference balance")};
  // One entry per head, in the same order; a column added to the heads needs one here and a cell
  // in each row.
  const std::vector<bool> right{false, false, false, false, true, false, true, true};
  std::vector<std::vector<std::string>> rows;
  // Names as long as the statement prints them (35 characters).
  auto cut = [](const std::string& name) {
    std::size_t shown = 0, i = 0;
    for (; i < name.size(); ++i) {
      // Stops on the first byte of the 35th character, so the cut never splits a UTF-8 sequence
      // and the ellipsis takes that 35th place.
      if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++shown > 34) break;
    }
    return i < name.size() ? name.substr(0, i) + "\u2026" : name;
  };
  for (const LoanSummary& l : loans) {
    rows.push_back({l.employee, cut(l.name), l.loan, l.loan_class, Trimmed(Amount(l.value)),
                    l.start > 0 ? picture::Format("d6.", l.start) : "", Instalments(l.instalments),
                    Trimmed(Amount(l.reference_balance))});
  }
  std::vector<std::size_t> width(heads.size());
  for (std::size_t c = 0; c < heads.size(); ++c) {
    // Starting from the head keeps a column wide enough when its cells are shorter or there are no
    // loans at all.
    width[c] = Shown(heads[c]);
    for (const auto& r : rows) width[c] = std::max(width[c], Shown(r[c]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // The width is the largest of all cells in the column, so this unsigned subtraction cannot
      // wrap. A cell left out of the width pass would break that.
      const std::string pad(width[c] - Shown(cells[c]), ' ');
      if (c > 0) text += "  ";
      text += right[c] ? pad + cells[c] : cells[c] + (c + 1 < cells.size() ? pad : "");
    }
    // Trailing spaces are dropped. When nothing but spaces is found, npos + 1 wraps to 0 and the
    // line comes out empty.
    out << std::string(text.substr(0, text.find_last_not_of(' ') + 1)) << "\n";
  };
  line(heads);
  std::vector<std::string> rule;
  for (std::size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& r : rows) line(r);
  // The format is a translation looked up at run time, so it cannot be checked at compile time and
  // needs fmt::runtime.
  out << fmt::format(fmt::runtime(loans.size() == 1 ? _("{} loan") : _("{} loans")), loans.size()) << "\n";
}

// Numbers stay JSON numbers, and a loan without a first instalment gets a null start rather than
// an invented date. The library's default object sorts its keys, so the output order is
// alphabetical, not the order written here.
void WriteJson(const std::vector<LoanSummary>& loans, std::ostream& out) {
  nlohmann::json list = nlohmann::json::array();
  for (const LoanSummary& l : loans) {
    list.push_back({{"employee", l.employee},
                    {"name", l.name},
                    {"loan", l.loan},
                    {"class", l.loan_class},
                    {"description", l.description},
                    {"value", l.value},
                    {"start", l.start > 0 ? nlohmann::json(IsoDateText(l.start)) : nlohmann::json(nullptr)},
                    {"instalments", l.instalments},
                    {"reference_balance", l.reference_balance}});
  }
  out << nlohmann::json{{"loans", list}}.dump(2) << "\n";
}

void WriteCsv(const std::vector<LoanSummary>& loans, std::ostream& out) {
  out << "employee,name,loan,class,description,value,start,instalments,reference_balance\r\n";
  for (const LoanSummary& l : loans) {
    // The values must keep the order of the header line above. Texts pass through CsvField; the
    // reals are formatted without regard to locale, so a decimal comma cannot split a field.
    out << fmt::format("{},{},{},{},{},{},{},{},{}\r\n", CsvField(l.employee), CsvField(l.name), CsvField(l.loan),
                       CsvField(l.loan_class), CsvField(l.description), l.value, IsoDateText(l.start),
                       l.instalments, l.reference_balance);
  }
}

}  // namespace

std::string LoansUsage() {
  // The option table needs targets and a stream to be built at all; these are throwaways, as
  // printing the usage never calls a setter.
  LoansArgs a;
  std::ostringstream sink;
  return std::string("  qelba loans [--db DB] [--employee CODE] [--class CODE] [--match TEXT]\n"
                     "              [--json | --csv]\n      ") +
         _("List the loans: employee, name, loan number, class, value, start\n"
           "      date, instalments and reference balance.") +
         "\n\n" + OptionsUsage(LoansOptions(a, sink));
}

int LoansCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  LoansArgs a;
  if (!ParseOptions(LoansOptions(a, err), args, err)) return kExitError;
  dict::ThreadSet& thread = dict::CurrentThread();
  std::unique_ptr<dict::Database> db;
  if (Status st = dict::OpenDatabase(a.db, dict::OpenMode::kReadOnly, &db); !st.ok()) {
    err << "qelba loans: " << st.message() << "\n";
    return kExitError;
  }
  thread.AttachDatabase(std::move(db));
  std::vector<LoanSummary> loans;
  const Status st = ReadLoans(thread, a.filter, &loans);
  // Detached before the status is looked at, so the failing path is covered too. The summaries own
  // their texts, and the writers below need no database.
  thread.AttachDatabase(nullptr);
  if (!st.ok()) {
    err << "qelba loans: " << st.message() << "\n";
    return kExitError;
  }
  switch (a.form) {
    case Form::kTable: WriteTable(loans, out); break;
    case Form::kJson: WriteJson(loans, out); break;
    case Form::kCsv: WriteCsv(loans, out); break;
  }
  return kExitOk;
}

}  // namespace qelba::cli

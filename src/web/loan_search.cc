#include "web/loan_search.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/fields.h"

namespace qelba::web {

namespace {

Status Failure(dict::ThreadSet& thread, dict::RecordId table) {
  return Status::Database(fmt::format("{}: {} {}", thread.database()->name(), thread.ErrorText(table),
                                      thread.DriverMessage(table)));
}

struct Key {
  std::string employee, loan;  // UTF-8, trailing spaces cut
  bool operator<(const Key& o) const { return employee != o.employee ? employee < o.employee : loan < o.loan; }
};

// The shown loan's figures and texts, and its employee's name, read by key
// as `qelba loans` reads the name (the first employee stored under the code).
Status ReadShown(dict::ThreadSet& thread, const Key& key, cli::LoanSummary* l) {
  l->employee = key.employee;
  l->loan = key.loan;
  dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  thread.Clear(dict::RecordId::kMSP);
  msp.SetText(dict::msp::EMPLEADO, Utf8ToCp1252(key.employee));
  msp.SetText(dict::msp::N_PRESTAMO, Utf8ToCp1252(key.loan));
  if (Status st = thread.Read(dict::RecordId::kMSP); !st.ok()) {
    // Gone since the scan: shown with its codes only.
    return st.code() == Status::Code::kNotFound ? Status::Ok() : st;
  }
  l->loan_class = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::CLASE_PRE)));
  l->description = Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::DESCRIPCION)));
  l->value = msp.Real(dict::msp::VALOR);
  l->start = msp.Date(dict::msp::F_INICIO);
  const std::int32_t step = msp.Long(dict::msp::AMORTIZACION);
  l->instalments = step != 0 ? static_cast<double>(msp.Long(dict::msp::PLAZO)) / step : 0;
  l->reference_balance = msp.Real(dict::msp::SALDO_REF) - msp.Real(dict::msp::AJUSTE_REF);
  dict::RecordBuffer& emp = thread.Buffer(dict::RecordId::kEMP);
  thread.Clear(dict::RecordId::kEMP);
  emp.SetText(dict::emp::CODIGO, msp.Text(dict::msp::EMPLEADO));
  if (thread.Read(dict::RecordId::kEMP).ok()) {
    const std::string name = Cp1252ToUtf8(std::string(TrimRight(emp.Text(dict::emp::APELLIDOS))) + " " +
                                          std::string(TrimRight(emp.Text(dict::emp::NOMBRES))));
    l->name = std::string(TrimRight(name));
  }
  return Status::Ok();
}

}  // namespace

Status SearchLoans(dict::ThreadSet& thread, const std::string& typed, std::size_t from, std::size_t limit,
                   SearchBlock* out) {
  *out = {};
  // Surrounding spaces are not part of what the clerk looks for.
  std::string text(TrimRight(typed));
  text.erase(0, text.find_first_not_of(' '));
  const std::string folded = cli::FoldedForComparison(text);
  const std::string folded_class = IsBlank(text) ? std::string() : cli::FoldedForComparison(TrimRight(text));
  auto holds = [&folded](std::string_view stored) {
    return cli::FoldedForComparison(stored).find(folded) != std::string::npos;
  };

  // The employees whose name holds the text. Each table is read in the
  // order it is stored, which costs the database no sort and no index;
  // the loans found are put in order here.
  std::unordered_set<std::string> named;
  if (!folded.empty()) {
    if (!thread.Send(dict::RecordId::kEMP, "SELECT CODIGO, APELLIDOS, NOMBRES FROM EMP").ok()) {
      return Failure(thread, dict::RecordId::kEMP);
    }
    const dict::RecordBuffer& emp = thread.Buffer(dict::RecordId::kEMP);
    while (thread.Next(dict::RecordId::kEMP)) {
      const std::string name = Cp1252ToUtf8(std::string(TrimRight(emp.Text(dict::emp::APELLIDOS))) + " " +
                                            std::string(TrimRight(emp.Text(dict::emp::NOMBRES))));
      if (holds(TrimRight(name))) named.insert(Cp1252ToUtf8(TrimRight(emp.Text(dict::emp::CODIGO))));
    }
    const bool failed = thread.FetchFailed(dict::RecordId::kEMP);
    thread.EndQuery(dict::RecordId::kEMP);
    if (failed) return Failure(thread, dict::RecordId::kEMP);
  }

  // The loans found, by their codes only.
  std::vector<Key> found;
  if (!thread.Send(dict::RecordId::kMSP, "SELECT EMPLEADO, N_PRESTAMO, CLASE_PRE, DESCRIPCION FROM MSP").ok()) {
    return Failure(thread, dict::RecordId::kMSP);
  }
  // The fields the statement does not name keep what an earlier read left:
  // they are not looked at, and every keyed read below clears the buffer.
  const dict::RecordBuffer& msp = thread.Buffer(dict::RecordId::kMSP);
  while (thread.Next(dict::RecordId::kMSP)) {
    Key key{Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::EMPLEADO))),
            Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::N_PRESTAMO)))};
    const bool finds = folded.empty() || holds(key.employee) || named.contains(key.employee) || holds(key.loan) ||
                       holds(Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::DESCRIPCION)))) ||
                       (!folded_class.empty() &&
                        cli::FoldedForComparison(Cp1252ToUtf8(TrimRight(msp.Text(dict::msp::CLASE_PRE)))) ==
                            folded_class);
    if (finds) found.push_back(std::move(key));
  }
  const bool failed = thread.FetchFailed(dict::RecordId::kMSP);
  thread.EndQuery(dict::RecordId::kMSP);
  if (failed) return Failure(thread, dict::RecordId::kMSP);

  // By employee, then loan number, byte by byte (as the batch orders them):
  // only as far as the block shown.
  const std::size_t end = std::min(found.size(), from + limit);
  if (from >= found.size()) return Status::Ok();
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(end), found.end());
  out->more = found.size() > end;
  for (std::size_t i = from; i < end; ++i) {
    cli::LoanSummary l;
    if (Status st = ReadShown(thread, found[i], &l); !st.ok()) return st;
    out->loans.push_back(std::move(l));
  }
  return Status::Ok();
}

}  // namespace qelba::web

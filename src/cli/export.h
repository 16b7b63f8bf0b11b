// The statement's content as a file: JSON, or CSV for spreadsheets (by the
// file name's ending).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/calendar.h"
#include "platform/status.h"
#include "report/band_recorder.h"

namespace qelba::cli {

// The canonical form of a statement's content: the JSON export. Its bytes
// are what a statement's fingerprint is taken of.
std::string StatementJson(const report::StatementRecord& s);
// The same text handed over in pieces, in order.
void StatementJsonPieces(const report::StatementRecord& s, const std::function<void(std::string_view)>& sink);
// The canonical JSON of the statement one run makes, built at the first
// call and kept: the fingerprint and the JSON export are taken of the same
// bytes, which need then be made only once. One object serves one run (it
// knows its statement by address).
class CanonicalJson {
 public:
  const std::string& Of(const report::StatementRecord& s);

 private:
  const report::StatementRecord* of_ = nullptr;
  std::string text_;
};

// A CSV field: quoted (its quotes doubled) when it holds a comma, a quote or
// a line break, else as it stands.
std::string CsvField(const std::string& v);

// One row, and the totals, as compact JSON (for per-row fingerprints).
std::string RowJson(const report::RowRecord& r);
std::string TotalsJson(const report::TotalsRecord& t);
// One header line, then one line per row, the opening line first; numbers
// unformatted.
std::string StatementCsv(const report::StatementRecord& s);

// Writes to `path` through a private temporary file beside it, renamed into
// place (engine::AtomicFile), so a failed write leaves no half-written file
// and concurrent runs never share a temporary name. CSV when the name ends in ".csv"
// (letter case ignored), JSON otherwise.
Status WriteStatement(const report::StatementRecord& s, const std::string& path);

// The loan a statement belongs to, as the host's records hold it (UTF-8).
struct LoanIdentity {
  std::string employee, name, loan, loan_class, class_description, description, payment_form,
      payment_form_description;
  double value = 0, rate = 0, insurance_factor = 0;
  int term = 0, step = 0;
  DayNumber loan_date = 0, approved = 0, start = 0;
};

// The CSV of a statement: comment lines ("#") naming the loan and
// documenting the columns, one header row, then one line each for the
// opening line, the rows and the totals, every line carrying the employee
// and the loan number.
std::string StatementCsv(const report::StatementRecord& s, const LoanIdentity& loan);

// The statement as a spreadsheet: the loan's data, the rows under the
// printed column headings as number and date cells, then the totals. The
// bytes of an .xlsx file.
Status StatementXlsx(const report::StatementRecord& s, const LoanIdentity& loan, std::string* bytes);

// The export file kinds, by the name's ending (letter case ignored); empty
// when the name ends otherwise.
std::string ExportKind(const std::string& path);  // "json", "csv", "xlsx" or ""; "-" is "json"

// Writes the export by its kind, whole or not at all. A JSON export takes
// its bytes from `json` when given.
Status ExportStatement(const report::StatementRecord& s, const LoanIdentity& loan, const std::string& path,
                       CanonicalJson* json = nullptr);

}  // namespace qelba::cli

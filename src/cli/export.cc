/*
 * Turns a statement into JSON or CSV text and writes the chosen form to a file. The JSON is put
 * together by hand, through Object, in compact form for single rows and totals and indented for
 * the whole document. StatementJsonPieces is the one source of the whole document: StatementJson
 * joins its pieces and CanonicalJson keeps the joined text for reuse. Key order and white space
 * are part of the result, since fingerprints are taken of these bytes. The file writers build the
 * full content first and then hand it to the atomic writer, so a failure while building leaves the
 * target untouched.
 */
#include "cli/export.h"

#include <fmt/format.h>

#include "cli/json_text.h"
#include "platform/engine/atomic_file.h"
#include "platform/fields.h"
#include "platform/picture.h"

namespace qelba::cli {
namespace {

// The members of one JSON object, written as they are given (callers give
// them in the sorted order of their keys, which is the order a document
// dumps them in): all on one line, or one member a line as a document
// dumped with an indent of 2 and placed `depth` spaces in reads.
class Object {
 public:
  // Opens the brace at once; End must be called after the last member, as no destructor closes it.
  // Text is appended to the caller's string, which must outlive this object.
  Object(std::string& out, bool pretty, std::size_t depth) : out_(out), pretty_(pretty), depth_(depth) {
    out_ += '{';
  }
  void Text(std::string_view key, std::string_view v) { json_text::AppendString(Key(key), v); }
  void Integer(std::string_view key, std::int64_t v) { json_text::AppendInteger(Key(key), v); }
  void Real(std::string_view key, double v) { json_text::AppendReal(Key(key), v); }
  void Null(std::string_view key) { Key(key) += "null"; }
  void End() {
    // An object with no members closes as {} even in the indented form, as a dumped document does.
    if (pretty_ && !first_) {
      out_ += '\n';
      out_.append(depth_, ' ');
    }
    out_ += '}';
  }

 private:
  // The key is a plain name: it needs no escapes.
  std::string& Key(std::string_view key) {
    // The comma goes before each member except the first, so End has no trailing comma to remove.
    if (!first_) out_ += ',';
    if (pretty_) {
      out_ += '\n';
      // Members stand two spaces deeper than the closing brace: at depth 4 they start after 6
      // spaces and the brace after 4.
      out_.append(depth_ + 2, ' ');
    }
    out_ += '"';
    out_ += key;
    out_ += pretty_ ? "\": " : "\":";
    first_ = false;
    return out_;
  }

  std::string& out_;
  const bool pretty_;
  const std::size_t depth_;
  bool first_ = true;
};

// A new member must go in at its sorted place. The underscore sorts before the small letters, so
// "v_k_text" comes before "v_kc".
void AppendRow(std::string& out, const report::RowRecord& r, bool pretty, std::size_t depth) {
  Object o(out, pretty, depth);
  o.Text("concepto", r.concepto);
  // The cast drops any fraction toward zero, whereas saldo and v_kc keep theirs as reals.
  o.Integer("cuota", static_cast<std::int64_t>(r.cuota));
  o.Text("cuota_text", r.cuota_text);
  o.Text("date", r.date);
  // A row without a day number still has the key, with null, so all rows share the same set of
  // keys.
  if (r.day_number) {
    o.Integer("day_number", *r.day_number);
  } else {
    o.Null("day_number");
  }
  o.Text("descripcion", r.descripcion);
  o.Text("descripcion_text", r.descripcion_text);
  o.Text("pagado", r.pagado);
  o.Text("periodo", r.periodo);
  o.Real("saldo", r.saldo);
  o.Text("saldo_text", r.saldo_text);
  o.Integer("v_i", r.v_i);
  o.Text("v_i_text", r.v_i_text);
  o.Integer("v_k", r.v_k);
  o.Text("v_k_text", r.v_k_text);
  o.Real("v_kc", r.v_kc);
  o.Text("v_kc_text", r.v_kc_text);
  o.Integer("v_m", r.v_m);
  o.Integer("v_s", r.v_s);
  o.Text("v_s_text", r.v_s_text);
  o.Text("val_por", r.val_por);
  o.End();
}

void AppendTotals(std::string& out, const report::TotalsRecord& t, bool pretty, std::size_t depth) {
  Object o(out, pretty, depth);
  // Writes the number and then its printed text. The pair stays in sorted order because the text's
  // key is the number's key with an ending.
  auto total = [&o](std::string_view name, std::string_view text_name, const report::TotalRecord& v) {
    o.Integer(name, static_cast<std::int64_t>(v.value));
    o.Text(text_name, v.text);
  };
  total("v_it", "v_it_text", t.v_it);
  total("v_kc", "v_kc_text", t.v_kc);
  total("v_kt", "v_kt_text", t.v_kt);
  total("v_mt", "v_mt_text", t.v_mt);
  total("v_st", "v_st_text", t.v_st);
  total("valor", "valor_text", t.valor);
  total("vlr_exc", "vlr_exc_text", t.vlr_exc);
  total("vtotal", "vtotal_text", t.vtotal);
  o.End();
}

// Gives the shortest digits that read back as the same double, so 0.1 stays 0.1, with no thousands
// separators.
std::string Real(double v) { return fmt::format("{}", v); }

}  // namespace

std::string CsvField(const std::string& v) {
  // Plain values return unchanged. A value such as a"b is wrapped and its inner quote doubled,
  // giving "a""b".
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (const char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string RowJson(const report::RowRecord& r) {
  std::string out;
  // Room for a usual row, to save regrowing the string; a longer row still fits.
  out.reserve(512);
  AppendRow(out, r, false, 0);
  return out;
}

std::string TotalsJson(const report::TotalsRecord& t) {
  std::string out;
  AppendTotals(out, t, false, 0);
  return out;
}

// The document is written a piece at a time, exactly as the whole of it
// dumped with an indent of 2 would read (keys in their sorted order), so a
// long statement never stands in memory twice as a document.
void StatementJsonPieces(const report::StatementRecord& s, const std::function<void(std::string_view)>& sink) {
  // One buffer serves all pieces and is overwritten after each call, so the sink must use or copy
  // the view before it returns.
  std::string piece;
  piece.reserve(2048);
  piece = "{\n  \"statement\": {\n    \"apellnomb\": ";
  json_text::AppendString(piece, s.apellnomb);
  piece += ",\n    \"fpf_descripcion\": ";
  json_text::AppendString(piece, s.fpf_descripcion);
  piece += ",\n    \"nota\": ";
  json_text::AppendString(piece, s.nota);
  piece += ",\n    \"opening\": ";
  if (s.opening) {
    AppendRow(piece, *s.opening, true, 4);
  } else {
    piece += "null";
  }
  // An empty list is closed on the same line, as a dump writes it. The loop is then skipped and
  // the whole document goes out in one piece.
  piece += s.rows.empty() ? ",\n    \"rows\": [],\n" : ",\n    \"rows\": [\n";
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    // Sends what was built before this row, then starts the row in the emptied buffer. The last
    // row therefore waits and leaves together with the totals: three rows make four calls.
    sink(piece);
    // AppendRow indents the members and the closing brace but not the opening one, so the row's
    // own 6 spaces are put in here.
    piece.assign(6, ' ');
    AppendRow(piece, s.rows[i], true, 6);
    piece += i + 1 < s.rows.size() ? ",\n" : "\n    ],\n";
  }
  piece += "    \"totals\": ";
  AppendTotals(piece, s.totals, true, 4);
  // The final line break is part of the canonical bytes; dropping it would change every
  // fingerprint.
  piece += "\n  }\n}\n";
  sink(piece);
}

std::string StatementJson(const report::StatementRecord& s) {
  std::string out;
  StatementJsonPieces(s, [&out](std::string_view piece) { out += piece; });
  return out;
}

const std::string& CanonicalJson::Of(const report::StatementRecord& s) {
  // The comparison is by address, not content: a statement altered after the first call still
  // gives the old text. The returned reference points into this object, and its text is replaced
  // when another statement is asked for.
  if (of_ != &s) {
    text_ = StatementJson(s);
    of_ = &s;
  }
  return text_;
}

// Writes the record's raw numbers, unlike the overload that takes a loan, which goes by the
// printed texts. The header names and the placeholders below must keep the same order and count.
std::string StatementCsv(const report::StatementRecord& s) {
  std::string out =
      "day_number,date,periodo,concepto,v_k,v_kc,v_i,cuota,saldo,v_s,v_m,val_por,pagado,descripcion\r\n";
  auto line = [&out](const report::RowRecord& r) {
    out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n",
                       r.day_number ? std::to_string(*r.day_number) : "", r.date, r.periodo,
                       CsvField(r.concepto), r.v_k, Real(r.v_kc), r.v_i, static_cast<std::int64_t>(r.cuota),
                       Real(r.saldo), r.v_s, r.v_m, CsvField(r.val_por), CsvField(r.pagado),
                       CsvField(r.descripcion));
  };
  if (s.opening) line(*s.opening);
  for (const auto& r : s.rows) line(r);
  return out;
}

Status WriteStatement(const report::StatementRecord& s, const std::string& path) {
  // The length test comes first because a name under four characters would make the subtraction
  // wrap and substr throw.
  const bool csv = path.size() >= 4 && Upper(path.substr(path.size() - 4)) == ".CSV";
  const std::string text = csv ? StatementCsv(s) : StatementJson(s);
  return engine::WriteFileAtomically(path, text);
}

std::string ExportKind(const std::string& path) {
  if (path == "-") return "json";  // the standard output: text a pipe can read
  const std::size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "out.d/file" has no ending,
  // while "out.d/file.csv" is a CSV.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  const std::string ending = Upper(path.substr(dot + 1));
  for (const char* kind : {"json", "csv", "xlsx"}) {
    if (ending == Upper(kind)) return kind;
  }
  return "";
}

std::string StatementCsv(const report::StatementRecord& s, const LoanIdentity& loan) {
  // Amounts as printed (whole units) come from the printed texts, so the
  // figures are the statement's own.
  auto printed = [](const std::string& text) {
    // Blank printed text stands for zero, so the column still holds a number. Other text goes
    // through Deformat to lose its print formatting.
    return IsBlank(text) ? std::string("0") : fmt::format("{}", picture::Deformat("n-15", text));
  };
  std::string out = fmt::format(
      "# qelba statement of loan {} of employee {} ({}), class {}, value {}\r\n"
      "# amount to pay (valor) {}, exempt value (vlr_exc) {}\r\n"
      "# line: opening (the loan value as first balance), row, or totals\r\n"
      "# employee, loan: the loan this line belongs to\r\n"
      "# day_number: the row's date as a day number (day 4 is 1 January 1801); date: dd.mm.yyyy\r\n"
      "# periodo: the row's number as printed; concepto: payroll concept of a ledger row\r\n"
      "# v_k capital, v_kc capitalised interest, v_i interest, cuota instalment, saldo balance after\r\n"
      "#   the row, v_s insurance, v_m fourth amount: whole currency units as printed; on the totals\r\n"
      "#   line the column totals\r\n"
      "# val_por: value basis of a ledger row; pagado: \"!\" on a paid row; descripcion: the concept's\r\n"
      "#   description\r\n"
      "line,employee,loan,day_number,date,periodo,concepto,v_k,v_kc,v_i,cuota,saldo,v_s,v_m,val_por,pagado,"
      "descripcion\r\n",
      loan.loan, loan.employee, loan.name, loan.loan_class, fmt::format("{}", loan.value),
      printed(s.totals.valor.text), printed(s.totals.vlr_exc.text));
  // Ends with its own comma, which is why the formats below put no comma between this part and the
  // next.
  const std::string who = CsvField(loan.employee) + "," + CsvField(loan.loan) + ",";
  auto line = [&](const char* kind, const report::RowRecord& r) {
    // Here v_m is written as its number, while the other amounts go through their printed texts.
    out += fmt::format("{},{}{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", kind, who,
                       r.day_number ? std::to_string(*r.day_number) : "", r.date, r.periodo,
                       CsvField(r.concepto), printed(r.v_k_text), printed(r.v_kc_text), printed(r.v_i_text),
                       printed(r.cuota_text), printed(r.saldo_text), printed(r.v_s_text), r.v_m,
                       CsvField(r.val_por), CsvField(r.pagado), CsvField(r.descripcion));
  };
  if (s.opening) line("opening", *s.opening);
  for (const auto& r : s.rows) line("row", r);
  const report::TotalsRecord& t = s.totals;
  // The empty fields keep the totals under their columns: four for day number, date, periodo and
  // concepto, one for saldo, three at the end. The sum vtotal stands under cuota. With the filled
  // fields that makes 17, as in the header.
  out += fmt::format("totals,{},,,,{},{},{},{},,{},{},,,\r\n", who, printed(t.v_kt.text), printed(t.v_kc.text),
                     printed(t.v_it.text), printed(t.vtotal.text), printed(t.v_st.text),
                     static_cast<std::int64_t>(t.v_mt.value));
  return out;
}

// Goes strictly by the ending: an unknown one is an error and nothing is written, where
// WriteStatement would fall back to JSON.
Status ExportStatement(const report::StatementRecord& s, const LoanIdentity& loan, const std::string& path,
                       CanonicalJson* json) {
  const std::string kind = ExportKind(path);
  if (kind == "xlsx") {
    std::string bytes;
    // The workbook is complete in memory before the file is touched, so a failure here returns
    // without writing to the path.
    if (Status st = StatementXlsx(s, loan, &bytes); !st.ok()) return st;
    return engine::WriteFileAtomically(path, bytes);
  }
  if (kind == "csv") return engine::WriteFileAtomically(path, StatementCsv(s, loan));
  // Given a cache, the file gets the very text the cache holds, building it if this is the first
  // request.
  if (kind == "json") return engine::WriteFileAtomically(path, json != nullptr ? json->Of(s) : StatementJson(s));
  return Status::Invalid(fmt::format("{}: an export file ends in .json, .csv or .xlsx", path));
}

}  // namespace qelba::cli

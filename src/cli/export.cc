#include "cli/export.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/engine/atomic_file.h"
#include "platform/fields.h"
#include "platform/picture.h"

namespace qelba::cli {
namespace {

using nlohmann::json;

json Row(const report::RowRecord& r) {
  json j;
  j["day_number"] = r.day_number ? json(*r.day_number) : json(nullptr);
  j["date"] = r.date;
  j["periodo"] = r.periodo;
  j["concepto"] = r.concepto;
  j["v_k"] = r.v_k;
  j["v_kc"] = r.v_kc;
  j["v_i"] = r.v_i;
  j["cuota"] = static_cast<std::int64_t>(r.cuota);
  j["saldo"] = r.saldo;
  j["v_s"] = r.v_s;
  j["v_m"] = r.v_m;
  j["val_por"] = r.val_por;
  j["pagado"] = r.pagado;
  j["descripcion"] = r.descripcion;
  j["v_k_text"] = r.v_k_text;
  j["v_kc_text"] = r.v_kc_text;
  j["v_i_text"] = r.v_i_text;
  j["cuota_text"] = r.cuota_text;
  j["saldo_text"] = r.saldo_text;
  j["v_s_text"] = r.v_s_text;
  j["descripcion_text"] = r.descripcion_text;
  return j;
}

void Total(json& t, const char* name, const report::TotalRecord& v) {
  t[name] = static_cast<std::int64_t>(v.value);
  t[std::string(name) + "_text"] = v.text;
}

std::string Real(double v) { return fmt::format("{}", v); }

json Totals(const report::TotalsRecord& totals) {
  json t = json::object();
  Total(t, "v_kt", totals.v_kt);
  Total(t, "v_kc", totals.v_kc);
  Total(t, "v_it", totals.v_it);
  Total(t, "vtotal", totals.vtotal);
  Total(t, "v_st", totals.v_st);
  Total(t, "v_mt", totals.v_mt);
  Total(t, "valor", totals.valor);
  Total(t, "vlr_exc", totals.vlr_exc);
  return t;
}

}  // namespace

std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (const char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string RowJson(const report::RowRecord& r) { return Row(r).dump(); }
std::string TotalsJson(const report::TotalsRecord& t) { return Totals(t).dump(); }

namespace {

// A value dumped at the top level, placed `depth` spaces in: every line after
// its first moves in too (texts are escaped, so no line break is inside one).
std::string Nested(const std::string& dumped, std::size_t depth) {
  std::string out;
  out.reserve(dumped.size() + 64);
  for (const char c : dumped) {
    out += c;
    if (c == '\n') out.append(depth, ' ');
  }
  return out;
}

}  // namespace

// The document is written a piece at a time, exactly as the whole of it
// dumped with an indent of 2 would read (keys in their sorted order), so a
// long statement never stands in memory twice as a document.
void StatementJsonPieces(const report::StatementRecord& s, const std::function<void(std::string_view)>& sink) {
  sink("{\n  \"statement\": {\n");
  sink("    \"apellnomb\": " + json(s.apellnomb).dump() + ",\n");
  sink("    \"fpf_descripcion\": " + json(s.fpf_descripcion).dump() + ",\n");
  sink("    \"nota\": " + json(s.nota).dump() + ",\n");
  sink("    \"opening\": " + (s.opening ? Nested(Row(*s.opening).dump(2), 4) : std::string("null")) + ",\n");
  if (s.rows.empty()) {
    sink("    \"rows\": [],\n");
  } else {
    sink("    \"rows\": [\n");
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      sink("      " + Nested(Row(s.rows[i]).dump(2), 6) + (i + 1 < s.rows.size() ? ",\n" : "\n"));
    }
    sink("    ],\n");
  }
  sink("    \"totals\": " + Nested(Totals(s.totals).dump(2), 4) + "\n");
  sink("  }\n}\n");
}

std::string StatementJson(const report::StatementRecord& s) {
  std::string out;
  StatementJsonPieces(s, [&out](std::string_view piece) { out += piece; });
  return out;
}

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
  const bool csv = path.size() >= 4 && Upper(path.substr(path.size() - 4)) == ".CSV";
  const std::string text = csv ? StatementCsv(s) : StatementJson(s);
  return engine::WriteFileAtomically(path, text);
}

std::string ExportKind(const std::string& path) {
  const std::size_t dot = path.rfind('.');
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
  const std::string who = CsvField(loan.employee) + "," + CsvField(loan.loan) + ",";
  auto line = [&](const char* kind, const report::RowRecord& r) {
    out += fmt::format("{},{}{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", kind, who,
                       r.day_number ? std::to_string(*r.day_number) : "", r.date, r.periodo,
                       CsvField(r.concepto), printed(r.v_k_text), printed(r.v_kc_text), printed(r.v_i_text),
                       printed(r.cuota_text), printed(r.saldo_text), printed(r.v_s_text), r.v_m,
                       CsvField(r.val_por), CsvField(r.pagado), CsvField(r.descripcion));
  };
  if (s.opening) line("opening", *s.opening);
  for (const auto& r : s.rows) line("row", r);
  const report::TotalsRecord& t = s.totals;
  out += fmt::format("totals,{},,,,{},{},{},{},,{},{},,,\r\n", who, printed(t.v_kt.text), printed(t.v_kc.text),
                     printed(t.v_it.text), printed(t.vtotal.text), printed(t.v_st.text),
                     static_cast<std::int64_t>(t.v_mt.value));
  return out;
}

Status ExportStatement(const report::StatementRecord& s, const LoanIdentity& loan, const std::string& path) {
  const std::string kind = ExportKind(path);
  if (kind == "xlsx") {
    std::string bytes;
    if (Status st = StatementXlsx(s, loan, &bytes); !st.ok()) return st;
    return engine::WriteFileAtomically(path, bytes);
  }
  if (kind == "csv") return engine::WriteFileAtomically(path, StatementCsv(s, loan));
  if (kind == "json") return engine::WriteFileAtomically(path, StatementJson(s));
  return Status::Invalid(fmt::format("{}: an export file ends in .json, .csv or .xlsx", path));
}

}  // namespace qelba::cli

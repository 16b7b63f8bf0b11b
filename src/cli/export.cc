#include "cli/export.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/engine/atomic_file.h"
#include "platform/fields.h"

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

std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (const char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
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

std::string RowJson(const report::RowRecord& r) { return Row(r).dump(); }
std::string TotalsJson(const report::TotalsRecord& t) { return Totals(t).dump(); }

std::string StatementJson(const report::StatementRecord& s) {
  json st;
  st["opening"] = s.opening ? Row(*s.opening) : json(nullptr);
  st["rows"] = json::array();
  for (const auto& r : s.rows) st["rows"].push_back(Row(r));
  st["totals"] = Totals(s.totals);
  st["apellnomb"] = s.apellnomb;
  st["nota"] = s.nota;
  st["fpf_descripcion"] = s.fpf_descripcion;
  json root;
  root["statement"] = st;
  return root.dump(2) + "\n";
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

}  // namespace qelba::cli

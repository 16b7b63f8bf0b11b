/*
 * Answers the layout's request for a variable by name with the value the run holds at that moment.
 * A fixed table pairs each name with a small function that takes the run as its argument, so the
 * table itself keeps no values and serves any run. Value looks the name up, calls the function and
 * checks the number before the engine gets it. Since nothing is cached, the record buffers, the
 * row buffer and the work fields must be filled before the band that shows them is printed.
 */
#include "report/statement_variables.h"

#include <cmath>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/encoding.h"

namespace qelba::report {
namespace {

using Getter = std::function<engine::FieldValue(data::RunContext&)>;

engine::FieldValue Text(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

// Makes the getter of a record's field; `kind` decides how the field is read and so whether a text
// or a real comes out.
template <class F>
Getter Record(dict::RecordId id, const dict::Field& f, F kind) {
  // The field is captured by reference and must live as long as the table, as the dictionary's own
  // definitions do; a temporary would dangle. The buffer is fetched anew at each call, so the
  // getter sees the record read last.
  return [id, &f, kind](data::RunContext& r) { return kind(r.thread.Buffer(id), f); };
}

engine::FieldValue TextOf(dict::RecordBuffer& b, const dict::Field& f) { return Text(b.Text(f)); }
engine::FieldValue RealOf(dict::RecordBuffer& b, const dict::Field& f) { return b.Real(f); }
// Widened to a real, as dates are too, so that Value has a single numeric type to check.
engine::FieldValue LongOf(dict::RecordBuffer& b, const dict::Field& f) { return double(b.Long(f)); }
engine::FieldValue DateOf(dict::RecordBuffer& b, const dict::Field& f) { return double(b.Date(f)); }

// The transparent std::less<> lets find take a string_view without building a std::string for each
// field printed.
const std::map<std::string, Getter, std::less<>>& Variables() {
  using dict::RecordId;
  namespace msp = dict::msp;
  // Built at the first call and kept for the process. Names must be unique: of two entries with
  // the same name the map keeps one, without an error.
  static const std::map<std::string, Getter, std::less<>> table{
      {"GLO:EMPRESA", [](data::RunContext& r) { return Text(r.globals.empresa.Get()); }},
      {"GLO:USUARIO", [](data::RunContext& r) { return Text(r.globals.usuario.Get()); }},
      {"GLO:FECHA", [](data::RunContext& r) { return engine::FieldValue(double(r.globals.fecha)); }},
      {"GLO:HORA", [](data::RunContext& r) { return engine::FieldValue(double(r.globals.hora)); }},
      {"MAM:DESCRIPCION", Record(RecordId::kMAM, dict::mam::DESCRIPCION, TextOf)},
      {"CMP:DESCRIPCION", Record(RecordId::kCMP, dict::cmp::DESCRIPCION, TextOf)},
      {"FPF:DESCRIPCION", Record(RecordId::kFPF, dict::fpf::DESCRIPCION, TextOf)},
      {"MSP:EMPLEADO", Record(RecordId::kMSP, msp::EMPLEADO, TextOf)},
      {"MSP:N_PRESTAMO", Record(RecordId::kMSP, msp::N_PRESTAMO, TextOf)},
      {"MSP:DESCRIPCION", Record(RecordId::kMSP, msp::DESCRIPCION, TextOf)},
      {"MSP:CLASE_PRE", Record(RecordId::kMSP, msp::CLASE_PRE, TextOf)},
      {"MSP:FORMAPAGO", Record(RecordId::kMSP, msp::FORMAPAGO, TextOf)},
      {"MSP:PLAZO", Record(RecordId::kMSP, msp::PLAZO, LongOf)},
      {"MSP:AMORTIZACION", Record(RecordId::kMSP, msp::AMORTIZACION, LongOf)},
      {"MSP:I", Record(RecordId::kMSP, msp::I, RealOf)},
      {"MSP:VALOR", Record(RecordId::kMSP, msp::VALOR, RealOf)},
      {"MSP:FACTOR", Record(RecordId::kMSP, msp::FACTOR, RealOf)},
      {"MSP:F_PRESTAMO", Record(RecordId::kMSP, msp::F_PRESTAMO, DateOf)},
      {"MSP:F_APROBADO", Record(RecordId::kMSP, msp::F_APROBADO, DateOf)},
      {"MSP:F_INICIO", Record(RecordId::kMSP, msp::F_INICIO, DateOf)},
      {"LOC:APELLNOMB", [](data::RunContext& r) { return Text(r.work.loc_apellnomb); }},
      {"LOC:DESCRIPCION", [](data::RunContext& r) { return Text(r.work.loc_descripcion); }},
      {"LOC:NOTA", [](data::RunContext& r) { return Text(r.work.loc_nota); }},
      {"QLI:FECHA",
       [](data::RunContext& r) { return engine::FieldValue(DateTextToNumber(r.work.qli.buffer.fecha)); }},
      {"QLI:V_K", [](data::RunContext& r) { return engine::FieldValue(r.work.qli.buffer.v_k.ToReal()); }},
      {"QLI:V_KC", [](data::RunContext& r) { return engine::FieldValue(r.work.qli.buffer.v_kc); }},
      {"QLI:V_I", [](data::RunContext& r) { return engine::FieldValue(r.work.qli.buffer.v_i.ToReal()); }},
      {"QLI:V_S", [](data::RunContext& r) { return engine::FieldValue(r.work.qli.buffer.v_s.ToReal()); }},
      {"QLI:SALDO", [](data::RunContext& r) { return engine::FieldValue(r.work.qli.buffer.saldo); }},
      {"QLI:PAGADO", [](data::RunContext& r) { return Text(std::string(1, r.work.qli.buffer.pagado)); }},
      {"QLI:CONCEPTO", [](data::RunContext& r) { return Text(r.work.qli.buffer.concepto); }},
      {"RPT:CPERIODO", [](data::RunContext& r) { return engine::FieldValue(double(r.work.rpt.cperiodo)); }},
      // Work fields are read back from their own pictures.
      {"RPT:VLR_EXC", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.vlr_exc.Read()); }},
      {"RPT:VALOR", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.valor.Read()); }},
      {"RPT:V_KT", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.v_kt.Read()); }},
      {"RPT:V_KC", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.v_kc.Read()); }},
      {"RPT:V_IT", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.v_it.Read()); }},
      {"RPT:V_ST", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.v_st.Read()); }},
      {"RPT:VTOTAL", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.vtotal.Read()); }},
      {"RPT:CUOTA", [](data::RunContext& r) { return engine::FieldValue(r.work.rpt.cuota.Read()); }},
  };
  return table;
}

}  // namespace

engine::FieldValue StatementVariables::Value(std::string_view variable) {
  const auto it = Variables().find(variable);
  // A name that is not in the table prints as an empty text and does not stop the run. The match
  // is exact, upper case and prefix included: "msp:VALOR" would not find "MSP:VALOR".
  if (it == Variables().end()) return std::string();
  engine::FieldValue v = it->second(r_);
  // Texts hold no double and pass unchecked. An infinite balance stops the run with "QLI:SALDO:
  // the value to print is not a number (inf)" instead of reaching the page.
  if (const double* d = std::get_if<double>(&v); d != nullptr && !std::isfinite(*d)) {
    throw RunStop(fmt::format("{}: the value to print is not a number ({})", variable, *d));
  }
  return v;
}

}  // namespace qelba::report

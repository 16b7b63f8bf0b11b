/*
 * Copies the working data into a StatementRecord band by band, so that what was printed can be
 * read back as values and texts. PrintBand uses the band number to choose which part to fill; row
 * bands go through Row and totals through Total. Values are read at the moment of the call, so the
 * work fields and the row buffer must be set before it.
 */
#include "report/band_recorder.h"

#include <cmath>

#include "platform/encoding.h"
#include "platform/picture.h"

namespace qelba::report {
namespace {

std::string Utf8(std::string_view cp1252) { return Cp1252ToUtf8(TrimRight(cp1252)); }

// The value is the one the work field reads back, and the text is made from that same value, so
// the two agree.
TotalRecord Total(const data::PicturedField& f, const char* printed_in) {
  const double v = f.Read();
  return {v, picture::Format(printed_in, v)};
}

}  // namespace

RowRecord BandRecorder::Row() {
  const data::QliEntry& e = r_.work.qli.buffer;
  const data::RptFields& rpt = r_.work.rpt;
  RowRecord row;
  // The opening line has a blank fecha; the test leaves its day_number empty and its date text "".
  if (!IsBlank(e.fecha)) {
    const double day = DateTextToNumber(e.fecha);
    row.day_number = static_cast<std::int32_t>(day);
    row.date = std::string(TrimRight(picture::Format("d6.", day)));
  }
  row.periodo = picture::Format("n03", rpt.cperiodo);
  row.concepto = Utf8(e.concepto);
  row.v_k = e.v_k.units();
  row.v_i = e.v_i.units();
  row.v_s = e.v_s.units();
  row.v_m = e.v_m.units();
  row.v_kc = e.v_kc;
  row.saldo = e.saldo;
  row.cuota = rpt.cuota.Read();
  row.val_por = Utf8(std::string(1, e.val_por));
  row.pagado = Utf8(std::string(1, e.pagado));
  row.descripcion = Utf8(r_.work.loc_descripcion);
  row.v_k_text = picture::Format("n-12b", e.v_k.ToReal());
  row.v_kc_text = picture::Format("n-12b", e.v_kc);
  row.v_i_text = picture::Format("n-11b", e.v_i.ToReal());
  row.cuota_text = picture::Format("n11b", row.cuota);
  row.saldo_text = picture::Format("n-12b", e.saldo);
  row.v_s_text = picture::Format("n11b", e.v_s.ToReal());
  row.descripcion_text = picture::FormatText("s20", Cp1252ToUtf8(r_.work.loc_descripcion));
  return row;
}

void BandRecorder::PrintBand(int number) {
  switch (number) {
    case kEmployeeBand:
      record_.apellnomb = Utf8(r_.work.loc_apellnomb);
      break;
    case kLoanBand:
      record_.fpf_descripcion = Utf8(r_.fpf().Text(dict::fpf::DESCRIPCION));
      break;
    case kRowBand:
      // The first row band is the opening line and later ones are instalments. opened_ is never
      // reset, so a recorder serves a single statement.
      if (!opened_) {
        record_.opening = Row();
        opened_ = true;
      } else {
        record_.rows.push_back(Row());
      }
      break;
    case kTotalsBand: {
      const data::RptFields& rpt = r_.work.rpt;
      TotalsRecord& t = record_.totals;
      t.v_kt = Total(rpt.v_kt, "n12b");
      t.v_kc = Total(rpt.v_kc, "n12b");
      t.v_it = Total(rpt.v_it, "n11b");
      t.vtotal = Total(rpt.vtotal, "n12b");
      t.v_st = Total(rpt.v_st, "n11b");
      t.v_mt = Total(rpt.v_mt, "n11b");
      t.valor = Total(rpt.valor, "n11");
      t.vlr_exc = Total(rpt.vlr_exc, "n9");
      record_.nota = Utf8(r_.work.loc_nota);
      break;
    }
    // Other band numbers leave the record unchanged.
    default:
      break;
  }
}

}  // namespace qelba::report

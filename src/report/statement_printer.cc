/*
 * Prints one statement by filling the work fields and calling the sink for each band. Since a band
 * shows what its variables hold at the call, each value has to be written before its band. The
 * rows are walked twice: SumRows gathers the totals, because the loan band above the rows already
 * needs the amount to pay, and PrintRows then prints them.
 */
#include "report/statement_printer.h"

namespace qelba::report {

void StatementPrinter::PrintStatement() {
  data::WorkingData& w = r_.work;
  data::RptFields& rpt = w.rpt;
  rpt.v_kt.Write(0);
  rpt.v_it.Write(0);
  rpt.v_st.Write(0);
  rpt.v_mt.Write(0);
  rpt.v_kc.Write(0);

  const std::string full = std::string(TrimRight(r_.emp().Text(dict::emp::APELLIDOS))) + " " +
                           std::string(TrimRight(r_.emp().Text(dict::emp::NOMBRES)));
  w.loc_apellnomb = FitZText(full, data::kApellNombCapacity);
  bands_.PrintBand(kEmployeeBand);

  // With no rows, both passes are skipped, so not even the opening line is printed and valor comes
  // out as 0.
  if (w.qli.Count() > 0) SumRows();
  rpt.vlr_exc.Write(r_.msp().Real(dict::msp::VALOR) - r_.msp().Real(dict::msp::VLR_NOEXC));
  rpt.valor.Write(rpt.v_kt.Read() + rpt.v_it.Read() + rpt.v_st.Read() + rpt.v_mt.Read());
  bands_.PrintBand(kLoanBand);

  if (w.qli.Count() > 0) PrintRows();
  bands_.PrintBand(kTotalsBand);
}

// A row whose val_por is 'P' adds no capital to v_kt: with capitals of 100 marked 'P' and 200
// unmarked, v_kt grows by 200.
void StatementPrinter::SumRows() {
  data::WorkingData& w = r_.work;
  data::RptFields& rpt = w.rpt;
  const std::size_t n = w.qli.Count();
  for (std::size_t i = 1; i <= n; ++i) {
    w.pry.idxqli = static_cast<std::int32_t>(i);
    w.qli.Get(i);
    const data::QliEntry& row = w.qli.buffer;
    // Whole units add up exactly in a double, like decimals.
    if (row.val_por != 'P') rpt.v_kt.Write(rpt.v_kt.Read() + row.v_k.ToReal());
    rpt.v_it.Write(rpt.v_it.Read() + row.v_i.ToReal());
    rpt.v_st.Write(rpt.v_st.Read() + row.v_s.ToReal());
    rpt.v_mt.Write(rpt.v_mt.Read() + row.v_m.ToReal());
    rpt.v_kc.Write(rpt.v_kc.Read() + row.v_kc);
    rpt.vtotal.Write((row.v_k.ToReal() + row.v_i.ToReal()) + row.v_kc + rpt.vtotal.Read());
  }
  w.pry.idxqli = static_cast<std::int32_t>(n) + 1;
}

void StatementPrinter::PrintRows() {
  data::WorkingData& w = r_.work;
  data::RptFields& rpt = w.rpt;
  // The opening line exists only in the buffer: cleared, with the loan's value as balance. The
  // first Get below replaces it.
  w.qli.ClearBuffer();
  w.pry.idxqli = 0;
  w.qli.buffer.saldo = r_.msp().Real(dict::msp::VALOR);
  rpt.cuota.Write(0);
  bands_.PrintBand(kRowBand);

  const std::size_t n = w.qli.Count();
  for (std::size_t i = 1; i <= n; ++i) {
    w.pry.idxqli = static_cast<std::int32_t>(i);
    w.qli.Get(i);
    r_.SetProgressText(0, "Generando Reporte");
    r_.AdvanceProgress();
    // Cleared for each row, so that a row without a concept does not show the description of the
    // row before.
    w.loc_descripcion.clear();
    const data::QliEntry& row = w.qli.buffer;
    if (!IsBlank(row.concepto)) {
      r_.thread.Clear(dict::RecordId::kCPT);
      r_.cpt().SetText(dict::cpt::CODIGO, row.concepto);
      if (!data::ReadRecord(r_, dict::RecordId::kCPT)) r_.thread.Clear(dict::RecordId::kCPT);
      w.loc_descripcion = FitZText(r_.cpt().Text(dict::cpt::DESCRIPCION), data::kDescripcionCapacity);
    }
    rpt.cperiodo = static_cast<std::int32_t>(i);
    rpt.cuota.Write((row.v_k.ToReal() + row.v_i.ToReal()) + row.v_kc);
    bands_.PrintBand(kRowBand);
  }
  w.pry.idxqli = static_cast<std::int32_t>(n) + 1;
}

}  // namespace qelba::report

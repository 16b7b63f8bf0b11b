/*
 * Reads one loan's ledger rows in date order and folds them into two lists keyed by date text.
 * Each row with an indicator finds or starts its date's entry in the qli buffer, the classifier
 * fills the column for the row's type, and the buffer is stored back. The loan record must be
 * loaded first, since the query takes its key from there.
 */
#include "data/ledger_load.h"

#include "platform/host/utility.h"

namespace qelba::data {

namespace lib = dict::lib;

std::string LedgerStatement(const dict::RecordBuffer& msp) {
  return FitZText("SELECT * FROM LIB  WHERE  LIB.EMPLEADO = " + host::FNSQLFMT(msp.Text(dict::msp::EMPLEADO)) +
                      " AND " + " LIB.N_PRESTAMO = " + host::FNSQLFMT(msp.Text(dict::msp::N_PRESTAMO)) +
                      " ORDER BY LIB.FECHA",
                  kSqlCapacity);
}

void LedgerLoad::LoadLedger() {
  WorkingData& w = r_.work;
  dict::RecordBuffer& row = r_.lib();
  w.loc_sql = LedgerStatement(r_.msp());
  SendStatement(r_, dict::RecordId::kLIB, w.loc_sql);

  while (r_.thread.Next(dict::RecordId::kLIB)) {
    r_.SetProgressText(0, "Buscando Libranza");
    r_.AdvanceProgress();
    // A paid value above zero replaces VALOR in the record buffer itself, so every later read in
    // this pass sees it: VALOR 500 with VLR_PAGADO 450 is read as 450.
    if (row.Real(lib::VLR_PAGADO) > 0) row.SetReal(lib::VALOR, row.Real(lib::VLR_PAGADO));
    LedgerRowTrace trace;
    if (w.trace != nullptr) {
      trace = {row.Date(lib::FECHA), row.Text(lib::TIPO), row.Text(lib::CONCEPTO), row.Text(lib::VAL_POR),
               row.Text(lib::INDICADOR), row.Real(lib::VALOR), row.Real(lib::VALOR2), row.Real(lib::VLR_PAGADO)};
    }
    if (IsBlank(row.Text(lib::INDICADOR))) {
      if (w.trace != nullptr) w.trace->LedgerRow(trace);
      continue;
    }

    const std::string key = DateText(row.Date(lib::FECHA));
    w.qli.buffer.fecha = key;
    if (!w.qli.Find()) {
      // The buffer still holds the entry used last, so its amounts are cleared before the
      // classifier sets one of them.
      w.qli.buffer.v_k = WholeMoney();
      w.qli.buffer.val_por = ' ';
      w.qli.buffer.v_i = WholeMoney();
      w.qli.buffer.v_s = WholeMoney();
      w.qli.buffer.v_m = WholeMoney();
      w.qli.buffer.concepto = std::string(4, ' ');
      ClassifyLedgerRow();
      w.qli.Add();
      trace.use = LedgerRowTrace::Use::kNewRow;
    } else {
      ClassifyLedgerRow();
      w.qli.Rewrite();
      trace.use = LedgerRowTrace::Use::kMerged;
    }

    w.qcp.buffer.fecha = key;
    if (!w.qcp.Find()) {
      w.qcp.buffer.vlrfut = StoreMoney(row.Real(lib::VALOR), kRowDigits, "QCP:VLRFUT");
      w.qcp.Add();
      trace.due_value = true;
    }
    if (w.trace != nullptr) w.trace->LedgerRow(trace);
  }
  CheckEndOfRows(r_, dict::RecordId::kLIB);
}

void LedgerLoad::ClassifyLedgerRow() {
  dict::RecordBuffer& row = r_.lib();
  QliEntry& e = r_.work.qli.buffer;
  const std::string tipo = row.Text(lib::TIPO);
  if (TextEquals(tipo, "C") || TextEquals(tipo, "M") || IsBlank(tipo)) {
    const std::string val_por = row.Text(lib::VAL_POR);
    const double capital = TextEquals(val_por, "P") ? row.Real(lib::VALOR2) : row.Real(lib::VALOR);
    e.v_k = StoreMoney(capital, kRowDigits, "QLI:V_K");
    e.val_por = val_por.empty() ? ' ' : val_por[0];
  } else if (TextEquals(tipo, "I")) {
    e.v_i = StoreMoney(row.Real(lib::VALOR), kRowDigits, "QLI:V_I");
  } else if (TextEquals(tipo, "S")) {
    e.v_s = StoreMoney(row.Real(lib::VALOR), kRowDigits, "QLI:V_S");
  }
  // Set for every type, so the last row of a date decides both the concept and the paid mark.
  e.concepto = FitText(row.Text(lib::CONCEPTO), 4);
  e.pagado = ' ';
  if (row.Real(lib::VLR_PAGADO) > 0) e.pagado = '!';
}

}  // namespace qelba::data

// What the bands of one statement carry, taken as they are printed: the
// opening line, the rows, the totals and the texts around them. Texts are
// UTF-8; printed texts are at their pictures' full widths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/run_context.h"
#include "report/statement_printer.h"

namespace qelba::report {

struct RowRecord {
  std::optional<std::int32_t> day_number;  // empty on the opening line
  std::string date;                         // "dd.mm.yyyy", empty on the opening line
  std::string periodo;                      // "000", "001", ...
  std::string concepto;
  std::int64_t v_k = 0, v_i = 0, v_s = 0, v_m = 0;
  double v_kc = 0, saldo = 0;
  double cuota = 0;
  std::string val_por, pagado, descripcion;
  // Printed texts.
  std::string v_k_text, v_kc_text, v_i_text, cuota_text, saldo_text, v_s_text, descripcion_text;
};

struct TotalRecord {
  double value = 0;
  std::string text;  // in the picture the totals band prints it with
};

struct TotalsRecord {
  TotalRecord v_kt, v_kc, v_it, vtotal, v_st, v_mt, valor, vlr_exc;
};

struct StatementRecord {
  std::optional<RowRecord> opening;
  std::vector<RowRecord> rows;
  TotalsRecord totals;
  std::string apellnomb, nota, fpf_descripcion;
};

class BandRecorder final : public BandSink {
 public:
  explicit BandRecorder(data::RunContext& run) : r_(run) {}
  void PrintBand(int number) override;
  const StatementRecord& record() const { return record_; }

 private:
  RowRecord Row();
  data::RunContext& r_;
  StatementRecord record_;
  bool opened_ = false;
};

}  // namespace qelba::report

// The variables the statement layout's fields show, read from the run at the
// moment a band is printed: globals, record fields, working fields, the
// statement row buffer and the report work fields.
#pragma once

#include <string_view>

#include "data/run_context.h"
#include "platform/engine/report.h"
#include "report/statement_printer.h"

namespace qelba::report {

class StatementVariables final : public engine::VariableSource {
 public:
  explicit StatementVariables(data::RunContext& run) : r_(run) {}
  // Texts come out in UTF-8, numbers, dates and times as reals. A number
  // that is not finite raises RunStop naming the variable.
  engine::FieldValue Value(std::string_view variable) override;

 private:
  data::RunContext& r_;
};

// Prints the bands of the statement on a report of the engine.
class EngineBands final : public BandSink {
 public:
  explicit EngineBands(engine::Report& report) : report_(report) {}
  void PrintBand(int number) override { report_.PrintBand(number); }

 private:
  engine::Report& report_;
};

}  // namespace qelba::report

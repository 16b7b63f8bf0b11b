// The printing of the statement: the report work fields (full name, exempt
// value, amount to pay, totals, each row's instalment and number) and the
// four detail bands in their order.
#pragma once

#include <vector>

#include "data/run_context.h"

namespace qelba::report {

// Band numbers of the statement layout.
inline constexpr int kEmployeeBand = -1;
inline constexpr int kLoanBand = 14;
inline constexpr int kRowBand = 47;
inline constexpr int kTotalsBand = 59;

// Receives the bands as they are printed. Every field of a band takes the
// value its variable holds at the moment of the call.
class BandSink {
 public:
  virtual ~BandSink() = default;
  virtual void PrintBand(int number) = 0;
};

// Hands every band to several sinks, in order.
class BandFanOut final : public BandSink {
 public:
  void Add(BandSink* sink) { sinks_.push_back(sink); }
  void PrintBand(int number) override {
    for (BandSink* s : sinks_) s->PrintBand(number);
  }

 private:
  std::vector<BandSink*> sinks_;
};

class StatementPrinter {
 public:
  StatementPrinter(data::RunContext& run, BandSink& bands) : r_(run), bands_(bands) {}
  void PrintStatement();

 private:
  void SumRows();
  void PrintRows();
  data::RunContext& r_;
  BandSink& bands_;
};

}  // namespace qelba::report

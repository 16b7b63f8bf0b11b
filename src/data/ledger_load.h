// The ledger load: the loan's rows of the ledger table LIB become statement
// rows (one QLI entry per date, each class of movement in its own column)
// and ledger values by date (QCP: the first used value of each date).
#pragma once

#include "data/run_context.h"

namespace qelba::data {

// The statement that reads the ledger rows of the loan in `msp`, as sent.
std::string LedgerStatement(const dict::RecordBuffer& msp);

class LedgerLoad {
 public:
  explicit LedgerLoad(RunContext& run) : r_(run) {}
  void LoadLedger();

 private:
  void ClassifyLedgerRow();
  RunContext& r_;
};

}  // namespace qelba::data

// A host may watch what a run prints: the observer in force gets the
// content of every statement that a run completes, once the run has
// produced it.
#pragma once

#include <memory>

#include "report/band_recorder.h"

namespace qelba::run {

class StatementObserver {
 public:
  virtual ~StatementObserver() = default;
  virtual void StatementProduced(const report::StatementRecord& statement) = 0;
};

// nullptr removes the observer.
void InstallObserver(std::shared_ptr<StatementObserver> observer);
std::shared_ptr<StatementObserver> CurrentObserver();

}  // namespace qelba::run

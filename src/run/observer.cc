/*
 * Keeps the single installed observer behind a mutex and hands out shared pointers, so a caller's
 * copy keeps an observer alive even after another one replaces it.
 */
#include "run/observer.h"

#include <mutex>

namespace qelba::run {
namespace {
std::mutex& ObserverMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<StatementObserver>& Slot() {
  static std::shared_ptr<StatementObserver> observer;
  return observer;
}
}  // namespace

void InstallObserver(std::shared_ptr<StatementObserver> observer) {
  std::lock_guard lock(ObserverMutex());
  Slot() = std::move(observer);
}

std::shared_ptr<StatementObserver> CurrentObserver() {
  std::lock_guard lock(ObserverMutex());
  return Slot();
}

}  // namespace qelba::run

/*
 * Ties removal and destruction to the runs in progress by writing a mark into their Outer, which
 * Leave reads as a run ends.
 */
#include "orvane.event.hpp"

#include <stdexcept>

namespace orvane {

LongWord HashEventID(const TEventID& AEventID) noexcept {
  return HashInteger(static_cast<LongInt>(static_cast<LongWord>(AEventID)));
}

TEventManager::TRun TEventManager::GoneMark{nullptr};
TEventManager::TRun TEventManager::PurgeMark{nullptr};

TEventManager::TEventManager() = default;

TEventManager::~TEventManager() {
  TRun* run = FRuns;
  // PurgeMark ends the list as null does: no run lies behind it.
  while (run && run != &PurgeMark) {
    TRun* const outer = run->Outer;
    run->Outer = &GoneMark;
    run = outer;
  }
}

void TEventManager::RefuseEmpty() {
  throw std::invalid_argument("TEventManager::Subscribe: the callback is empty.");
}

Boolean TEventManager::Unsubscribe(TSubscription ASubscription) noexcept {
  if (!FIndex.Remove(this, ASubscription, FSubscribers, FRuns != nullptr)) {
    return false;
  }
  if (FRuns) {
    // Disarmed only: the outermost run unlinks it when it ends.
    TRun* outermost = FRuns;
    // A second removal during the same runs stops at the mark and stores it again.
    while (outermost->Outer && outermost->Outer != &PurgeMark) {
      outermost = outermost->Outer;
    }
    outermost->Outer = &PurgeMark;
  }
  return true;
}

void TEventManager::EndRun(TRun* AOuter) noexcept {
  // With B nested in A, B ends with AOuter at A and restores it; A then ends with PurgeMark and
  // purges.
  if (AOuter != &PurgeMark) {
    FRuns = AOuter;
    return;
  }
  FRuns = nullptr;
  FIndex.Purge(FSubscribers);
}

}  // namespace orvane

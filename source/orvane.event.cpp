#include "orvane.event.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

LongWord HashEventID(const TEventID& AEventID) noexcept {
  return HashInteger(static_cast<LongInt>(static_cast<LongWord>(AEventID)));
}

TEventManager::TRun TEventManager::Gone{nullptr};
TEventManager::TRun TEventManager::Purge{nullptr};

TEventManager::TEventManager() = default;

TEventManager::~TEventManager() {
  TRun* run = FRuns;
  while (run && run != &Purge) {
    TRun* const outer = run->Outer;
    run->Outer = &Gone;
    run = outer;
  }
}

TSubscription TEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  if (!ACallback) {
    throw std::invalid_argument("TEventManager::Subscribe: the callback is empty.");
  }
  return FIndex.Insert(this, FSubscribers, AEventID, std::move(ACallback));
}

Boolean TEventManager::Unsubscribe(TSubscription ASubscription) noexcept {
  if (!FIndex.Remove(this, ASubscription, FSubscribers, FRuns != nullptr)) {
    return false;
  }
  if (FRuns) {
    // Disarmed only: the outermost run unlinks it when it ends.
    TRun* outermost = FRuns;
    while (outermost->Outer && outermost->Outer != &Purge) {
      outermost = outermost->Outer;
    }
    outermost->Outer = &Purge;
  }
  return true;
}

void TEventManager::EndRun(TRun* AOuter) noexcept {
  if (AOuter != &Purge) {
    FRuns = AOuter;
    return;
  }
  FRuns = nullptr;
  PurgeUnsubscribed();
}

void TEventManager::PurgeUnsubscribed() noexcept {
  FIndex.Purge(FSubscribers);
}

}  // namespace orvane

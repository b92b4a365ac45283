#include "orvane.event.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

LongWord HashEventID(const TEventID& AEventID) noexcept {
  return HashInteger(static_cast<LongInt>(static_cast<LongWord>(AEventID)));
}

TEventManager::TEventManager() = default;

TEventManager::~TEventManager() {
  for (TRun* run = FRuns; run; run = run->Outer) {
    run->ManagerGone = true;
  }
}

TSubscription TEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  if (!ACallback) {
    throw std::invalid_argument("TEventManager::Subscribe: the callback is empty.");
  }
  return FIndex.Insert(this, FSubscribers, AEventID, std::move(ACallback));
}

Boolean TEventManager::Unsubscribe(TSubscription ASubscription) noexcept {
  return FIndex.Remove(this, ASubscription, FSubscribers, FRuns != nullptr);
}

void TEventManager::PurgeUnsubscribed() noexcept {
  FIndex.Purge(FSubscribers);
}

}  // namespace orvane

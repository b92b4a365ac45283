#include "orvane.event.hpp"

#include <utility>

namespace orvane {

LongWord HashEventID(const TEventID& AEventID) noexcept {
  return HashInteger(static_cast<LongInt>(static_cast<LongWord>(AEventID)));
}

TEventManager::TEventManager() : FSubscribers(HashEventID) {}

TEventManager::~TEventManager() = default;

void TEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  FSubscribers.Insert(AEventID, std::move(ACallback));
}

Boolean TEventManager::Run(TEventID AEventID, TAnyValue* AData) {
  auto* subscribers = FSubscribers.Find(AEventID);
  if (!subscribers) {
    return false;
  }
  Boolean ran = false;
  // Walks the stored callbacks without copying them. Nothing removes a subscription, so an
  // entry stays valid while its callback runs; the next one is taken before the call, so that
  // a callback appended by the last one is not reached in this run (and one appended by an
  // earlier one is).
  for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
    const TEventCallback& callback = *it;
    ++it;
    callback(AData);
    ran = true;
  }
  return ran;
}

}  // namespace orvane

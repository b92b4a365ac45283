#include "orvane.event.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

LongWord HashEventID(const TEventID& AEventID) noexcept {
  return HashInteger(static_cast<LongInt>(static_cast<LongWord>(AEventID)));
}

TEventManager::TEventManager() = default;

TEventManager::~TEventManager() = default;

void TEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  if (!ACallback) {
    throw std::invalid_argument("TEventManager::Subscribe: the callback is empty.");
  }
  FSubscribers.Insert(AEventID, std::move(ACallback));
}

}  // namespace orvane

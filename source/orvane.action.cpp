#include "orvane.action.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace orvane {

TActionState TRunStrategy::TTimes::After() {
  // FCount is the number of this call. Once the FTimes-th call has finished the action the
  // count stops, so that it never wraps: a finished action stays finished however often it is
  // run directly, and TTimes of the largest count finishes too.
  if (FCount >= FTimes) {
    return ACTION_DELETE;
  }
  ++FCount;
  return ACTION_RUN;
}

void TFreezeStrategy::TTimes::Unfreeze() {
  if (FFreezeCount > 0) {
    --FFreezeCount;
  }
}

TAction::TAction(TActionID ActionID, std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
                 std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy)
    : FActionID(ActionID),
      FRunStrategy(std::move(ARunStrategy)),
      FFreezeStrategy(std::move(AFreezeStrategy)) {
  // Caught here rather than as a null call at the first run or freeze.
  if (!FRunStrategy) {
    throw std::invalid_argument("TAction: the run strategy is null.");
  }
  if (!FFreezeStrategy) {
    throw std::invalid_argument("TAction: the freeze strategy is null.");
  }
}

TAction::~TAction() {
  // Members would go in reverse order; the run strategy goes first.
  FRunStrategy.reset();
  FFreezeStrategy.reset();
}

LongWord HashActionID(TActionID ActionID) noexcept {
  return HashInteger(static_cast<LongInt>(ActionID));
}

TActionManager::TActionManager() = default;

TActionManager::~TActionManager() {
  for (TActiveRun* run = FActiveRuns; run; run = run->Outer) {
    run->ManagerGone = true;
  }
}

void TActionManager::Supersede(TActionID ActionID) noexcept {
  for (TActiveRun* run = FActiveRuns; run; run = run->Outer) {
    if (run->ActionID == ActionID) {
      run->Superseded = true;
    }
  }
}

void TActionManager::Register(TAction* Action) {
  if (!Action) {
    throw std::invalid_argument("TActionManager::Register: the action is null.");
  }
  // False only when a growth could not get its bucket array; nothing was stored then.
  if (!FActions.Insert(Action->ID(), Action)) {
    throw std::bad_alloc();
  }
  Supersede(Action->ID());
}

Boolean TActionManager::Unregister(TActionID ActionID) {
  if (!FActions.Remove(ActionID)) {
    return false;
  }
  Supersede(ActionID);
  return true;
}

Boolean TActionManager::Finish(TActionID ActionID, TActionState AState, TAnyValue* AData,
                               const TActiveRunScope& AScope) {
  switch (AState) {
    case ACTION_DELETE:
      // ACTION_RUN subscribers still find the action registered; a raising one leaves it so.
      Notify(ActionID, ACTION_RUN, AData, AScope);
      if (AScope.ManagerGone()) {
        return true;
      }
      // The action pointer is not looked at again: a callback may have removed or replaced
      // the registration (or even destroyed the action), and that then stands.
      if (!AScope.Superseded()) {
        FActions.Remove(ActionID);
        Supersede(ActionID);
      }
      Notify(ActionID, ACTION_DELETE, AData, AScope);
      return true;
    case ACTION_RUN:  // answered inline by Run
    case ACTION_FREEZE:
    case ACTION_UNFREEZE:
    case ACTION_ANY:
      break;
  }
  throw Exception("Impossible action state.");
}

Boolean TActionManager::FinishWithoutManager(TActionState AState) {
  if (AState == ACTION_RUN || AState == ACTION_DELETE) {
    return true;
  }
  throw Exception("Impossible action state.");
}

Boolean TActionManager::Run(TAction* Action, TAnyValue* AData) {
  if (!Action) {
    throw std::invalid_argument("TActionManager::Run: the action is null.");
  }
  Register(Action);
  return Run(Action->ID(), AData);
}

void TActionManager::Freeze(TActionID ActionID) {
  if (TAction* action = SearchAction(ActionID)) {
    action->Freeze();
  }
}

void TActionManager::Unfreeze(TActionID ActionID) {
  if (TAction* action = SearchAction(ActionID)) {
    action->Unfreeze();
  }
}

void TActionManager::FreezeReset(TActionID ActionID) {
  if (TAction* action = SearchAction(ActionID)) {
    action->FreezeReset();
  }
}

Boolean TActionManager::IsFreeze(TActionID ActionID) const {
  const TAction* action = SearchAction(ActionID);
  return action && action->IsFreeze();
}

TSubscription TActionManager::Subscribe(TActionID ActionID, TActionState AState,
                                        TActionCallback ACallback, TAnyValue* AdditionalData) {
  if (!ACallback) {
    throw std::invalid_argument("TActionManager::Subscribe: the callback is empty.");
  }
  return FIndex.Insert(this, FSubscribers, ActionID,
                       TSubscribeItem{AState, AdditionalData, std::move(ACallback)});
}

Boolean TActionManager::Unsubscribe(TSubscription ASubscription) noexcept {
  return FIndex.Remove(this, ASubscription, FSubscribers, FActiveRuns != nullptr);
}

void TActionManager::PurgeUnsubscribed() noexcept {
  FIndex.Purge(FSubscribers);
}

}  // namespace orvane

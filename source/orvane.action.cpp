#include "orvane.action.hpp"

#include <stdexcept>
#include <utility>

namespace orvane {

TActionState TRunStrategy::TTimes::After() {
  ++FCount;  // wraps like the 32-bit counter it is
  return FCount > FTimes ? ACTION_DELETE : ACTION_RUN;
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

TActionState TAction::Run(TAnyValue* AData) {
  if (FFreezeStrategy->IsFreeze()) {
    return ACTION_RUN;
  }
  RunAction(AData);
  // Not reached when RunAction raises, so a failed run is not counted.
  return FRunStrategy->After();
}

LongWord HashActionID(TActionID ActionID) noexcept {
  return HashInteger(static_cast<LongInt>(ActionID));
}

// One run in progress, on the stack of its Run. Superseded once the registration it ran is no
// longer the one in place (a nested run removed it, or Register put an action under its id).
struct TActionManager::TActiveRun {
  TActionID ActionID;
  TActiveRun* Outer;
  Boolean Superseded;
};

TActionManager::TActionManager() : FActions(HashActionID), FSubscribers(HashActionID) {}

TActionManager::~TActionManager() = default;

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
  FActions.Insert(Action->ID(), Action);
  Supersede(Action->ID());
}

Boolean TActionManager::Run(TActionID ActionID, TAnyValue* AData) {
  TAction* action = SearchAction(ActionID);
  if (!action || action->IsFreeze()) {
    return false;
  }

  // Registered for the whole run, so that what callbacks do to this id is seen at the removal.
  struct TActiveRunScope {
    TActionManager& Manager;
    TActiveRun Run;
    ~TActiveRunScope() { Manager.FActiveRuns = Run.Outer; }
  } scope{*this, {ActionID, FActiveRuns, false}};
  FActiveRuns = &scope.Run;

  switch (action->Run(AData)) {
    case ACTION_RUN:
      NotifySubscribers(ActionID, ACTION_RUN, AData);
      return true;
    case ACTION_DELETE:
      // ACTION_RUN subscribers still find the action registered; a raising one leaves it so.
      NotifySubscribers(ActionID, ACTION_RUN, AData);
      // The action pointer is not looked at again: a callback may have removed or replaced
      // the registration (or even destroyed the action), and that then stands.
      if (!scope.Run.Superseded) {
        FActions.Remove(ActionID);
        Supersede(ActionID);
      }
      NotifySubscribers(ActionID, ACTION_DELETE, AData);
      return true;
    case ACTION_FREEZE:
    case ACTION_UNFREEZE:
    case ACTION_ANY:
      break;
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

void TActionManager::Subscribe(TActionID ActionID, TActionState AState, TActionCallback ACallback,
                               TAnyValue* AdditionalData) {
  FSubscribers.Insert(ActionID, TSubscribeItem{AState, AdditionalData, std::move(ACallback)});
}

TAction* TActionManager::SearchAction(TActionID ActionID) const {
  // Copied out at once: the slot moves or goes when the table changes.
  TAction* const* slot = FActions.Find(ActionID);
  return slot ? *slot : nullptr;
}

void TActionManager::NotifySubscribers(TActionID ActionID, TActionState AState, TAnyValue* AData) {
  auto* subscribers = FSubscribers.Find(ActionID);
  if (!subscribers) {
    return;
  }
  // Walks the stored items without copying them. Nothing removes a subscription, so an item
  // stays valid while its callback runs; the next one is taken before the call, so that a
  // subscription appended by the last callback is not reached in this run.
  for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
    const TSubscribeItem& item = *it;
    ++it;
    if (item.State == AState) {
      item.Callback(AData, item.AdditionalData);
    }
  }
}

}  // namespace orvane

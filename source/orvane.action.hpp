/// @file
/// Actions, their run and freeze strategies, and the action manager.
///
/// Ownership: an action owns its two strategies and nothing else; it never frees the value it is
/// run with. The manager owns its two containers and nothing else: it never frees an action, a
/// boxed value or an object a callback refers to, whether the action is removed after finishing,
/// replaced by a second Register, or left registered when the manager is destroyed.
///
/// Errors (the library's policy, see utils.exception.hpp): a null strategy, a null action or an
/// empty callback raises std::invalid_argument; a registration or subscription that cannot be
/// stored raises std::bad_alloc and changes nothing; a run strategy that answers a state other
/// than ACTION_RUN or ACTION_DELETE makes TActionManager::Run raise
/// orvane::Exception("Impossible action state."); whatever RunAction or a callback raises
/// reaches the caller of Run unchanged. A missing identifier is an ordinary answer (false, no
/// effect).
///
/// Re-entrancy: a callback, or an action's own work, may call back into the manager (Run,
/// Register, Unregister, Subscribe, Unsubscribe, freezing). Running the same action again from
/// inside its run is a nested run of its own: it runs the action, counts it, notifies and, when
/// it finishes the action, removes it. The outer run then carries on with its remaining
/// notifications, but removes the action only when the registration it ran is still the one in
/// place: a registration that a nested run or Unregister removed, or that Register made anew
/// under the identifier (with another action or with the same one, re-armed), is left as it was
/// left. A subscription made during a run is reached in that run exactly when the subscribing
/// callback was not the last of the identifier's list; one removed during a run is not called
/// from then on. A callback (or an action's work) may even destroy the manager: the runs going
/// on then return at once without touching it.
///
/// Threads: a manager is used by one thread at a time; every call on it, Run included (which
/// records the run in progress), needs the caller's synchronisation when several threads make
/// it. Separate managers on separate threads need none: they share no mutable state. NoneValue
/// is one object shared by the whole program, never freed by a holder. Callbacks run on the
/// thread that calls Run.
///
/// Lifetime: the manager keeps a registered action by address only. An action that is destroyed
/// (a stack action going out of scope) must be unregistered first, or replaced by Register.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "container.hashtable.hpp"
#include "container.list.hpp"
#include "container.multihash.hpp"
#include "container.nodepool.hpp"
#include "orvane.callback.hpp"
#include "orvane.export.hpp"
#include "orvane.subscription.hpp"
#include "utils.any.hpp"
#include "utils.exception.hpp"
#include "utils.functor.hpp"
#include "utils.types.hpp"

namespace orvane {

// The identifier of an action, chosen by the user; 0 is an ordinary identifier.
using TActionID = LongWord;

// The state a run ends in, and the state a subscription waits for. Run only ever ends in
// ACTION_RUN or ACTION_DELETE; the other three exist for subscriptions and are never notified.
enum TActionState : std::uint32_t {
  ACTION_RUN = 0,
  ACTION_FREEZE = 1,
  ACTION_UNFREEZE = 2,
  ACTION_DELETE = 3,
  ACTION_ANY = 4,
};

// The run strategies: asked after every run whether the action stays (ACTION_RUN) or is
// finished (ACTION_DELETE). A holder only; it is never instantiated.
class ORVANE_EXPORT TRunStrategy {
 public:
  TRunStrategy() = delete;

  class TStrategy {
   public:
    virtual ~TStrategy() = default;
    // Called after each completed (not skipped, not raising) run; answers the run's state.
    virtual TActionState After() = 0;
  };

  // Never finishes.
  class TNormal : public TStrategy {
   public:
    TActionState After() override { return ACTION_RUN; }
  };

  // Finishes at its first run.
  class TOnce : public TStrategy {
   public:
    TActionState After() override { return ACTION_DELETE; }
  };

  // Finishes at its ATimes-th run (0 behaves like 1) and stays finished.
  class TTimes : public TStrategy {
   public:
    explicit TTimes(LongWord ATimes) noexcept : FTimes(ATimes), FCount(1) {}
    TActionState After() override;

   protected:
    LongWord FTimes;
    LongWord FCount;  // the number of the next call, 1 at first; it stops once finished
  };
};

// The freeze strategies: whether a run is to be skipped. A holder only; never instantiated.
class ORVANE_EXPORT TFreezeStrategy {
 public:
  TFreezeStrategy() = delete;

  class TStrategy {
   public:
    virtual ~TStrategy() = default;
    virtual void Freeze() = 0;
    virtual void Unfreeze() = 0;
    virtual void FreezeReset() = 0;
    virtual Boolean IsFreeze() const = 0;
  };

  // Never frozen; the three operations do nothing.
  class TNone : public TStrategy {
   public:
    void Freeze() override {}
    void Unfreeze() override {}
    void FreezeReset() override {}
    Boolean IsFreeze() const override { return false; }
  };

  // A flag: any number of Freeze calls is undone by one Unfreeze or FreezeReset.
  class TNormal : public TStrategy {
   public:
    void Freeze() override { FFreeze = true; }
    void Unfreeze() override { FFreeze = false; }
    void FreezeReset() override { FFreeze = false; }
    Boolean IsFreeze() const override { return FFreeze; }

   protected:
    Boolean FFreeze = false;
  };

  // A count of nested freezes: k Freeze calls take k Unfreeze calls (or one FreezeReset) to
  // undo; an Unfreeze at 0 is not remembered.
  class TTimes : public TStrategy {
   public:
    // Saturates instead of overflowing the signed count.
    void Freeze() override {
      if (FFreezeCount < std::numeric_limits<LongInt>::max()) {
        ++FFreezeCount;
      }
    }
    void Unfreeze() override;
    void FreezeReset() override { FFreezeCount = 0; }
    Boolean IsFreeze() const override { return FFreezeCount != 0; }

   protected:
    LongInt FFreezeCount = 0;
  };
};

// A piece of work with an identifier; users derive from it and supply RunAction.
class ORVANE_EXPORT TAction {
 public:
  // Takes ownership of both strategies; raises std::invalid_argument when either is null.
  TAction(TActionID ActionID, std::unique_ptr<TRunStrategy::TStrategy> ARunStrategy,
          std::unique_ptr<TFreezeStrategy::TStrategy> AFreezeStrategy);
  // Destroys the run strategy, then the freeze strategy.
  virtual ~TAction();

  // Registered by address elsewhere; copying would also need to copy the owned strategies.
  TAction(const TAction&) = delete;
  TAction& operator=(const TAction&) = delete;

  // Skipped while frozen (answers ACTION_RUN, the run strategy does not count it); otherwise
  // RunAction(AData), then the run strategy's answer. AData is passed on, never freed.
  TActionState Run(TAnyValue* AData);

  // Forwarded to the freeze strategy.
  void Freeze() { FFreezeStrategy->Freeze(); }
  void Unfreeze() { FFreezeStrategy->Unfreeze(); }
  void FreezeReset() { FFreezeStrategy->FreezeReset(); }
  Boolean IsFreeze() const { return FFreezeStrategy->IsFreeze(); }

  // The identifier given at construction.
  TActionID ID() const noexcept { return FActionID; }

 protected:
  // The work of the action; receives the value given to Run unchanged.
  virtual void RunAction(TAnyValue* AData) = 0;

  TActionID FActionID;
  std::unique_ptr<TRunStrategy::TStrategy> FRunStrategy;
  std::unique_ptr<TFreezeStrategy::TStrategy> FFreezeStrategy;
};

// A subscriber of the action manager: called with (AData of the run, AdditionalData of the
// subscription). A lambda capturing `this` is the method-reference form.
using TActionCallback = TCallback<void(TAnyValue* AData, TAnyValue* AdditionalData)>;

// Registers actions by identifier, runs them, freezes them, drops finished ones and notifies
// subscribers of the state each run ended in.
class ORVANE_EXPORT TActionManager {
 public:
  using TActionCallback = orvane::TActionCallback;

  // One subscription: the state it waits for, its own value (not owned) and its callback.
  struct TSubscribeItem {
    TActionState State;
    TAnyValue* AdditionalData;
    TActionCallback Callback;
  };

  // Three-way comparison of identifiers as unsigned numbers: -1, 0 or 1.
  class TActionIDCompareFunctor : public TBinaryFunctor<TActionID, LongInt> {
   public:
    LongInt Call(TActionID AValue1, TActionID AValue2) const override {
      return AValue1 < AValue2 ? -1 : (AValue2 < AValue1 ? 1 : 0);
    }
  };

  // The value functor of the subscription lists: no two subscriptions are ordered or equal.
  class TSubscribeItemUnsortableFunctor : public TUnsortableFunctor<TSubscribeItem> {};

  // An empty manager.
  TActionManager();
  // Releases the containers; registered actions and subscribed values are left alone.
  virtual ~TActionManager();

  TActionManager(const TActionManager&) = delete;
  TActionManager& operator=(const TActionManager&) = delete;

  // Registers Action under Action->ID(), replacing (not freeing) any action registered there.
  // Raises std::invalid_argument for a null action, std::bad_alloc (changing nothing) when the
  // table cannot grow to take it.
  void Register(TAction* Action);
  // Removes the action registered under ActionID (without freeing it or notifying anybody);
  // false when there is none. Safe during a run: a run going on then leaves the registrations
  // as they are. Expected O(1).
  Boolean Unregister(TActionID ActionID);

  // Runs the action registered under ActionID and notifies; false when there is none or it is
  // frozen (then nobody is notified). A finishing run notifies the ACTION_RUN subscriptions
  // while the action is still registered, removes it, then notifies ACTION_DELETE ones.
  // Cost: two lookups (the action, its subscriptions), then one step per subscription.
  Boolean Run(TActionID ActionID, TAnyValue* AData);
  // Register(Action), then Run(Action->ID(), AData).
  Boolean Run(TAction* Action, TAnyValue* AData);

  // Forwarded to the registered action; no effect when there is none. Nobody is notified.
  void Freeze(TActionID ActionID);
  void Unfreeze(TActionID ActionID);
  void FreezeReset(TActionID ActionID);
  // The registered action's IsFreeze; false when there is none.
  [[nodiscard]] Boolean IsFreeze(TActionID ActionID) const;

  // Appends a subscription to ActionID's list (no action need be registered) and answers its
  // handle, which the caller may ignore. A subscription stays until Unsubscribe; equal ones are
  // called once each. Cost: one lookup and one append. Raises std::invalid_argument for an
  // empty callback, std::bad_alloc (storing nothing) when it cannot be stored.
  TSubscription Subscribe(TActionID ActionID, TActionState AState, TActionCallback ACallback,
                          TAnyValue* AdditionalData);
  // Removes exactly the subscription ASubscription names; false when it is not (or no longer)
  // one of this manager's. Safe from inside any callback. Expected O(1).
  Boolean Unsubscribe(TSubscription ASubscription) noexcept;

 protected:
  // The action registered under ActionID, or null.
  [[nodiscard]] TAction* SearchAction(TActionID ActionID) const;
  // Calls, in subscription order, every subscription of ActionID waiting for AState.
  void NotifySubscribers(TActionID ActionID, TActionState AState, TAnyValue* AData);

  THashTable<TActionID, TAction*, TActionIDCompareFunctor, TInlineHash<HashInteger>> FActions;
  // The lists draw their entries from one pool of the manager's, whose slots carry what
  // the subscription handles are checked against.
  TMultiHash<TActionID, TSubscribeItem, TActionIDCompareFunctor, TSubscribeItemUnsortableFunctor,
             TInlineHash<HashInteger>, TTaggedPooledNodes<detail::TSubscriptionTag<TActionID>>>
      FSubscribers;

 private:
  friend class TScopedSubscription;

  // One run (or notification) in progress, on the stack of its Run. Superseded once the
  // registration it ran is no longer the one in place (a nested run or Unregister removed it,
  // or Register put an action under it); ManagerGone once the manager is destroyed.
  struct TActiveRun {
    TActionID ActionID;
    TActiveRun* Outer;
    Boolean Superseded;
    Boolean ManagerGone;
  };
  // Keeps a run on the list of runs in progress for as long as it lasts, raising or not, and
  // unlinks the subscriptions removed meanwhile once the outermost run ends.
  class TActiveRunScope;
  struct TGetCallback {
    TActionCallback& operator()(TSubscribeItem& AItem) const noexcept { return AItem.Callback; }
  };

  // Marks the runs in progress of ActionID: their registration is no longer the one in place.
  void Supersede(TActionID ActionID) noexcept;
  // NotifySubscribers within the run of AScope; stops at once when the manager is destroyed.
  void Notify(TActionID ActionID, TActionState AState, TAnyValue* AData,
              const TActiveRunScope& AScope);
  // The part of Run after a run that did not end in ACTION_RUN: notifications and removal,
  // or the error for a state that cannot occur.
  Boolean Finish(TActionID ActionID, TActionState AState, TAnyValue* AData,
                 const TActiveRunScope& AScope);
  // Finish for a run whose action destroyed the manager: only the error, if any.
  static Boolean FinishWithoutManager(TActionState AState);
  void PurgeUnsubscribed() noexcept;

  detail::TSubscriptionIndex<TActionID, decltype(FSubscribers), TGetCallback> FIndex;
  // The runs in progress, innermost first; each lives on the stack of its Run.
  TActiveRun* FActiveRuns = nullptr;
};

// The hash function of both containers of the manager: HashInteger of the same 32 bits.
ORVANE_EXPORT LongWord HashActionID(TActionID ActionID) noexcept;

// The run path is inline: its lookups and calls are the whole cost of a run.

inline TActionState TAction::Run(TAnyValue* AData) {
  if (FFreezeStrategy->IsFreeze()) {
    return ACTION_RUN;
  }
  RunAction(AData);
  // Not reached when RunAction raises, so a failed run is not counted.
  return FRunStrategy->After();
}

class TActionManager::TActiveRunScope {
 public:
  TActiveRunScope(TActionManager& AManager, TActionID ActionID) noexcept
      : FManager(AManager), FRun{ActionID, AManager.FActiveRuns, false, false} {
// The destructor takes the run off the list again, except when the manager is gone; g++ cannot
// see that and would call the address stored here dangling.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    FManager.FActiveRuns = &FRun;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
  }
  ~TActiveRunScope() {
    if (FRun.ManagerGone) {
      return;
    }
    FManager.FActiveRuns = FRun.Outer;
    if (!FRun.Outer && FManager.FIndex.HasPending()) {
      FManager.PurgeUnsubscribed();
    }
  }
  TActiveRunScope(const TActiveRunScope&) = delete;
  TActiveRunScope& operator=(const TActiveRunScope&) = delete;

  Boolean Superseded() const noexcept {
    return FRun.Superseded;
  }
  Boolean ManagerGone() const noexcept {
    return FRun.ManagerGone;
  }

 private:
  TActionManager& FManager;
  TActiveRun FRun;
};

inline TAction* TActionManager::SearchAction(TActionID ActionID) const {
  // Copied out at once: the slot moves or goes when the table changes.
  TAction* const* slot = FActions.Find(ActionID);
  return slot ? *slot : nullptr;
}

inline Boolean TActionManager::Run(TActionID ActionID, TAnyValue* AData) {
  TAction* action = SearchAction(ActionID);
  if (!action || action->IsFreeze()) {
    return false;
  }
  // On the list of runs in progress from before the work, which may re-enter the manager too.
  const TActiveRunScope scope(*this, ActionID);
  const TActionState state = action->Run(AData);
  if (scope.ManagerGone()) {
    return FinishWithoutManager(state);
  }
  if (state == ACTION_RUN) {
    Notify(ActionID, ACTION_RUN, AData, scope);
    return true;
  }
  return Finish(ActionID, state, AData, scope);
}

inline void TActionManager::NotifySubscribers(TActionID ActionID, TActionState AState,
                                              TAnyValue* AData) {
  const TActiveRunScope scope(*this, ActionID);
  Notify(ActionID, AState, AData, scope);
}

inline void TActionManager::Notify(TActionID ActionID, TActionState AState, TAnyValue* AData,
                                   const TActiveRunScope& AScope) {
  auto* subscribers = FSubscribers.Find(ActionID);
  if (!subscribers) {
    return;
  }
  // Walks the stored items without copying them. No item is freed while a run is going on (an
  // unsubscribed one is only disarmed, and skipped), so the item a run stands on stays valid;
  // the next one is taken before the call, so that a subscription appended by the last
  // callback is not reached in this run.
  for (auto it = subscribers->begin(), end = subscribers->end(); it != end;) {
    const TSubscribeItem& item = *it;
    ++it;
    if (item.State == AState && item.Callback) {
      item.Callback(AData, item.AdditionalData);
      if (AScope.ManagerGone()) {
        return;
      }
    }
  }
}

}  // namespace orvane

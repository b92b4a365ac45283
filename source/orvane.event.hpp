// The event manager: callbacks subscribed to numeric event identifiers, all called, in
// subscription order, when the event is run.
//
// Ownership: the manager owns its subscription map and its copies of the callbacks; it never
// frees the value an event is run with nor an object a callback refers to.
//
// Errors: subscribing an empty callback raises std::invalid_argument; running an identifier
// without subscribers answers false; whatever a callback raises reaches the caller of Run
// unchanged, and the callbacks after it are not called in that run.
//
// Re-entrancy: a callback may run events and subscribe, also to the event being run: a
// callback subscribed during a run is called in that same run exactly when the subscribing
// callback was not the last of the list.
#pragma once

#include "container.hashtable.hpp"
#include "container.list.hpp"
#include "container.multihash.hpp"
#include "orvane.callback.hpp"
#include "utils.any.hpp"
#include "utils.functor.hpp"
#include "utils.types.hpp"

namespace orvane {

// An event identifier: a type of its own over a 32-bit unsigned number, converting to and from
// it implicitly, so that literals work (Run(0, box)). Every value, 0 included, is ordinary.
class TEventID {
 public:
  constexpr TEventID() noexcept = default;
  constexpr TEventID(LongWord AValue) noexcept : FValue(AValue) {}  // NOLINT: a literal converts
  constexpr operator LongWord() const noexcept { return FValue; }   // NOLINT: compares unsigned

 private:
  LongWord FValue = 0;
};

// Keeps, per event identifier, the callbacks in the order of subscription, and calls them all
// when the event is run.
class TEventManager {
 public:
  // A subscriber, called with the value the event is run with. A lambda capturing `this` is
  // the method-reference form.
  using TEventCallback = TCallback<void(TAnyValue* AData)>;

  // Three-way comparison of identifiers as unsigned numbers: -1, 0 or 1.
  class TEventIDCompareFunctor : public TBinaryFunctor<TEventID, LongInt> {
   public:
    LongInt Call(ParamType AValue1, ParamType AValue2) const override {
      const LongWord value1 = AValue1;
      const LongWord value2 = AValue2;
      return value1 < value2 ? -1 : (value2 < value1 ? 1 : 0);
    }
  };

  // A manager without subscriptions.
  TEventManager();
  // Releases the subscriptions; values and callbacks' objects are left alone.
  virtual ~TEventManager();

  TEventManager(const TEventManager&) = delete;
  TEventManager& operator=(const TEventManager&) = delete;

  // Appends a copy of ACallback to AEventID's list; the same callback may be subscribed any
  // number of times, each a separate entry. Cost: one lookup and one append. Raises
  // std::invalid_argument for an empty callback.
  void Subscribe(TEventID AEventID, TEventCallback ACallback);

  // Calls every callback of AEventID in subscription order with AData (not copied, not freed);
  // true when at least one callback ran. Cost: one lookup, then one call per subscription.
  Boolean Run(TEventID AEventID, TAnyValue* AData);

 protected:
  TMultiHash<TEventID, TEventCallback, TEventIDCompareFunctor, TUnsortableFunctor<TEventCallback>,
             TInlineHash<HashInteger>>
      FSubscribers;
};

// The hash function of the subscription map: HashInteger of the same 32 bits. The table
// hands a class key by const reference.
LongWord HashEventID(const TEventID& AEventID) noexcept;

// Inline: the lookup and the walk are the whole cost of a run, and a call more would show.
inline Boolean TEventManager::Run(TEventID AEventID, TAnyValue* AData) {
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

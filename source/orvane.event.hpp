/// @file
/// The event manager: callbacks subscribed to numeric event identifiers, all called, in
/// subscription order, when the event is run.
///
/// Ownership: the manager owns its subscription map and its copies of the callbacks; it never
/// frees the value an event is run with nor an object a callback refers to.
///
/// Errors: subscribing an empty callback raises std::invalid_argument; a subscription that
/// cannot be stored raises std::bad_alloc and stores nothing; running an identifier without
/// subscribers answers false; whatever a callback raises reaches the caller of Run unchanged,
/// and the callbacks after it are not called in that run.
///
/// Re-entrancy: a callback may run events, subscribe and unsubscribe, also on the event being
/// run: a callback subscribed during a run is called in that same run exactly when the
/// subscribing callback was not the last of the list; a subscription removed during a run is not
/// called from then on, and the others are called as they would have been. A callback must not
/// destroy the manager that runs it, except as the last callback of the list in every run of the
/// manager going on (those runs then return without touching it): checking after every callback
/// would cost a measurable share of a run.
///
/// Threads: a manager is used by one thread at a time; every call on it, Run included (which
/// records the run in progress), needs the caller's synchronisation when several threads make
/// it. Separate managers on separate threads need none: they share no mutable state (the marks
/// every manager shares are only compared by address). NoneValue is one object shared by the
/// whole program. Callbacks run on the thread that calls Run.
#pragma once

#include <utility>

#include "container.hashtable.hpp"
#include "container.listtable.hpp"
#include "orvane.callback.hpp"
#include "orvane.export.hpp"
#include "orvane.subscription.hpp"
#include "utils.any.hpp"
#include "utils.functor.hpp"
#include "utils.types.hpp"

#if defined(__GNUC__)
#define ORVANE_DETAIL_ALWAYS_INLINE __attribute__((always_inline))
#else
#define ORVANE_DETAIL_ALWAYS_INLINE
#endif
// Starts the walk of a run on a 64-byte boundary. Its loop is about 32 bytes; where the compiler
// let it straddle a boundary, each callback cost a further cycle (a run of 64 measured 1.2x a
// vector's walk, and 1.04x aligned), and which runs straddled changed with unrelated code.
// Padding only: the directive emits no symbol, so a compiler may copy it freely.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVANE_DETAIL_ALIGN_WALK() asm volatile(".p2align 6")
#else
#define ORVANE_DETAIL_ALIGN_WALK() ((void)0)
#endif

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
class ORVANE_EXPORT TEventManager {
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
  // number of times, each a separate entry. Answers the subscription's handle, which the
  // caller may ignore. Cost: one lookup and one append. Raises std::invalid_argument for an
  // empty callback, std::bad_alloc (storing nothing) when the subscription cannot be stored.
  TSubscription Subscribe(TEventID AEventID, TEventCallback ACallback);

  // Removes exactly the subscription ASubscription names; false when it is not (or no longer)
  // one of this manager's. Safe from inside any callback. Expected O(1).
  Boolean Unsubscribe(TSubscription ASubscription) noexcept;

  // Calls every callback of AEventID in subscription order with AData (not copied, not freed);
  // true when at least one callback ran. Cost: one lookup, then one call per subscription.
  Boolean Run(TEventID AEventID, TAnyValue* AData);

 protected:
  // Each identifier's list sits in its hash record, so that a lookup goes from the record
  // straight to the first callback, one dependent load sooner than through a list object of
  // its own, and a Subscribe touches no list object: 100,000 of them over 1,000 identifiers
  // cost a tenth to a third less, as the build lays the code out. The entries come from one
  // pool of the manager's, whose slots carry what the subscription handles are checked
  // against.
  TListTable<TEventID, TEventCallback, TEventIDCompareFunctor, TInlineHash<HashInteger>,
             detail::TSubscriptionTag<TEventID>>
      FSubscribers;

 private:
  friend class TScopedSubscription;

  // One run in progress, on the stack of its Run. Outer is the run it is nested in, null for
  // the outermost, or one of two marks, so that the end of a run tests one word: GoneMark (the
  // manager was destroyed: touch nothing) and, on the outermost run only, PurgeMark
  // (subscriptions were removed meanwhile: unlink them on the way out).
  struct TRun {
    TRun* Outer;
  };
  static TRun GoneMark;
  static TRun PurgeMark;
  struct TGetCallback {
    TEventCallback& operator()(TEventCallback& AItem) const noexcept { return AItem; }
  };

  // What Subscribe raises for an empty callback; out of line, as the rare path.
  [[noreturn]] static void RefuseEmpty();
  // The rare ends of a run: a nested one, or the outermost with subscriptions to purge.
  void EndRun(TRun* AOuter) noexcept;
  // Takes ARun off the list of runs in progress, also when a callback raised; touches nothing
  // when the manager is gone, hence a pointer that may dangle rather than a call on it.
  static void Leave(TEventManager* AManager, const TRun& ARun) noexcept {
    TRun* const outer = ARun.Outer;
    if (!outer) [[likely]] {
      AManager->FRuns = nullptr;
    } else if (outer != &GoneMark) {
      AManager->EndRun(outer);
    }
  }

  detail::TSubscriptionIndex<TEventID, decltype(FSubscribers), TGetCallback> FIndex;
  TRun* FRuns = nullptr;  // innermost first
};

// The hash function of the subscription map: HashInteger of the same 32 bits. The table
// hands a class key by const reference.
ORVANE_EXPORT LongWord HashEventID(const TEventID& AEventID) noexcept;

// Inline, so that the callback made at the call goes into its entry without a call between:
// as a call, with its by-value callback, Subscribe cost a fifth more (100,000 of them, measured).
inline TSubscription TEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  if (!ACallback) [[unlikely]] {
    RefuseEmpty();
  }
  return FIndex.Insert(this, FSubscribers, AEventID, std::move(ACallback));
}

// Inline, also where the compiler would rather not because of the handler: the lookup and the
// walk are the whole cost of a run, and a call more would show. The run leaves the list of runs
// through a handler rather than a destructor, so that the manager stays in a register across
// the callbacks: a guard object, whose address the list holds, kept it on the stack and cost
// up to a tenth more at 8 subscribers.
ORVANE_DETAIL_ALWAYS_INLINE inline Boolean TEventManager::Run(TEventID AEventID, TAnyValue* AData) {
  auto* subscribers = FSubscribers.Find(AEventID);
  if (!subscribers) {
    return false;
  }
  auto it = subscribers->begin();
  const auto end = subscribers->end();
  if (it == end) {
    return false;
  }
  TRun run{FRuns};
// Leave takes the run off the list again, except when the manager is gone; g++ cannot see that
// and would call the address stored here dangling.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  FRuns = &run;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
  Boolean ran = false;
  // Walks the stored callbacks without copying them. No entry is freed while a run is going
  // on (an unsubscribed one is only disarmed, and skipped), so the entry a run stands on stays
  // valid; the next one is taken before the call, so that a callback appended by the last one
  // is not reached in this run (and one appended by an earlier one is). Whether the manager is
  // still there is not asked (see the header): a callback that is not the last must not
  // destroy it.
  try {
    // The loop right after the padding, as a do-while: g++ and clang++ both lay it out there.
    ORVANE_DETAIL_ALIGN_WALK();
    do {
      const TEventCallback& callback = *it;
      ++it;
      if (callback) {
        callback(AData);
        ran = true;
      }
    } while (it != end);
  } catch (...) {
    Leave(this, run);
    throw;
  }
  Leave(this, run);
  return ran;
}

#undef ORVANE_DETAIL_ALIGN_WALK
#undef ORVANE_DETAIL_ALWAYS_INLINE

}  // namespace orvane

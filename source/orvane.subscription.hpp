/// @file
/// Undoing a subscription: the handle that Subscribe answers, and its scoped form.
///
/// TSubscription names one subscription of one manager (TEventManager, TActionManager or
/// TConcurrentEventManager). It is a small value: copy it, keep it, or ignore it.
/// Unsubscribe(handle) on the manager that made it removes exactly that subscription and answers
/// whether it was still there; given to another manager, or given again, it answers false. A handle
/// must not be used once its manager is destroyed.
///
/// TScopedSubscription owns one subscription and unsubscribes it when it is destroyed or
/// assigned over. It is move-only. Its manager must outlive it (a debug build checks this when
/// the manager is destroyed).
///
/// Unsubscribing is safe from inside any callback of the manager, the one being removed and the
/// one after it included: a running notification never calls a removed subscription and calls
/// every other one as it would have. A subscription removed during a run is unlinked when the
/// outermost run of its manager ends; until then only its callable stays alive.
#pragma once

#include <cassert>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane.callback.hpp"
#include "utils.types.hpp"

namespace orvane {

namespace detail {
struct TSubscriptionAccess;
}  // namespace detail

// The handle of one subscription. A default-constructed handle names none.
class TSubscription {
 public:
  constexpr TSubscription() noexcept = default;

  // Whether the handle came from a Subscribe; it says nothing about whether the subscription
  // is still there.
  constexpr explicit operator bool() const noexcept { return FSlot != nullptr; }

  friend constexpr bool operator==(const TSubscription&, const TSubscription&) noexcept = default;

 private:
  friend struct detail::TSubscriptionAccess;
  constexpr TSubscription(const void* AOwner, const void* ASlot, LongWord AGeneration) noexcept
      : FOwner(AOwner), FSlot(ASlot), FGeneration(AGeneration) {}

  const void* FOwner = nullptr;  // the manager that made it
  const void* FSlot = nullptr;   // where its entry lives in the manager's pool; null for none
  LongWord FGeneration = 0;      // the one the manager gave this subscription
};

// Unsubscribes its subscription when it is destroyed. Its manager must outlive it.
class TScopedSubscription {
 public:
  // Holds nothing.
  TScopedSubscription() noexcept = default;
  // Takes charge of ASubscription of AManager (a TEventManager or a TActionManager).
  template <typename TManager>
  [[nodiscard("a scoped subscription that is not kept unsubscribes at once")]] TScopedSubscription(
      TManager& AManager, TSubscription ASubscription) noexcept
      : FManager(&AManager), FRelease(&ReleaseFrom<TManager>), FSubscription(ASubscription) {
    AManager.FIndex.AttachScoped();
  }
  ~TScopedSubscription() { Reset(); }

  TScopedSubscription(const TScopedSubscription&) = delete;
  TScopedSubscription& operator=(const TScopedSubscription&) = delete;
  // The moved-from handle holds nothing afterwards.
  TScopedSubscription(TScopedSubscription&& AOther) noexcept
      : FManager(std::exchange(AOther.FManager, nullptr)),
        FRelease(std::exchange(AOther.FRelease, nullptr)),
        FSubscription(std::exchange(AOther.FSubscription, TSubscription())) {}
  // Unsubscribes what this handle held, then takes over AOther's subscription.
  TScopedSubscription& operator=(TScopedSubscription&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FManager = std::exchange(AOther.FManager, nullptr);
      FRelease = std::exchange(AOther.FRelease, nullptr);
      FSubscription = std::exchange(AOther.FSubscription, TSubscription());
    }
    return *this;
  }

  // The subscription held, or a handle naming none.
  TSubscription Get() const noexcept { return FSubscription; }
  // Whether a subscription is held (it may have been unsubscribed through its handle since).
  explicit operator bool() const noexcept { return FManager != nullptr; }

  // Unsubscribes now and holds nothing afterwards; answers what Unsubscribe answered (false
  // when nothing was held).
  Boolean Unsubscribe() noexcept {
    if (!FManager)
      return false;
    const Boolean removed = FRelease(FManager, FSubscription, true);
    FManager = nullptr;
    FRelease = nullptr;
    FSubscription = TSubscription();
    return removed;
  }
  // Gives the subscription up without unsubscribing it; it then stays for the manager's life
  // unless the answered handle is passed to Unsubscribe.
  [[nodiscard]] TSubscription Release() noexcept {
    if (FManager)
      FRelease(FManager, FSubscription, false);
    FManager = nullptr;
    FRelease = nullptr;
    return std::exchange(FSubscription, TSubscription());
  }

 private:
  using TRelease = Boolean (*)(void* AManager, TSubscription ASubscription,
                               Boolean AUnsubscribe) noexcept;

  template <typename TManager>
  static Boolean ReleaseFrom(void* AManager, TSubscription ASubscription,
                             Boolean AUnsubscribe) noexcept {
    TManager& manager = *static_cast<TManager*>(AManager);
    manager.FIndex.DetachScoped();
    return AUnsubscribe && manager.Unsubscribe(ASubscription);
  }

  void Reset() noexcept { Unsubscribe(); }

  void* FManager = nullptr;
  TRelease FRelease = nullptr;
  TSubscription FSubscription;
};

namespace detail {

struct TSubscriptionAccess {
  static constexpr TSubscription Make(const void* AOwner, const void* ASlot,
                                      LongWord AGeneration) noexcept {
    return TSubscription(AOwner, ASlot, AGeneration);
  }
  static constexpr const void* Owner(const TSubscription& A) noexcept { return A.FOwner; }
  static constexpr const void* Slot(const TSubscription& A) noexcept { return A.FSlot; }
  static constexpr LongWord Generation(const TSubscription& A) noexcept { return A.FGeneration; }
};

// What each slot of a manager's pool carries beside its entry (TTaggedPooledNodes): the key
// of the list the entry is in, and the generation of the subscription in it, while it may
// still be removed; 0 otherwise. The manager gives each subscription the next odd generation,
// and a handle keeps the one it was made with, so it matches only its own subscription and
// only until that is removed. The count wraps after 2^31 subscriptions: a handle kept that
// long after its subscription was removed may then name a later one in the same slot.
template <typename K>
struct TSubscriptionTag {
  K Key{};
  LongWord Generation = 0;
};

// The subscriptions of one manager by handle, over the manager's multi-hash TMap (key K, lists
// of items, entries from a pool whose slots carry a TSubscriptionTag<K>). TGetCallback answers
// an item's callback. A handle names its entry's slot and the slot's generation, so nothing is
// stored per subscription beyond the tag, and Subscribe allocates nothing more than the map
// does. A subscription removed while a run of the manager is going on is disarmed at once (its
// callback answers empty, so the runs skip it, but its callable stays alive, since it may be
// the one running) and unlinked by Purge, which the manager calls once no run is left. Nothing
// is freed while a run may still step onto it.
template <typename K, typename TMap, typename TGetCallback>
class TSubscriptionIndex {
  using TValueList = typename TMap::TValueList;
  using TSlotAddress = typename TValueList::TSlotAddress;
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(TValueList::TagOf(nullptr))>,
                               TSubscriptionTag<K>>,
                "TSubscriptionIndex: the map's lists must draw their entries from a pool whose "
                "slots carry a TSubscriptionTag of the map's key (TTaggedPooledNodes)");

 public:
  TSubscriptionIndex() = default;
  TSubscriptionIndex(const TSubscriptionIndex&) = delete;
  TSubscriptionIndex& operator=(const TSubscriptionIndex&) = delete;
  ~TSubscriptionIndex() { assert(FScoped == 0 && "a TScopedSubscription outlived its manager"); }

  // Appends AItem to AKey's list in AMap and answers its handle: what a manager's Subscribe
  // does once the callback is checked. Raises std::bad_alloc, with nothing stored, when the
  // map could not grow or the entry could not be made.
  template <typename TArg>
  TSubscription Insert(const void* AOwner, TMap& AMap, K AKey, TArg&& AItem) {
    // Null only when a growth could not get its bucket array; nothing was stored then.
    TValueList* list = AMap.Append(AKey, std::forward<TArg>(AItem));
    if (!list)
      throw std::bad_alloc();
    const TSlotAddress slot = TValueList::SlotOf(--list->end());
    // Written, not read: the slot's line may still be on its way, and a load would wait for it.
    FGeneration += 2;
    TValueList::TagOf(slot) = TSubscriptionTag<K>{AKey, FGeneration};
    return TSubscriptionAccess::Make(AOwner, slot, FGeneration);
  }

  // Removes the subscription: at once when ARunning is false, otherwise it is disarmed now and
  // unlinked by Purge. False for a handle of another manager, a handle naming none, or one
  // already removed. Expected O(1): one lookup of its key.
  Boolean Remove(const void* AOwner, TSubscription ASubscription, TMap& AMap,
                 Boolean ARunning) noexcept {
    const TSlotAddress slot = TSubscriptionAccess::Slot(ASubscription);
    if (TSubscriptionAccess::Owner(ASubscription) != AOwner || slot == nullptr)
      return false;
    // The slot is still the pool's, whatever it holds now; its tag says whether the handle's
    // subscription is still in it.
    TSubscriptionTag<K>& tag = TValueList::TagOf(slot);
    if (tag.Generation != TSubscriptionAccess::Generation(ASubscription))
      return false;
    // Absent only when the map was changed past the handles (a derived manager's own use of
    // its protected map): nothing of the handle's is left to remove then.
    TValueList* list = AMap.Find(tag.Key);
    if (list == nullptr)
      return false;
    tag.Generation = 0;  // no handle matches any more
    if (ARunning) {
      TCallbackAccess::Disarm(TGetCallback()(*list->At(slot)));
      Defer(slot);
    } else {
      Unlink(AMap, *list, slot, tag.Key);
    }
    return true;
  }

  Boolean HasPending() const noexcept { return !FPending.empty() || FSweep; }

  // Unlinks every subscription removed during the runs that have now all ended.
  void Purge(TMap& AMap) noexcept {
    if (FSweep) {
      Sweep(AMap);
    } else {
      for (const TSlotAddress slot : FPending) {
        const K key = TValueList::TagOf(slot).Key;
        Unlink(AMap, *AMap.Find(key), slot, key);
      }
    }
    FPending.clear();
    FSweep = false;
  }

  // The live TScopedSubscription handles of the manager, so that a debug build can check that
  // none outlives it.
  void AttachScoped() noexcept { ++FScoped; }
  void DetachScoped() noexcept { --FScoped; }

 private:
  // Remembers a disarmed subscription for Purge. When the list of them cannot grow, Purge
  // looks through every list instead: slower, but nothing is lost.
  void Defer(TSlotAddress ASlot) noexcept {
    if (FSweep)
      return;
    try {
      FPending.push_back(ASlot);
    } catch (...) {
      FSweep = true;
    }
  }

  // Takes the entry in ASlot out of AList, AKey's list, and the list out of the map when it is
  // left empty.
  static void Unlink(TMap& AMap, TValueList& AList, TSlotAddress ASlot, K AKey) noexcept {
    AList.erase(AList.At(ASlot));
    if (AList.IsEmpty())
      AMap.Remove(AKey);
  }

  // Purge without the list of removed subscriptions: every entry whose generation is 0 was
  // removed. A list left empty is taken out of the map, and the walk starts again, since that
  // changes the map under it.
  static void Sweep(TMap& AMap) noexcept {
    for (Boolean again = true; again;) {
      again = false;
      for (const auto& entry : AMap) {
        TValueList& list = *AMap.Find(entry.First());
        for (auto it = list.begin(); it != list.end();) {
          if (TValueList::TagOf(TValueList::SlotOf(it)).Generation == 0)
            it = list.erase(it);
          else
            ++it;
        }
        if (list.IsEmpty()) {
          const K key = entry.First();
          AMap.Remove(key);
          again = true;
          break;
        }
      }
    }
  }

  LongWord FGeneration = 1;            // the last one given: odd, as every given one
  std::vector<TSlotAddress> FPending;  // removed during runs, not yet unlinked
  Boolean FSweep = false;              // FPending could not hold them all
  LongWord FScoped = 0;
};

}  // namespace detail

}  // namespace orvane

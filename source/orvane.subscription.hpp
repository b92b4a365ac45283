// Undoing a subscription: the handle that Subscribe answers, and its scoped form.
//
// TSubscription names one subscription of one manager (TEventManager or TActionManager). It is
// a small value: copy it, keep it, or ignore it. Unsubscribe(handle) on the manager that made it
// removes exactly that subscription and answers whether it was still there; given to another
// manager, or given again, it answers false. A handle must not be used once its manager is
// destroyed.
//
// TScopedSubscription owns one subscription and unsubscribes it when it is destroyed or
// assigned over. It is move-only. Its manager must outlive it (a debug build checks this when
// the manager is destroyed).
//
// Unsubscribing is safe from inside any callback of the manager, the one being removed and the
// one after it included: a running notification never calls a removed subscription and calls
// every other one as it would have. A subscription removed during a run is unlinked when the
// outermost run of its manager ends; until then only its callable stays alive.
#pragma once

#include <cassert>
#include <unordered_map>
#include <utility>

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
  constexpr explicit operator bool() const noexcept { return FSerial != 0; }

  friend constexpr bool operator==(const TSubscription&, const TSubscription&) noexcept = default;

 private:
  friend struct detail::TSubscriptionAccess;
  constexpr TSubscription(const void* AOwner, QWord ASerial) noexcept
      : FOwner(AOwner), FSerial(ASerial) {}

  const void* FOwner = nullptr;  // the manager that made it
  QWord FSerial = 0;             // never reused by that manager; 0 for none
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
  static constexpr TSubscription Make(const void* AOwner, QWord ASerial) noexcept {
    return TSubscription(AOwner, ASerial);
  }
  static constexpr const void* Owner(const TSubscription& A) noexcept { return A.FOwner; }
  static constexpr QWord Serial(const TSubscription& A) noexcept { return A.FSerial; }
};

// The subscriptions of one manager by handle, over the manager's multi-hash TMap (key K, lists
// of items). TGetCallback answers an item's callback. A subscription removed while a run of
// the manager is going on is disarmed at once (its callback answers empty, so the runs skip it,
// but its callable stays alive, since it may be the one running) and unlinked by Purge, which
// the manager calls once no run is left. Nothing is freed while a run may still step onto it.
template <typename K, typename TMap, typename TGetCallback>
class TSubscriptionIndex {
  using TValueList = typename TMap::TValueList;
  using TItem = typename TValueList::value_type;
  using TWhere = typename TValueList::TIterator;

 public:
  TSubscriptionIndex() = default;
  TSubscriptionIndex(const TSubscriptionIndex&) = delete;
  TSubscriptionIndex& operator=(const TSubscriptionIndex&) = delete;
  ~TSubscriptionIndex() { assert(FScoped == 0 && "a TScopedSubscription outlived its manager"); }

  // Indexes the item that was just appended to AKey's list and answers its handle. When the
  // index cannot grow (std::bad_alloc), the item is taken out again, so that nothing changes.
  TSubscription Add(const void* AOwner, TMap& AMap, K AKey) {
    TValueList& list = *AMap.Find(AKey);
    TWhere where = list.LastEntry();
    auto last = list.end();
    --last;
    const QWord serial = FLastSerial + 1;
    try {
      FRecords.emplace(serial, TRecord{where, &*last, nullptr, AKey, false, serial});
    } catch (...) {
      // Safe during a run: no run stands on an item appended after its current one.
      where.Remove();
      throw;
    }
    FLastSerial = serial;
    return TSubscriptionAccess::Make(AOwner, serial);
  }

  // Removes the subscription: at once when ARunning is false, otherwise it is disarmed now and
  // unlinked by Purge. False for a handle of another manager, a handle naming none, or one
  // already removed.
  Boolean Remove(const void* AOwner, TSubscription ASubscription, TMap& AMap,
                 Boolean ARunning) noexcept {
    if (TSubscriptionAccess::Owner(ASubscription) != AOwner)
      return false;
    auto found = FRecords.find(TSubscriptionAccess::Serial(ASubscription));
    if (found == FRecords.end() || found->second.Pending)
      return false;
    TRecord& record = found->second;
    if (ARunning) {
      TCallbackAccess::Disarm(TGetCallback()(*record.Item));
      record.Pending = true;
      record.NextPending = FPending;
      FPending = &record;
    } else {
      Unlink(AMap, record);
      FRecords.erase(found);
    }
    return true;
  }

  Boolean HasPending() const noexcept { return FPending != nullptr; }

  // Unlinks every subscription removed during the runs that have now all ended.
  void Purge(TMap& AMap) noexcept {
    while (FPending) {
      TRecord& record = *FPending;
      FPending = record.NextPending;
      const QWord serial = record.Serial;
      Unlink(AMap, record);
      FRecords.erase(serial);
    }
  }

  // The live TScopedSubscription handles of the manager, so that a debug build can check that
  // none outlives it.
  void AttachScoped() noexcept { ++FScoped; }
  void DetachScoped() noexcept { --FScoped; }

 private:
  struct TRecord {
    TWhere Where;  // the item's entry in its list
    TItem* Item;
    TRecord* NextPending;
    K Key;
    Boolean Pending;  // disarmed, waiting for Purge
    QWord Serial;
  };

  // Takes the item out of its list, and the list out of the map when it is left empty.
  static void Unlink(TMap& AMap, TRecord& ARecord) noexcept {
    ARecord.Where.Remove();
    const TValueList* list = AMap.Find(ARecord.Key);
    if (list && list->IsEmpty())
      AMap.Remove(ARecord.Key);
  }

  std::unordered_map<QWord, TRecord> FRecords;
  TRecord* FPending = nullptr;  // removed during runs, not yet unlinked
  QWord FLastSerial = 0;
  LongWord FScoped = 0;
};

}  // namespace detail

}  // namespace orvane

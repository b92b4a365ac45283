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
#include <memory>
#include <new>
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
  constexpr explicit operator bool() const noexcept { return FSerial != 0; }

  friend constexpr bool operator==(const TSubscription&, const TSubscription&) noexcept = default;

 private:
  friend struct detail::TSubscriptionAccess;
  constexpr TSubscription(const void* AOwner, QWord ASerial) noexcept
      : FOwner(AOwner), FSerial(ASerial) {}

  const void* FOwner = nullptr;  // the manager that made it
  QWord FSerial = 0;             // which one, with a generation against reuse; 0 for none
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
//
// The records live in slots, reused through a free list, so that neither Add nor Remove
// allocates once enough slots were made. The slots come in chunks of a fixed size that never
// move: growing copies nothing and holds no large block. A handle's serial holds the slot's
// index (plus one, so that 0 names nothing) and the slot's generation, which every reuse
// raises, so that an old handle does not find the slot's new subscription.
template <typename K, typename TMap, typename TGetCallback>
class TSubscriptionIndex {
  using TValueList = typename TMap::TValueList;
  using TWhere = typename TValueList::iterator;

 public:
  TSubscriptionIndex() = default;
  TSubscriptionIndex(const TSubscriptionIndex&) = delete;
  TSubscriptionIndex& operator=(const TSubscriptionIndex&) = delete;
  ~TSubscriptionIndex() { assert(FScoped == 0 && "a TScopedSubscription outlived its manager"); }

  // Appends AItem to AKey's list in AMap and indexes it, answering its handle: what a
  // manager's Subscribe does once the callback is checked. Raises std::bad_alloc, with nothing
  // stored, when the map could not grow.
  template <typename TArg>
  TSubscription Insert(const void* AOwner, TMap& AMap, K AKey, TArg&& AItem) {
    // Null only when a growth could not get its bucket array; nothing was stored then.
    TValueList* list = AMap.Append(AKey, std::forward<TArg>(AItem));
    if (!list)
      throw std::bad_alloc();
    return Add(AOwner, AMap, *list, AKey);
  }

  // Indexes the item that was just appended to AList, AKey's list in AMap, and answers its
  // handle. When the index cannot grow (std::bad_alloc), the item is taken out again, with its
  // list when the list was made for it, so that nothing changes. Amortised O(1).
  TSubscription Add(const void* AOwner, TMap& AMap, TValueList& AList, K AKey) {
    TWhere where = AList.end();
    --where;
    LongWord index = FFree;
    if (index != None) [[likely]] {
      FFree = At(index).Next;
    } else {
      try {
        Grow();
      } catch (...) {
        // Safe during a run: no run stands on an item appended after its current one.
        AList.erase(where);
        if (AList.IsEmpty())
          AMap.Remove(AKey);
        throw;
      }
      index = FFree;
      FFree = At(index).Next;
    }
    TSlot& slot = At(index);
    ++slot.Generation;
    slot.Where = where;
    slot.List = &AList;
    slot.Key = AKey;
    slot.Next = None;
    slot.Pending = false;
    return TSubscriptionAccess::Make(AOwner, (QWord{slot.Generation} << 32) | (QWord{index} + 1));
  }

  // Removes the subscription: at once when ARunning is false, otherwise it is disarmed now and
  // unlinked by Purge. False for a handle of another manager, a handle naming none, or one
  // already removed. O(1).
  Boolean Remove(const void* AOwner, TSubscription ASubscription, TMap& AMap,
                 Boolean ARunning) noexcept {
    const QWord serial = TSubscriptionAccess::Serial(ASubscription);
    const QWord position = serial & 0xFFFFFFFFu;
    if (TSubscriptionAccess::Owner(ASubscription) != AOwner || position == 0 || position > FMade)
      return false;
    const auto index = static_cast<LongWord>(position - 1);
    TSlot& slot = At(index);
    if (!slot.List || slot.Pending || slot.Generation != static_cast<LongWord>(serial >> 32))
      return false;
    if (ARunning) {
      TCallbackAccess::Disarm(TGetCallback()(*slot.Where));
      slot.Pending = true;
      slot.Next = FPending;
      FPending = index;
    } else {
      Unlink(AMap, slot);
      Free(index);
    }
    return true;
  }

  Boolean HasPending() const noexcept { return FPending != None; }

  // Unlinks every subscription removed during the runs that have now all ended.
  void Purge(TMap& AMap) noexcept {
    while (FPending != None) {
      const LongWord index = FPending;
      TSlot& slot = At(index);
      FPending = slot.Next;
      slot.Pending = false;
      Unlink(AMap, slot);
      Free(index);
    }
  }

  // The live TScopedSubscription handles of the manager, so that a debug build can check that
  // none outlives it.
  void AttachScoped() noexcept { ++FScoped; }
  void DetachScoped() noexcept { --FScoped; }

 private:
  static constexpr LongWord None = 0xFFFFFFFFu;
  // Slots per chunk (a power of two): a few kilobytes, so that a chunk is an ordinary small
  // allocation that the allocator recycles.
  static constexpr LongWord kChunkBits = 8;
  static constexpr LongWord kChunkSlots = LongWord{1} << kChunkBits;

  struct TSlot {
    TWhere Where;                // the item's entry in its list, while the slot is taken
    TValueList* List = nullptr;  // that list, lent by the map; null for a free slot
    K Key{};
    LongWord Generation = 0;  // raised by every subscription the slot takes
    LongWord Next = None;     // the next free slot, or the next pending one
    Boolean Pending = false;  // disarmed, waiting for Purge
  };

  TSlot& At(LongWord AIndex) noexcept {
    return FChunks[AIndex >> kChunkBits][AIndex & (kChunkSlots - 1)];
  }

  // One chunk more, its slots on the free list in index order. Raises std::bad_alloc,
  // changing nothing, when there is no memory or no index left for a handle.
  void Grow() {
    if (FMade > None - kChunkSlots)
      throw std::bad_alloc();
    FChunks.reserve(FChunks.size() + 1);
    auto chunk = std::make_unique<TSlot[]>(kChunkSlots);
    for (LongWord i = 0; i < kChunkSlots; ++i)
      chunk[i].Next = i + 1 < kChunkSlots ? FMade + i + 1 : FFree;
    FChunks.push_back(std::move(chunk));
    FFree = FMade;
    FMade += kChunkSlots;
  }

  // Takes the item out of its list, and the list out of the map when it is left empty.
  static void Unlink(TMap& AMap, TSlot& ASlot) noexcept {
    ASlot.List->erase(ASlot.Where);
    if (ASlot.List->IsEmpty())
      AMap.Remove(ASlot.Key);
  }

  void Free(LongWord AIndex) noexcept {
    TSlot& slot = At(AIndex);
    slot.Where = TWhere();
    slot.List = nullptr;
    slot.Next = FFree;
    FFree = AIndex;
  }

  std::vector<std::unique_ptr<TSlot[]>> FChunks;
  LongWord FMade = 0;        // the slots in all chunks
  LongWord FFree = None;     // the first free slot
  LongWord FPending = None;  // the first subscription removed during runs, not yet unlinked
  LongWord FScoped = 0;
};

}  // namespace detail

}  // namespace orvane

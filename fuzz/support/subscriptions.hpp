// The subscription bookkeeping that the managers' fuzz targets share: on the real side the
// manager with the handles its subscriptions answered, on the model side the subscriber lists
// in standard containers. Both managers keep subscriptions the same way; only what a
// subscription carries and when a run calls it differ.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "orvane.subscription.hpp"
#include "support/fail.allocation.hpp"
#include "support/fuzz.check.hpp"

namespace orvane::fuzz {

// A real manager and the handles of its subscriptions, by serial.
template <typename TManager>
class TRealSubscriptions {
 public:
  std::unique_ptr<TManager> Manager;
  // Advances each time the manager is destroyed.
  std::uint32_t Generation = 0;

  void Renew() {
    FScoped.clear();
    Manager = std::make_unique<TManager>();
    FHandles.clear();
  }

  void Destroy() {
    // Scoped handles must not outlive their manager: they let go first.
    for (auto& scoped : FScoped)
      static_cast<void>(scoped.second.Release());
    FScoped.clear();
    Manager.reset();
    ++Generation;
  }

  // Keeps the handle of subscription ASerial, and a scoped handle of it when AScopedHandle.
  void Keep(std::uint32_t ASerial, TSubscription AHandle, bool AScopedHandle) {
    FHandles[ASerial] = AHandle;
    if (AScopedHandle)
      FScoped.emplace_back(ASerial, TScopedSubscription(*Manager, AHandle));
  }

  // Subscribes by ASubscribe (which is given the manager) while the ANth allocation fails, and
  // keeps the handle under ASerial; false when it raised std::bad_alloc. Whatever ASubscribe
  // passes on must be made before, so that only the manager's allocations count.
  template <typename TSubscribe>
  bool KeepFailing(std::uint32_t ASerial, unsigned ANth, TSubscribe ASubscribe) {
    TSubscription handle;
    try {
      TAllocationFailure failure(ANth);
      handle = ASubscribe(*Manager);
    } catch (const std::bad_alloc&) {
      return false;
    }
    FHandles[ASerial] = handle;
    return true;
  }

  // The handle of subscription ASerial, or one naming none.
  TSubscription Handle(std::uint32_t ASerial) const {
    const auto found = FHandles.find(ASerial);
    return found == FHandles.end() ? TSubscription() : found->second;
  }

  // The scoped handles: unsubscribe one (answering what it answered), drop one, or move one
  // over another.
  std::optional<Boolean> Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther) {
    if (FScoped.empty())
      return std::nullopt;
    auto& held = FScoped[AWhich % FScoped.size()];
    switch (AHow % 3) {
      case 0:
        held.first = 0;
        return held.second.Unsubscribe();
      case 1:
        FScoped.erase(FScoped.begin() + (AWhich % FScoped.size()));
        break;
      default: {
        auto& other = FScoped[AOther % FScoped.size()];
        if (&other == &held)
          break;
        held.second = std::move(other.second);
        held.first = std::exchange(other.first, 0);
        FUZZ_CHECK(!other.second);
        break;
      }
    }
    return std::nullopt;
  }

 private:
  // Declared after the manager, so that they are destroyed first.
  std::vector<std::pair<std::uint32_t, TScopedSubscription>> FScoped;
  std::map<std::uint32_t, TSubscription> FHandles;
};

// What a manager keeps of its subscriptions, in standard containers: a list for each key, in
// the order of subscribing. TSub has at least Serial and Pending: a subscription removed during
// a run stays in its list, Pending, until the outermost run ends.
template <typename TKey, typename TSub>
class TModelSubscriptions {
  static_assert(
      requires(TSub ASub) {
        { ASub.Serial } -> std::convertible_to<std::uint32_t>;
        { ASub.Pending } -> std::convertible_to<bool>;
      },
      "TModelSubscriptions: TSub needs a Serial and a Pending flag");

 public:
  void Clear() {
    FLists.clear();
    FAlive.clear();
    FScoped.clear();
  }

  // Appends ASub to AKey's list, with a scoped handle of it when AScopedHandle.
  void Add(TKey AKey, const TSub& ASub, bool AScopedHandle) {
    FLists[AKey].push_back(ASub);
    FAlive[ASub.Serial] = AKey;
    if (AScopedHandle)
      FScoped.push_back(ASub.Serial);
  }

  // Whether AKey has a list.
  bool Has(TKey AKey) const { return FLists.find(AKey) != FLists.end(); }

  // Unsubscribes ASerial: marked when ADuringRun, unlinked otherwise; false when it is not (or
  // no longer) there.
  Boolean Remove(std::uint32_t ASerial, bool ADuringRun) {
    const auto found = FAlive.find(ASerial);
    if (found == FAlive.end())
      return false;
    std::vector<TSub>& list = FLists[found->second];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->Serial != ASerial)
        continue;
      if (ADuringRun) {
        it->Pending = true;
      } else {
        list.erase(it);
        if (list.empty())
          FLists.erase(found->second);
      }
      break;
    }
    FAlive.erase(found);
    return true;
  }

  // Unlinks what was marked; the outermost run does it when it ends.
  void Purge() {
    for (auto it = FLists.begin(); it != FLists.end();) {
      std::erase_if(it->second, [](const TSub& ASub) { return ASub.Pending; });
      it = it->second.empty() ? FLists.erase(it) : std::next(it);
    }
  }

  // Calls AVisit(entry, whether it is the last) for the entries of AKey's list not marked, as a
  // run does: it takes its next entry before each call, so one appended after the last is not
  // reached. Stops when AVisit answers false.
  template <typename TVisit>
  void Visit(TKey AKey, TVisit AVisit) {
    if (!Has(AKey))
      return;
    for (std::size_t i = 0;;) {
      const std::vector<TSub>& list = FLists[AKey];
      if (i >= list.size())
        return;
      const TSub sub = list[i];
      const bool last = ++i == list.size();
      if (!sub.Pending && !AVisit(sub, last))
        return;
      if (last)
        return;
    }
  }

  // The scoped handles, as on the real side: unsubscribe one (answering what it answered), drop
  // one, or move one over another; ADuringRun as for Remove.
  std::optional<Boolean> Scoped(std::uint8_t AHow, std::uint8_t AWhich, std::uint8_t AOther,
                                bool ADuringRun) {
    if (FScoped.empty())
      return std::nullopt;
    std::uint32_t& held = FScoped[AWhich % FScoped.size()];
    switch (AHow % 3) {
      case 0: {
        const Boolean removed = held != 0 && Remove(held, ADuringRun);
        held = 0;
        return removed;
      }
      case 1:
        if (held != 0)
          Remove(held, ADuringRun);
        FScoped.erase(FScoped.begin() + (AWhich % FScoped.size()));
        break;
      default: {
        std::uint32_t& other = FScoped[AOther % FScoped.size()];
        if (&other == &held)
          break;
        if (held != 0)
          Remove(held, ADuringRun);
        held = std::exchange(other, 0);
        break;
      }
    }
    return std::nullopt;
  }

 private:
  std::map<TKey, std::vector<TSub>> FLists;
  std::map<std::uint32_t, TKey> FAlive;  // serial -> key, neither removed nor pending
  std::vector<std::uint32_t> FScoped;    // serial held, 0 for none
};

}  // namespace orvane::fuzz

/**
 * @file
 * The event manager for many threads: any number of threads run events at once, and any thread
 * subscribes and unsubscribes meanwhile, also from inside a callback.
 *
 * Interface: that of TEventManager, with the same TEventID, TEventCallback and TSubscription, so
 * that code moves between the two by changing a type; TScopedSubscription works with both.
 *
 * Run order: a run calls the subscriptions in place when it starts, in subscription order, less
 * those removed before their turn comes. Unlike TEventManager, a subscription made during a run
 * (by a callback or by another thread) is never called by that run; TEventManager calls it in
 * the same run when the subscribing callback was not the last of the list.
 *
 * Unsubscribe: runs that start after it returned never call the subscription; a run on another
 * thread that was already past its check may still be inside the callback, or about to enter
 * it, after Unsubscribe returned. UnsubscribeAndWait also waits for those runs.
 *
 * Ownership: the manager owns its copies of the callbacks, never the values an event is run
 * with. A removed callback (and what it captures) is destroyed once no run can still call it:
 * Unsubscribe only flags it, a later write that copies the identifier's list leaves it out, and
 * the thread of a later Subscribe, Unsubscribe or UnsubscribeAndWait of the same manager that
 * finds no run can reach it destroys it; at the latest, the thread destroying the manager does.
 * UnsubscribeAndWait destroys the one it removed before it returns. Never twice, never while a
 * run may use it.
 *
 * Threads: Run writes no memory that other running threads read or write: each thread marks the
 * runs it is in on a cache line of its own. A writer appends to the identifier's list in place,
 * in room a copy left for it, and makes the entry visible with one store of the list's length;
 * it flags a removed entry in place. Only when the room is used up, or the removed outnumber the
 * rest, does it publish a fresh copy; it frees the old one after every run that could see it has
 * ended (a grace period). No lock is held while a callback runs; Run never waits for a
 * writer. Callbacks run on the thread that calls Run, concurrently when several threads run
 * the same event: a callback must itself be safe to call so.
 *
 * Errors: subscribing an empty callback raises std::invalid_argument; memory that cannot be had
 * raises std::bad_alloc and changes nothing (a thread's first Run may raise it too); whatever a
 * callback raises reaches the caller of that run only, and the callbacks after it are not called
 * in that run; runs on other threads go on. UnsubscribeAndWait called from inside a callback of
 * the same manager on the same thread raises std::logic_error instead of waiting for itself.
 *
 * Destroying the manager while another thread still calls it, or from inside one of its
 * callbacks, is the caller's error (undefined behaviour, as for any object): join or stop those
 * threads first.
 */
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "orvane.event.hpp"
#include "orvane.export.hpp"
#include "orvane.subscription.hpp"
#include "utils.any.hpp"
#include "utils.types.hpp"

#if defined(__GNUC__)
#define ORVANE_DETAIL_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define ORVANE_DETAIL_INITIAL_EXEC
#endif

namespace orvane {

namespace detail {

/// What one thread tells writers about the runs it is in, alone on its cache line: only its
/// thread writes it, so running threads never share a line through it. The registry's fields
/// are on a second line, so that writers walking the list do not miss on the lines runs write.
struct alignas(64) TReaderRecord {
  /// Odd while the thread is inside a run (its outermost one); moved on by 1 at each entry and
  /// each exit, so that a writer that saw an odd value knows that run ended once it changed.
  std::atomic<std::uint64_t> Count{0};
  /// The manager of those runs, or &ManyManagers once they span several.
  std::atomic<const void*> Manager{nullptr};
  alignas(64) std::atomic<bool> InUse{false};  ///< a live thread owns the record (registry only)
  TReaderRecord* Next = nullptr;               ///< the registry's list; fixed once published
};

/// Only its address is used: the record's Manager for runs of several managers.
inline const char ManyManagers = 0;

/// One run in progress, on the stack of its Run: the thread's runs, innermost first.
struct TRunFrame {
  const void* Manager;
  TRunFrame* Outer;
};

/// The calling thread's own state; constant-initialised, so that reading it is one TLS access.
struct TReaderState {
  TReaderRecord* Record = nullptr;
  TRunFrame* Top = nullptr;
};
// Exported, so that a program and a shared liborvane share one copy of each thread's state.
ORVANE_EXPORT constinit inline thread_local TReaderState ReaderState ORVANE_DETAIL_INITIAL_EXEC{};

/// The calling thread's record, registered on its first run. Raises std::bad_alloc.
ORVANE_EXPORT TReaderRecord* RegisterReader();

/// Every record ever registered, newest first; records are reused, never freed.
ORVANE_EXPORT extern std::atomic<TReaderRecord*> ReaderRecords;
/// How many there are.
ORVANE_EXPORT extern std::atomic<std::size_t> ReaderRecordCount;

/// Something a writer took out of the manager's published lists, freed after a grace period.
struct TRetired {
  using TDestroy = void (*)(TRetired*) noexcept;
  explicit TRetired(TDestroy ADestroy) noexcept : Destroy(ADestroy) {}
  TDestroy Destroy;
  TRetired* Next = nullptr;
};

/// One subscription: its callback and whether it was removed. Its own line, so that removing
/// it does not disturb runs of other entries.
struct alignas(64) TConcurrentEntry : TRetired {
  explicit TConcurrentEntry(TEventManager::TEventCallback&& ACallback) noexcept;
  TEventManager::TEventCallback Callback;
  /// Set once, by Unsubscribe; runs skip the entry from then on.
  std::atomic<bool> Removed{false};
};

/// One identifier's entries, as runs walk them: the first Count of Capacity slots. A writer
/// appends into the spare slots and then moves Count on; nothing else of it ever changes, so a
/// run that read Count walks a list that stays as it was (removal is the entries' flag). When
/// the room is used up, or the removed outnumber the rest, a writer publishes a fresh copy.
struct TSnapshot : TRetired {
  explicit TSnapshot(std::uint32_t ACapacity) noexcept;
  std::atomic<std::uint32_t> Count{0};
  std::uint32_t Capacity;
  TConcurrentEntry** Entries() noexcept { return reinterpret_cast<TConcurrentEntry**>(this + 1); }
  TConcurrentEntry* const* Entries() const noexcept {
    return reinterpret_cast<TConcurrentEntry* const*>(this + 1);
  }
};

/// One identifier: where its current snapshot is published. Its own line, so that a writer
/// replacing one identifier's list does not disturb runs of the others.
struct alignas(64) TChannel : TRetired {
  explicit TChannel(TEventID AKey) noexcept;
  std::atomic<const TSnapshot*> Snapshot{nullptr};
  TEventID Key;
  /// How many of the snapshot's entries are not removed. The writers' alone, on a line of its
  /// own, so that counting removals in place disturbs no run.
  alignas(64) std::uint32_t Live = 0;
};

/// An immutable open-addressing table from identifier to channel.
struct TDirectory : TRetired {
  struct TBucket {
    LongWord Key;
    const TChannel* Channel;  ///< null for an empty bucket
  };
  explicit TDirectory(unsigned ABits) noexcept;
  unsigned Shift;  ///< 64 less the number of bits of the bucket index
  std::uint64_t Mask;
  std::uint64_t Count = 0;
  TBucket* Buckets() noexcept { return reinterpret_cast<TBucket*>(this + 1); }
  const TBucket* Buckets() const noexcept { return reinterpret_cast<const TBucket*>(this + 1); }
  const TChannel* Find(LongWord AKey) const noexcept {
    const TBucket* const buckets = Buckets();
    for (std::uint64_t i = (AKey * 0x9E3779B97F4A7C15ull) >> Shift;; i = (i + 1) & Mask) {
      const TBucket& bucket = buckets[i];
      if (bucket.Channel == nullptr || bucket.Key == AKey)
        return bucket.Channel;
    }
  }
};

/// Where a handle points: the manager's record of one subscription, kept until the manager is
/// destroyed so that any handle may be checked against it. Touched under the writer lock only.
struct TConcurrentSlot {
  TConcurrentEntry* Entry = nullptr;
  TChannel* Channel = nullptr;
  LongWord Generation = 0;  ///< the subscription's, while it may be removed; 0 otherwise
  TConcurrentSlot* NextFree = nullptr;
};

/// The live TScopedSubscription handles of a manager, which they may make on any thread, so
/// that a debug build can check that none outlives it.
class TScopedCount {
 public:
  void AttachScoped() noexcept { FCount.fetch_add(1, std::memory_order_relaxed); }
  void DetachScoped() noexcept { FCount.fetch_sub(1, std::memory_order_relaxed); }
  LongWord Count() const noexcept { return FCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<LongWord> FCount{0};
};

}  // namespace detail

/// Keeps, per event identifier, the callbacks in subscription order, and calls them when the
/// event is run, from any number of threads at once. See the top of this header.
class ORVANE_EXPORT TConcurrentEventManager {
 public:
  /// The callback type of TEventManager.
  using TEventCallback = TEventManager::TEventCallback;

  /// A manager without subscriptions.
  TConcurrentEventManager();
  /// Destroys every callback on the calling thread. No other thread may use the manager then.
  ~TConcurrentEventManager();

  TConcurrentEventManager(const TConcurrentEventManager&) = delete;
  TConcurrentEventManager& operator=(const TConcurrentEventManager&) = delete;

  /// Appends ACallback to AEventID's list and answers its handle; runs that start after it
  /// returns call it. Any thread, also from inside a callback. Cost: amortised O(1), an append
  /// in place or, when the list has no room left, a copy with room for as many again; and a
  /// copy of the table of identifiers when AEventID is new (O(ids)).
  /// Raises std::invalid_argument for an empty callback, std::bad_alloc (storing nothing).
  TSubscription Subscribe(TEventID AEventID, TEventCallback ACallback);

  /// Removes exactly the subscription ASubscription names; false when it is not (or no longer)
  /// one of this manager's. A run already past its check on another thread may still call it
  /// (see UnsubscribeAndWait). Any thread, also from inside any callback. Amortised O(1): a
  /// flag, or a copy of the list once the removed outnumber the rest.
  Boolean Unsubscribe(TSubscription ASubscription) noexcept;

  /// As Unsubscribe, then waits until no run on another thread is inside the callback or about
  /// to enter it, and destroys it on the calling thread. It waits for the runs of this manager
  /// that began before the removal (a thread inside nested runs of several managers counts as
  /// inside each of them until its outermost run ends); a run that waits in turn for the calling
  /// thread (through the caller's own locks, or another UnsubscribeAndWait) waits with it forever.
  /// Answers false, without waiting, when Unsubscribe would. Raises std::logic_error when called
  /// from inside a callback of this manager on the same thread (it would wait for itself).
  Boolean UnsubscribeAndWait(TSubscription ASubscription);

  /// Calls the callbacks of AEventID that are subscribed when the run starts, in subscription
  /// order, skipping those removed before their turn; true when at least one ran. Any thread,
  /// any number at once. Cost: one lookup, then one call per subscription; no lock, and no
  /// write to memory that another running thread touches.
  Boolean Run(TEventID AEventID, TAnyValue* AData);

 private:
  friend class TScopedSubscription;

  class TWriter;
  // The thread's run of this manager begins: the record says so before any list is read.
  void Enter(detail::TReaderRecord& ARecord, detail::TRunFrame& AFrame) noexcept;
  static void Leave(detail::TReaderState& AState, detail::TReaderRecord& ARecord,
                    const detail::TRunFrame& AFrame) noexcept;
  // Whether the calling thread is inside a run of this manager.
  Boolean RunningHere() const noexcept;

  std::atomic<const detail::TDirectory*> FDirectory;
  // Everything below is the writers', under FLock.
  alignas(64) std::mutex FLock;
  detail::TRetired* FRetired = nullptr;  // retired since the last grace period began, newest first
  std::uint64_t FRetiredCount = 0;
  detail::TRetired* FWaiting = nullptr;  // waiting for the grace period FHeld describes
  // The records that were inside a run of this manager when FWaiting's grace period began,
  // with the count each showed; FWaiting is free once every count moved on.
  std::vector<std::pair<const detail::TReaderRecord*, std::uint64_t>> FHeld;
  std::vector<detail::TConcurrentSlot*> FSlotBlocks;
  detail::TConcurrentSlot* FFreeSlots = nullptr;
  LongWord FGeneration = 1;  // the last one given: odd, as every given one
  detail::TScopedCount FIndex;
};

// The two stores and their fences pair with the writer's fence before it reads the records
// (Dekker's pattern): either the writer sees this run in the record, or this run's loads of
// the lists see what the writer published before its fence. Only the thread's own line is
// written.
inline void TConcurrentEventManager::Enter(detail::TReaderRecord& ARecord,
                                           detail::TRunFrame& AFrame) noexcept {
  if (AFrame.Outer == nullptr) [[likely]] {
    // Release: a writer that reads this (acquire) beside an older, odd count knows the run of
    // that count ended with its reads (a plain store on x86).
    ARecord.Manager.store(this, std::memory_order_release);
    // Release as well: a writer waiting for the last run to end may read this count, the next
    // run's, rather than the one Leave stored; it must still order the last run's reads before
    // its frees (a plain store on x86).
    ARecord.Count.store(ARecord.Count.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  } else if (const void* manager = ARecord.Manager.load(std::memory_order_relaxed);
             manager != this && manager != &detail::ManyManagers) {
    // A nested run of another manager: writers of either must now wait for this thread.
    ARecord.Manager.store(&detail::ManyManagers, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

inline void TConcurrentEventManager::Leave(detail::TReaderState& AState,
                                           detail::TReaderRecord& ARecord,
                                           const detail::TRunFrame& AFrame) noexcept {
  AState.Top = AFrame.Outer;
  // Release: everything the run read of the lists happens before the frees of a writer that
  // reads the new count (acquire).
  if (AFrame.Outer == nullptr)
    ARecord.Count.store(ARecord.Count.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
}

inline Boolean TConcurrentEventManager::Run(TEventID AEventID, TAnyValue* AData) {
  detail::TReaderState& state = detail::ReaderState;
  detail::TReaderRecord* record = state.Record;
  if (record == nullptr) [[unlikely]]
    record = detail::RegisterReader();
  detail::TRunFrame frame{this, state.Top};
  Enter(*record, frame);
  state.Top = &frame;
  struct TExit {
    detail::TReaderState& State;
    detail::TReaderRecord& Record;
    const detail::TRunFrame& Frame;
    ~TExit() { Leave(State, Record, Frame); }
  } exit{state, *record, frame};
  // Acquire: what the writer built before publishing it is seen complete.
  const detail::TChannel* channel = FDirectory.load(std::memory_order_acquire)->Find(AEventID);
  if (channel == nullptr)
    return false;
  const detail::TSnapshot* snapshot = channel->Snapshot.load(std::memory_order_acquire);
  if (snapshot == nullptr)
    return false;
  Boolean ran = false;
  // Count once, at the start: what a writer appends later is not this run's. Acquire: the
  // slots below it, and their entries, are seen as the writer filled them in. The snapshot and
  // its entries stay alive until this thread's record says it left its outermost run. Removed
  // is only a flag: relaxed suffices, since an Unsubscribe that happened before this check (in
  // the sense of the memory model) is seen.
  const detail::TConcurrentEntry* const* const entries = snapshot->Entries();
  const std::uint32_t count = snapshot->Count.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < count; ++i) {
    const detail::TConcurrentEntry& entry = *entries[i];
    if (entry.Removed.load(std::memory_order_relaxed)) [[unlikely]]
      continue;
    entry.Callback(AData);
    ran = true;
  }
  return ran;
}

}  // namespace orvane

#undef ORVANE_DETAIL_INITIAL_EXEC

#include "orvane.concurrentevent.hpp"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ORVANE_DETAIL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_DETAIL_TSAN 1
#endif
#endif

namespace orvane {

namespace detail {

namespace {

// ThreadSanitizer cannot see the barrier membarrier(2) puts into other threads: under it, runs
// keep their full fence, which it understands.
bool RegisterMembarrier() noexcept {
#if defined(ORVANE_DETAIL_TSAN)
  return false;
#else
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
    return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

// The writer's side of ReaderFence: every running thread of the process passes a full barrier
// before this returns (membarrier), or, when runs fence themselves, a fence here pairs with
// theirs.
void HeavyFence() noexcept {
  if (LightReaders.load(std::memory_order_relaxed)) {
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
      return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// Every record ever made, newest first; records are reused, never freed.
std::atomic<TReaderRecord*> Records{nullptr};

// Gives the thread's record back when the thread ends (it is outside every run then).
struct TReaderRelease {
  TReaderRecord* Record = nullptr;
  ~TReaderRelease() {
    if (Record != nullptr) {
      ReaderState.Record = nullptr;
      Record->InUse.store(false, std::memory_order_release);
    }
  }
};
thread_local TReaderRelease ReaderRelease;

}  // namespace

alignas(64) std::atomic<std::uint64_t> GlobalEpoch{1};
std::atomic<bool> LightReaders{RegisterMembarrier()};

TReaderRecord* RegisterReader() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  TReaderRecord* record = Records.load(std::memory_order_relaxed);
  while (record != nullptr && record->InUse.load(std::memory_order_relaxed))
    record = record->Next;
  if (record == nullptr) {
    record = new TReaderRecord;
    record->Next = Records.load(std::memory_order_relaxed);
    // Release: a writer walking the list sees the record's fields complete.
    Records.store(record, std::memory_order_release);
  }
  record->InUse.store(true, std::memory_order_relaxed);
  ReaderRelease.Record = record;
  ReaderState.Record = record;
  return record;
}

TConcurrentEntry::TConcurrentEntry(TEventManager::TEventCallback&& ACallback) noexcept
    : TRetired([](TRetired* ASelf) noexcept {
        auto* entry = static_cast<TConcurrentEntry*>(ASelf);
        std::atomic<bool>* destroyed = entry->Destroyed;
        delete entry;
        // Release: the waiting UnsubscribeAndWait sees the callable's destruction complete.
        if (destroyed != nullptr)
          destroyed->store(true, std::memory_order_release);
      }),
      Callback(std::move(ACallback)) {}

TSnapshot::TSnapshot(std::uint32_t ACount) noexcept
    : TRetired([](TRetired* ASelf) noexcept {
        static_cast<TSnapshot*>(ASelf)->~TSnapshot();
        ::operator delete(ASelf);
      }),
      Count(ACount) {}

TChannel::TChannel(TEventID AKey) noexcept
    : TRetired([](TRetired* ASelf) noexcept { delete static_cast<TChannel*>(ASelf); }), Key(AKey) {}

TDirectory::TDirectory(unsigned ABits) noexcept
    : TRetired([](TRetired* ASelf) noexcept {
        static_cast<TDirectory*>(ASelf)->~TDirectory();
        ::operator delete(ASelf);
      }),
      Shift(64 - ABits),
      Mask((std::uint64_t{1} << ABits) - 1) {
  std::uninitialized_fill_n(Buckets(), Mask + 1, TBucket{0, nullptr});
}

namespace {

// The table without identifiers, shared by every manager and never freed.
struct TEmptyDirectory {
  TDirectory Head{1};
  TDirectory::TBucket Buckets[2] = {};
};
TEmptyDirectory EmptyDirectory;

TSnapshot* NewSnapshot(std::uint32_t ACount) {
  void* memory = ::operator new(sizeof(TSnapshot) + ACount * sizeof(TConcurrentEntry*));
  return ::new (memory) TSnapshot(ACount);
}

// A table of AChannels, with room to spare so that probes stay short.
TDirectory* NewDirectory(const std::vector<const TChannel*>& AChannels) {
  unsigned bits = 1;
  while ((std::uint64_t{1} << bits) < 2 * AChannels.size())
    ++bits;
  const std::size_t buckets = std::size_t{1} << bits;
  void* memory = ::operator new(sizeof(TDirectory) + buckets * sizeof(TDirectory::TBucket));
  auto* directory = ::new (memory) TDirectory(bits);
  TDirectory::TBucket* table = directory->Buckets();
  for (const TChannel* channel : AChannels) {
    const LongWord key = channel->Key;
    std::uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> directory->Shift;
    while (table[i].Channel != nullptr)
      i = (i + 1) & directory->Mask;
    table[i] = TDirectory::TBucket{key, channel};
  }
  directory->Count = AChannels.size();
  return directory;
}

std::vector<const TChannel*> ChannelsOf(const TDirectory& ADirectory) {
  std::vector<const TChannel*> channels;
  channels.reserve(ADirectory.Count + 1);
  for (std::uint64_t i = 0; i <= ADirectory.Mask; ++i)
    if (ADirectory.Buckets()[i].Channel != nullptr)
      channels.push_back(ADirectory.Buckets()[i].Channel);
  return channels;
}

void DestroyAll(TRetired* AList) noexcept {
  while (AList != nullptr) {
    TRetired* item = std::exchange(AList, AList->Next);
    item->Destroy(item);
  }
}

}  // namespace

}  // namespace detail

// The writers' operations, all under the manager's lock unless said otherwise.
class TConcurrentEventManager::TWriter {
 public:
  using TGuard = std::unique_lock<std::mutex>;

  // What one write took out of the published lists, retired together once it has moved the
  // epoch on.
  struct TPending {
    detail::TRetired* Head = nullptr;
    std::uint64_t Count = 0;
    void Add(const detail::TRetired* AItem) noexcept {
      if (AItem == nullptr || AItem == &detail::EmptyDirectory.Head)
        return;
      auto* item = const_cast<detail::TRetired*>(AItem);
      item->Next = std::exchange(Head, item);
      ++Count;
    }
  };

  // Ends a write that published: moves the global epoch on, so that runs that read the new
  // value began after the publication and never see what APending holds, and retires that
  // with the epoch moved from. Acq_rel: the chain of these increments carries every writer's
  // publication to the runs that read a later value. Answers the epoch moved from.
  static std::uint64_t Commit(TConcurrentEventManager& AManager, TPending& APending) noexcept {
    const std::uint64_t epoch = detail::GlobalEpoch.fetch_add(1, std::memory_order_acq_rel);
    while (APending.Head != nullptr) {
      detail::TRetired* item = std::exchange(APending.Head, APending.Head->Next);
      item->Epoch = epoch;
      item->Next = std::exchange(AManager.FRetired, item);
    }
    AManager.FRetiredCount += std::exchange(APending.Count, 0);
    return epoch;
  }

  static constexpr std::size_t kSlotBlock = 64;

  static detail::TConcurrentSlot* TakeSlot(TConcurrentEventManager& AManager) {
    if (AManager.FFreeSlots == nullptr) {
      AManager.FSlotBlocks.reserve(AManager.FSlotBlocks.size() + 1);
      auto* block = new detail::TConcurrentSlot[kSlotBlock];
      AManager.FSlotBlocks.push_back(block);
      for (std::size_t i = 0; i < kSlotBlock; ++i) {
        block[i].NextFree = AManager.FFreeSlots;
        AManager.FFreeSlots = &block[i];
      }
    }
    return std::exchange(AManager.FFreeSlots, AManager.FFreeSlots->NextFree);
  }

  // AChannel's entries less the removed ones, plus AAdded when given; null when none is left.
  // Raises std::bad_alloc.
  static detail::TSnapshot* Rebuild(const detail::TChannel& AChannel,
                                    detail::TConcurrentEntry* AAdded) {
    const detail::TSnapshot* old = AChannel.Snapshot.load(std::memory_order_relaxed);
    const std::uint32_t oldCount = old ? old->Count : 0;
    std::uint32_t count = AAdded ? 1 : 0;
    for (std::uint32_t i = 0; i < oldCount; ++i)
      count += old->Entries()[i]->Removed.load(std::memory_order_relaxed) ? 0 : 1;
    if (count == 0)
      return nullptr;
    detail::TSnapshot* snapshot = detail::NewSnapshot(count);
    detail::TConcurrentEntry** out = snapshot->Entries();
    for (std::uint32_t i = 0; i < oldCount; ++i)
      if (!old->Entries()[i]->Removed.load(std::memory_order_relaxed))
        *out++ = old->Entries()[i];
    if (AAdded)
      *out = AAdded;
    return snapshot;
  }

  // Publishes ASnapshot for AChannel; the old one and the removed entries it left out are to
  // be retired.
  static void Publish(detail::TChannel& AChannel, detail::TSnapshot* ASnapshot,
                      TPending& APending) noexcept {
    const detail::TSnapshot* old = AChannel.Snapshot.load(std::memory_order_relaxed);
    // Release: a run that loads the new snapshot (acquire) sees it filled in.
    AChannel.Snapshot.store(ASnapshot, std::memory_order_release);
    if (old == nullptr)
      return;
    for (std::uint32_t i = 0; i < old->Count; ++i) {
      detail::TConcurrentEntry* entry = old->Entries()[i];
      if (entry->Removed.load(std::memory_order_relaxed))
        APending.Add(entry);
    }
    APending.Add(old);
  }

  // The oldest epoch a run of AManager on another thread may still hold, after a heavy fence;
  // UINT64_MAX when none. The calling thread's record counts only when it is inside a run of
  // AManager: otherwise its runs (of other managers) hold nothing of AManager's.
  static std::uint64_t OldestHeld(const TConcurrentEventManager& AManager) noexcept {
    const detail::TReaderRecord* own =
        AManager.RunningHere() ? nullptr : detail::ReaderState.Record;
    detail::HeavyFence();
    std::uint64_t oldest = UINT64_MAX;
    for (const detail::TReaderRecord* record = detail::Records.load(std::memory_order_acquire);
         record != nullptr; record = record->Next) {
      if (record == own)
        continue;
      // Acquire: a 0 read here orders that run's reads before the frees that follow, and an
      // epoch read orders the run's Manager store (made before it) before the load below.
      const std::uint64_t epoch = record->Epoch.load(std::memory_order_acquire);
      if (epoch == 0)
        continue;
      const void* manager = record->Manager.load(std::memory_order_relaxed);
      if (manager == &AManager || manager == &detail::ManyManagers)
        oldest = std::min(oldest, epoch);
    }
    return oldest;
  }

  // Takes out the retired items that no run can reach any more (those retired from an epoch
  // below every held one); the caller destroys them without the lock.
  // Items retired from ABelow on wait in any case (a caller that waited for a grace period
  // itself passes the epoch after it).
  static detail::TRetired* Collect(TConcurrentEventManager& AManager, TGuard& AGuard,
                                   std::uint64_t ABelow = 0) noexcept {
    detail::TRetired* list = std::exchange(AManager.FRetired, nullptr);
    AManager.FRetiredCount = 0;
    AGuard.unlock();
    const std::uint64_t oldest = std::max(OldestHeld(AManager), ABelow);
    detail::TRetired* freed = nullptr;
    detail::TRetired* kept = nullptr;
    std::uint64_t keptCount = 0;
    while (list != nullptr) {
      detail::TRetired* item = std::exchange(list, list->Next);
      if (item->Epoch < oldest) {
        item->Next = freed;
        freed = item;
      } else {
        item->Next = kept;
        kept = item;
        ++keptCount;
      }
    }
    AGuard.lock();
    while (kept != nullptr) {
      detail::TRetired* item = std::exchange(kept, kept->Next);
      item->Next = AManager.FRetired;
      AManager.FRetired = item;
    }
    AManager.FRetiredCount += keptCount;
    return freed;
  }

  // Retired items wait for a batch, so that the fence of a collection (a few microseconds
  // with membarrier) is shared by several writes.
  static constexpr std::uint64_t kCollectAt = 16;

  static detail::TRetired* MaybeCollect(TConcurrentEventManager& AManager,
                                        TGuard& AGuard) noexcept {
    return AManager.FRetiredCount >= kCollectAt ? Collect(AManager, AGuard) : nullptr;
  }

  // Publishes the table of identifiers with AAdded or without ARemoved; the old table is to be
  // retired. Raises std::bad_alloc, changing nothing.
  static void Relist(TConcurrentEventManager& AManager, const detail::TChannel* AAdded,
                     const detail::TChannel* ARemoved, TPending& APending) {
    const detail::TDirectory* old = AManager.FDirectory.load(std::memory_order_relaxed);
    std::vector<const detail::TChannel*> channels = detail::ChannelsOf(*old);
    if (AAdded)
      channels.push_back(AAdded);
    if (ARemoved)
      channels.erase(std::find(channels.begin(), channels.end(), ARemoved));
    detail::TDirectory* directory = detail::NewDirectory(channels);
    // Release: a run that loads the table (acquire) sees it and its channels complete.
    AManager.FDirectory.store(directory, std::memory_order_release);
    APending.Add(old);
  }

  // Removes the handle's subscription; answers whether it did, and the epoch runs that may
  // still call it began at or before. ADestroyed, when given, is set once the callback is
  // destroyed; it is left alone when the entry could not be retired (memory ran out), and
  // AWillDestroy then answers false.
  static bool Remove(TConcurrentEventManager& AManager, TSubscription ASubscription,
                     std::uint64_t& AEpoch, std::atomic<bool>* ADestroyed = nullptr,
                     bool* AWillDestroy = nullptr) noexcept;
};

TConcurrentEventManager::TConcurrentEventManager() : FDirectory(&detail::EmptyDirectory.Head) {}

TConcurrentEventManager::~TConcurrentEventManager() {
  assert(FIndex.Count() == 0 && "a TScopedSubscription outlived its manager");
  TWriter::TPending all;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A callback's destructor may still call Unsubscribe: no handle matches any more.
    for (detail::TConcurrentSlot* block : FSlotBlocks)
      for (std::size_t i = 0; i < TWriter::kSlotBlock; ++i)
        block[i].Generation = 0;
    const detail::TDirectory* directory = FDirectory.exchange(&detail::EmptyDirectory.Head);
    for (const detail::TChannel* channel : detail::ChannelsOf(*directory)) {
      if (const detail::TSnapshot* snapshot = channel->Snapshot.load(std::memory_order_relaxed)) {
        for (std::uint32_t i = 0; i < snapshot->Count; ++i)
          all.Add(snapshot->Entries()[i]);
        all.Add(snapshot);
      }
      all.Add(channel);
    }
    all.Add(directory);
    while (FRetired != nullptr)
      all.Add(std::exchange(FRetired, FRetired->Next));
  }
  detail::DestroyAll(all.Head);
  for (detail::TConcurrentSlot* block : FSlotBlocks)
    delete[] block;
}

Boolean TConcurrentEventManager::RunningHere() const noexcept {
  for (const detail::TRunFrame* frame = detail::ReaderState.Top; frame; frame = frame->Outer)
    if (frame->Manager == this)
      return true;
  return false;
}

TSubscription TConcurrentEventManager::Subscribe(TEventID AEventID, TEventCallback ACallback) {
  if (!ACallback)
    throw std::invalid_argument("TConcurrentEventManager::Subscribe: the callback is empty.");
  // Made before the lock, so that no allocation of the user's waits for it.
  auto entry = std::make_unique<detail::TConcurrentEntry>(std::move(ACallback));
  TWriter::TGuard guard(FLock);
  const detail::TDirectory* directory = FDirectory.load(std::memory_order_relaxed);
  auto* channel = const_cast<detail::TChannel*>(directory->Find(AEventID));
  std::unique_ptr<detail::TChannel> added;
  if (channel == nullptr) {
    added = std::make_unique<detail::TChannel>(AEventID);
    channel = added.get();
  }
  detail::TConcurrentSlot* slot = TWriter::TakeSlot(*this);
  TWriter::TPending pending;
  detail::TSnapshot* snapshot = nullptr;
  try {
    snapshot = TWriter::Rebuild(*channel, entry.get());
    if (added) {
      // The new channel's snapshot is in place before the table that lists it is published.
      added->Snapshot.store(std::exchange(snapshot, nullptr), std::memory_order_relaxed);
      TWriter::Relist(*this, added.get(), nullptr, pending);
    }
  } catch (...) {
    if (added)
      snapshot = const_cast<detail::TSnapshot*>(added->Snapshot.load(std::memory_order_relaxed));
    ::operator delete(snapshot);
    slot->NextFree = std::exchange(FFreeSlots, slot);
    throw;
  }
  // Nothing below can fail.
  if (added)
    added.release();
  else
    TWriter::Publish(*channel, snapshot, pending);
  TWriter::Commit(*this, pending);
  FGeneration += 2;
  slot->Entry = entry.release();
  slot->Channel = channel;
  slot->Generation = FGeneration;
  const TSubscription handle = detail::TSubscriptionAccess::Make(this, slot, FGeneration);
  detail::TRetired* freed = TWriter::MaybeCollect(*this, guard);
  guard.unlock();
  detail::DestroyAll(freed);
  return handle;
}

bool TConcurrentEventManager::TWriter::Remove(TConcurrentEventManager& AManager,
                                              TSubscription ASubscription, std::uint64_t& AEpoch,
                                              std::atomic<bool>* ADestroyed,
                                              bool* AWillDestroy) noexcept {
  auto* slot = static_cast<detail::TConcurrentSlot*>(
      const_cast<void*>(detail::TSubscriptionAccess::Slot(ASubscription)));
  if (detail::TSubscriptionAccess::Owner(ASubscription) != &AManager || slot == nullptr ||
      slot->Generation != detail::TSubscriptionAccess::Generation(ASubscription))
    return false;
  detail::TChannel& channel = *slot->Channel;
  detail::TConcurrentEntry& entry = *slot->Entry;
  entry.Removed.store(true, std::memory_order_relaxed);
  slot->Generation = 0;
  slot->Entry = nullptr;
  slot->Channel = nullptr;
  slot->NextFree = AManager.FFreeSlots;
  AManager.FFreeSlots = slot;
  TPending pending;
  try {
    detail::TSnapshot* snapshot = Rebuild(channel, nullptr);
    if (snapshot == nullptr) {
      // The last one: the identifier leaves the table, and its channel with it.
      Relist(AManager, nullptr, &channel, pending);
      Publish(channel, nullptr, pending);
      pending.Add(&channel);
    } else {
      Publish(channel, snapshot, pending);
    }
    entry.Destroyed = ADestroyed;
    if (AWillDestroy)
      *AWillDestroy = true;
  } catch (const std::bad_alloc&) {
    // The entry stays in the snapshot, flagged: runs skip it, and the next copy of the list
    // leaves it out and retires it.
  }
  // Also when nothing was published: runs that read the new epoch see the flag.
  AEpoch = Commit(AManager, pending);
  return true;
}

Boolean TConcurrentEventManager::Unsubscribe(TSubscription ASubscription) noexcept {
  TWriter::TGuard guard(FLock);
  std::uint64_t epoch = 0;
  if (!TWriter::Remove(*this, ASubscription, epoch))
    return false;
  detail::TRetired* freed = TWriter::MaybeCollect(*this, guard);
  guard.unlock();
  detail::DestroyAll(freed);
  return true;
}

Boolean TConcurrentEventManager::UnsubscribeAndWait(TSubscription ASubscription) {
  if (RunningHere())
    throw std::logic_error(
        "TConcurrentEventManager::UnsubscribeAndWait: called from inside a callback of the same "
        "manager on the same thread, it would wait for itself; use Unsubscribe there.");
  TWriter::TGuard guard(FLock);
  std::uint64_t epoch = 0;
  std::atomic<bool> destroyed{false};
  bool willDestroy = false;
  if (!TWriter::Remove(*this, ASubscription, epoch, &destroyed, &willDestroy))
    return false;
  guard.unlock();
  // Backs off from spinning to short sleeps: the runs waited for may be long.
  for (int round = 0; TWriter::OldestHeld(*this) <= epoch; ++round) {
    if (round < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // No run can reach the entry now. Another writer's collection may hold it for a moment
  // (and then free it, or give it back to the list): try until it is gone.
  while (willDestroy && !destroyed.load(std::memory_order_acquire)) {
    guard.lock();
    detail::TRetired* freed = TWriter::Collect(*this, guard, epoch + 1);
    guard.unlock();
    detail::DestroyAll(freed);
    if (!destroyed.load(std::memory_order_acquire))
      std::this_thread::yield();
  }
  return true;
}

}  // namespace orvane

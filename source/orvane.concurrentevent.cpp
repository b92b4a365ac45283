#include "orvane.concurrentevent.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvane {

namespace detail {

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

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

std::atomic<TReaderRecord*> ReaderRecords{nullptr};
std::atomic<std::size_t> ReaderRecordCount{0};

TReaderRecord* RegisterReader() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  TReaderRecord* record = ReaderRecords.load(std::memory_order_relaxed);
  // Acquire, pairing with the release of a thread that ended: a writer that later reads this
  // thread's counts must also see the runs of the record's last owner ended, or it could free
  // what that thread's last runs read.
  while (record != nullptr && record->InUse.load(std::memory_order_acquire))
    record = record->Next;
  if (record == nullptr) {
    record = new TReaderRecord;
    record->Next = ReaderRecords.load(std::memory_order_relaxed);
    // Release: a writer walking the list sees the record's fields complete.
    ReaderRecords.store(record, std::memory_order_release);
    ReaderRecordCount.fetch_add(1, std::memory_order_relaxed);
  }
  record->InUse.store(true, std::memory_order_relaxed);
  ReaderRelease.Record = record;
  ReaderState.Record = record;
  return record;
}

// What runs read is given whole cache lines of its own, so that the allocator's bookkeeping of
// a neighbouring block, written by a writer, never shares a line with it.
static constexpr std::size_t kLine = 64;
static void* AllocateLines(std::size_t ASize) {
  return ::operator new ((ASize + kLine - 1) / kLine * kLine, std::align_val_t{kLine});
}
static void FreeLines(void* AMemory) noexcept {
  ::operator delete (AMemory, std::align_val_t{kLine});
}

TConcurrentEntry::TConcurrentEntry(TEventManager::TEventCallback&& ACallback) noexcept
    : TRetired([](TRetired* ASelf) noexcept { delete static_cast<TConcurrentEntry*>(ASelf); }),
      Callback(std::move(ACallback)) {}

TSnapshot::TSnapshot(std::uint32_t ACapacity) noexcept
    : TRetired([](TRetired* ASelf) noexcept {
        static_cast<TSnapshot*>(ASelf)->~TSnapshot();
        FreeLines(ASelf);
      }),
      Capacity(ACapacity) {}

TChannel::TChannel(TEventID AKey) noexcept
    : TRetired([](TRetired* ASelf) noexcept { delete static_cast<TChannel*>(ASelf); }), Key(AKey) {}

TDirectory::TDirectory(unsigned ABits) noexcept
    : TRetired([](TRetired* ASelf) noexcept {
        static_cast<TDirectory*>(ASelf)->~TDirectory();
        FreeLines(ASelf);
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

// An empty list with room for at least AWanted entries, and for as many more as fill the lines
// it takes anyway. Raises std::bad_alloc.
TSnapshot* NewSnapshot(std::size_t AWanted) {
  constexpr std::size_t kSlot = sizeof(TConcurrentEntry*);
  if (AWanted > (std::numeric_limits<std::uint32_t>::max() - sizeof(TSnapshot)) / kSlot)
    throw std::bad_alloc();
  const std::size_t bytes = (sizeof(TSnapshot) + AWanted * kSlot + kLine - 1) / kLine * kLine;
  void* memory = AllocateLines(bytes);
  return ::new (memory) TSnapshot(static_cast<std::uint32_t>((bytes - sizeof(TSnapshot)) / kSlot));
}

// A table of AChannels, with room to spare so that probes stay short.
TDirectory* NewDirectory(const std::vector<const TChannel*>& AChannels) {
  unsigned bits = 1;
  while ((std::uint64_t{1} << bits) < 2 * AChannels.size())
    ++bits;
  const std::size_t buckets = std::size_t{1} << bits;
  void* memory = AllocateLines(sizeof(TDirectory) + buckets * sizeof(TDirectory::TBucket));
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

  // Ends a write that published: what APending holds waits for the next grace period.
  static void Commit(TConcurrentEventManager& AManager, TPending& APending) noexcept {
    while (APending.Head != nullptr) {
      detail::TRetired* item = std::exchange(APending.Head, APending.Head->Next);
      item->Next = std::exchange(AManager.FRetired, item);
    }
    AManager.FRetiredCount += std::exchange(APending.Count, 0);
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

  // AChannel's entries less the removed ones, plus AAdded when given, with room for as many
  // again to be appended in place; null when none is left. Raises std::bad_alloc.
  static detail::TSnapshot* Rebuild(const detail::TChannel& AChannel,
                                    detail::TConcurrentEntry* AAdded) {
    const std::size_t live = std::size_t{AChannel.Live} + (AAdded ? 1 : 0);
    if (live == 0)
      return nullptr;
    detail::TSnapshot* snapshot = detail::NewSnapshot(2 * live);
    const detail::TSnapshot* old = AChannel.Snapshot.load(std::memory_order_relaxed);
    detail::TConcurrentEntry** const first = snapshot->Entries();
    detail::TConcurrentEntry** out = first;
    for (std::uint32_t i = 0, count = old ? old->Count.load(std::memory_order_relaxed) : 0;
         i < count; ++i)
      if (!old->Entries()[i]->Removed.load(std::memory_order_relaxed))
        *out++ = old->Entries()[i];
    if (AAdded)
      *out++ = AAdded;
    assert(static_cast<std::size_t>(out - first) == live);
    // Relaxed: the release store that publishes the snapshot publishes its count with it.
    snapshot->Count.store(static_cast<std::uint32_t>(out - first), std::memory_order_relaxed);
    return snapshot;
  }

  // Appends AEntry to AChannel's published list when it has room; false when it has none.
  static bool Append(detail::TChannel& AChannel, detail::TConcurrentEntry* AEntry) noexcept {
    auto* snapshot =
        const_cast<detail::TSnapshot*>(AChannel.Snapshot.load(std::memory_order_relaxed));
    if (snapshot == nullptr)
      return false;
    const std::uint32_t count = snapshot->Count.load(std::memory_order_relaxed);
    if (count == snapshot->Capacity)
      return false;
    // No run reads a slot at or past the count it read, so this one is the writer's alone
    // until the store below. Release: a run that reads the new count (acquire) sees the slot
    // and the entry it points to filled in.
    snapshot->Entries()[count] = AEntry;
    snapshot->Count.store(count + 1, std::memory_order_release);
    return true;
  }

  // Whether a removal may leave its entry in the published list, flagged: so long as the
  // removed do not outnumber the rest (or a few, for short lists), which bounds what runs step
  // over by what they call, and the copies of the list by the removals.
  static bool MayKeepInPlace(const detail::TChannel& AChannel) noexcept {
    constexpr std::uint32_t kFewRemoved = 4;
    const detail::TSnapshot* snapshot = AChannel.Snapshot.load(std::memory_order_relaxed);
    return AChannel.Live > 0 && snapshot->Count.load(std::memory_order_relaxed) - AChannel.Live <=
                                    std::max(AChannel.Live, kFewRemoved);
  }

  // Publishes ASnapshot for AChannel; the old one and the removed entries it left out are to
  // be retired, less AKept, which the caller destroys itself.
  static void Publish(detail::TChannel& AChannel, detail::TSnapshot* ASnapshot,
                      const detail::TConcurrentEntry* AKept, TPending& APending) noexcept {
    const detail::TSnapshot* old = AChannel.Snapshot.load(std::memory_order_relaxed);
    // Release: a run that loads the new snapshot (acquire) sees it filled in.
    AChannel.Snapshot.store(ASnapshot, std::memory_order_release);
    if (old == nullptr)
      return;
    for (std::uint32_t i = 0, count = old->Count.load(std::memory_order_relaxed); i < count; ++i) {
      detail::TConcurrentEntry* entry = old->Entries()[i];
      if (entry != AKept && entry->Removed.load(std::memory_order_relaxed))
        APending.Add(entry);
    }
    APending.Add(old);
  }

  // Whether ARecord's thread may be inside a run of AManager; ACount is the count it showed.
  // AOwn, the calling thread's record when it is in no run of AManager, holds nothing of
  // AManager's (its runs are of other managers).
  static bool Holds(const TConcurrentEventManager& AManager, const detail::TReaderRecord& ARecord,
                    std::uint64_t& ACount) noexcept {
    // Acquire: a count moved on from an odd one orders that run's reads before the frees that
    // follow.
    ACount = ARecord.Count.load(std::memory_order_acquire);
    if (ACount % 2 == 0)
      return false;
    // Acquire: the manager read may be a later run's, stored after the counted run ended; it
    // then orders that run's reads before the frees too.
    const void* manager = ARecord.Manager.load(std::memory_order_acquire);
    return manager == &AManager || manager == &detail::ManyManagers;
  }

  // Room in FHeld for every record there is, so that beginning a grace period allocates
  // nothing. Raises std::bad_alloc.
  static void ReserveHeld(TConcurrentEventManager& AManager) {
    // A record registered after this is seen by a later Subscribe; until then a grace period
    // that finds more records than room waits (BeginGrace).
    const std::size_t records = detail::ReaderRecordCount.load(std::memory_order_relaxed);
    if (AManager.FHeld.capacity() < records)
      AManager.FHeld.reserve(std::max<std::size_t>(records, 2 * AManager.FHeld.capacity()));
  }

  static const detail::TReaderRecord* Own(const TConcurrentEventManager& AManager) noexcept {
    return AManager.RunningHere() ? nullptr : detail::ReaderState.Record;
  }

  // Begins a grace period for what was retired until now: the fence pairs with the runs'
  // (see Enter), so that a run the scan does not see cannot reach any of it. Answers false,
  // beginning nothing, when FHeld could not hold every record.
  static bool BeginGrace(TConcurrentEventManager& AManager) noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const detail::TReaderRecord* own = Own(AManager);
    AManager.FHeld.clear();
    for (const detail::TReaderRecord* record =
             detail::ReaderRecords.load(std::memory_order_acquire);
         record != nullptr; record = record->Next) {
      std::uint64_t count = 0;
      if (record == own || !Holds(AManager, *record, count))
        continue;
      if (AManager.FHeld.size() == AManager.FHeld.capacity())
        return false;
      AManager.FHeld.emplace_back(record, count);
    }
    AManager.FWaiting = std::exchange(AManager.FRetired, nullptr);
    AManager.FRetiredCount = 0;
    return true;
  }

  // ReserveHeld where it must not raise: a thread registered since the last Subscribe. False
  // when memory ran out; the batch then waits for a later write.
  static bool Grow(TConcurrentEventManager& AManager) noexcept {
    try {
      ReserveHeld(AManager);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Whether every run that held FWaiting has ended.
  static bool GraceEnded(TConcurrentEventManager& AManager) noexcept {
    auto& held = AManager.FHeld;
    while (!held.empty() &&
           held.back().first->Count.load(std::memory_order_acquire) != held.back().second)
      held.pop_back();
    return held.empty();
  }

  // Retired items wait in batches, so that the scan of the records (a cache miss for each
  // thread that runs) is shared by several writes. Small, so that a removed callback goes
  // soon: at 8 running threads, batches of 32 measured no cheaper a Subscribe + Unsubscribe.
  static constexpr std::uint64_t kCollectAt = 8;

  // Frees FWaiting when its grace period ended, and begins the next one for what was retired
  // since; answers what the caller destroys after the lock.
  static detail::TRetired* Collect(TConcurrentEventManager& AManager) noexcept {
    if (AManager.FRetiredCount < kCollectAt)
      return nullptr;
    detail::TRetired* freed = nullptr;
    if (AManager.FWaiting != nullptr && GraceEnded(AManager))
      freed = std::exchange(AManager.FWaiting, nullptr);
    if (AManager.FWaiting == nullptr && AManager.FRetired != nullptr && Grow(AManager) &&
        BeginGrace(AManager) && AManager.FHeld.empty()) {
      // No run was inside: the batch is free at once (always so on a single thread).
      detail::TRetired* last = std::exchange(AManager.FWaiting, nullptr);
      detail::TRetired* tail = last;
      while (tail->Next != nullptr)
        tail = tail->Next;
      tail->Next = freed;
      freed = last;
    }
    return freed;
  }

  struct TFreeLines {
    void operator()(detail::TSnapshot* ASnapshot) const noexcept { detail::FreeLines(ASnapshot); }
  };

  // Adds AEntry to AEventID's list: appended in place when it has room, else in a fresh copy
  // of the list (and of the table of identifiers, when AEventID is new). Answers its channel.
  // Raises std::bad_alloc, changing nothing.
  static detail::TChannel* Insert(TConcurrentEventManager& AManager, TEventID AEventID,
                                  detail::TConcurrentEntry* AEntry) {
    auto* channel = const_cast<detail::TChannel*>(
        AManager.FDirectory.load(std::memory_order_relaxed)->Find(AEventID));
    TPending pending;
    if (channel == nullptr) {
      auto added = std::make_unique<detail::TChannel>(AEventID);
      std::unique_ptr<detail::TSnapshot, TFreeLines> snapshot(Rebuild(*added, AEntry));
      // The new channel's list is in place before the table that lists it is published.
      added->Snapshot.store(snapshot.get(), std::memory_order_relaxed);
      Relist(AManager, added.get(), nullptr, pending);
      snapshot.release();
      channel = added.release();
    } else if (!Append(*channel, AEntry)) {
      Publish(*channel, Rebuild(*channel, AEntry), nullptr, pending);
    }
    ++channel->Live;
    Commit(AManager, pending);
    return channel;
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

  // Removes the handle's subscription; answers whether it did. With AKeep, AKept answers its
  // entry once it is out of the published lists, and the caller, not a collection, destroys it
  // after waiting for the runs: a collection could free it meanwhile, and its address could then
  // come back as another entry. AKept stays null when memory ran out: the entry then stays in
  // the list, flagged, and a later copy of the list retires it.
  static bool Remove(TConcurrentEventManager& AManager, TSubscription ASubscription, bool AKeep,
                     detail::TConcurrentEntry*& AKept) noexcept;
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
        for (std::uint32_t i = 0, count = snapshot->Count.load(std::memory_order_relaxed);
             i < count; ++i)
          all.Add(snapshot->Entries()[i]);
        all.Add(snapshot);
      }
      all.Add(channel);
    }
    all.Add(directory);
    for (detail::TRetired* list : {FRetired, FWaiting})
      while (list != nullptr)
        all.Add(std::exchange(list, list->Next));
    FRetired = FWaiting = nullptr;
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
  detail::TConcurrentSlot* slot = TWriter::TakeSlot(*this);
  detail::TChannel* channel = nullptr;
  try {
    TWriter::ReserveHeld(*this);
    channel = TWriter::Insert(*this, AEventID, entry.get());
  } catch (...) {
    slot->NextFree = std::exchange(FFreeSlots, slot);
    throw;
  }
  FGeneration += 2;
  slot->Entry = entry.release();
  slot->Channel = channel;
  slot->Generation = FGeneration;
  const TSubscription handle = detail::TSubscriptionAccess::Make(this, slot, FGeneration);
  detail::TRetired* freed = TWriter::Collect(*this);
  guard.unlock();
  detail::DestroyAll(freed);
  return handle;
}

bool TConcurrentEventManager::TWriter::Remove(TConcurrentEventManager& AManager,
                                              TSubscription ASubscription, bool AKeep,
                                              detail::TConcurrentEntry*& AKept) noexcept {
  auto* slot = static_cast<detail::TConcurrentSlot*>(
      const_cast<void*>(detail::TSubscriptionAccess::Slot(ASubscription)));
  if (detail::TSubscriptionAccess::Owner(ASubscription) != &AManager || slot == nullptr ||
      slot->Generation != detail::TSubscriptionAccess::Generation(ASubscription))
    return false;
  detail::TChannel& channel = *slot->Channel;
  detail::TConcurrentEntry& entry = *slot->Entry;
  entry.Removed.store(true, std::memory_order_relaxed);
  --channel.Live;
  slot->Generation = 0;
  slot->Entry = nullptr;
  slot->Channel = nullptr;
  slot->NextFree = AManager.FFreeSlots;
  AManager.FFreeSlots = slot;
  // Runs skip a flagged entry; it leaves the list with the next copy, which retires it.
  if (!AKeep && MayKeepInPlace(channel))
    return true;
  TPending pending;
  const detail::TConcurrentEntry* const kept = AKeep ? &entry : nullptr;
  try {
    detail::TSnapshot* snapshot = Rebuild(channel, nullptr);
    if (snapshot == nullptr) {
      // The last one: the identifier leaves the table, and its channel with it.
      Relist(AManager, nullptr, &channel, pending);
      Publish(channel, nullptr, kept, pending);
      pending.Add(&channel);
    } else {
      Publish(channel, snapshot, kept, pending);
    }
    AKept = AKeep ? &entry : nullptr;
  } catch (const std::bad_alloc&) {
    // The entry stays in the snapshot, flagged: runs skip it, and the next copy of the list
    // leaves it out and retires it.
  }
  Commit(AManager, pending);
  return true;
}

Boolean TConcurrentEventManager::Unsubscribe(TSubscription ASubscription) noexcept {
  TWriter::TGuard guard(FLock);
  detail::TConcurrentEntry* none = nullptr;  // stays null: collections retire the entry
  if (!TWriter::Remove(*this, ASubscription, false, none))
    return false;
  detail::TRetired* freed = TWriter::Collect(*this);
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
  detail::TConcurrentEntry* kept = nullptr;
  if (!TWriter::Remove(*this, ASubscription, true, kept))
    return false;
  guard.unlock();
  // Waits for every run of this manager that was going on after the removal (the fence pairs
  // with the runs', as for a grace period), one record at a time. Backs off from spinning to
  // short sleeps: the runs waited for may be long.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const detail::TReaderRecord* own = TWriter::Own(*this);
  for (const detail::TReaderRecord* record = detail::ReaderRecords.load(std::memory_order_acquire);
       record != nullptr; record = record->Next) {
    std::uint64_t count = 0;
    if (record == own || !TWriter::Holds(*this, *record, count))
      continue;
    for (int round = 0; record->Count.load(std::memory_order_acquire) == count; ++round) {
      if (round < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // No run can reach the callback now, and no collection knows it: it goes at once.
  guard.lock();
  detail::TRetired* freed = TWriter::Collect(*this);
  guard.unlock();
  if (kept != nullptr)
    kept->Destroy(kept);
  detail::DestroyAll(freed);
  return true;
}

}  // namespace orvane

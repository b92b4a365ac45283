/// @file
/// TPooledNodes (and TTaggedPooledNodes<TTag>): a node source for TList (its third template
/// parameter) that draws the entries of many lists from one TNodePool, so that adding an entry is a
/// pointer bump rather than a call to the allocator, and the entries of one list tend to sit next
/// to each other in memory.
///
///   TNodePool<...> pool;   // TList<T, F, TPooledNodes>::TNodePool; it must outlive the lists
///   TList<T, F, TPooledNodes> list(pool);
///
/// The pool holds blocks of contiguous slots, each the size of one entry, which it gives out in
/// runs: a list takes a run of slots at a time, about as many as it already holds (at least 4,
/// at most 64), and fills it entry by entry. A freed entry goes onto the pool's free list, which
/// any list of the pool takes from before it takes a new run; the unused rest of a list's run
/// goes there when the list is destroyed. The pool gives its blocks back only when it is
/// destroyed, so it holds as much memory as its lists ever held at once, plus their unused runs.
/// A list made without a pool (TList()) takes each entry from operator new, as THeapNodes does.
/// TRelocatableSource is what such a list keeps, as plain bytes that may be moved, for a list
/// head that lives where it is moved bytewise (TListTable's records); it gives its run back only
/// when told to (Close).
///
/// Ownership: the pool owns its blocks; a list owns the entries it holds and the rest of its
/// run. Entries never move, so the list's iterators are unaffected by where its entries live.
/// Raises: std::bad_alloc, changing nothing, when a block cannot be had.
/// Threads: a pool and every list made with it are one unit: they need outside synchronisation
/// together.
/// Sanitizers: under AddressSanitizer every slot that holds no entry is poisoned (its tag
/// excepted), so a use of a freed entry is reported as it would be with operator delete.
///
/// Tags: with TTaggedPooledNodes<TTag> every slot also carries a TTag beside its entry, which
/// outlives the entries the slot holds: it is value-initialised when its block is made, and the
/// pool never reads or changes it afterwards. It stays readable, through the list's TagOf, for
/// as long as the pool lives, also while its slot is free, so that a user can tell whether an
/// entry it once knew is still the one in the slot (a generation, for example).
#pragma once

#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>

#include "container.hashtable.detail.hpp"
#include "container.list.hpp"
#include "utils.types.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_DETAIL_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ORVANE_DETAIL_POOL_ASAN)
#define ORVANE_DETAIL_POOL_ASAN 1
#endif
#ifdef ORVANE_DETAIL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace orvane {

template <typename TNode, typename TTag = void>
class TNodePool;

// Pooled entries whose slots each carry a TTag (see Tags above); TTag = void carries none.
template <typename TTag>
struct TTaggedPooledNodes {
  static_assert(std::is_void_v<TTag> ||
                    (std::is_trivially_copyable_v<TTag> && std::is_trivially_destructible_v<TTag> &&
                     std::is_default_constructible_v<TTag>),
                "TTaggedPooledNodes<TTag>: a tag outlives the entries of its slot and is never "
                "destroyed, so TTag must be trivially copyable, trivially destructible and "
                "default-constructible");
  template <typename TNode>
  class TSource;
  template <typename TNode>
  class TRelocatableSource;
};

using TPooledNodes = TTaggedPooledNodes<void>;

// Blocks of slots for entries of one kind, shared by the lists made with it. Not copied.
template <typename TNode, typename TTag>
class TNodePool {
 public:
  TNodePool() noexcept = default;
  // Gives every block back; every list made with the pool must be gone by then.
  ~TNodePool();
  TNodePool(const TNodePool&) = delete;
  TNodePool& operator=(const TNodePool&) = delete;

  // The number of slots in all blocks: what the pool holds, entries or not.
  [[nodiscard]] std::size_t Capacity() const noexcept { return FCapacity; }
  // The number of slots on the free list (freed entries, and the runs of destroyed lists).
  [[nodiscard]] std::size_t FreeCount() const noexcept { return FFreeCount; }

 private:
  template <typename>
  friend struct TTaggedPooledNodes;

  static constexpr bool kTagged = !std::is_void_v<TTag>;
  static constexpr std::size_t Round(std::size_t ASize, std::size_t AAlign) noexcept {
    return (ASize + AAlign - 1) / AAlign * AAlign;
  }
  static constexpr std::size_t Larger(std::size_t A, std::size_t B) noexcept {
    return A > B ? A : B;
  }
  // What a free slot holds in place of an entry: the next free slot.
  struct TFreeLink {
    unsigned char* Next;
  };
  using TTagSpace = std::conditional_t<kTagged, TTag, TFreeLink>;  // sized only when tagged
  // A slot: the entry (or, when free, a TFreeLink), then the tag.
  static constexpr std::size_t kEntryBytes = Larger(sizeof(TNode), sizeof(TFreeLink));
  static constexpr std::size_t kSlotAlign = Larger(Larger(alignof(TNode), alignof(TFreeLink)),
                                                   kTagged ? alignof(TTagSpace) : std::size_t{1});
  static constexpr std::size_t kTagOffset = Round(kEntryBytes, alignof(TTagSpace));
  static constexpr std::size_t kSlotBytes =
      Round(kTagged ? kTagOffset + sizeof(TTagSpace) : kEntryBytes, kSlotAlign);

  struct TBlock {
    TBlock* Older;
    std::size_t Bytes;
    Boolean Mapped;  // from MapBlock rather than operator new
  };
  // Where a block's slots start: after its header, aligned for a slot.
  static constexpr std::size_t kHeader = Round(sizeof(TBlock), kSlotAlign);
  static constexpr std::size_t kBlockAlign = Larger(kSlotAlign, alignof(TBlock));
  static constexpr LongWord kFirstBlockSlots = 16;
  // About 64 KiB at most: a few allocations for a large pool, each below the size from which
  // malloc maps a block on its own.
  static constexpr std::size_t kLastBlockBytes = 65536;
  static constexpr LongWord kLastBlockSlots = kLastBlockBytes / kSlotBytes > kFirstBlockSlots
                                                  ? kLastBlockBytes / kSlotBytes
                                                  : kFirstBlockSlots;
  // From 1 MiB on, blocks are 2 MiB mappings of their own, marked for huge pages, so that one
  // page fault maps 2 MiB instead of 4 KiB. A pool's memory is faulted in afresh whenever it is
  // made anew, since malloc gives large freed blocks back to the kernel: 100,000 subscriptions
  // into a new manager cost 3.4 times as much in faults of 4 KiB pages. Below that the heap
  // blocks keep a small pool small; past it, the untouched rest of the newest mapping is all
  // that the pool holds unused.
  static constexpr std::size_t kMappedFromBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMappedBlockBytes =
      Round(kHeader + std::size_t{kFirstBlockSlots} * kSlotBytes, detail::HugePageBytes);

  // Whether a value-initialised tag is all zero bytes, as a fresh mapping is.
  static Boolean IsZeroTag() noexcept {
    alignas(TTagSpace) unsigned char bytes[sizeof(TTagSpace)] = {};
    ::new (static_cast<void*>(bytes)) TTagSpace();
    for (const unsigned char byte : bytes) {
      if (byte != 0)
        return false;
    }
    return true;
  }

#ifdef ORVANE_DETAIL_POOL_ASAN
  static constexpr Boolean kPoisons = true;
#else
  static constexpr Boolean kPoisons = false;
#endif
  static void Poison(const void* AAddress, std::size_t ASize) noexcept {
#ifdef ORVANE_DETAIL_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(AAddress, ASize);
#else
    (void)AAddress, (void)ASize;
#endif
  }
  static void Unpoison(const void* AAddress, std::size_t ASize) noexcept {
#ifdef ORVANE_DETAIL_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(AAddress, ASize);
#else
    (void)AAddress, (void)ASize;
#endif
  }
  // A slot's entry part, which is poisoned whenever it holds no entry; its tag never is.
  static void PoisonEntry(const unsigned char* ASlot) noexcept {
    Poison(ASlot, kEntryBytes);
  }
  static void UnpoisonEntry(const unsigned char* ASlot) noexcept {
    Unpoison(ASlot, kEntryBytes);
  }

  static TTagSpace& TagOf(const void* ASlot) noexcept {
    const auto* tag = static_cast<const unsigned char*>(ASlot) + kTagOffset;
    return *std::launder(reinterpret_cast<TTagSpace*>(const_cast<unsigned char*>(tag)));
  }

  // A slot from the free list, unpoisoned; null when the list is empty.
  unsigned char* TakeFree() noexcept {
    unsigned char* slot = FFree;
    if (slot == nullptr)
      return nullptr;
    UnpoisonEntry(slot);
    FFree = std::launder(reinterpret_cast<TFreeLink*>(slot))->Next;
    --FFreeCount;
    return slot;
  }
  // Up to AWant contiguous slots (at least one), poisoned, from the newest block or a new one;
  // answers the first and sets AEnd past the last. Raises std::bad_alloc, changing nothing.
  unsigned char* TakeRun(LongWord AWant, unsigned char*& AEnd);
  // A new newest block, all of it to carve; raises std::bad_alloc, changing nothing.
  void AddBlock();
  // Puts the slot of a destroyed entry onto the free list.
  void Give(void* AStorage) noexcept {
    auto* slot = static_cast<unsigned char*>(AStorage);
    ::new (AStorage) TFreeLink{FFree};
    PoisonEntry(slot);
    FFree = slot;
    ++FFreeCount;
  }
  // Puts the unused slots [ABegin, AEnd) of a list's run onto the free list, first slot first.
  void GiveRun(unsigned char* ABegin, unsigned char* AEnd) noexcept {
    while (AEnd != ABegin) {
      AEnd -= kSlotBytes;
      UnpoisonEntry(AEnd);
      Give(AEnd);
    }
  }

  TBlock* FBlocks = nullptr;        // the newest first
  unsigned char* FCarve = nullptr;  // the newest block's slots not yet in any run
  unsigned char* FCarveEnd = nullptr;
  unsigned char* FFree = nullptr;
  std::size_t FCapacity = 0;
  std::size_t FFreeCount = 0;
  LongWord FNextBlockSlots = kFirstBlockSlots;
  LongWord FSources = 0;  // lists made with the pool and not yet destroyed
};

// What a list of pooled nodes holds, as plain bytes that may be copied: its pool (none:
// operator new for each entry) and the rest of its current run. It gives nothing back by
// itself: a list whose head lives where it is moved bytewise (a hash table's record, as in
// TListTable) keeps one and calls Close when it is done; TSource does that in its destructor.
template <typename TTag>
template <typename TNode>
class TTaggedPooledNodes<TTag>::TRelocatableSource {
 public:
  using TPool = TNodePool<TNode, TTag>;

  TRelocatableSource() noexcept = default;
  explicit TRelocatableSource(TPool& APool) noexcept : FPool(&APool) {}

  void* Allocate(LongWord ALength) {
    if (FNext != FEnd) [[likely]] {
      unsigned char* slot = FNext;
      FNext += TPool::kSlotBytes;
      TPool::UnpoisonEntry(slot);
      return slot;
    }
    return Refill(ALength);
  }
  void Free(void* AStorage) noexcept {
    if (std::is_void_v<TTag> && FPool == nullptr) {
      detail::FreeNode<TNode>(AStorage);
    } else {
      FPool->Give(AStorage);
    }
  }
  // Gives the unused rest of the run back to the pool; the next Allocate starts a new one.
  void Close() noexcept {
    if (FPool != nullptr)
      FPool->GiveRun(FNext, FEnd);
    FNext = FEnd = nullptr;
  }
  TPool* Pool() const noexcept { return FPool; }

  // The tag of the slot at ASlot, the storage Allocate answered for an entry of a pooled list.
  static auto& TagOf(const void* ASlot) noexcept requires(!std::is_void_v<TTag>) {
    return TPool::TagOf(ASlot);
  }

 private:
  // A list's first runs are 4 long rather than 2: fewer places for its first entries cost a
  // walk of 8 of them about a quarter less where subscriptions to many ids arrive in turns.
  static constexpr LongWord kFirstRun = 4;
  static constexpr LongWord kLongestRun = 64;

  // The run is used up: a freed slot if there is one, else a new run about as long as the
  // list, so that a list's entries sit in few places.
  void* Refill(LongWord ALength) {
    if constexpr (std::is_void_v<TTag>) {
      if (FPool == nullptr)
        return detail::AllocateNode<TNode>();
    }
    if (unsigned char* slot = FPool->TakeFree())
      return slot;
    const LongWord want =
        ALength < kFirstRun ? kFirstRun : (ALength < kLongestRun ? ALength : kLongestRun);
    unsigned char* end = nullptr;
    unsigned char* slot = FPool->TakeRun(want, end);
    FNext = slot + TPool::kSlotBytes;
    FEnd = end;
    TPool::UnpoisonEntry(slot);
    return slot;
  }

  TPool* FPool = nullptr;
  unsigned char* FNext = nullptr;
  unsigned char* FEnd = nullptr;
};

// What a TList of pooled nodes holds: a relocatable source that gives its run back, and is
// counted by its pool, for as long as the list lives.
template <typename TTag>
template <typename TNode>
class TTaggedPooledNodes<TTag>::TSource {
 public:
  using TPool = TNodePool<TNode, TTag>;

  // A list made without a pool takes its entries from the heap, where no tag can sit.
  TSource() noexcept requires std::is_void_v<TTag>
  = default;
  explicit TSource(TPool& APool) noexcept : FSource(APool) { ++APool.FSources; }
  ~TSource() {
    if (FSource.Pool() == nullptr)
      return;
    FSource.Close();
    --FSource.Pool()->FSources;
  }
  TSource(const TSource&) = delete;
  TSource& operator=(const TSource&) = delete;

  void* Allocate(LongWord ALength) { return FSource.Allocate(ALength); }
  void Free(void* AStorage) noexcept { FSource.Free(AStorage); }

  static auto& TagOf(const void* ASlot) noexcept requires(!std::is_void_v<TTag>) {
    return TPool::TagOf(ASlot);
  }

 private:
  TRelocatableSource<TNode> FSource;
};

template <typename TNode, typename TTag>
TNodePool<TNode, TTag>::~TNodePool() {
  assert(FSources == 0 && "a TNodePool was destroyed before a list made with it");
  while (FBlocks != nullptr) {
    TBlock* const block = FBlocks;
    FBlocks = block->Older;
    // Handed back whole, as the allocator gave it.
    Unpoison(block, block->Bytes);
    if (block->Mapped) {
      detail::UnmapBlock(block, block->Bytes);
    } else if constexpr (kBlockAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete (block, std::align_val_t{kBlockAlign});
    } else {
      ::operator delete(block);
    }
  }
}

template <typename TNode, typename TTag>
void TNodePool<TNode, TTag>::AddBlock() {
  const Boolean mapped = FCapacity * kSlotBytes >= kMappedFromBytes;
  const auto count =
      mapped ? static_cast<LongWord>((kMappedBlockBytes - kHeader) / kSlotBytes) : FNextBlockSlots;
  const std::size_t bytes = mapped ? kMappedBlockBytes : kHeader + std::size_t{count} * kSlotBytes;
  void* memory;
  if (mapped) {
    memory = detail::MapBlock(bytes);
    if (memory == nullptr)
      throw std::bad_alloc();
  } else if constexpr (kBlockAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    memory = ::operator new (bytes, std::align_val_t{kBlockAlign});
  } else {
    memory = ::operator new(bytes);
  }
  TBlock* const block = ::new (memory) TBlock{FBlocks, bytes, mapped};
  FBlocks = block;
  FCarve = static_cast<unsigned char*>(memory) + kHeader;
  FCarveEnd = FCarve + std::size_t{count} * kSlotBytes;
  // A mapped block is zero already, and where a value-initialised tag is zero bytes too its
  // tags are there without a pass over the block, which cost a fifth of 100,000 subscriptions.
  const Boolean tagsMade = !kTagged || (mapped && IsZeroTag());
  if (!tagsMade || kPoisons) {
    for (unsigned char* slot = FCarve; slot != FCarveEnd; slot += kSlotBytes) {
      if constexpr (kTagged) {
        if (!tagsMade)
          ::new (static_cast<void*>(slot + kTagOffset)) TTag();
      }
      PoisonEntry(slot);
    }
  }
  FCapacity += count;
  if (FNextBlockSlots < kLastBlockSlots)
    FNextBlockSlots = FNextBlockSlots * 2 < kLastBlockSlots ? FNextBlockSlots * 2 : kLastBlockSlots;
}

template <typename TNode, typename TTag>
unsigned char* TNodePool<TNode, TTag>::TakeRun(LongWord AWant, unsigned char*& AEnd) {
  if (FCarve == FCarveEnd)
    AddBlock();
  const auto left = static_cast<std::size_t>(FCarveEnd - FCarve) / kSlotBytes;
  unsigned char* const run = FCarve;
  FCarve += (left < AWant ? left : AWant) * kSlotBytes;
  AEnd = FCarve;
  return run;
}

}  // namespace orvane

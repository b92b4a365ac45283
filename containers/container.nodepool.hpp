// TPooledNodes: a node source for TList (its third template parameter) that draws the entries of
// many lists from one TNodePool, so that adding an entry is a pointer bump rather than a call
// to the allocator, and the entries of one list tend to sit next to each other in memory.
//
//   TNodePool<...> pool;   // TList<T, F, TPooledNodes>::TNodePool; it must outlive the lists
//   TList<T, F, TPooledNodes> list(pool);
//
// The pool holds blocks of contiguous slots, each the size of one entry, which it gives out in
// runs: a list takes a run of slots at a time, about as many as it already holds (at least 4,
// at most 64), and fills it entry by entry. A freed entry goes onto the pool's free list, which
// any list of the pool takes from before it takes a new run; the unused rest of a list's run
// goes there when the list is destroyed. The pool gives its blocks back only when it is
// destroyed, so it holds as much memory as its lists ever held at once, plus their unused runs.
// A list made without a pool (TList()) takes each entry from operator new, as THeapNodes does.
//
// Ownership: the pool owns its blocks; a list owns the entries it holds and the rest of its
// run. Entries never move, so the list's iterators are unaffected by where its entries live.
// Raises: std::bad_alloc, changing nothing, when a block cannot be had.
// Threads: a pool and every list made with it are one unit: they need outside synchronisation
// together.
// Sanitizers: under AddressSanitizer every slot that holds no entry is poisoned, so a use of a
// freed entry is reported as it would be with operator delete.
#pragma once

#include <cassert>
#include <cstddef>
#include <new>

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

template <typename TNode>
class TNodePool;

struct TPooledNodes {
  template <typename TNode>
  class TSource;
};

// Blocks of slots for entries of one kind, shared by the lists made with it. Not copied.
template <typename TNode>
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
  friend class TPooledNodes::TSource<TNode>;

  union TSlot {
    TSlot* NextFree;
    alignas(TNode) unsigned char Storage[sizeof(TNode)];
  };
  struct TBlock {
    TBlock* Older;
    std::size_t Bytes;
  };
  // Where a block's slots start: after its header, aligned for a slot.
  static constexpr std::size_t kHeader =
      (sizeof(TBlock) + alignof(TSlot) - 1) / alignof(TSlot) * alignof(TSlot);
  static constexpr std::size_t kBlockAlign = alignof(TSlot) > alignof(TBlock) ? alignof(TSlot)
                                                                              : alignof(TBlock);
  static constexpr LongWord kFirstBlockSlots = 16;
  // About 64 KiB at most: a few allocations for a large pool, each below the size from which
  // malloc maps a block on its own.
  static constexpr std::size_t kLastBlockBytes = 65536;
  static constexpr LongWord kLastBlockSlots = kLastBlockBytes / sizeof(TSlot) > kFirstBlockSlots
                                                  ? kLastBlockBytes / sizeof(TSlot)
                                                  : kFirstBlockSlots;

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

  // A slot from the free list, unpoisoned; null when the list is empty.
  TSlot* TakeFree() noexcept {
    TSlot* slot = FFree;
    if (slot == nullptr)
      return nullptr;
    Unpoison(slot, sizeof(TSlot));
    FFree = slot->NextFree;
    --FFreeCount;
    return slot;
  }
  // Up to AWant contiguous slots (at least one), poisoned, from the newest block or a new one;
  // answers the first and sets AEnd past the last. Raises std::bad_alloc, changing nothing.
  TSlot* TakeRun(LongWord AWant, TSlot*& AEnd);
  // Puts the slot of a destroyed entry onto the free list.
  void Give(void* AStorage) noexcept {
    TSlot* slot = ::new (AStorage) TSlot{FFree};
    Poison(slot, sizeof(TSlot));
    FFree = slot;
    ++FFreeCount;
  }
  // Puts the unused slots [ABegin, AEnd) of a list's run onto the free list, first slot first.
  void GiveRun(TSlot* ABegin, TSlot* AEnd) noexcept {
    while (AEnd != ABegin) {
      --AEnd;
      Unpoison(AEnd, sizeof(TSlot));
      Give(AEnd);
    }
  }

  TBlock* FBlocks = nullptr;  // the newest first
  TSlot* FCarve = nullptr;    // the newest block's slots not yet in any run
  TSlot* FCarveEnd = nullptr;
  TSlot* FFree = nullptr;
  std::size_t FCapacity = 0;
  std::size_t FFreeCount = 0;
  LongWord FNextBlockSlots = kFirstBlockSlots;
  LongWord FSources = 0;  // lists made with the pool and not yet destroyed
};

// What a list of TPooledNodes holds: its pool (none: operator new for each entry) and the rest
// of its current run.
template <typename TNode>
class TPooledNodes::TSource {
 public:
  using TPool = TNodePool<TNode>;

  TSource() noexcept = default;
  explicit TSource(TPool& APool) noexcept : FPool(&APool) { ++APool.FSources; }
  ~TSource() {
    if (FPool == nullptr)
      return;
    FPool->GiveRun(FNext, FEnd);
    --FPool->FSources;
  }
  TSource(const TSource&) = delete;
  TSource& operator=(const TSource&) = delete;

  void* Allocate(LongWord ALength) {
    if (FNext != FEnd) [[likely]] {
      TSlot* slot = FNext++;
      TPool::Unpoison(slot, sizeof(TSlot));
      return slot;
    }
    return Refill(ALength);
  }
  void Free(void* AStorage) noexcept {
    if (FPool != nullptr) {
      FPool->Give(AStorage);
    } else {
      detail::FreeNode<TNode>(AStorage);
    }
  }

 private:
  using TSlot = typename TPool::TSlot;
  // A list's first runs are 4 long rather than 2: fewer places for its first entries cost a
  // walk of 8 of them about a quarter less where subscriptions to many ids arrive in turns.
  static constexpr LongWord kFirstRun = 4;
  static constexpr LongWord kLongestRun = 64;

  // The run is used up: a freed slot if there is one, else a new run about as long as the
  // list, so that a list's entries sit in few places.
  void* Refill(LongWord ALength) {
    if (FPool == nullptr)
      return detail::AllocateNode<TNode>();
    if (TSlot* slot = FPool->TakeFree())
      return slot;
    const LongWord want =
        ALength < kFirstRun ? kFirstRun : (ALength < kLongestRun ? ALength : kLongestRun);
    TSlot* end = nullptr;
    TSlot* slot = FPool->TakeRun(want, end);
    FNext = slot + 1;
    FEnd = end;
    TPool::Unpoison(slot, sizeof(TSlot));
    return slot;
  }

  TPool* FPool = nullptr;
  TSlot* FNext = nullptr;
  TSlot* FEnd = nullptr;
};

template <typename TNode>
TNodePool<TNode>::~TNodePool() {
  assert(FSources == 0 && "a TNodePool was destroyed before a list made with it");
  while (FBlocks != nullptr) {
    TBlock* const block = FBlocks;
    FBlocks = block->Older;
    // Handed back whole, as the allocator gave it.
    Unpoison(block, block->Bytes);
    if constexpr (kBlockAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete (block, std::align_val_t{kBlockAlign});
    } else {
      ::operator delete(block);
    }
  }
}

template <typename TNode>
auto TNodePool<TNode>::TakeRun(LongWord AWant, TSlot*& AEnd) -> TSlot* {
  if (FCarve == FCarveEnd) {
    const LongWord count = FNextBlockSlots;
    const std::size_t bytes = kHeader + std::size_t{count} * sizeof(TSlot);
    void* memory;
    if constexpr (kBlockAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      memory = ::operator new (bytes, std::align_val_t{kBlockAlign});
    } else {
      memory = ::operator new(bytes);
    }
    TBlock* const block = ::new (memory) TBlock{FBlocks, bytes};
    FBlocks = block;
    FCarve = reinterpret_cast<TSlot*>(static_cast<unsigned char*>(memory) + kHeader);
    FCarveEnd = FCarve + count;
    Poison(FCarve, std::size_t{count} * sizeof(TSlot));
    FCapacity += count;
    if (FNextBlockSlots < kLastBlockSlots)
      FNextBlockSlots =
          FNextBlockSlots * 2 < kLastBlockSlots ? FNextBlockSlots * 2 : kLastBlockSlots;
  }
  const auto left = static_cast<std::size_t>(FCarveEnd - FCarve);
  TSlot* const run = FCarve;
  FCarve += left < AWant ? left : AWant;
  AEnd = FCarve;
  return run;
}

}  // namespace orvane

/// @file
/// TList<T, BinaryCompareFunctor, TNodes>: a doubly linked list of copies of T, with live cursors
/// (TIterator, begin()/end()) and an in-place sort by one three-way functor, by default
/// TDefaultCompareFunctor<T> for the functor families' element types (TList<LongInt>). TNodes is
/// where the entries' memory comes from: by default each entry is its own new and delete
/// (THeapNodes); TPooledNodes (container.nodepool.hpp) draws them from a pool shared by lists,
/// and TTaggedPooledNodes<TTag> also gives each slot a tag that outlives its entries.
/// Ownership: the list owns its entries and its functor, never what a stored value refers to.
/// Iterators: inserting and sorting keep every iterator on its entry; an entry's iterators become
/// unusable when the entry is freed (Remove, erase, Clear, destruction). The list does not copy or
/// move.
/// Raises: EValueNotExistsException reading a cursor without entry; std::bad_alloc (the list
/// unchanged) when an entry cannot be made; whatever the functor raises.
/// Cost: insertion and removal at a cursor O(1); search O(n); Sort O(n log n) expected.
/// Threads: const operations (Length, walks with const iterators) may run concurrently while no
/// thread changes the list; anything else needs the caller's synchronisation.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "container.linkediterator.hpp"
#include "utils.exception.hpp"
#include "utils.functor.hpp"
#include "utils.iterator.hpp"
#include "utils.types.hpp"

namespace orvane {

class EValueNotExistsException : public Exception {
 public:
  EValueNotExistsException() : Exception("Value not exists.") {}
};

namespace detail {

// The storage of one TNode from operator new, and its release; what `new` and `delete` of the
// node do around its construction and destruction.
template <typename TNode>
void* AllocateNode() {
  if constexpr (alignof(TNode) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    return ::operator new (sizeof(TNode), std::align_val_t{alignof(TNode)});
  } else {
    return ::operator new(sizeof(TNode));
  }
}

template <typename TNode>
void FreeNode(void* ANode) noexcept {
  if constexpr (alignof(TNode) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete (ANode, std::align_val_t{alignof(TNode)});
  } else {
    ::operator delete(ANode);
  }
}

}  // namespace detail

// A node source, the third template parameter of TList: TNodes::TSource<TNode> is held by each
// list and gives it the storage of its entries (TNode, opaque to the source):
//   void* Allocate(LongWord ALength)  storage for one entry, or std::bad_alloc; ALength is the
//                                     list's length, a hint
//   void Free(void* AStorage) noexcept  takes back storage that Allocate answered, its entry
//                                     destroyed or never made
//   TPool, a default constructor and explicit TSource(TPool&): what lists may share, and a
//                                     list made with a pool or without one (TList(TPool&), TList())
// THeapNodes is the default: every entry is one operator new and one operator delete.
struct THeapNodes {
  // Nothing is shared.
  struct TPool {};

  template <typename TNode>
  class TSource {
   public:
    using TPool = THeapNodes::TPool;
    TSource() noexcept = default;
    explicit TSource(TPool&) noexcept {}
    static void* Allocate(LongWord) { return detail::AllocateNode<TNode>(); }
    static void Free(void* AStorage) noexcept { detail::FreeNode<TNode>(AStorage); }
  };
};

// Equal means Call(stored value, searched value) == 0; Sort puts an entry before its pivot
// exactly when Call(entry, pivot) < 0.
template <typename T, typename BinaryCompareFunctor = TDefaultCompareFunctorFor<T>,
          typename TNodes = THeapNodes>
class TList {
  static_assert(CompareFunctorFor<BinaryCompareFunctor, T>,
                "TList<T, BinaryCompareFunctor>: BinaryCompareFunctor must derive from "
                "TBinaryFunctor<T, LongInt> (a three-way comparison of two T values) and be "
                "default-constructible, since the list creates its own instance");

  struct TEntry {
    T Value;
    TEntry* Prev;
    TEntry* Next;
  };
  using TNodeSource = typename TNodes::template TSource<TEntry>;

  template <bool Const>
  using TStdIterator = detail::TLinkedIterator<TList, TEntry, Const>;
  /// @cond ORVANE_IMPLEMENTATION
  template <typename, typename, bool>
  friend class detail::TLinkedIterator;
  /// @endcond

 public:
  class TIterator;
  // What lists of this type may share to draw their entries from: a TNodePool for
  // TPooledNodes, an empty class for THeapNodes. It must outlive every list made with it.
  using TNodePool = typename TNodeSource::TPool;
  // Standard bidirectional iterators over the stored values (by reference, never copied).
  // Reading or advancing end() is a programming error, asserted in debug builds.
  using iterator = TStdIterator<false>;
  using const_iterator = TStdIterator<true>;
  using value_type = T;
  using size_type = LongWord;

  // An empty list with its own functor instance.
  TList() = default;
  // An empty list whose entries come from APool (for THeapNodes, the same as TList()).
  explicit TList(TNodePool& APool) noexcept : FNodes(APool) {}
  // Frees every entry (the values' own destructors run; what they refer to is left alone).
  virtual ~TList() { Clear(); }

  // Iterators hold the address of the list: no copy, no move.
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // O(1). A new entry holding AData becomes the first one. Always true.
  // Each takes AData by reference, as a by-value parameter would be taken, so that the entry
  // is made from it directly, without a copy or move in between.
  Boolean Prepend(const T& AData) {
    LinkBetween(nullptr, FFirstNode, AData);
    return true;
  }
  Boolean Prepend(T&& AData) {
    LinkBetween(nullptr, FFirstNode, std::move(AData));
    return true;
  }
  // O(1). A new entry holding AData becomes the last one. Always true.
  Boolean Append(const T& AData) {
    LinkBetween(FLastNode, nullptr, AData);
    return true;
  }
  Boolean Append(T&& AData) {
    LinkBetween(FLastNode, nullptr, std::move(AData));
    return true;
  }
  // O(n). Frees every entry whose value equals AData; answers how many. AData may be a
  // reference to a stored value. If the functor raises, the entries removed so far stay freed
  // and the others stay linked.
  LongWord Remove(const T& AData);

  // O(1).
  [[nodiscard]] Boolean IsEmpty() const noexcept { return FLength == 0; }
  // O(1). The number of entries.
  [[nodiscard]] LongWord Length() const noexcept { return FLength; }

  // The standard names: the same answers as Length and IsEmpty, O(1); and whether an entry
  // equals AValue by the functor, as FindEntry would find it, O(n).
  [[nodiscard]] size_type size() const noexcept { return FLength; }
  [[nodiscard]] bool empty() const noexcept { return FLength == 0; }
  [[nodiscard]] bool contains(const T& AValue) const;

  // O(1). An iterator on the first entry; without value when the list is empty.
  [[nodiscard]] TIterator FirstEntry() noexcept { return TIterator(this, FFirstNode); }
  // O(1). An iterator on the last entry; without value when the list is empty.
  [[nodiscard]] TIterator LastEntry() noexcept { return TIterator(this, FLastNode); }
  // O(AIndex). An iterator on the zero-based AIndex-th entry; without value past the end.
  [[nodiscard]] TIterator NthEntry(LongWord AIndex);
  // O(n). An iterator on the first entry, from the front, equal to AData; without value if none.
  [[nodiscard]] TIterator FindEntry(const T& AData);
  // O(1). The same as FirstEntry: where a for-each loop starts.
  [[nodiscard]] TIterator GetEnumerator() noexcept { return FirstEntry(); }

  // Reorders the entries ascending by relinking them: allocates nothing, not stable, and every
  // iterator stays on its entry. O(n log n) comparisons expected, O(n^2) for sorted input or an
  // all-equal functor; stack use O(1), whatever the input. The functor is called in a fixed
  // order, so a functor with state sees the same calls on the same input; it must not read the
  // list, whose links are in flux. If the functor raises, the list is left valid with every
  // entry, in an unspecified order, and the exception goes on.
  void Sort();
  // O(n). Frees every entry.
  void Clear() noexcept;

  iterator begin() noexcept { return iterator(FFirstNode, this); }
  iterator end() noexcept { return iterator(nullptr, this); }
  const_iterator begin() const noexcept { return const_iterator(FFirstNode, this); }
  const_iterator end() const noexcept { return const_iterator(nullptr, this); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  // The standard name for removing at a cursor: frees the entry APosition stands on (it must be
  // one of this list's entries, not end()) and answers the iterator on the entry after it.
  // O(1); every other iterator stays valid.
  iterator erase(const_iterator APosition) noexcept {
    assert(APosition.FList == this && APosition.FEntry != nullptr && "TList: erasing end()");
    TEntry* const entry = APosition.FEntry;
    TEntry* const next = entry->Next;
    Unlink(entry);
    FreeEntry(entry);
    return iterator(next, this);
  }

  // Where an entry lives, opaque: its storage, as the node source gave it. With a source whose
  // slots carry tags (TTaggedPooledNodes) the slot and its tag outlive the entry for as long
  // as the pool lives, so a slot's address may be kept and its tag read after the entry is gone.
  using TSlotAddress = const void*;
  // The slot of the entry APosition stands on (not end()). O(1).
  static TSlotAddress SlotOf(const_iterator APosition) noexcept {
    assert(APosition.FEntry != nullptr && "TList: the slot of end()");
    return APosition.FEntry;
  }
  // The iterator on the entry in ASlot, which must be one of this list's entries. O(1).
  iterator At(TSlotAddress ASlot) noexcept {
    return iterator(const_cast<TEntry*>(static_cast<const TEntry*>(ASlot)), this);
  }
  // The tag of ASlot, a slot of a pool of a tagged source, whether it holds an entry or not.
  static decltype(auto) TagOf(TSlotAddress ASlot) noexcept requires requires {
    TNodeSource::TagOf(ASlot);
  }
  { return TNodeSource::TagOf(ASlot); }

  // A live cursor: it stands on one entry or has no value. Operations that answer an iterator
  // answer a new one and leave the receiver where it is, except GetCurrent, which moves it.
  class TIterator : public TBidirectionalIterator<T, TIterator> {
   public:
    // Whether there is a current entry.
    [[nodiscard]] Boolean HasValue() const override { return FItem != nullptr; }
    // The same answer as HasValue; never moves.
    [[nodiscard]] Boolean MoveNext() const override { return FItem != nullptr; }
    // A new iterator on the following entry; without value past the last one.
    [[nodiscard]] TIterator Next() override {
      return TIterator(FList, FItem != nullptr ? FItem->Next : nullptr);
    }
    // A new iterator on the preceding entry; without value before the first one.
    [[nodiscard]] TIterator Prev() override {
      return TIterator(FList, FItem != nullptr ? FItem->Prev : nullptr);
    }
    // A new iterator on the same entry.
    [[nodiscard]] TIterator GetEnumerator() const override { return TIterator(FList, FItem); }

    // A copy of the current value; raises EValueNotExistsException without one, changing
    // nothing.
    [[nodiscard]] T GetValue() const {
      if (FItem == nullptr)
        throw EValueNotExistsException();
      return FItem->Value;
    }
    // Overwrites the current value; does nothing without a current entry.
    void SetValue(T AValue) {
      if (FItem != nullptr)
        FItem->Value = std::move(AValue);
    }
    // A copy of the current value (raising as GetValue does), then one step forward.
    T GetCurrent() {
      T value = GetValue();
      FItem = FItem->Next;
      return value;
    }

    // O(1). Unlinks and frees the current entry; afterwards this iterator has no value. Does
    // nothing without a current entry.
    void Remove() noexcept;
    // O(1). Links a new entry holding AData just before the current one, which stays current.
    // Raises EValueNotExistsException without a current entry.
    void InsertPrev(T AData);
    // O(1). Links a new entry holding AData just after the current one, which stays current.
    // Raises EValueNotExistsException without a current entry.
    void InsertNext(T AData);

   protected:
    T DoGetValue() const override { return GetValue(); }
    T DoGetCurrent() override { return GetCurrent(); }

   private:
    friend class TList;

    TIterator(TList* AList, TEntry* AItem) noexcept : FList(AList), FItem(AItem) {}

    TList* FList;
    TEntry* FItem;  // none: the iterator has no value
  };

 private:
  // For the iterators' stepping back from end().
  static TEntry* LastEntryOf(const TList& AList) noexcept { return AList.FLastNode; }

  // The one way an entry enters the list: a new entry holding AData between APrev and ANext,
  // which are neighbours (none: the respective end of the list).
  template <typename TArg>
  TEntry* LinkBetween(TEntry* APrev, TEntry* ANext, TArg&& AData);
  // The one way an entry leaves the list, without being freed.
  void Unlink(TEntry* AEntry) noexcept;
  // Destroys an unlinked entry and gives its storage back.
  void FreeEntry(TEntry* AEntry) noexcept {
    AEntry->~TEntry();
    FNodes.Free(AEntry);
  }

  // Sort's machinery, defined below.
  struct TSortFrame;
  struct TSortState;
  void Partition(TSortState& AState);
  template <bool Long>
  void PartitionChain(TSortState& AState);
  void LinkAheadAlongList() noexcept;
  static void PrefetchEntry(const TEntry* AEntry) noexcept;
  // How far ahead a jump link reaches (a power of two), and the shortest chain whose partition
  // uses jump links; measured best of 16 to 64 and of 128 to 16384 for a million entries.
  static constexpr LongWord kJump = 16;
  static constexpr LongWord kLongChain = 256;
  static_assert((kJump & (kJump - 1)) == 0 && kLongChain >= 2 * kJump,
                "each half of a long list must hold a full ring of jump links");
  using TJumpRing = std::array<TEntry*, kJump>;
  static void LinkAhead(TEntry* AEntry, TJumpRing& ARing, LongWord APushed) noexcept;
  void Descend(TSortState& AState) noexcept;
  TEntry* PlaceShortChain(TSortState& AState) noexcept;
  Boolean Resume(TSortState& AState, TEntry* ALast) noexcept;
  void Recover(TSortState& AState) noexcept;
  void LinkAfter(TEntry* APrev, TEntry* AEntry) noexcept;
  TEntry* AppendChain(TEntry* APrev, TEntry* AChain) noexcept;

  TEntry* FFirstNode = nullptr;
  TEntry* FLastNode = nullptr;
  LongWord FLength = 0;
  BinaryCompareFunctor FCompareFunctor;
  [[no_unique_address]] TNodeSource FNodes;
};

// ---------------------------------------------------------------------------------------------
// Linking

template <typename T, typename BinaryCompareFunctor, typename TNodes>
template <typename TArg>
auto TList<T, BinaryCompareFunctor, TNodes>::LinkBetween(TEntry* APrev, TEntry* ANext, TArg&& AData)
    -> TEntry* {
  // Made before anything is relinked, so that a failed allocation or move changes nothing.
  void* storage = FNodes.Allocate(FLength);
  TEntry* entry;
  try {
    entry = ::new (storage) TEntry{std::forward<TArg>(AData), APrev, ANext};
  } catch (...) {
    FNodes.Free(storage);
    throw;
  }
  if (APrev != nullptr) {
    APrev->Next = entry;
  } else {
    FFirstNode = entry;
  }
  if (ANext != nullptr) {
    ANext->Prev = entry;
  } else {
    FLastNode = entry;
  }
  ++FLength;
  return entry;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Unlink(TEntry* AEntry) noexcept {
  if (AEntry->Prev != nullptr) {
    AEntry->Prev->Next = AEntry->Next;
  } else {
    FFirstNode = AEntry->Next;
  }
  if (AEntry->Next != nullptr) {
    AEntry->Next->Prev = AEntry->Prev;
  } else {
    FLastNode = AEntry->Prev;
  }
  --FLength;
}

// ---------------------------------------------------------------------------------------------
// List operations

template <typename T, typename BinaryCompareFunctor, typename TNodes>
LongWord TList<T, BinaryCompareFunctor, TNodes>::Remove(const T& AData) {
  // One pass removes the same entries as restarting the search after each removal would: the
  // entries before a match were already found unequal.
  LongWord count = 0;
  // The entry AData lives in is freed only after the last comparison, also when one raises.
  struct TFreeLater {
    TList& List;
    TEntry* Entry;
    ~TFreeLater() {
      if (Entry != nullptr)
        List.FreeEntry(Entry);
    }
  } aliased{*this, nullptr};
  TEntry* entry = FFirstNode;
  while (entry != nullptr) {
    TEntry* next = entry->Next;
    if (FCompareFunctor.Call(entry->Value, AData) == 0) {
      Unlink(entry);
      if (&entry->Value == &AData) {
        aliased.Entry = entry;
      } else {
        FreeEntry(entry);
      }
      ++count;
    }
    entry = next;
  }
  return count;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
bool TList<T, BinaryCompareFunctor, TNodes>::contains(const T& AValue) const {
  for (const TEntry* entry = FFirstNode; entry != nullptr; entry = entry->Next) {
    if (FCompareFunctor.Call(entry->Value, AValue) == 0)
      return true;
  }
  return false;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
auto TList<T, BinaryCompareFunctor, TNodes>::NthEntry(LongWord AIndex) -> TIterator {
  TEntry* entry = FFirstNode;
  for (LongWord i = 0; i < AIndex && entry != nullptr; ++i)
    entry = entry->Next;
  return TIterator(this, entry);
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
auto TList<T, BinaryCompareFunctor, TNodes>::FindEntry(const T& AData) -> TIterator {
  TEntry* entry = FFirstNode;
  while (entry != nullptr && FCompareFunctor.Call(entry->Value, AData) != 0)
    entry = entry->Next;
  return TIterator(this, entry);
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Clear() noexcept {
  TEntry* entry = FFirstNode;
  while (entry != nullptr) {
    TEntry* next = entry->Next;
    FreeEntry(entry);
    entry = next;
  }
  FFirstNode = nullptr;
  FLastNode = nullptr;
  FLength = 0;
}

// ---------------------------------------------------------------------------------------------
// Iterator operations

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::TIterator::Remove() noexcept {
  if (FItem == nullptr)
    return;
  FList->Unlink(FItem);
  FList->FreeEntry(FItem);
  FItem = nullptr;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::TIterator::InsertPrev(T AData) {
  if (FItem == nullptr)
    throw EValueNotExistsException();
  FList->LinkBetween(FItem->Prev, FItem, std::move(AData));
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::TIterator::InsertNext(T AData) {
  if (FItem == nullptr)
    throw EValueNotExistsException();
  FList->LinkBetween(FItem, FItem->Next, std::move(AData));
}

// ---------------------------------------------------------------------------------------------
// Sort
//
// The partition is the classic one on the chain's first entry: every other entry, in chain
// order, is pushed onto the front of the less-chain (Call(entry, pivot) < 0) or of the
// more-chain, and the result is sorted(less), pivot, sorted(more). Sorting each side
// recursively nests as deep as the list is long for sorted input or an all-equal functor, so
// instead the shorter side is sorted first while a frame remembers how to finish the longer
// one. The side sorted first holds at most half of the chain, so the frames never nest deeper
// than log2(length). The sorted output is written left to right: each chain is sorted into the
// place after Prev (the front of the list when none) and followed by an already sorted suffix.
// Either order of the two sides produces the same arrangement; the order chosen fixes the
// sequence of functor calls, which a functor with state can observe.

template <typename T, typename BinaryCompareFunctor, typename TNodes>
struct TList<T, BinaryCompareFunctor, TNodes>::TSortFrame {
  // True: the less-side is being sorted at the output position; then Pivot follows it, and
  // Chain (the more-side) is sorted after Pivot, followed by Suffix.
  // False: the more-side is being sorted after Pivot; then Chain (the less-side) is sorted
  // after Prev, followed by the chain that starts at Pivot.
  Boolean LessFirst;
  TEntry* Pivot;
  TEntry* Chain;
  TEntry* Prev;
  TEntry* SuffixHead;
  TEntry* SuffixLast;
  LongWord ChainLength;
};

template <typename T, typename BinaryCompareFunctor, typename TNodes>
struct TList<T, BinaryCompareFunctor, TNodes>::TSortState {
  TEntry* Chain;           // to be sorted; linked by Next only, ends with none
  TEntry* Prev = nullptr;  // the sorted chain goes after this entry; none: at the front
  TEntry* SuffixHead = nullptr;
  TEntry* SuffixLast = nullptr;
  // The pieces of the partition in progress, which only the functor can interrupt.
  TEntry* Pivot = nullptr;
  TEntry* Less = nullptr;
  TEntry* More = nullptr;
  TEntry* Rest = nullptr;
  LongWord LessLength = 0;
  LongWord MoreLength = 0;
  LongWord Length = 0;  // of Chain
  // Each frame's chain is at most half its parent's, and a list that fits in memory has fewer
  // than 2^64 entries.
  std::array<TSortFrame, 64> Frames;
  std::size_t Depth = 0;
};

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Sort() {
  TSortState state;
  state.Chain = FFirstNode;
  state.Length = FLength;
  if (FLength >= kLongChain)
    LinkAheadAlongList();
  try {
    for (;;) {
      if (state.Chain == nullptr || state.Chain->Next == nullptr) {
        if (!Resume(state, PlaceShortChain(state)))
          return;
      } else {
        Partition(state);
        Descend(state);
      }
    }
  } catch (...) {
    Recover(state);
    throw;
  }
}

// Splits the chain into its first entry, the pivot, and the entries that go before it (Less)
// and after it (More), each side in the reverse of its order in the chain.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Partition(TSortState& AState) {
  if (AState.Length < kLongChain) {
    PartitionChain<false>(AState);
  } else {
    PartitionChain<true>(AState);
  }
}

// Walking a long chain is a dependent load per entry, a cache miss each once the chain is
// larger than the cache. So every entry of a long chain has in its Prev the entry kJump places
// further along the chain, a jump link: the walk fetches along those links kJump entries ahead,
// so that the misses overlap instead of queueing, and gives each entry it pushes onto a side
// the jump link along that side. The order of the functor calls is the same either way. Every
// Prev is restored when its entry is placed, or by Recover.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
template <bool Long>
void TList<T, BinaryCompareFunctor, TNodes>::PartitionChain(TSortState& AState) {
  TEntry* const pivot = AState.Pivot = AState.Chain;
  TEntry* rest = std::exchange(pivot->Next, nullptr);
  TEntry *less = nullptr, *more = nullptr;
  LongWord lessLength = 0, moreLength = 0;
  TJumpRing lessRing{}, moreRing{};
  try {
    while (rest != nullptr) {
      TEntry* entry = rest;
      if constexpr (Long)
        PrefetchEntry(entry->Prev);
      const Boolean before = FCompareFunctor.Call(entry->Value, pivot->Value) < 0;
      rest = entry->Next;
      entry->Next = before ? less : more;
      less = before ? entry : less;
      more = before ? more : entry;
      if constexpr (Long)
        LinkAhead(entry, before ? lessRing : moreRing, before ? lessLength : moreLength);
      lessLength += before;
      moreLength += !before;
    }
  } catch (...) {
    AState.Less = less, AState.More = more, AState.Rest = rest;
    throw;
  }
  AState.Less = less, AState.More = more, AState.Rest = nullptr;
  AState.LessLength = lessLength, AState.MoreLength = moreLength;
}

// The jump links of the whole list, before its first partition. The list can only be walked
// entry by entry, so it is walked from both ends at once, which halves the time the misses
// take: the first half forward, the second half backward along the Prev links it replaces.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::LinkAheadAlongList() noexcept {
  const LongWord half = FLength / 2;
  TJumpRing forwardRing{};   // the last kJump entries seen from the front
  TJumpRing backwardRing{};  // the last kJump entries seen from the back
  TEntry* forward = FFirstNode;
  TEntry* backward = FLastNode;
  for (LongWord step = 0; step < FLength - half; ++step) {
    TEntry* const before = backward->Prev;
    LinkAhead(backward, backwardRing, step);
    backward = before;
    if (step < half) {
      TEntry*& behind = forwardRing[step % kJump];
      if (behind != nullptr)
        behind->Prev = forward;
      behind = forward;
      forward = forward->Next;
    }
  }
  // The last kJump entries of the first half link into the second half.
  for (LongWord i = half; i < half + kJump && i < FLength; ++i, forward = forward->Next)
    forwardRing[i % kJump]->Prev = forward;
}

// The entry pushed as the APushed-th onto a side (or walked as the APushed-th from the back)
// links to the one pushed kJump pushes before it, which is kJump places further along.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::LinkAhead(TEntry* AEntry, TJumpRing& ARing,
                                                       LongWord APushed) noexcept {
  TEntry*& slot = ARing[APushed % kJump];
  AEntry->Prev = slot;
  slot = AEntry;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::PrefetchEntry(const TEntry* AEntry) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  // The jump links of a chain's last entries are none: nothing to fetch there, and an offset
  // from null is undefined even when nothing is read through it.
  if (AEntry == nullptr)
    return;
  // Both ends, since an entry may straddle two cache lines.
  __builtin_prefetch(AEntry);
  __builtin_prefetch(reinterpret_cast<const char*>(AEntry) + sizeof(TEntry) - 1);
#else
  (void)AEntry;
#endif
}

// Goes on with the shorter side and keeps the longer one, with the pivot, in a frame.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Descend(TSortState& AState) noexcept {
  assert(AState.Depth < AState.Frames.size());
  TSortFrame& frame = AState.Frames[AState.Depth++];
  frame.Pivot = AState.Pivot;
  frame.LessFirst = AState.LessLength <= AState.MoreLength;
  if (frame.LessFirst) {
    frame.Chain = AState.More;
    frame.ChainLength = AState.MoreLength;
    frame.SuffixHead = AState.SuffixHead;
    frame.SuffixLast = AState.SuffixLast;
    AState.Chain = AState.Less;
    AState.Length = AState.LessLength;
    AState.SuffixHead = AState.SuffixLast = nullptr;
  } else {
    frame.Chain = AState.Less;
    frame.ChainLength = AState.LessLength;
    frame.Prev = AState.Prev;
    AState.Chain = AState.More;
    AState.Length = AState.MoreLength;
    AState.Prev = AState.Pivot;
  }
  AState.Pivot = AState.Less = AState.More = nullptr;
}

// Writes a chain of at most one entry, then the suffix, after Prev; answers the last entry
// written (Prev when nothing was).
template <typename T, typename BinaryCompareFunctor, typename TNodes>
auto TList<T, BinaryCompareFunctor, TNodes>::PlaceShortChain(TSortState& AState) noexcept
    -> TEntry* {
  TEntry* last = AState.Prev;
  if (AState.Chain != nullptr) {
    LinkAfter(last, AState.Chain);
    last = AState.Chain;
  }
  if (AState.SuffixHead != nullptr) {
    LinkAfter(last, AState.SuffixHead);
    last = AState.SuffixLast;
  } else if (last != nullptr) {
    last->Next = nullptr;
  } else {
    FFirstNode = nullptr;
  }
  return last;
}

// Takes up the innermost frame, whose sorted side ends at ALast; answers false when no frame
// is left and the list is sorted.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
Boolean TList<T, BinaryCompareFunctor, TNodes>::Resume(TSortState& AState, TEntry* ALast) noexcept {
  if (AState.Depth == 0) {
    FLastNode = ALast;
    return false;
  }
  const TSortFrame& frame = AState.Frames[--AState.Depth];
  AState.Chain = frame.Chain;
  AState.Length = frame.ChainLength;
  if (frame.LessFirst) {
    LinkAfter(ALast, frame.Pivot);
    AState.Prev = frame.Pivot;
    AState.SuffixHead = frame.SuffixHead;
    AState.SuffixLast = frame.SuffixLast;
  } else {
    AState.Prev = frame.Prev;
    AState.SuffixHead = frame.Pivot;
    AState.SuffixLast = ALast;
  }
  return true;
}

// After the functor raised: relinks every entry into one valid list, the sorted parts where
// they are and the unsorted pieces in between.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::Recover(TSortState& AState) noexcept {
  TEntry* last = AppendChain(AState.Prev, AState.Pivot);
  last = AppendChain(last, AState.Less);
  last = AppendChain(last, AState.More);
  last = AppendChain(last, AState.Rest);
  last = AppendChain(last, AState.SuffixHead);
  while (AState.Depth > 0) {
    const TSortFrame& frame = AState.Frames[--AState.Depth];
    if (frame.LessFirst) {
      last = AppendChain(last, frame.Pivot);
      last = AppendChain(last, frame.Chain);
      last = AppendChain(last, frame.SuffixHead);
    } else {
      last = AppendChain(AppendChain(frame.Prev, frame.Chain), frame.Pivot);
    }
  }
  FLastNode = last;
}

template <typename T, typename BinaryCompareFunctor, typename TNodes>
void TList<T, BinaryCompareFunctor, TNodes>::LinkAfter(TEntry* APrev, TEntry* AEntry) noexcept {
  if (APrev != nullptr) {
    APrev->Next = AEntry;
  } else {
    FFirstNode = AEntry;
  }
  AEntry->Prev = APrev;
}

// Links the chain AChain (by Next, ending with none) after APrev; answers its last entry.
template <typename T, typename BinaryCompareFunctor, typename TNodes>
auto TList<T, BinaryCompareFunctor, TNodes>::AppendChain(TEntry* APrev, TEntry* AChain) noexcept
    -> TEntry* {
  TEntry* last = APrev;
  while (AChain != nullptr) {
    TEntry* next = AChain->Next;
    LinkAfter(last, AChain);
    last = AChain;
    AChain = next;
  }
  if (last != nullptr) {
    last->Next = nullptr;
  } else {
    FFirstNode = nullptr;
  }
  return last;
}

}  // namespace orvane

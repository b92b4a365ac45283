// TList<T, BinaryCompareFunctor>: a doubly linked list of values of T, with a live cursor
// (TIterator) and an in-place sort.
//
// Ownership: the list owns its entries (one heap record per value, holding a copy of what was
// passed in) and its functor instance. It never owns what a stored value refers to: a pointer
// stored as a value is neither freed nor kept alive by the list.
//
// Iterators: a TIterator refers to the list's own first/last/length fields, so inserting or
// removing through it updates the list; the list is therefore neither copyable nor movable.
// An iterator (TIterator or begin()/end()) must not outlive its list, and is unusable once its
// entry is freed: by Clear, by the list's destruction, by Remove(AData), or by another
// iterator's Remove. Inserting never invalidates an iterator; Sort keeps every iterator on its
// entry, though the entry's neighbours change.
//
// Errors: GetValue/GetCurrent without a current entry, and InsertPrev/InsertNext without one,
// raise EValueNotExistsException ("Value not exists.") and change nothing. Lookups that miss
// (NthEntry past the end, FindEntry without a match) answer an iterator without value. An
// allocation failure raises std::bad_alloc and leaves the list unchanged. An exception from the
// functor during Sort leaves a valid list holding every entry, in an unspecified order; during
// Remove(AData) it leaves the entries removed so far freed and the others linked. Reading or
// advancing end() is a programming error, asserted in debug builds.
//
// Equality and order come from one functor: Call(stored value, searched value) == 0 means equal;
// Sort places an entry before its pivot exactly when Call(entry, pivot) < 0.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "utils.exception.hpp"
#include "utils.functor.hpp"
#include "utils.iterator.hpp"
#include "utils.types.hpp"

namespace orvane {

class EValueNotExistsException : public Exception {
 public:
  EValueNotExistsException() : Exception("Value not exists.") {}
};

template <typename T, typename BinaryCompareFunctor>
class TList {
  static_assert(std::is_base_of_v<TBinaryFunctor<T, LongInt>, BinaryCompareFunctor>,
                "TList<T, BinaryCompareFunctor>: BinaryCompareFunctor must derive from "
                "TBinaryFunctor<T, LongInt> (a three-way comparison of two T values)");
  static_assert(std::is_default_constructible_v<BinaryCompareFunctor>,
                "TList<T, BinaryCompareFunctor>: BinaryCompareFunctor must be "
                "default-constructible; the list creates its own instance");

  struct TListEntry {
    T Value;
    TListEntry* Prev;
    TListEntry* Next;
  };
  using PListEntry = TListEntry*;
  using PPListEntry = PListEntry*;

  template <bool Const>
  class TStdIterator;

 public:
  class TIterator;
  // Standard bidirectional iterators over the stored values (by reference, never copied).
  using iterator = TStdIterator<false>;
  using const_iterator = TStdIterator<true>;
  using value_type = T;
  using size_type = LongWord;

  // An empty list with its own functor instance.
  TList() = default;
  // Frees every entry (the values' own destructors run; what they refer to is left alone).
  virtual ~TList() { Clear(); }

  // Iterators hold the addresses of this list's fields: no copy, no move.
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // O(1). A new entry holding AData becomes the first one. Always true.
  Boolean Prepend(T AData);
  // O(1). A new entry holding AData becomes the last one. Always true.
  Boolean Append(T AData);
  // O(n). Frees every entry whose value equals AData; answers how many. AData may be a
  // reference to a stored value.
  LongWord Remove(const T& AData);

  // O(1).
  Boolean IsEmpty() const noexcept { return FLength == 0; }
  // O(1). The number of entries.
  LongWord Length() const noexcept { return FLength; }

  // O(1). An iterator on the first entry; without value when the list is empty.
  TIterator FirstEntry() noexcept { return MakeIterator(FFirstNode); }
  // O(1). An iterator on the last entry; without value when the list is empty.
  TIterator LastEntry() noexcept { return MakeIterator(FLastNode); }
  // O(AIndex). An iterator on the zero-based AIndex-th entry; without value past the end.
  TIterator NthEntry(LongWord AIndex);
  // O(n). An iterator on the first entry, from the front, equal to AData; without value if none.
  TIterator FindEntry(const T& AData);
  // O(1). The same as FirstEntry: where a for-each loop starts.
  TIterator GetEnumerator() noexcept { return FirstEntry(); }

  // O(n log n) expected, O(n^2) comparisons for sorted input or an all-equal functor; stack use
  // O(log n). Reorders the entries ascending by the functor by relinking them; allocates
  // nothing; not stable.
  void Sort();
  // O(n). Frees every entry.
  void Clear() noexcept;

  iterator begin() noexcept { return iterator(FFirstNode, this); }
  iterator end() noexcept { return iterator(nullptr, this); }
  const_iterator begin() const noexcept { return const_iterator(FFirstNode, this); }
  const_iterator end() const noexcept { return const_iterator(nullptr, this); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  // A live cursor: it stands on one entry or has no value. Operations that answer an iterator
  // answer a new one and leave the receiver where it is, except GetCurrent, which moves it.
  class TIterator : public TBidirectionalIterator<T, TIterator> {
   public:
    // Whether there is a current entry.
    Boolean HasValue() const override { return FItem != nullptr; }
    // The same answer as HasValue; never moves.
    Boolean MoveNext() const override { return FItem != nullptr; }
    // A new iterator on the following entry; without value past the last one.
    TIterator Next() override { return Sibling(FItem != nullptr ? FItem->Next : nullptr); }
    // A new iterator on the preceding entry; without value before the first one.
    TIterator Prev() override { return Sibling(FItem != nullptr ? FItem->Prev : nullptr); }
    // A new iterator on the same entry.
    TIterator GetEnumerator() const override { return Sibling(FItem); }

    // A copy of the current value; raises EValueNotExistsException without one.
    T GetValue() const {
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

    // Takes the current entry out of the list without freeing it; the iterator loses it.
    void Unlink() noexcept;

    TIterator(PPListEntry APFirstNode, PPListEntry APLastNode, LongWord* APLength,
              PListEntry AItem) noexcept
        : FPFirstNode(APFirstNode), FPLastNode(APLastNode), FPLength(APLength), FItem(AItem) {}

    TIterator Sibling(PListEntry AItem) const noexcept {
      return TIterator(FPFirstNode, FPLastNode, FPLength, AItem);
    }

    PPListEntry FPFirstNode;
    PPListEntry FPLastNode;
    LongWord* FPLength;
    PListEntry FItem;
  };

 private:
  template <bool Const>
  class TStdIterator {
    using ListType = std::conditional_t<Const, const TList, TList>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    TStdIterator() noexcept = default;
    // A mutable iterator converts to a read-only one.
    template <bool WasConst, typename = std::enable_if_t<Const && !WasConst>>
    TStdIterator(const TStdIterator<WasConst>& AOther) noexcept
        : FEntry(AOther.FEntry), FList(AOther.FList) {}

    reference operator*() const noexcept {
      assert(FEntry != nullptr && "TList: reading end()");
      return FEntry->Value;
    }
    pointer operator->() const noexcept {
      assert(FEntry != nullptr && "TList: reading end()");
      return &FEntry->Value;
    }

    // The entry's Next is read now, so an entry appended while the current one was last is
    // reached.
    TStdIterator& operator++() noexcept {
      assert(FEntry != nullptr && "TList: advancing end()");
      FEntry = FEntry->Next;
      return *this;
    }
    TStdIterator operator++(int) noexcept {
      TStdIterator old = *this;
      ++*this;
      return old;
    }
    // From end() this steps onto the last entry.
    TStdIterator& operator--() noexcept {
      FEntry = FEntry != nullptr ? FEntry->Prev : FList->FLastNode;
      return *this;
    }
    TStdIterator operator--(int) noexcept {
      TStdIterator old = *this;
      --*this;
      return old;
    }

    friend bool operator==(const TStdIterator& A, const TStdIterator& B) noexcept {
      return A.FEntry == B.FEntry && A.FList == B.FList;
    }

   private:
    friend class TList;
    template <bool>
    friend class TStdIterator;

    TStdIterator(PListEntry AEntry, ListType* AList) noexcept : FEntry(AEntry), FList(AList) {}

    PListEntry FEntry = nullptr;
    ListType* FList = nullptr;
  };

  TIterator MakeIterator(PListEntry AItem) noexcept {
    return TIterator(&FFirstNode, &FLastNode, &FLength, AItem);
  }

  // Sort's machinery, defined below.
  struct TSortFrame;
  void LinkAfter(PListEntry APrev, PListEntry AEntry) noexcept;
  PListEntry AppendChain(PListEntry APrev, PListEntry AChain) noexcept;

  PListEntry FFirstNode = nullptr;
  PListEntry FLastNode = nullptr;
  LongWord FLength = 0;
  BinaryCompareFunctor FCompareFunctor;
};

// ---------------------------------------------------------------------------------------------
// List operations

template <typename T, typename BinaryCompareFunctor>
Boolean TList<T, BinaryCompareFunctor>::Prepend(T AData) {
  PListEntry entry = new TListEntry{std::move(AData), nullptr, FFirstNode};
  if (FFirstNode != nullptr) {
    FFirstNode->Prev = entry;
  } else {
    FLastNode = entry;
  }
  FFirstNode = entry;
  ++FLength;
  return true;
}

template <typename T, typename BinaryCompareFunctor>
Boolean TList<T, BinaryCompareFunctor>::Append(T AData) {
  PListEntry entry = new TListEntry{std::move(AData), FLastNode, nullptr};
  if (FLastNode != nullptr) {
    FLastNode->Next = entry;
  } else {
    FFirstNode = entry;
  }
  FLastNode = entry;
  ++FLength;
  return true;
}

template <typename T, typename BinaryCompareFunctor>
LongWord TList<T, BinaryCompareFunctor>::Remove(const T& AData) {
  // One pass removes the same entries as restarting the search after each removal would: the
  // entries before a match were already found unequal.
  LongWord count = 0;
  // The entry AData lives in is freed only after the last comparison, also when one raises.
  std::unique_ptr<TListEntry> aliased;
  PListEntry entry = FFirstNode;
  while (entry != nullptr) {
    PListEntry next = entry->Next;
    if (FCompareFunctor.Call(entry->Value, AData) == 0) {
      MakeIterator(entry).Unlink();
      if (&entry->Value == &AData) {
        aliased.reset(entry);
      } else {
        delete entry;
      }
      ++count;
    }
    entry = next;
  }
  return count;
}

template <typename T, typename BinaryCompareFunctor>
typename TList<T, BinaryCompareFunctor>::TIterator TList<T, BinaryCompareFunctor>::NthEntry(
    LongWord AIndex) {
  PListEntry entry = FFirstNode;
  for (LongWord i = 0; i < AIndex && entry != nullptr; ++i)
    entry = entry->Next;
  return MakeIterator(entry);
}

template <typename T, typename BinaryCompareFunctor>
typename TList<T, BinaryCompareFunctor>::TIterator TList<T, BinaryCompareFunctor>::FindEntry(
    const T& AData) {
  PListEntry entry = FFirstNode;
  while (entry != nullptr && FCompareFunctor.Call(entry->Value, AData) != 0)
    entry = entry->Next;
  return MakeIterator(entry);
}

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::Clear() noexcept {
  PListEntry entry = FFirstNode;
  while (entry != nullptr) {
    PListEntry next = entry->Next;
    delete entry;
    entry = next;
  }
  FFirstNode = nullptr;
  FLastNode = nullptr;
  FLength = 0;
}

// ---------------------------------------------------------------------------------------------
// Iterator operations

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::TIterator::Remove() noexcept {
  if (FItem == nullptr)
    return;
  PListEntry entry = FItem;
  Unlink();
  delete entry;
}

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::TIterator::Unlink() noexcept {
  PListEntry prev = FItem->Prev;
  PListEntry next = FItem->Next;
  if (prev == nullptr) {
    *FPFirstNode = next;
    if (next != nullptr) {
      next->Prev = nullptr;
    } else {
      *FPLastNode = nullptr;
    }
  } else {
    prev->Next = next;
    if (next != nullptr) {
      next->Prev = prev;
    } else {
      *FPLastNode = prev;
    }
  }
  --*FPLength;
  FItem = nullptr;
}

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::TIterator::InsertPrev(T AData) {
  if (FItem == nullptr)
    throw EValueNotExistsException();
  PListEntry entry = new TListEntry{std::move(AData), FItem->Prev, FItem};
  if (FItem->Prev != nullptr) {
    FItem->Prev->Next = entry;
  } else {
    *FPFirstNode = entry;
  }
  FItem->Prev = entry;
  ++*FPLength;
}

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::TIterator::InsertNext(T AData) {
  if (FItem == nullptr)
    throw EValueNotExistsException();
  PListEntry entry = new TListEntry{std::move(AData), FItem, FItem->Next};
  if (FItem->Next != nullptr) {
    FItem->Next->Prev = entry;
  } else {
    *FPLastNode = entry;
  }
  FItem->Next = entry;
  ++*FPLength;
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
// place after `prev` (the front of the list when none) and followed by an already sorted
// suffix. Either order of the two sides produces the same arrangement.

template <typename T, typename BinaryCompareFunctor>
struct TList<T, BinaryCompareFunctor>::TSortFrame {
  // True: the less-side is being sorted at the output position; then Pivot follows it, and
  // Chain (the more-side) is sorted after Pivot, followed by Suffix.
  // False: the more-side is being sorted after Pivot; then Chain (the less-side) is sorted
  // after Prev, followed by the chain that starts at Pivot.
  Boolean LessFirst;
  PListEntry Pivot;
  PListEntry Chain;
  PListEntry Prev;
  PListEntry SuffixHead;
  PListEntry SuffixLast;
};

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::LinkAfter(PListEntry APrev, PListEntry AEntry) noexcept {
  if (APrev != nullptr) {
    APrev->Next = AEntry;
  } else {
    FFirstNode = AEntry;
  }
  AEntry->Prev = APrev;
}

template <typename T, typename BinaryCompareFunctor>
typename TList<T, BinaryCompareFunctor>::PListEntry TList<T, BinaryCompareFunctor>::AppendChain(
    PListEntry APrev, PListEntry AChain) noexcept {
  PListEntry last = APrev;
  while (AChain != nullptr) {
    PListEntry next = AChain->Next;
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

template <typename T, typename BinaryCompareFunctor>
void TList<T, BinaryCompareFunctor>::Sort() {
  // Each frame's chain is at most half its parent's, and a list that fits in memory has fewer
  // than 2^64 entries.
  std::array<TSortFrame, 64> frames;
  std::size_t depth = 0;

  PListEntry chain = FFirstNode;  // to be sorted; linked by Next only, ends with none
  PListEntry prev = nullptr;      // the sorted chain goes after this entry; none: at the front
  PListEntry suffixHead = nullptr;
  PListEntry suffixLast = nullptr;
  // The pieces of the partition in progress, which only the functor can interrupt.
  PListEntry pivot = nullptr;
  PListEntry less = nullptr;
  PListEntry more = nullptr;
  PListEntry rest = nullptr;

  try {
    for (;;) {
      if (chain == nullptr || chain->Next == nullptr) {
        PListEntry last = prev;
        if (chain != nullptr) {
          LinkAfter(last, chain);
          last = chain;
        }
        if (suffixHead != nullptr) {
          LinkAfter(last, suffixHead);
          last = suffixLast;
        } else if (last != nullptr) {
          last->Next = nullptr;
        } else {
          FFirstNode = nullptr;
        }
        if (depth == 0) {
          FLastNode = last;
          return;
        }
        const TSortFrame& frame = frames[--depth];
        chain = frame.Chain;
        if (frame.LessFirst) {
          LinkAfter(last, frame.Pivot);
          prev = frame.Pivot;
          suffixHead = frame.SuffixHead;
          suffixLast = frame.SuffixLast;
        } else {
          prev = frame.Prev;
          suffixHead = frame.Pivot;
          suffixLast = last;
        }
        continue;
      }

      pivot = chain;
      rest = chain->Next;
      pivot->Next = nullptr;
      less = nullptr;
      more = nullptr;
      LongWord lessLength = 0;
      LongWord moreLength = 0;
      while (rest != nullptr) {
        PListEntry entry = rest;
        const Boolean before = FCompareFunctor.Call(entry->Value, pivot->Value) < 0;
        rest = entry->Next;
        PListEntry& head = before ? less : more;
        entry->Next = head;
        head = entry;
        ++(before ? lessLength : moreLength);
      }

      assert(depth < frames.size());
      if (lessLength <= moreLength) {
        frames[depth++] = TSortFrame{true, pivot, more, nullptr, suffixHead, suffixLast};
        chain = less;
        suffixHead = nullptr;
        suffixLast = nullptr;
      } else {
        frames[depth++] = TSortFrame{false, pivot, less, prev, nullptr, nullptr};
        chain = more;
        prev = pivot;
      }
      pivot = less = more = nullptr;
    }
  } catch (...) {
    // Relink every entry into one valid list: sorted parts stay where they are, unsorted pieces
    // go back in between; then let the functor's exception go on.
    PListEntry last = AppendChain(prev, pivot);
    last = AppendChain(last, less);
    last = AppendChain(last, more);
    last = AppendChain(last, rest);
    last = AppendChain(last, suffixHead);
    while (depth > 0) {
      const TSortFrame& frame = frames[--depth];
      if (frame.LessFirst) {
        last = AppendChain(last, frame.Pivot);
        last = AppendChain(last, frame.Chain);
        last = AppendChain(last, frame.SuffixHead);
      } else {
        last = AppendChain(AppendChain(frame.Prev, frame.Chain), frame.Pivot);
      }
    }
    FLastNode = last;
    throw;
  }
}

}  // namespace orvane

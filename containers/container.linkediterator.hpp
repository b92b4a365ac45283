/// @file
/// detail::TLinkedIterator<TOwner, TEntry, Const>: the standard bidirectional iterator over a
/// doubly linked list whose entries hold Value, Prev and Next, shared by TList and TListTable.
///
/// Contract: an iterator stands on an entry, or on end() (no entry) of the list that made it.
/// It reads only its entry when walking forward, so it stays valid, and compares equal to an
/// end() of the same list, for as long as its entry lives; only stepping back from end() reads
/// the list, through TOwner::LastEntryOf(list). Reading or advancing end() is a programming
/// error, asserted in debug builds.
#pragma once

#include <cassert>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace orvane::detail {

template <typename TOwner, typename TEntry, bool Const>
class TLinkedIterator {
  using TListType = std::conditional_t<Const, const TOwner, TOwner>;
  using TValue = decltype(std::declval<TEntry&>().Value);

 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = TValue;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<Const, const TValue*, TValue*>;
  using reference = std::conditional_t<Const, const TValue&, TValue&>;

  TLinkedIterator() noexcept = default;
  // A mutable iterator converts to a read-only one.
  template <bool WasConst, typename = std::enable_if_t<Const && !WasConst>>
  TLinkedIterator(  // NOLINT: implicit, as the standard containers' conversion
      const TLinkedIterator<TOwner, TEntry, WasConst>& AOther) noexcept
      : FEntry(AOther.FEntry), FList(AOther.FList) {}

  reference operator*() const noexcept {
    assert(FEntry != nullptr && "orvane: reading end() of a list");
    return FEntry->Value;
  }
  pointer operator->() const noexcept { return &**this; }

  // The entry's Next is read now, so an entry appended while the current one was last is
  // reached.
  TLinkedIterator& operator++() noexcept {
    assert(FEntry != nullptr && "orvane: advancing end() of a list");
    FEntry = FEntry->Next;
    return *this;
  }
  TLinkedIterator operator++(int) noexcept {
    TLinkedIterator old = *this;
    ++*this;
    return old;
  }
  // From end() this steps onto the last entry.
  TLinkedIterator& operator--() noexcept {
    FEntry = FEntry != nullptr ? FEntry->Prev : TOwner::LastEntryOf(*FList);
    return *this;
  }
  TLinkedIterator operator--(int) noexcept {
    TLinkedIterator old = *this;
    --*this;
    return old;
  }

  friend bool operator==(const TLinkedIterator& A, const TLinkedIterator& B) noexcept {
    return A.FEntry == B.FEntry && A.FList == B.FList;
  }

 private:
  friend TOwner;
  template <typename, typename, bool>
  friend class TLinkedIterator;

  TLinkedIterator(TEntry* AEntry, TListType* AList) noexcept : FEntry(AEntry), FList(AList) {}

  TEntry* FEntry = nullptr;
  TListType* FList = nullptr;
};

}  // namespace orvane::detail

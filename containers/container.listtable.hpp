/// @file
/// TListTable<K, V, KeyBinaryCompareFunctor, THashPolicy, TTag>: a map from a key to the list of
/// its values, in insertion order, duplicates kept, whose hash records hold each key's list
/// themselves: its first and last entries, its length and where its next entries come from. A
/// lookup thus reaches a key's first value in one load fewer than TMultiHash, whose records
/// point at lists of their own. The entries of every list come from one pool of the table's
/// (TTaggedPooledNodes<TTag>), in runs, so that a list's entries sit in few places, and every
/// slot carries a TTag for as long as the table lives.
///
/// Ownership: the table owns its records, the pool and every entry; it never frees what a
/// value refers to.
/// Invalidation: a new key may move the records, so a TValueList* (Find, Append) lasts until
/// the next new key or removal of a key. Entries never move: an iterator stays on its entry,
/// and walks forward and compares with an end() of the same list, across new keys too, until
/// the entry is freed; only stepping back from end() reads the list.
/// Raises: std::bad_alloc, storing nothing, when an entry cannot be made; Append answers
/// nullptr, storing nothing, when the table cannot grow for a new key. Costs: O(1) expected.
/// Threads: const operations may run concurrently while no thread changes the table.
#pragma once

#include <cassert>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "container.hashtable.hpp"
#include "container.linkediterator.hpp"
#include "container.nodepool.hpp"
#include "utils.types.hpp"

namespace orvane {

template <typename K, typename V, typename KeyBinaryCompareFunctor = TDefaultKeyFunctor<K>,
          typename THashPolicy = THashFunction<K>, typename TTag = void>
class TListTable {
 public:
  class TValueList;
  using TContainer = THashTable<K, TValueList, KeyBinaryCompareFunctor, THashPolicy>;
  using KeyParam = typename TContainer::KeyParam;
  using TNodePool = typename TValueList::TNodePool;

  // An empty table hashing with a default-made policy.
  TListTable() requires std::is_default_constructible_v<THashPolicy>
  = default;
  // Frees every entry; values' destructors run, what they refer to is left alone.
  ~TListTable();
  TListTable(const TListTable&) = delete;
  TListTable& operator=(const TListTable&) = delete;

  // Appends AValue to AKey's list, making the list first when AKey has none, and answers the
  // list; AValue is its last entry then. nullptr, storing nothing, when the table cannot get
  // the memory a new key needs; std::bad_alloc, storing nothing, when the entry cannot be made.
  [[nodiscard]] TValueList* Append(KeyParam AKey, const V& AValue) {
    return AppendValue(AKey, AValue);
  }
  [[nodiscard]] TValueList* Append(KeyParam AKey, V&& AValue) {
    return AppendValue(AKey, std::move(AValue));
  }
  // AKey's list, lent until the next new key or removal, or nullptr when AKey has none.
  [[nodiscard]] TValueList* Find(KeyParam AKey) { return FTable.Find(AKey); }
  [[nodiscard]] const TValueList* Find(KeyParam AKey) const { return FTable.Find(AKey); }
  // Removes AKey with every entry of its list; false when AKey has none. O(list).
  Boolean Remove(KeyParam AKey);

  // The number of keys, not of values, and whether there is none.
  [[nodiscard]] std::size_t size() const noexcept { return FTable.size(); }
  [[nodiscard]] bool empty() const noexcept { return FTable.empty(); }
  [[nodiscard]] bool contains(KeyParam AKey) const { return FTable.contains(AKey); }
  // Range-for over the pairs of a key (First()) and its list (Second()), in table order.
  [[nodiscard]] auto begin() const noexcept { return FTable.begin(); }
  [[nodiscard]] auto end() const noexcept { return FTable.end(); }

 private:
  template <typename TArg>
  TValueList* AppendValue(KeyParam AKey, TArg&& AValue);

  // Declared first, so that it outlives the entries in it.
  TNodePool FPool;
  TContainer FTable;
};

// One key's list, inside its record. Plain bytes, so that the table may move it: the entries
// point at each other, never at the list. Only the table makes lists and adds to them.
template <typename K, typename V, typename KF, typename H, typename TTag>
class TListTable<K, V, KF, H, TTag>::TValueList {
  struct TEntry {
    V Value;
    TEntry* Prev;
    TEntry* Next;
  };
  using TSource = typename TTaggedPooledNodes<TTag>::template TRelocatableSource<TEntry>;

  template <bool Const>
  using TStdIterator = detail::TLinkedIterator<TValueList, TEntry, Const>;
  /// @cond ORVANE_IMPLEMENTATION
  template <typename, typename, bool>
  friend class detail::TLinkedIterator;
  /// @endcond

 public:
  using TNodePool = typename TSource::TPool;
  // Standard bidirectional iterators over the values (by reference). Reading or advancing
  // end() is a programming error, asserted in debug builds.
  using iterator = TStdIterator<false>;
  using const_iterator = TStdIterator<true>;
  using value_type = V;
  using size_type = LongWord;
  // Where an entry lives: its slot in the pool, which outlives it, with its tag.
  using TSlotAddress = const void*;

  [[nodiscard]] Boolean IsEmpty() const noexcept { return FLength == 0; }
  [[nodiscard]] LongWord Length() const noexcept { return FLength; }
  [[nodiscard]] size_type size() const noexcept { return FLength; }
  [[nodiscard]] bool empty() const noexcept { return FLength == 0; }

  iterator begin() noexcept { return iterator(FFirst, this); }
  iterator end() noexcept { return iterator(nullptr, this); }
  const_iterator begin() const noexcept { return const_iterator(FFirst, this); }
  const_iterator end() const noexcept { return const_iterator(nullptr, this); }

  // Frees the entry APosition stands on (not end()) and answers the iterator on the next one.
  // O(1); every other iterator stays valid. A list left empty stays in the table.
  iterator erase(const_iterator APosition) noexcept {
    assert(APosition.FList == this && APosition.FEntry != nullptr && "TListTable: erasing end()");
    TEntry* const entry = APosition.FEntry;
    TEntry* const next = entry->Next;
    (entry->Prev != nullptr ? entry->Prev->Next : FFirst) = next;
    (next != nullptr ? next->Prev : FLast) = entry->Prev;
    --FLength;
    entry->~TEntry();
    FNodes.Free(entry);
    return iterator(next, this);
  }

  // The slot of the entry APosition stands on (not end()), and back. O(1).
  static TSlotAddress SlotOf(const_iterator APosition) noexcept {
    assert(APosition.FEntry != nullptr && "TListTable: the slot of end()");
    return APosition.FEntry;
  }
  iterator At(TSlotAddress ASlot) noexcept {
    return iterator(const_cast<TEntry*>(static_cast<const TEntry*>(ASlot)), this);
  }
  // The tag of ASlot, whether it holds an entry or not.
  static decltype(auto) TagOf(TSlotAddress ASlot) noexcept requires(!std::is_void_v<TTag>) {
    return TSource::TagOf(ASlot);
  }

 private:
  friend class TListTable;

  explicit TValueList(TNodePool& APool) noexcept : FNodes(APool) {}

  // Made before anything is linked, so that a failed allocation or copy changes nothing.
  template <typename TArg>
  void Append(TArg&& AValue) {
    void* storage = FNodes.Allocate(FLength);
    TEntry* entry;
    try {
      entry = ::new (storage) TEntry{std::forward<TArg>(AValue), FLast, nullptr};
    } catch (...) {
      FNodes.Free(storage);
      throw;
    }
    (FLast != nullptr ? FLast->Next : FFirst) = entry;
    FLast = entry;
    ++FLength;
  }
  // Frees every entry and gives the rest of the run back: what the list's end is.
  void Release() noexcept {
    for (TEntry* entry = FFirst; entry != nullptr;) {
      TEntry* const next = entry->Next;
      entry->~TEntry();
      FNodes.Free(entry);
      entry = next;
    }
    FFirst = FLast = nullptr;
    FLength = 0;
    FNodes.Close();
  }

  // For the iterators' stepping back from end().
  static TEntry* LastEntryOf(const TValueList& AList) noexcept { return AList.FLast; }

  // First, where a run's lookup reads it.
  TEntry* FFirst = nullptr;
  TEntry* FLast = nullptr;
  TSource FNodes;
  LongWord FLength = 0;
};

// ---------------------------------------------------------------------------------------------
// Implementation.
/// @cond ORVANE_IMPLEMENTATION

template <typename K, typename V, typename KF, typename H, typename TTag>
TListTable<K, V, KF, H, TTag>::~TListTable() {
  static_assert(std::is_trivially_copyable_v<TValueList>,
                "TListTable: a list must stay plain bytes, since the table moves its records");
  for (const auto& entry : FTable)
    FTable.Find(entry.First())->Release();
}

template <typename K, typename V, typename KF, typename H, typename TTag>
template <typename TArg>
auto TListTable<K, V, KF, H, TTag>::AppendValue(KeyParam AKey, TArg&& AValue) -> TValueList* {
  if (TValueList* stored = FTable.Find(AKey)) {
    stored->Append(std::forward<TArg>(AValue));
    return stored;
  }
  // The record first, then its first entry; a new key with no entry is never left behind.
  if (!FTable.Insert(AKey, TValueList(FPool)))
    return nullptr;
  TValueList* list = FTable.Find(AKey);
  try {
    list->Append(std::forward<TArg>(AValue));
  } catch (...) {
    list->Release();
    static_cast<void>(FTable.Remove(AKey));
    throw;
  }
  return list;
}

template <typename K, typename V, typename KF, typename H, typename TTag>
Boolean TListTable<K, V, KF, H, TTag>::Remove(KeyParam AKey) {
  TValueList* list = FTable.Find(AKey);
  if (list == nullptr)
    return false;
  list->Release();
  static_cast<void>(FTable.Remove(AKey));
  return true;
}

/// @endcond
}  // namespace orvane

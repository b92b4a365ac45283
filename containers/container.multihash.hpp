/// @file
/// TMultiHash<K, V, KeyBinaryCompareFunctor, ValueBinaryCompareFunctor, THashPolicy, TNodes>: a
/// map from a key to the list of its values, in insertion order, duplicates kept; a hash table
/// whose values are lists (TList<V, ValueBinaryCompareFunctor, TNodes>). It owns its inner table
/// and every stored list, and lends the lists (Search, Find): never free one. Inserting a new key
/// and Remove invalidate the iterators; appending does not. Search of an absent key raises
/// EKeyNotExistsException. Operations are O(1). With TNodes = TPooledNodes the stored lists draw
/// their entries from one pool of the multi-hash (container.nodepool.hpp), which lives as long
/// as the multi-hash; a list that SearchDefault makes for the caller does not.
/// Threads: const operations (Find, Search, contains on a const multi-hash, const walks of the
/// lists) may run concurrently while no thread changes it; anything else needs the caller's
/// synchronisation.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "container.hashtable.hpp"
#include "container.list.hpp"
#include "utils.functor.hpp"
#include "utils.types.hpp"

namespace orvane {

template <typename K, typename V, typename KeyBinaryCompareFunctor = TDefaultKeyFunctor<K>,
          typename ValueBinaryCompareFunctor = TDefaultCompareFunctorFor<V>,
          typename THashPolicy = THashFunction<K>, typename TNodes = THeapNodes>
class TMultiHash {
  // The functors are checked where they are used: the key functor by the inner table, the
  // value functor by each list.
 public:
  using TValueList = TList<V, ValueBinaryCompareFunctor, TNodes>;
  using TContainer = THashTable<K, TValueList*, KeyBinaryCompareFunctor, THashPolicy>;
  using THashTableHashFunc = typename TContainer::THashTableHashFunc;
  using TIterator = typename TContainer::TIterator;
  using KeyParam = typename TContainer::KeyParam;
  using ValueParam = detail::TParam<V>;

  // What SearchDefault answers: either the stored list, lent (never freed through this
  // object), or a new list that this object owns and frees unless the caller takes it over
  // with Release. Move-only, so the new list has exactly one owner on every path.
  class TSearchResult {
   public:
    // A moved-from result holds nothing: Get() answers nullptr.
    TSearchResult(TSearchResult&& A) noexcept
        : FList(std::exchange(A.FList, nullptr)), FOwned(std::move(A.FOwned)) {}
    TSearchResult& operator=(TSearchResult&& A) noexcept {
      FList = std::exchange(A.FList, nullptr);
      FOwned = std::move(A.FOwned);
      return *this;
    }

    TValueList* Get() const noexcept { return FList; }
    TValueList* operator->() const noexcept { return FList; }
    TValueList& operator*() const noexcept { return *FList; }
    // True for a new list that is not stored in the multi-hash.
    Boolean IsOwned() const noexcept { return FOwned != nullptr; }
    // Hands the new list over to the caller; answers nullptr (and keeps the loan) when the
    // list is the stored one, which is never the caller's to free.
    std::unique_ptr<TValueList> Release() noexcept {
      if (!FOwned)
        return nullptr;
      FList = nullptr;
      return std::move(FOwned);
    }

   private:
    friend class TMultiHash;
    explicit TSearchResult(TValueList* ALent) noexcept : FList(ALent) {}
    explicit TSearchResult(std::unique_ptr<TValueList> AOwned) noexcept
        : FList(AOwned.get()), FOwned(std::move(AOwned)) {}

    TValueList* FList;
    std::unique_ptr<TValueList> FOwned;
  };

  // An empty multi-hash whose inner table hashes with HashFunc.
  explicit TMultiHash(
      THashTableHashFunc HashFunc) requires std::is_same_v<THashPolicy, THashFunction<K>>
      : FContainer(HashFunc) {}
  // An empty multi-hash whose inner table hashes with a default-made policy: for THashFunction,
  // the function that fits the key type.
  TMultiHash() requires std::is_default_constructible_v<THashPolicy>
  = default;
  // Frees every stored list, then the inner table; values are left alone.
  virtual ~TMultiHash();
  TMultiHash(const TMultiHash&) = delete;
  TMultiHash& operator=(const TMultiHash&) = delete;

  // Appends a copy of Value to Key's list, making the list first when Key has none. O(1).
  // Answers False, storing nothing, when the inner table cannot get the memory a new key needs;
  // raises std::bad_alloc, storing nothing, when a list or list entry cannot be made.
  // A new key invalidates the iterators; an append does not.
  [[nodiscard]] Boolean Insert(KeyParam Key, ValueParam Value);
  // Insert that answers the list it appended to (lent, as Search lends it), or nullptr where
  // Insert answers False; Value is then the list's last entry. O(1).
  [[nodiscard]] TValueList* Append(KeyParam Key, ValueParam Value) {
    return AppendValue(Key, Value);
  }
  // The same, moving Value into the list.
  [[nodiscard]] TValueList* Append(KeyParam Key,
                                   V&& Value) requires std::is_reference_v<ValueParam> {
    return AppendValue(Key, std::move(Value));
  }
  // Key's stored list, lent: walk and change it, never free it, and do not use it after Key
  // is removed or the multi-hash destroyed. Raises EKeyNotExistsException when Key is absent.
  // O(1).
  [[nodiscard]] TValueList* Search(KeyParam Key);
  [[nodiscard]] const TValueList* Search(KeyParam Key) const;
  // Key's stored list, lent (ADefault is not added), or, when Key is absent, a new list holding
  // only ADefault, owned by the result and not stored. O(1); raises nothing for an absent key.
  [[nodiscard]] TSearchResult SearchDefault(KeyParam Key, ValueParam ADefault);
  // Key's stored list, lent, or nullptr when Key is absent. O(1); raises nothing itself.
  [[nodiscard]] TValueList* Find(KeyParam Key) {
    TValueList** slot = FContainer.Find(Key);
    return slot ? *slot : nullptr;
  }
  [[nodiscard]] const TValueList* Find(KeyParam Key) const {
    TValueList* const* slot = FContainer.Find(Key);
    return slot ? *slot : nullptr;
  }
  // Removes Key with all its values and frees its list; False when Key is absent. O(list).
  // Invalidates iterators and every pointer to that list.
  Boolean Remove(KeyParam Key);
  // Whether no key is stored. O(1).
  [[nodiscard]] Boolean IsEmpty() const noexcept { return FContainer.IsEmpty(); }
  // The number of stored keys, not of values. O(1).
  [[nodiscard]] LongWord NumEntries() const noexcept { return FContainer.NumEntries(); }
  // The standard names: the number of keys, whether there is none, whether Key is stored.
  [[nodiscard]] std::size_t size() const noexcept { return FContainer.size(); }
  [[nodiscard]] bool empty() const noexcept { return FContainer.empty(); }
  [[nodiscard]] bool contains(KeyParam Key) const { return FContainer.contains(Key); }
  // A new iterator over the keys: pairs of a key and its stored list (lent), in table order.
  // Other failures of any operation (allocation, the functors, the hash) propagate.
  [[nodiscard]] TIterator FirstEntry() { return FContainer.FirstEntry(); }
  // The same as FirstEntry: the start of a for-each loop.
  [[nodiscard]] TIterator GetEnumerator() { return FContainer.GetEnumerator(); }

  // Range-for over the pairs of a key and its stored list (lent).
  [[nodiscard]] auto begin() const noexcept { return FContainer.begin(); }
  [[nodiscard]] auto end() const noexcept { return FContainer.end(); }

 private:
  template <typename TValue>
  TValueList* AppendValue(KeyParam Key, TValue&& Value);

 protected:
  // Where the stored lists' entries come from (empty for THeapNodes); declared first, so that
  // it outlives them.
  [[no_unique_address]] typename TValueList::TNodePool FNodePool;
  TContainer FContainer;
};

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
TMultiHash<K, V, KF, VF, H, N>::~TMultiHash() {
  for (const auto& entry : FContainer)
    delete entry.Second();
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
Boolean TMultiHash<K, V, KF, VF, H, N>::Insert(KeyParam Key, ValueParam Value) {
  return Append(Key, Value) != nullptr;
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
template <typename TValue>
typename TMultiHash<K, V, KF, VF, H, N>::TValueList* TMultiHash<K, V, KF, VF, H, N>::AppendValue(
    KeyParam Key, TValue&& Value) {
  // Looked up without raising: an absent key is an ordinary case here.
  if (TValueList* stored = Find(Key)) {
    stored->Append(std::forward<TValue>(Value));
    return stored;
  }
  auto list = std::make_unique<TValueList>(FNodePool);
  list->Append(std::forward<TValue>(Value));
  if (!FContainer.Insert(Key, list.get()))
    return nullptr;
  return list.release();
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
typename TMultiHash<K, V, KF, VF, H, N>::TValueList* TMultiHash<K, V, KF, VF, H, N>::Search(
    KeyParam Key) {
  if (TValueList* stored = Find(Key))
    return stored;
  throw EKeyNotExistsException();
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
const typename TMultiHash<K, V, KF, VF, H, N>::TValueList* TMultiHash<K, V, KF, VF, H, N>::Search(
    KeyParam Key) const {
  if (const TValueList* stored = Find(Key))
    return stored;
  throw EKeyNotExistsException();
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
typename TMultiHash<K, V, KF, VF, H, N>::TSearchResult
TMultiHash<K, V, KF, VF, H, N>::SearchDefault(KeyParam Key, ValueParam ADefault) {
  if (TValueList* stored = Find(Key))
    return TSearchResult(stored);
  // Not from the pool: the caller may keep it past the multi-hash.
  auto list = std::make_unique<TValueList>();
  list->Append(ADefault);
  return TSearchResult(std::move(list));
}

template <typename K, typename V, typename KF, typename VF, typename H, typename N>
Boolean TMultiHash<K, V, KF, VF, H, N>::Remove(KeyParam Key) {
  TValueList* stored = Find(Key);
  if (!stored)
    return false;
  // Unlinked first, so that a list is never freed while the table still lends it.
  FContainer.Remove(Key);
  delete stored;
  return true;
}

}  // namespace orvane

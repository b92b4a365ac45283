/// @file
/// THashTable<K, V, KeyBinaryCompareFunctor, THashPolicy>: a chained hash table from keys to
/// values, and the hash functions that feed it. It owns its buckets, entry records and key
/// functor, stores keys and values by copy and never releases what a value refers to. Insert and
/// Remove invalidate every iterator and Find pointer; nothing else does. Search of an absent key
/// raises EKeyNotExistsException; Insert answers False when the table cannot get memory, and
/// std::bad_alloc comes only from the constructor and from copies of keys and values. Insert,
/// Search, Find and Remove take expected O(1). Threads: const operations on one table may run
/// concurrently while no thread changes it; anything else needs the caller's synchronisation.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "container.hashtable.detail.hpp"
#include "utils.exception.hpp"
#include "utils.functor.hpp"
#include "utils.iterator.hpp"
#include "utils.pair.hpp"
#include "utils.types.hpp"

namespace orvane {

// What Search raises for a key that is not stored.
class EKeyNotExistsException : public Exception {
 public:
  EKeyNotExistsException() : Exception("Key not exists.") {}
};

// The lower 32 bits of the address.
inline LongWord HashPointer(Pointer Location) noexcept {
  return static_cast<LongWord>(reinterpret_cast<std::uintptr_t>(Location));
}
// The 32 bits of the integer read as unsigned: -1 gives 4294967295.
constexpr LongWord HashInteger(LongInt Location) noexcept {
  return static_cast<LongWord>(Location);
}
// Both 32-bit halves folded into one (low xor high), so that keys differing only in their
// high half spread too: a key from 0 to 2^32 - 1 gives itself, -1 gives 0.
constexpr LongWord HashInt64(Int64 Location) noexcept {
  const QWord bits = static_cast<QWord>(Location);
  return static_cast<LongWord>(bits) ^ static_cast<LongWord>(bits >> 32);
}
// h = 5381, then h = h * 33 + byte for every byte (unsigned, modulo 2^32); zero bytes count.
inline LongWord HashString(const AnsiString& Location) noexcept {
  LongWord h = 5381;
  for (const char c : Location)
    h = h * 33 + static_cast<unsigned char>(c);
  return h;
}
// HashString over the bytes as the process locale lower-cases each one alone: in a UTF-8
// locale A..Z become a..z and every other byte is unchanged. The locale must not change
// while a table keyed through this function holds entries.
ORVANE_EXPORT LongWord HashStringNoCase(const AnsiString& Location);

// The dispatch units' hash functions, declared here as well so that a table given one of them
// by name recognises it (THashFunction); orvane.action and orvane.event define them. Both give
// HashInteger of the identifier's 32 bits, which is the identifier itself.
ORVANE_EXPORT LongWord HashActionID(LongWord ActionID) noexcept;
class TEventID;
ORVANE_EXPORT LongWord HashEventID(const TEventID& AEventID) noexcept;

namespace detail {

// The hash function that fits a key type without being named: HashInteger for integers of up
// to 32 bits, HashInt64 for 64-bit ones, HashPointer for pointers, HashString for AnsiString.
template <typename K>
concept HasDefaultHash = (std::is_integral_v<K> && sizeof(K) <= 8) ||
                         (std::is_pointer_v<K> && !std::is_function_v<std::remove_pointer_t<K>>) ||
                         std::is_same_v<K, AnsiString>;

template <typename K>
LongWord DefaultHash(TParam<K> AKey) noexcept {
  if constexpr (std::is_same_v<K, AnsiString>)
    return HashString(AKey);
  else if constexpr (std::is_pointer_v<K>)
    return HashPointer(const_cast<Pointer>(static_cast<const volatile void*>(AKey)));
  else if constexpr (sizeof(K) > 4)
    return HashInt64(static_cast<Int64>(AKey));
  else
    return HashInteger(static_cast<LongInt>(AKey));
}

// Whether a table of K keys has a library function to recognise: the default one, or the
// event identifier's.
template <typename K>
concept HasLibraryHash = HasDefaultHash<K> || std::is_same_v<K, TEventID>;

// What every recognised function of K computes, written out so that it inlines: the default
// function, and for event identifiers HashEventID (the identifier itself).
template <typename K>
LongWord LibraryHash(TParam<K> AKey) noexcept {
  if constexpr (std::is_same_v<K, TEventID>)
    return static_cast<LongWord>(AKey);
  else
    return DefaultHash<K>(AKey);
}

// Which of the library's functions computes the same as LibraryHash<K>, for each key type it
// fits: the default function, HashInteger, HashInt64, HashPointer, HashString, HashActionID,
// HashEventID.
template <typename K>
constexpr Boolean IsLibraryHash(LongWord (*AFunction)(TParam<K>)) noexcept {
  if constexpr (HasDefaultHash<K>) {
    if (AFunction == &DefaultHash<K>)
      return true;
  }
  if constexpr (std::is_same_v<K, LongInt>)
    return AFunction == &HashInteger;
  else if constexpr (std::is_same_v<K, LongWord>)
    return AFunction == &HashActionID;
  else if constexpr (std::is_same_v<K, Int64>)
    return AFunction == &HashInt64;
  else if constexpr (std::is_same_v<K, Pointer>)
    return AFunction == &HashPointer;
  else if constexpr (std::is_same_v<K, AnsiString>)
    return AFunction == &HashString;
  else if constexpr (std::is_same_v<K, TEventID>)
    return AFunction == &HashEventID;
  else
    return false;
}

// The parameter type of a plain function of one argument; void for anything else.
template <typename F>
struct TParameterOf {
  using Type = void;
};
template <typename R, typename A>
struct TParameterOf<R (*)(A)> {
  using Type = std::remove_cvref_t<A>;
};
template <typename R, typename A>
struct TParameterOf<R (*)(A) noexcept> {
  using Type = std::remove_cvref_t<A>;
};

// The key functor a table uses when none is named: the element type's default three-way
// functor, and TDefaultCompareFunctor for pointer keys.
template <typename K>
struct TDefaultKeyFunctorChoice {
  using Type = TDefaultCompareFunctorFor<K>;
};
template <typename T>
struct TDefaultKeyFunctorChoice<T*> {
  using Type = TDefaultCompareFunctor<T*>;
};

}  // namespace detail

// The key functor of THashTable<K, V> and TMultiHash<K, V> when none is named.
template <typename K>
using TDefaultKeyFunctor = typename detail::TDefaultKeyFunctorChoice<K>::Type;

// The general hash policy of a table: the plain function given at construction. The library's
// own functions (HashInteger, HashInt64, HashPointer, HashString, HashStringNoCase,
// HashActionID, HashEventID, and the default one) are recognised when the table is made and
// called directly, so that they inline as in TInlineHash; any other goes through the pointer.
template <typename K>
class THashFunction {
 public:
  using THashTableHashFunc = LongWord (*)(detail::TParam<K> Key);

  // A null function is refused by the table that is given it.
  constexpr THashFunction(THashTableHashFunc AFunction) noexcept  // NOLINT: a function converts
      : FFunction(AFunction), FKind(KindOf(AFunction)) {}
  // The function that fits the key type: HashInteger, HashInt64, HashPointer or HashString.
  constexpr THashFunction() noexcept requires detail::HasDefaultHash<K>
      : FFunction(&detail::DefaultHash<K>), FKind(TKind::Library) {}

  LongWord operator()(detail::TParam<K> AKey) const {
    if constexpr (detail::HasLibraryHash<K>) {
      if (FKind == TKind::Library) [[likely]]
        return detail::LibraryHash<K>(AKey);
    }
    if constexpr (std::is_same_v<K, AnsiString>) {
      // Out of line (it asks the locale for every byte), but without the indirect call.
      if (FKind == TKind::NoCase)
        return HashStringNoCase(AKey);
    }
    return FFunction(AKey);
  }
  constexpr THashTableHashFunc Function() const noexcept { return FFunction; }
  // Whether the function is one of the library's, called directly rather than through the
  // pointer.
  constexpr Boolean CallsDirectly() const noexcept { return FKind != TKind::Indirect; }

 private:
  // Decided once, when the table is made: a lookup then tests one byte.
  enum class TKind : unsigned char { Indirect, Library, NoCase };

  static constexpr TKind KindOf(THashTableHashFunc AFunction) noexcept {
    if (detail::IsLibraryHash<K>(AFunction))
      return TKind::Library;
    if constexpr (std::is_same_v<K, AnsiString>) {
      if (AFunction == &HashStringNoCase)
        return TKind::NoCase;
    }
    return TKind::Indirect;
  }

  THashTableHashFunc FFunction;
  TKind FKind;
};

// A hash policy fixed at compile time: the table calls HashFunc directly, so that it is
// inlined, and stores nothing for it. A key of another arithmetic type than HashFunc's
// parameter is converted explicitly, as a table of LongWord identifiers hashed by HashInteger
// (the managers' tables) needs: the same 32 bits, without a sign-conversion warning.
template <auto HashFunc>
struct TInlineHash {
  template <typename Key>
  constexpr LongWord operator()(const Key& AKey) const
      noexcept(noexcept(HashFunc(Argument(AKey)))) {
    return HashFunc(Argument(AKey));
  }

 private:
  using TParameter = typename detail::TParameterOf<decltype(HashFunc)>::Type;

  template <typename Key>
  static constexpr decltype(auto) Argument(const Key& AKey) noexcept {
    if constexpr (std::is_arithmetic_v<TParameter> && !std::is_same_v<TParameter, Key>)
      return static_cast<TParameter>(AKey);
    else
      return AKey;
  }
};

template <typename K, typename V, typename KeyBinaryCompareFunctor = TDefaultKeyFunctor<K>,
          typename THashPolicy = THashFunction<K>>
class THashTable;

// One stored key with its value, as range-for over a table hands it out: First() the key,
// Second() the value, or `auto& [key, value]`. Only the table makes and changes entries.
template <typename K, typename V>
class THashTableEntry {
 public:
  constexpr const K& First() const noexcept { return FFirst; }
  constexpr const V& Second() const noexcept { return FSecond; }
  // A copy as a pair.
  operator TPair<K, V>() const { return TPair<K, V>(FFirst, FSecond); }  // NOLINT

  template <std::size_t I>
  constexpr const auto& get() const noexcept {
    static_assert(I < 2, "THashTableEntry has two elements");
    if constexpr (I == 0)
      return FFirst;
    else
      return FSecond;
  }

 private:
  template <typename, typename, typename, typename>
  friend class THashTable;

  template <typename AK, typename AV>
  THashTableEntry(AK&& AKey, LongWord ANext, AV&& AValue)
      : FFirst(std::forward<AK>(AKey)), FNext(ANext), FSecond(std::forward<AV>(AValue)) {}

  // The link sits between key and value, in what would be padding for a 4-byte key and an
  // 8-byte value: such an entry is 16 bytes.
  K FFirst;
  LongWord FNext;  // the index of the following entry of the chain; 0 at the end
  V FSecond;
};

template <typename K, typename V, typename KeyBinaryCompareFunctor, typename THashPolicy>
class THashTable {
  static_assert(CompareFunctorFor<KeyBinaryCompareFunctor, K>,
                "THashTable<K, V, KeyBinaryCompareFunctor>: KeyBinaryCompareFunctor must derive "
                "from TBinaryFunctor<K, LongInt> (a three-way comparison of two keys; 0 means "
                "equal) and be default-constructible, since the table creates its own instance");

 public:
  // Scalars travel by value, class types by const reference.
  using KeyParam = detail::TParam<K>;
  using ValueParam = detail::TParam<V>;
  // A plain function of one key answering a 32-bit code; the table reduces it mod TableSize.
  using THashTableHashFunc = LongWord (*)(KeyParam Key);
  using TEntry = THashTableEntry<K, V>;

  static_assert(std::is_convertible_v<std::invoke_result_t<const THashPolicy&, KeyParam>, LongWord>,
                "THashTable<K, V, KeyBinaryCompareFunctor, THashPolicy>: the hash policy must be "
                "callable with a key and answer a LongWord");

 private:
  // The table proper, shared with its iterators.
  struct TState {
    LongWord* Buckets = nullptr;  // each 0 or the index of its chain's first entry
    LongWord BucketCount = 0;
    LongWord Count = 0;
    LongWord PrimeIndex = 0;
    // BucketCount while the hash of every stored key is below it, 0 once one is not (see
    // LookupBucket).
    LongWord DirectLimit = 0;
    QWord ModMultiplier = 0;  // for FastMod by BucketCount
    detail::TEntryPool<TEntry> Entries;

    LongWord Bucket(LongWord AHash) const noexcept {
      return detail::FastMod(AHash, ModMultiplier, BucketCount);
    }
    // The same bucket as Bucket. A hash below BucketCount is its own bucket, so a table of
    // small integer keys looks them up without the modulo. The shortcut is tried only while
    // all stored hashes are small: among keys on both sides of BucketCount, in no order, the
    // branch is mispredicted so often that it costs more than the modulo it saves (twice the
    // time per lookup, measured).
    LongWord LookupBucket(LongWord AHash) const noexcept {
      return AHash < DirectLimit ? AHash : Bucket(AHash);
    }
    // The first entry at or after bucket AFrom, with its bucket; 0 and BucketCount when none.
    LongWord FirstFrom(LongWord AFrom, LongWord& ABucket) const noexcept {
      for (LongWord i = AFrom; i < BucketCount; ++i) {
        if (Buckets[i] != 0) {
          ABucket = i;
          return Buckets[i];
        }
      }
      ABucket = BucketCount;
      return 0;
    }
  };

 public:
  // The table's own forward iterator: copies the key and value of the entry it stands at.
  class TIterator : public TForwardIterator<TPair<K, V>, TIterator> {
   public:
    // Whether the iterator stands at an entry.
    [[nodiscard]] Boolean HasValue() const override { return FHasValue; }
    // The same answer as HasValue; never moves.
    [[nodiscard]] Boolean MoveNext() const override { return FHasValue; }
    // Moves this iterator to the following entry and answers a copy of it (without value past
    // the last entry). On an iterator without value it answers one without value and stays.
    TIterator Next() override;
    // A new iterator at the table's first entry, wherever this one stands.
    [[nodiscard]] TIterator GetEnumerator() const override { return TIterator(FTable, true); }

    // The key and the value of the held pair; past the end, of the last pair held.
    [[nodiscard]] K GetKey() const { return FPair.First(); }
    [[nodiscard]] V GetValue() const { return FPair.Second(); }
    // A new pair from the held key and value; then this iterator moves to the following entry.
    // Without value it answers the held pair and does not move.
    TPair<K, V> GetCurrent() {
      TPair<K, V> current(FPair.First(), FPair.Second());
      Advance();
      return current;
    }

   protected:
    // The interface's element-typed read: the held pair.
    TPair<K, V> DoGetValue() const override { return FPair; }
    TPair<K, V> DoGetCurrent() override { return GetCurrent(); }

   private:
    friend class THashTable;
    TIterator(const TState* ATable, Boolean AInitialize);
    void Advance();

    const TState* FTable;
    TPair<K, V> FPair{};
    Boolean FHasValue = false;
    LongWord FEntry = 0;   // the entry the iterator stands at; 0 past the last
    LongWord FBucket = 0;  // the bucket of FEntry
  };

  // A standard forward iterator over the stored entries (First() the key, Second() the value),
  // in table order, for range-for and the standard algorithms. Reading end() is not allowed.
  class TRangeIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const TEntry*;
    using reference = const TEntry&;

    TRangeIterator() = default;
    reference operator*() const noexcept {
      assert(FEntry != 0 && "THashTable: reading end()");
      return FTable->Entries[FEntry];
    }
    pointer operator->() const noexcept { return &**this; }
    TRangeIterator& operator++() noexcept {
      FEntry = FTable->Entries[FEntry].FNext;
      if (FEntry == 0)
        FEntry = FTable->FirstFrom(FBucket + 1, FBucket);
      return *this;
    }
    TRangeIterator operator++(int) noexcept {
      TRangeIterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const TRangeIterator& A, const TRangeIterator& B) noexcept {
      return A.FEntry == B.FEntry;
    }

   private:
    friend class THashTable;
    TRangeIterator(const TState* ATable, LongWord AEntry, LongWord ABucket) noexcept
        : FTable(ATable), FEntry(AEntry), FBucket(ABucket) {}

    const TState* FTable = nullptr;
    LongWord FEntry = 0;
    LongWord FBucket = 0;
  };

  // An empty table of 193 buckets. Raises std::bad_alloc when the bucket array cannot be had,
  // and std::invalid_argument when HashFunc is null.
  explicit THashTable(
      THashTableHashFunc HashFunc) requires std::is_same_v<THashPolicy, THashFunction<K>>
      : THashTable(THashPolicy(HashFunc), 0) {}
  // An empty table hashing with a default-made policy: for THashFunction, the function that
  // fits the key type (HashInteger, HashInt64, HashPointer or HashString).
  THashTable() requires std::is_default_constructible_v<THashPolicy>
      : THashTable(THashPolicy(), 0) {}
  // Releases every entry and the bucket array; keys and values are left alone.
  virtual ~THashTable();
  // Iterators and Find pointers refer into the table: no copies, no moves.
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;

  // Stores Value under Key, or replaces the value of an equal key (the old one is not
  // released); a new key goes to the front of its bucket's chain. Expected O(1).
  // First, even for a replacement, grows when Entries * 3 >= TableSize: to the next of 24
  // primes from 193, each about twice the one before, relinking every entry (one hash call
  // each, no copies); past the last prime once more, to the largest 32-bit prime, then never.
  // Answers False, storing nothing and leaving the table as it was, whenever the memory it
  // needs cannot be had, whether a bigger bucket array or the storage of a record; it never
  // raises std::bad_alloc itself. Storing a 2^32-th key raises orvane::Exception ("THashTable
  // is full."). Exceptions from the functor, the hash or a copy of the key or value propagate
  // and leave the table consistent (a growth already done stays done); the hash must not
  // raise while the table grows, which ends the program. Invalidates iterators and Find
  // pointers.
  [[nodiscard]] Boolean Insert(KeyParam Key, ValueParam Value);
  // The value stored under Key; raises EKeyNotExistsException when there is none. O(1).
  [[nodiscard]] V Search(KeyParam Key) const;
  // The value stored under Key, or ADefault when there is none. O(1); raises nothing itself.
  [[nodiscard]] V SearchDefault(KeyParam Key, ValueParam ADefault) const;
  // The stored value itself, or nullptr when Key is absent. O(1); raises nothing itself.
  // The pointer lasts until the next Insert or Remove.
  [[nodiscard]] V* Find(KeyParam Key) {
    const LongWord e = FindEntry(Key);
    return e ? &FHashTable.Entries[e].FSecond : nullptr;
  }
  [[nodiscard]] const V* Find(KeyParam Key) const {
    const LongWord e = FindEntry(Key);
    return e ? &FHashTable.Entries[e].FSecond : nullptr;
  }
  // Unlinks and releases Key's entry (not its value); False when Key is absent. O(1).
  // Invalidates iterators and Find pointers. The bucket count never goes down.
  Boolean Remove(KeyParam Key);
  // Whether no key is stored. O(1).
  [[nodiscard]] Boolean IsEmpty() const noexcept { return FHashTable.Count == 0; }
  // The number of stored keys. O(1).
  [[nodiscard]] LongWord NumEntries() const noexcept { return FHashTable.Count; }
  // The standard names: NumEntries, IsEmpty, and whether Key is stored. O(1).
  [[nodiscard]] std::size_t size() const noexcept { return FHashTable.Count; }
  [[nodiscard]] bool empty() const noexcept { return FHashTable.Count == 0; }
  [[nodiscard]] bool contains(KeyParam Key) const { return FindEntry(Key) != 0; }
  // A new iterator at the first entry in table order (without value when empty): buckets by
  // ascending index, each chain from front to back. O(buckets before the first entry).
  [[nodiscard]] TIterator FirstEntry() const { return TIterator(&FHashTable, true); }
  // The same as FirstEntry: the start of a for-each loop.
  [[nodiscard]] TIterator GetEnumerator() const { return FirstEntry(); }

  // The current bucket count.
  [[nodiscard]] LongWord TableSize() const noexcept { return FHashTable.BucketCount; }
  // Bytes the table holds from the allocator: bucket array and entry records, not counting
  // what keys or values refer to.
  [[nodiscard]] std::size_t MemoryUsage() const noexcept {
    return std::size_t{FHashTable.BucketCount} * sizeof(LongWord) +
           FHashTable.Entries.MemoryUsage();
  }

  [[nodiscard]] TRangeIterator begin() const noexcept {
    LongWord bucket = 0;
    const LongWord first = FHashTable.FirstFrom(0, bucket);
    return TRangeIterator(&FHashTable, first, bucket);
  }
  [[nodiscard]] TRangeIterator end() const noexcept { return TRangeIterator(); }

 protected:
  // A zeroed bucket array of ASize links, or nullptr; never raises.
  static LongWord* HashTableAllocateTable(LongWord ASize) noexcept {
    return detail::AllocateBuckets(ASize);
  }
  // Destroys an entry record and gives its storage back; its key and value copies end with it.
  void HashTableFreeEntry(LongWord AEntry) noexcept;
  // Moves to the next bucket count by relinking every entry (no copies). False, with the
  // table as it was, when the new bucket array cannot be had.
  Boolean HashTableEnlarge() noexcept;

  [[no_unique_address]] THashPolicy FHashFunc;
  TState FHashTable;
  KeyBinaryCompareFunctor FCompareFunctor;

 private:
  THashTable(THashPolicy AHash, int);
  LongWord FindEntry(KeyParam Key) const;
};

// ---------------------------------------------------------------------------------------------
// Implementation.
/// @cond ORVANE_IMPLEMENTATION

template <typename K, typename V, typename F, typename H>
THashTable<K, V, F, H>::THashTable(H AHash, int) : FHashFunc(std::move(AHash)) {
  if constexpr (std::is_same_v<H, THashFunction<K>>) {
    if (!FHashFunc.Function())
      throw std::invalid_argument("THashTable needs a hash function.");
  }
  const LongWord size = detail::THashTableSizing::TableSize(0);
  FHashTable.Buckets = HashTableAllocateTable(size);
  if (!FHashTable.Buckets)
    throw std::bad_alloc();
  FHashTable.BucketCount = size;
  FHashTable.ModMultiplier = detail::FastModMultiplier(size);
  FHashTable.DirectLimit = size;
}

template <typename K, typename V, typename F, typename H>
THashTable<K, V, F, H>::~THashTable() {
  // Trivial entries need no walk: the pool returns their memory in one go.
  if constexpr (!std::is_trivially_destructible_v<TEntry>) {
    for (LongWord i = 0; i < FHashTable.BucketCount; ++i) {
      for (LongWord e = FHashTable.Buckets[i]; e != 0;) {
        TEntry& entry = FHashTable.Entries[e];
        e = entry.FNext;
        entry.~TEntry();
      }
    }
  }
  detail::FreeBuckets(FHashTable.Buckets, FHashTable.BucketCount);
}

// Inline: the lookup is the whole of a Find, and a call more would show.
template <typename K, typename V, typename F, typename H>
inline LongWord THashTable<K, V, F, H>::FindEntry(KeyParam Key) const {
  LongWord e = FHashTable.Buckets[FHashTable.LookupBucket(FHashFunc(Key))];
  while (e != 0) {
    const TEntry& entry = FHashTable.Entries[e];
    if (FCompareFunctor.Call(entry.FFirst, Key) == 0)
      break;
    e = entry.FNext;
  }
  return e;
}

template <typename K, typename V, typename F, typename H>
Boolean THashTable<K, V, F, H>::Insert(KeyParam Key, ValueParam Value) {
  // The load test comes before the lookup, so a replacement can grow the table too. The room
  // for a new record is made sure of before that growth, so that no failure leaves it behind.
  if (detail::THashTableSizing::NeedsGrowth(FHashTable.Count, FHashTable.BucketCount) &&
      (!FHashTable.Entries.MakeRoom() || !HashTableEnlarge()))
    return false;
  const LongWord hash = FHashFunc(Key);
  LongWord& bucket = FHashTable.Buckets[FHashTable.Bucket(hash)];
  for (LongWord e = bucket; e != 0;) {
    TEntry& entry = FHashTable.Entries[e];
    if (FCompareFunctor.Call(entry.FFirst, Key) == 0) {
      entry.FFirst = Key;
      entry.FSecond = Value;
      return true;
    }
    e = entry.FNext;
  }
  // Indices run from 1 to 2^32 - 1, one per key.
  if (FHashTable.Count == ~LongWord{0})
    throw Exception("THashTable is full.");
  if constexpr (std::is_same_v<decltype(FHashTable.Entries), detail::TFlatRecordPool<TEntry>>) {
    // Made first: Key or Value may refer into the pool, which moves when it grows.
    const TEntry entry(Key, bucket, Value);
    const LongWord index = FHashTable.Entries.Allocate();
    if (index == 0)
      return false;
    ::new (static_cast<void*>(FHashTable.Entries.Storage(index))) TEntry(entry);
    bucket = index;
  } else {
    const LongWord index = FHashTable.Entries.Allocate();
    if (index == 0)
      return false;
    try {
      ::new (static_cast<void*>(FHashTable.Entries.Storage(index))) TEntry(Key, bucket, Value);
    } catch (...) {
      FHashTable.Entries.Release(index);
      throw;
    }
    bucket = index;
  }
  ++FHashTable.Count;
  if (hash >= FHashTable.BucketCount)
    FHashTable.DirectLimit = 0;
  return true;
}

template <typename K, typename V, typename F, typename H>
V THashTable<K, V, F, H>::Search(KeyParam Key) const {
  if (const LongWord e = FindEntry(Key))
    return FHashTable.Entries[e].FSecond;
  throw EKeyNotExistsException();
}

template <typename K, typename V, typename F, typename H>
V THashTable<K, V, F, H>::SearchDefault(KeyParam Key, ValueParam ADefault) const {
  if (const LongWord e = FindEntry(Key))
    return FHashTable.Entries[e].FSecond;
  return ADefault;
}

template <typename K, typename V, typename F, typename H>
Boolean THashTable<K, V, F, H>::Remove(KeyParam Key) {
  LongWord* link = &FHashTable.Buckets[FHashTable.Bucket(FHashFunc(Key))];
  while (*link != 0) {
    const LongWord e = *link;
    TEntry& entry = FHashTable.Entries[e];
    if (FCompareFunctor.Call(entry.FFirst, Key) == 0) {
      *link = entry.FNext;
      HashTableFreeEntry(e);
      --FHashTable.Count;
      return true;
    }
    link = &entry.FNext;
  }
  return false;
}

template <typename K, typename V, typename F, typename H>
void THashTable<K, V, F, H>::HashTableFreeEntry(LongWord AEntry) noexcept {
  FHashTable.Entries[AEntry].~TEntry();
  FHashTable.Entries.Release(AEntry);
}

template <typename K, typename V, typename F, typename H>
Boolean THashTable<K, V, F, H>::HashTableEnlarge() noexcept {
  const LongWord new_index = FHashTable.PrimeIndex + 1;
  const LongWord new_size = detail::THashTableSizing::TableSize(new_index);
  LongWord* new_buckets = HashTableAllocateTable(new_size);
  if (!new_buckets)
    return false;
  const QWord new_multiplier = detail::FastModMultiplier(new_size);
  // Each chain is taken from its front and pushed onto the front of its new chain, so a chain
  // that moves whole comes out reversed. The hash function must not raise here, where entries
  // are half moved: one that does ends the program (noexcept) rather than leave broken chains.
  Boolean small = true;
  for (LongWord i = 0; i < FHashTable.BucketCount; ++i) {
    for (LongWord e = FHashTable.Buckets[i]; e != 0;) {
      TEntry& entry = FHashTable.Entries[e];
      const LongWord next = entry.FNext;
      const LongWord hash = FHashFunc(entry.FFirst);
      small = small && hash < new_size;
      LongWord& bucket = new_buckets[detail::FastMod(hash, new_multiplier, new_size)];
      entry.FNext = bucket;
      bucket = e;
      e = next;
    }
  }
  // The old array's pages are in memory already: they hold entries from now on.
  if (!FHashTable.Entries.Adopt(FHashTable.Buckets, FHashTable.BucketCount))
    detail::FreeBuckets(FHashTable.Buckets, FHashTable.BucketCount);
  FHashTable.Buckets = new_buckets;
  FHashTable.BucketCount = new_size;
  FHashTable.PrimeIndex = new_index;
  FHashTable.ModMultiplier = new_multiplier;
  FHashTable.DirectLimit = small ? new_size : 0;
  return true;
}

template <typename K, typename V, typename F, typename H>
THashTable<K, V, F, H>::TIterator::TIterator(const TState* ATable, Boolean AInitialize)
    : FTable(ATable) {
  if (!AInitialize)
    return;
  FHasValue = FTable->Count != 0;
  LongWord bucket = 0;
  const LongWord first = FTable->FirstFrom(0, bucket);
  if (first != 0) {
    FEntry = first;
    FBucket = bucket;
    FPair = FTable->Entries[first];
  }
}

template <typename K, typename V, typename F, typename H>
void THashTable<K, V, F, H>::TIterator::Advance() {
  if (FEntry == 0)
    return;
  const LongWord next = FTable->Entries[FEntry].FNext;
  if (next != 0)
    FEntry = next;
  else
    FEntry = FTable->FirstFrom(FBucket + 1, FBucket);
  FHasValue = FEntry != 0;
  // Past the end the last pair held stays.
  if (FHasValue)
    FPair = FTable->Entries[FEntry];
}

template <typename K, typename V, typename F, typename H>
typename THashTable<K, V, F, H>::TIterator THashTable<K, V, F, H>::TIterator::Next() {
  TIterator result(FTable, false);
  if (FEntry == 0) {
    result.FBucket = FBucket;
    return result;
  }
  Advance();
  if (FHasValue) {
    result.FPair = FPair;
    result.FHasValue = true;
  }
  result.FEntry = FEntry;
  result.FBucket = FBucket;
  return result;
}

/// @endcond
}  // namespace orvane

namespace std {

// Structured bindings over a table's entries: `for (auto& [key, value] : table)`.
template <typename K, typename V>
struct tuple_size<orvane::THashTableEntry<K, V>> : integral_constant<size_t, 2> {};
template <typename K, typename V>
struct tuple_element<0, orvane::THashTableEntry<K, V>> {
  using type = const K;
};
template <typename K, typename V>
struct tuple_element<1, orvane::THashTableEntry<K, V>> {
  using type = const V;
};

}  // namespace std

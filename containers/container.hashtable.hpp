// A chained hash table from keys K to values V, and the hash functions that feed it.
//
// Ownership: the table owns its bucket array, its entry records and its key functor. It stores
// copies of keys and values and never releases what a value refers to: not on replacement, not
// on Remove, not when the table is destroyed.
// Iterators: Insert (which may grow the table and move every entry to another chain) and Remove
// make every iterator, begin()/end() iterator and Find pointer of the table unusable. Nothing
// else does. No iterator may outlive its table.
// Raises: Search of an absent key raises EKeyNotExistsException ("Key not exists."). Insert
// answers False when a needed growth could not get its bucket array (the table is unchanged).
// An allocation failure elsewhere surfaces as std::bad_alloc; the table stays consistent.
// Exceptions from the functor, the hash function or a key or value copy propagate and leave
// the table consistent (a growth already done stays done); the hash function must not raise
// while the table grows. Storing a 2^32-th key raises orvane::Exception ("THashTable is
// full.").
//
// Layout and order: a key lives in bucket hash(key) mod TableSize, in a singly linked chain;
// new keys go to the front of their chain. Table order is buckets by ascending index, each
// chain from front to back. The table starts with 193 buckets and grows through 24 primes of
// about twice the one before whenever an Insert finds Entries * 3 >= TableSize; it never
// shrinks.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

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
// h = 5381, then h = h * 33 + byte for every byte (unsigned, modulo 2^32); zero bytes count.
LongWord HashString(const AnsiString& Location) noexcept;
// HashString over the bytes as the process locale lower-cases each one alone: in a UTF-8
// locale A..Z become a..z and every other byte is unchanged. The locale must not change
// while a table keyed through this function holds entries.
LongWord HashStringNoCase(const AnsiString& Location);

namespace detail {

// The bucket count sequence and the load rule, kept apart so that they can be checked without
// building a table of billions of entries.
struct THashTableSizing {
  static constexpr LongWord HashTableNumPrimes = 24;
  static constexpr LongWord HashTablePrimes[HashTableNumPrimes] = {
      193,      389,      769,      1543,      3079,      6151,      12289,     24593,
      49157,    98317,    196613,   393241,    786433,    1572869,   3145739,   6291469,
      12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};
  // The largest prime below 2^32. Past the last listed prime the next size would be
  // Entries * 10, which no longer fits a 32-bit count: the table takes this size once and
  // then stops growing, so its chains lengthen instead.
  static constexpr LongWord MaxTableSize = 4294967291u;

  // The bucket count for a prime index.
  static constexpr LongWord TableSize(LongWord APrimeIndex) noexcept {
    return APrimeIndex < HashTableNumPrimes ? HashTablePrimes[APrimeIndex] : MaxTableSize;
  }
  // Whether an Insert into a table of this size and load must grow it first.
  static constexpr Boolean NeedsGrowth(LongWord AEntries, LongWord ATableSize) noexcept {
    return ATableSize < MaxTableSize && QWord{AEntries} * 3 >= ATableSize;
  }
};

// Exact a mod d for every 32-bit a and d > 0 by two multiplications instead of a division
// (Lemire, Kaser, Kurz: "Faster remainder by direct computation").
__extension__ typedef unsigned __int128 TUInt128;

constexpr QWord FastModMultiplier(LongWord ADivisor) noexcept {
  return ~QWord{0} / ADivisor + 1;
}
constexpr LongWord FastMod(LongWord AValue, QWord AMultiplier, LongWord ADivisor) noexcept {
  const QWord low = AMultiplier * AValue;
  return static_cast<LongWord>((static_cast<TUInt128>(low) * ADivisor) >> 64);
}

// Fixed-size records handed out from blocks that the pool owns; released records are kept on
// a free list for reuse and all memory goes back when the pool is destroyed. One allocation
// per block instead of one per record; records never move.
template <std::size_t Size, std::size_t Align>
class TRecordPool {
 public:
  TRecordPool() = default;
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;
  ~TRecordPool() {
    while (FBlocks) {
      TBlock* next = FBlocks->Next;
      ::operator delete (FBlocks, std::align_val_t{BlockAlign});
      FBlocks = next;
    }
  }

  // Raw storage for one record; raises std::bad_alloc when a new block cannot be had.
  void* Allocate() {
    if (FFree) {
      TFreeSlot* slot = FFree;
      FFree = slot->Next;
      return slot;
    }
    if (FBumpLeft == 0)
      AddBlock();
    void* slot = FBump;
    FBump += SlotSize;
    --FBumpLeft;
    return slot;
  }
  // Gives back storage from Allocate whose record has been destroyed.
  void Release(void* ASlot) noexcept { FFree = ::new (ASlot) TFreeSlot{FFree}; }

  // Bytes obtained from the allocator so far.
  std::size_t MemoryUsage() const noexcept { return FBytes; }

 private:
  struct TFreeSlot {
    TFreeSlot* Next;
  };
  struct TBlock {
    TBlock* Next;
  };
  static constexpr std::size_t BlockAlign = Align > alignof(TBlock) ? Align : alignof(TBlock);
  static constexpr std::size_t SlotAlign = Align > alignof(TFreeSlot) ? Align : alignof(TFreeSlot);
  static constexpr std::size_t SlotSize =
      ((Size > sizeof(TFreeSlot) ? Size : sizeof(TFreeSlot)) + SlotAlign - 1) / SlotAlign *
      SlotAlign;
  static constexpr std::size_t HeaderSize =
      (sizeof(TBlock) + SlotAlign - 1) / SlotAlign * SlotAlign;
  static constexpr std::size_t FirstBlockSlots = 8;
  static constexpr std::size_t MaxBlockSlots = std::size_t{1} << 16;

  // Blocks double from a small first one, so a small table stays small and a large one makes
  // few allocations, bounded so that the unused tail of the last block stays modest.
  void AddBlock() {
    const std::size_t slotCount = FNextSlots;
    void* raw = ::operator new (HeaderSize + slotCount * SlotSize, std::align_val_t{BlockAlign});
    FBlocks = ::new (raw) TBlock{FBlocks};
    FBump = static_cast<unsigned char*>(raw) + HeaderSize;
    FBumpLeft = slotCount;
    FBytes += HeaderSize + slotCount * SlotSize;
    if (FNextSlots < MaxBlockSlots)
      FNextSlots *= 2;
  }

  TBlock* FBlocks = nullptr;
  TFreeSlot* FFree = nullptr;
  unsigned char* FBump = nullptr;
  std::size_t FBumpLeft = 0;
  std::size_t FNextSlots = FirstBlockSlots;
  std::size_t FBytes = 0;
};

}  // namespace detail

template <typename K, typename V, typename KeyBinaryCompareFunctor>
class THashTable {
  static_assert(std::is_base_of_v<TBinaryFunctor<K, LongInt>, KeyBinaryCompareFunctor>,
                "THashTable<K, V, KeyBinaryCompareFunctor>: the functor must derive from "
                "TBinaryFunctor<K, LongInt>");
  static_assert(std::is_default_constructible_v<KeyBinaryCompareFunctor>,
                "THashTable<K, V, KeyBinaryCompareFunctor>: the functor must be "
                "default-constructible; the table creates its own instance");

 public:
  // Scalars travel by value, class types by const reference.
  using KeyParam = detail::TParam<K>;
  using ValueParam = detail::TParam<V>;
  // A plain function of one key answering a 32-bit code; the table reduces it mod TableSize.
  using THashTableHashFunc = LongWord (*)(KeyParam Key);

  static constexpr LongWord HashTableNumPrimes = detail::THashTableSizing::HashTableNumPrimes;

 private:
  // The stored key and value. The entry's pair is a TPair, so that a range-for hands out the
  // stored pair itself; the table alone writes into it.
  struct THashTablePair : TPair<K, V> {
    using TPair<K, V>::TPair;
    K& Key() noexcept { return this->FFirst; }
    V& Value() noexcept { return this->FSecond; }
  };
  struct THashTableEntry {
    THashTablePair Pair;
    THashTableEntry* Next;
  };
  using PHashTableEntry = THashTableEntry*;
  using PPHashTableEntry = PHashTableEntry*;

  struct THashTableStruct {
    PPHashTableEntry Table = nullptr;
    LongWord Table_Size = 0;
    LongWord Entries = 0;
    LongWord Prime_Index = 0;
    QWord Mod_Multiplier = 0;  // for FastMod by Table_Size

    LongWord Bucket(LongWord AHash) const noexcept {
      return detail::FastMod(AHash, Mod_Multiplier, Table_Size);
    }
  };
  using PHashTableStruct = THashTableStruct*;

 public:
  // The table's own forward iterator: copies the key and value of the entry it stands at.
  class TIterator : public TForwardIterator<TPair<K, V>, TIterator> {
   public:
    // Whether the iterator stands at an entry.
    Boolean HasValue() const override { return FHasValue; }
    // The same answer as HasValue; never moves.
    Boolean MoveNext() const override { return FHasValue; }
    // Moves this iterator to the following entry and answers a copy of it (without value past
    // the last entry). On an iterator without value it answers one without value and stays.
    TIterator Next() override;
    // A new iterator at the table's first entry, wherever this one stands.
    TIterator GetEnumerator() const override { return TIterator(FHashTable, true); }

    // The key and the value of the held pair; past the end, of the last pair held.
    K GetKey() const { return FHashTablePair.First(); }
    V GetValue() const { return FHashTablePair.Second(); }
    // A new pair from the held key and value; then this iterator moves to the following entry.
    // Without value it answers the held pair and does not move.
    TPair<K, V> GetCurrent() {
      TPair<K, V> current(FHashTablePair.First(), FHashTablePair.Second());
      Advance();
      return current;
    }

   protected:
    // The interface's element-typed read: the held pair.
    TPair<K, V> DoGetValue() const override { return FHashTablePair; }
    TPair<K, V> DoGetCurrent() override { return GetCurrent(); }

   private:
    friend class THashTable;
    TIterator(const THashTableStruct* AHashTable, Boolean AInitialize);
    void Advance();

    const THashTableStruct* FHashTable;
    TPair<K, V> FHashTablePair{};
    Boolean FHasValue = false;
    const THashTableEntry* Next_Entry = nullptr;
    LongWord Next_Chain = 0;
  };

  // A standard forward iterator over the stored pairs (First() the key, Second() the value),
  // in table order, for range-for and the standard algorithms.
  class TRangeIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TPair<K, V>;
    using difference_type = std::ptrdiff_t;
    using pointer = const TPair<K, V>*;
    using reference = const TPair<K, V>&;

    TRangeIterator() = default;
    reference operator*() const noexcept { return FEntry->Pair; }
    pointer operator->() const noexcept { return &FEntry->Pair; }
    TRangeIterator& operator++() noexcept;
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
    TRangeIterator(const THashTableStruct* AHashTable, const THashTableEntry* AEntry,
                   LongWord ABucket) noexcept
        : FHashTable(AHashTable), FEntry(AEntry), FBucket(ABucket) {}

    const THashTableStruct* FHashTable = nullptr;
    const THashTableEntry* FEntry = nullptr;
    LongWord FBucket = 0;
  };

  // An empty table of 193 buckets. Raises std::bad_alloc when the bucket array cannot be had,
  // and orvane::Exception when HashFunc is null.
  explicit THashTable(THashTableHashFunc HashFunc);
  // Releases every entry and the bucket array; keys and values are left alone.
  virtual ~THashTable();
  // Iterators and Find pointers refer into the table: no copies, no moves.
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;

  // Stores Value under Key, or replaces the value of an equal key (the old one is not
  // released). Grows first when the load calls for it, even for a replacement. Expected O(1).
  // Answers False, storing nothing, only when that growth could not get its bucket array.
  // Invalidates iterators and Find pointers.
  Boolean Insert(KeyParam Key, ValueParam Value);
  // The value stored under Key; raises EKeyNotExistsException when there is none. O(1).
  V Search(KeyParam Key) const;
  // The value stored under Key, or ADefault when there is none. O(1); raises nothing itself.
  V SearchDefault(KeyParam Key, ValueParam ADefault) const;
  // The stored value itself, or nullptr when Key is absent. O(1); raises nothing itself.
  // The pointer lasts until the next Insert or Remove.
  V* Find(KeyParam Key);
  const V* Find(KeyParam Key) const;
  // Unlinks and releases Key's entry (not its value); False when Key is absent. O(1).
  // Invalidates iterators and Find pointers. The bucket count never goes down.
  Boolean Remove(KeyParam Key);
  // Whether no key is stored. O(1).
  Boolean IsEmpty() const noexcept { return FHashTable.Entries == 0; }
  // The number of stored keys. O(1).
  LongWord NumEntries() const noexcept { return FHashTable.Entries; }
  // A new iterator at the first entry in table order (without value when empty).
  // O(buckets before the first entry).
  TIterator FirstEntry() const { return TIterator(&FHashTable, true); }
  // The same as FirstEntry: the start of a for-each loop.
  TIterator GetEnumerator() const { return FirstEntry(); }

  // The current bucket count.
  LongWord TableSize() const noexcept { return FHashTable.Table_Size; }
  // Bytes the table holds from the allocator: bucket array and entry records, not counting
  // what keys or values refer to.
  std::size_t MemoryUsage() const noexcept {
    return std::size_t{FHashTable.Table_Size} * sizeof(PHashTableEntry) + FPool.MemoryUsage();
  }

  TRangeIterator begin() const noexcept;
  TRangeIterator end() const noexcept { return TRangeIterator(); }

 protected:
  // A zeroed bucket array of the size for Prime_Index, or nullptr; never raises.
  static PPHashTableEntry HashTableAllocateTable(LongWord ASize) noexcept {
    return new (std::nothrow) PHashTableEntry[ASize]();
  }
  // Destroys an entry record and gives its storage back; its key and value copies end with it.
  void HashTableFreeEntry(PHashTableEntry Entry) noexcept;
  // Moves to the next bucket count by relinking every entry (no copies). False, with the
  // table as it was, when the new bucket array cannot be had.
  Boolean HashTableEnlarge() noexcept;

  THashTableHashFunc FHashFunc;
  THashTableStruct FHashTable;
  KeyBinaryCompareFunctor FCompareFunctor;

 private:
  PHashTableEntry FindEntry(KeyParam Key) const;

  detail::TRecordPool<sizeof(THashTableEntry), alignof(THashTableEntry)> FPool;
};

// ---------------------------------------------------------------------------------------------
// Implementation.

template <typename K, typename V, typename F>
THashTable<K, V, F>::THashTable(THashTableHashFunc HashFunc) : FHashFunc(HashFunc) {
  if (!FHashFunc)
    throw Exception("THashTable needs a hash function.");
  const LongWord size = detail::THashTableSizing::TableSize(0);
  FHashTable.Table = HashTableAllocateTable(size);
  if (!FHashTable.Table)
    throw std::bad_alloc();
  FHashTable.Table_Size = size;
  FHashTable.Mod_Multiplier = detail::FastModMultiplier(size);
}

template <typename K, typename V, typename F>
THashTable<K, V, F>::~THashTable() {
  // Trivial records need no walk: the pool returns their memory in one go.
  if constexpr (!std::is_trivially_destructible_v<THashTableEntry>) {
    for (LongWord i = 0; i < FHashTable.Table_Size; ++i) {
      for (PHashTableEntry e = FHashTable.Table[i]; e;) {
        PHashTableEntry next = e->Next;
        e->~THashTableEntry();
        e = next;
      }
    }
  }
  delete[] FHashTable.Table;
}

template <typename K, typename V, typename F>
typename THashTable<K, V, F>::PHashTableEntry THashTable<K, V, F>::FindEntry(KeyParam Key) const {
  PHashTableEntry e = FHashTable.Table[FHashTable.Bucket(FHashFunc(Key))];
  while (e && FCompareFunctor.Call(e->Pair.First(), Key) != 0)
    e = e->Next;
  return e;
}

template <typename K, typename V, typename F>
Boolean THashTable<K, V, F>::Insert(KeyParam Key, ValueParam Value) {
  // The load test comes before the lookup, so a replacement can grow the table too.
  if (detail::THashTableSizing::NeedsGrowth(FHashTable.Entries, FHashTable.Table_Size) &&
      !HashTableEnlarge())
    return false;
  PPHashTableEntry bucket = &FHashTable.Table[FHashTable.Bucket(FHashFunc(Key))];
  for (PHashTableEntry e = *bucket; e; e = e->Next) {
    if (FCompareFunctor.Call(e->Pair.First(), Key) == 0) {
      e->Pair.Key() = Key;
      e->Pair.Value() = Value;
      return true;
    }
  }
  if (FHashTable.Entries == ~LongWord{0})
    throw Exception("THashTable is full.");
  void* slot = FPool.Allocate();
  PHashTableEntry entry;
  try {
    entry = ::new (slot) THashTableEntry{THashTablePair(Key, Value), *bucket};
  } catch (...) {
    FPool.Release(slot);
    throw;
  }
  *bucket = entry;
  ++FHashTable.Entries;
  return true;
}

template <typename K, typename V, typename F>
V THashTable<K, V, F>::Search(KeyParam Key) const {
  if (PHashTableEntry e = FindEntry(Key))
    return e->Pair.Second();
  throw EKeyNotExistsException();
}

template <typename K, typename V, typename F>
V THashTable<K, V, F>::SearchDefault(KeyParam Key, ValueParam ADefault) const {
  if (PHashTableEntry e = FindEntry(Key))
    return e->Pair.Second();
  return ADefault;
}

template <typename K, typename V, typename F>
V* THashTable<K, V, F>::Find(KeyParam Key) {
  PHashTableEntry e = FindEntry(Key);
  return e ? &e->Pair.Value() : nullptr;
}

template <typename K, typename V, typename F>
const V* THashTable<K, V, F>::Find(KeyParam Key) const {
  PHashTableEntry e = FindEntry(Key);
  return e ? &e->Pair.Second() : nullptr;
}

template <typename K, typename V, typename F>
Boolean THashTable<K, V, F>::Remove(KeyParam Key) {
  for (PPHashTableEntry link = &FHashTable.Table[FHashTable.Bucket(FHashFunc(Key))]; *link;
       link = &(*link)->Next) {
    PHashTableEntry e = *link;
    if (FCompareFunctor.Call(e->Pair.First(), Key) == 0) {
      *link = e->Next;
      HashTableFreeEntry(e);
      --FHashTable.Entries;
      return true;
    }
  }
  return false;
}

template <typename K, typename V, typename F>
void THashTable<K, V, F>::HashTableFreeEntry(PHashTableEntry Entry) noexcept {
  Entry->~THashTableEntry();
  FPool.Release(Entry);
}

template <typename K, typename V, typename F>
Boolean THashTable<K, V, F>::HashTableEnlarge() noexcept {
  const LongWord new_index = FHashTable.Prime_Index + 1;
  const LongWord new_size = detail::THashTableSizing::TableSize(new_index);
  PPHashTableEntry new_table = HashTableAllocateTable(new_size);
  if (!new_table)
    return false;
  const QWord new_multiplier = detail::FastModMultiplier(new_size);
  // Each chain is taken from its front and pushed onto the front of its new chain, so a chain
  // that moves whole comes out reversed. The hash function must not raise here, where entries
  // are half moved: one that does ends the program (noexcept) rather than leave broken chains.
  for (LongWord i = 0; i < FHashTable.Table_Size; ++i) {
    for (PHashTableEntry e = FHashTable.Table[i]; e;) {
      PHashTableEntry next = e->Next;
      PPHashTableEntry bucket =
          &new_table[detail::FastMod(FHashFunc(e->Pair.First()), new_multiplier, new_size)];
      e->Next = *bucket;
      *bucket = e;
      e = next;
    }
  }
  delete[] FHashTable.Table;
  FHashTable.Table = new_table;
  FHashTable.Table_Size = new_size;
  FHashTable.Prime_Index = new_index;
  FHashTable.Mod_Multiplier = new_multiplier;
  return true;
}

template <typename K, typename V, typename F>
typename THashTable<K, V, F>::TRangeIterator THashTable<K, V, F>::begin() const noexcept {
  for (LongWord i = 0; i < FHashTable.Table_Size; ++i)
    if (FHashTable.Table[i])
      return TRangeIterator(&FHashTable, FHashTable.Table[i], i);
  return end();
}

template <typename K, typename V, typename F>
typename THashTable<K, V, F>::TRangeIterator&
THashTable<K, V, F>::TRangeIterator::operator++() noexcept {
  FEntry = FEntry->Next;
  while (!FEntry && ++FBucket < FHashTable->Table_Size)
    FEntry = FHashTable->Table[FBucket];
  return *this;
}

template <typename K, typename V, typename F>
THashTable<K, V, F>::TIterator::TIterator(const THashTableStruct* AHashTable, Boolean AInitialize)
    : FHashTable(AHashTable) {
  if (!AInitialize)
    return;
  FHasValue = FHashTable->Entries != 0;
  for (LongWord i = 0; i < FHashTable->Table_Size; ++i) {
    if (FHashTable->Table[i]) {
      Next_Entry = FHashTable->Table[i];
      Next_Chain = i;
      FHashTablePair = Next_Entry->Pair;
      break;
    }
  }
}

template <typename K, typename V, typename F>
void THashTable<K, V, F>::TIterator::Advance() {
  if (!Next_Entry)
    return;
  if (Next_Entry->Next) {
    Next_Entry = Next_Entry->Next;
  } else {
    Next_Entry = nullptr;
    LongWord i = Next_Chain + 1;
    for (; i < FHashTable->Table_Size; ++i) {
      if (FHashTable->Table[i]) {
        Next_Entry = FHashTable->Table[i];
        break;
      }
    }
    Next_Chain = Next_Entry ? i : FHashTable->Table_Size;
  }
  FHasValue = Next_Entry != nullptr;
  // Past the end the last pair held stays.
  if (FHasValue)
    FHashTablePair = Next_Entry->Pair;
}

template <typename K, typename V, typename F>
typename THashTable<K, V, F>::TIterator THashTable<K, V, F>::TIterator::Next() {
  TIterator result(FHashTable, false);
  if (!Next_Entry) {
    result.Next_Chain = Next_Chain;
    return result;
  }
  Advance();
  if (FHasValue) {
    result.FHashTablePair = FHashTablePair;
    result.FHasValue = true;
  }
  result.Next_Entry = Next_Entry;
  result.Next_Chain = Next_Chain;
  return result;
}

}  // namespace orvane

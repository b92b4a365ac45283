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

#include <algorithm>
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

// The general hash policy of a table: the plain function given at construction, called
// through its pointer.
template <typename K>
class THashFunction {
 public:
  using THashTableHashFunc = LongWord (*)(detail::TParam<K> Key);

  // A null function is refused by the table that is given it.
  constexpr THashFunction(THashTableHashFunc AFunction) noexcept  // NOLINT: a function converts
      : FFunction(AFunction) {}

  LongWord operator()(detail::TParam<K> AKey) const { return FFunction(AKey); }
  constexpr THashTableHashFunc Function() const noexcept { return FFunction; }

 private:
  THashTableHashFunc FFunction;
};

// A hash policy fixed at compile time: the table calls HashFunc directly, so that it is
// inlined, and stores nothing for it.
template <auto HashFunc>
struct TInlineHash {
  template <typename Key>
  constexpr LongWord operator()(const Key& AKey) const noexcept(noexcept(HashFunc(AKey))) {
    return HashFunc(AKey);
  }
};

template <typename K, typename V, typename KeyBinaryCompareFunctor,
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

// Memory for bucket arrays and record blocks. Blocks of 2 MiB and more come straight from the
// kernel (mmap on Linux): zero already, so nothing writes them twice, aligned to 2 MiB and
// marked for transparent huge pages, so that one fault maps 2 MiB and the TLB covers a large
// table. Smaller ones come from operator new, whose freed memory the next table reuses
// without faulting it in again.
inline constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t MapBytes = HugePageBytes;

// ABytes of zeroed memory from the kernel, or nullptr. Elsewhere than on Linux, from calloc.
void* MapBlock(std::size_t ABytes) noexcept;
// Gives back a block from MapBlock of the same size.
void UnmapBlock(void* ABlock, std::size_t ABytes) noexcept;
// Whether RemapBlock is there: Linux moves a mapping's pages without copying them.
#if defined(__linux__)
inline constexpr Boolean CanRemap = true;
#else
inline constexpr Boolean CanRemap = false;
#endif
// A block from MapBlock grown from AOldBytes to ANewBytes, its contents kept, possibly at a new
// address; nullptr, with the old block untouched, when that cannot be had. Only where CanRemap.
void* RemapBlock(void* ABlock, std::size_t AOldBytes, std::size_t ANewBytes) noexcept;

// A zeroed bucket array (0 is the empty link), or nullptr; never raises. Small arrays come
// from the non-throwing operator new[], large ones from MapBlock.
inline LongWord* AllocateBuckets(LongWord ACount) noexcept {
  const std::size_t bytes = std::size_t{ACount} * sizeof(LongWord);
  if (bytes >= MapBytes)
    return static_cast<LongWord*>(MapBlock(bytes));
  return new (std::nothrow) LongWord[ACount]();
}
inline void FreeBuckets(LongWord* ABuckets, LongWord ACount) noexcept {
  const std::size_t bytes = std::size_t{ACount} * sizeof(LongWord);
  if (bytes >= MapBytes)
    UnmapBlock(ABuckets, bytes);
  else
    delete[] ABuckets;
}

// Records of type T addressed by 32-bit indices, in chunks of ChunkRecords that never move.
// Index 0 is never handed out, so that a zeroed bucket array is an empty one. Released
// records go on a free list threaded through their storage. New blocks (runs of chunks) are an
// eighth of what the pool holds, so the unused tail stays small; large ones are mapped, from
// 2 MiB on for huge pages. Bucket arrays that a growth leaves behind are taken over as chunks
// (Adopt): their pages are already faulted in, and the records the next stage needs are more
// than they hold, so growth never gives memory back only to fault fresh memory in again.
template <typename T>
class TRecordPool {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "THashTable: over-aligned keys or values are not supported");

 public:
  static constexpr unsigned ChunkShift = 10;
  static constexpr LongWord ChunkRecords = LongWord{1} << ChunkShift;
  static constexpr std::size_t ChunkBytes = std::size_t{ChunkRecords} * sizeof(T);

  TRecordPool() = default;
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;
  // Gives back every block; the owner destroys the records first.
  ~TRecordPool();

  // The storage of the record at AIndex (a record placed there by the owner).
  T& operator[](LongWord AIndex) const noexcept {
    return *std::launder(reinterpret_cast<T*>(
        FChunks[AIndex >> ChunkShift] + std::size_t{AIndex & (ChunkRecords - 1)} * sizeof(T)));
  }
  unsigned char* Storage(LongWord AIndex) const noexcept {
    return FChunks[AIndex >> ChunkShift] + std::size_t{AIndex & (ChunkRecords - 1)} * sizeof(T);
  }

  // The index of unused storage for one record; raises std::bad_alloc when a block cannot be
  // had. The owner keeps the number of live records below 2^32 - 1.
  LongWord Allocate() {
    if (FFree != 0) {
      const LongWord index = FFree;
      FFree = *std::launder(reinterpret_cast<LongWord*>(Storage(index)));
      return index;
    }
    if ((FNext >> ChunkShift) >= FChunkCount)
      AddBlock();
    return static_cast<LongWord>(FNext++);
  }
  // Gives back storage from Allocate whose record has been destroyed.
  void Release(LongWord AIndex) noexcept {
    ::new (static_cast<void*>(Storage(AIndex))) LongWord(FFree);
    FFree = AIndex;
  }
  // Takes over a bucket array from AllocateBuckets as record storage. False, leaving it to
  // the caller, when it holds no whole chunk or the pool's own tables cannot grow.
  Boolean Adopt(LongWord* ABuckets, LongWord ACount) noexcept;

  // Bytes obtained from the allocator: blocks, adopted arrays and the pool's own tables.
  std::size_t MemoryUsage() const noexcept {
    return FBytes + std::size_t{FChunkCapacity} * sizeof(unsigned char*) +
           std::size_t{FBlockCapacity} * sizeof(TBlock);
  }

 private:
  enum class TKind : unsigned char { Heap, Buckets, Mapped };
  struct TBlock {
    void* Memory;
    std::size_t Bytes;
    TKind Kind;
  };

  void AddBlock();
  // Room for AChunks more chunks and one more block in the tables; false when it cannot be
  // had (AThrow false) or raises std::bad_alloc (AThrow true).
  Boolean Reserve(std::size_t AChunks, Boolean AThrow);
  void Append(void* AMemory, std::size_t ABytes, TKind AKind, std::size_t AChunks) noexcept;
  static void Free(const TBlock& ABlock) noexcept;

  unsigned char** FChunks = nullptr;
  std::size_t FChunkCount = 0;
  std::size_t FChunkCapacity = 0;
  TBlock* FBlocks = nullptr;
  std::size_t FBlockCount = 0;
  std::size_t FBlockCapacity = 0;
  QWord FNext = 1;     // the first index never handed out
  LongWord FFree = 0;  // the head of the free list; 0 when it is empty
  std::size_t FBytes = 0;
};

// Records of a type that may be moved bytewise, in one mapping that grows by an eighth at a
// time; the kernel moves its pages when it cannot grow in place, so nothing is copied and
// nothing faults twice. An index is an offset from one base, with no table to look through,
// which keeps a lookup as short as with pointers. Records move when the pool grows: the table
// hands out no record address that outlives an Insert. Otherwise as TRecordPool.
template <typename T>
class TFlatRecordPool {
  static_assert(std::is_trivially_copyable_v<T>, "TFlatRecordPool moves records bytewise");

 public:
  TFlatRecordPool() = default;
  TFlatRecordPool(const TFlatRecordPool&) = delete;
  TFlatRecordPool& operator=(const TFlatRecordPool&) = delete;
  ~TFlatRecordPool() {
    if (FBase)
      UnmapBlock(FBase, FBytes);
  }

  T& operator[](LongWord AIndex) const noexcept {
    return *std::launder(reinterpret_cast<T*>(Storage(AIndex)));
  }
  unsigned char* Storage(LongWord AIndex) const noexcept {
    return FBase + std::size_t{AIndex} * sizeof(T);
  }

  LongWord Allocate() {
    if (FFree != 0) {
      const LongWord index = FFree;
      FFree = *std::launder(reinterpret_cast<LongWord*>(Storage(index)));
      return index;
    }
    if (FNext >= FCapacity)
      Grow();
    return static_cast<LongWord>(FNext++);
  }
  void Release(LongWord AIndex) noexcept {
    ::new (static_cast<void*>(Storage(AIndex))) LongWord(FFree);
    FFree = AIndex;
  }
  Boolean Adopt(LongWord*, LongWord) noexcept { return false; }
  std::size_t MemoryUsage() const noexcept { return FBytes; }

 private:
  static constexpr std::size_t PageBytes = 4096;
  // Room for 2^32 records at most: index 0 is not handed out, so 2^32 - 1 of them.
  static constexpr QWord MaxRecords = QWord{1} << 32;

  void Grow() {
    QWord records = std::max<QWord>(FCapacity + FCapacity / 8, PageBytes / sizeof(T) + 1);
    records = std::min(records, MaxRecords);
    const std::size_t bytes = (records * sizeof(T) + PageBytes - 1) / PageBytes * PageBytes;
    void* block = FBase ? RemapBlock(FBase, FBytes, bytes) : MapBlock(bytes);
    if (!block)
      throw std::bad_alloc();
    FBase = static_cast<unsigned char*>(block);
    FBytes = bytes;
    FCapacity = std::min<QWord>(bytes / sizeof(T), MaxRecords);
  }

  unsigned char* FBase = nullptr;
  std::size_t FBytes = 0;
  QWord FCapacity = 0;
  QWord FNext = 1;     // the first index never handed out
  LongWord FFree = 0;  // the head of the free list; 0 when it is empty
};

// The pool for a table's entries: the flat one where the kernel can move pages and entries
// may be moved bytewise, the chunked one otherwise.
template <typename T>
using TEntryPool = std::conditional_t<CanRemap && std::is_trivially_copyable_v<T>,
                                      TFlatRecordPool<T>, TRecordPool<T>>;

template <typename T>
TRecordPool<T>::~TRecordPool() {
  for (std::size_t i = 0; i < FBlockCount; ++i)
    Free(FBlocks[i]);
  delete[] FChunks;
  delete[] FBlocks;
}

template <typename T>
void TRecordPool<T>::Free(const TBlock& ABlock) noexcept {
  switch (ABlock.Kind) {
    case TKind::Heap:
      delete[] static_cast<unsigned char*>(ABlock.Memory);
      break;
    case TKind::Buckets:
      delete[] static_cast<LongWord*>(ABlock.Memory);
      break;
    case TKind::Mapped:
      UnmapBlock(ABlock.Memory, ABlock.Bytes);
      break;
  }
}

template <typename T>
Boolean TRecordPool<T>::Reserve(std::size_t AChunks, Boolean AThrow) {
  if (FChunkCount + AChunks > FChunkCapacity) {
    const std::size_t capacity = std::max(FChunkCount + AChunks, FChunkCapacity * 2);
    auto* chunks = new (std::nothrow) unsigned char*[capacity];
    if (!chunks) {
      if (AThrow)
        throw std::bad_alloc();
      return false;
    }
    std::copy(FChunks, FChunks + FChunkCount, chunks);
    delete[] FChunks;
    FChunks = chunks;
    FChunkCapacity = capacity;
  }
  if (FBlockCount == FBlockCapacity) {
    const std::size_t capacity = std::max<std::size_t>(8, FBlockCapacity * 2);
    auto* blocks = new (std::nothrow) TBlock[capacity];
    if (!blocks) {
      if (AThrow)
        throw std::bad_alloc();
      return false;
    }
    std::copy(FBlocks, FBlocks + FBlockCount, blocks);
    delete[] FBlocks;
    FBlocks = blocks;
    FBlockCapacity = capacity;
  }
  return true;
}

template <typename T>
void TRecordPool<T>::Append(void* AMemory, std::size_t ABytes, TKind AKind,
                            std::size_t AChunks) noexcept {
  FBlocks[FBlockCount++] = TBlock{AMemory, ABytes, AKind};
  for (std::size_t i = 0; i < AChunks; ++i)
    FChunks[FChunkCount++] = static_cast<unsigned char*>(AMemory) + i * ChunkBytes;
  FBytes += ABytes;
}

template <typename T>
void TRecordPool<T>::AddBlock() {
  std::size_t chunks = std::max<std::size_t>(1, FChunkCount / 8);
  std::size_t bytes = chunks * ChunkBytes;
  if (bytes >= HugePageBytes) {
    bytes = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    chunks = bytes / ChunkBytes;
  }
  const Boolean mapped = bytes >= MapBytes;
  Reserve(chunks, true);
  if (mapped) {
    void* memory = MapBlock(bytes);
    if (!memory)
      throw std::bad_alloc();
    Append(memory, bytes, TKind::Mapped, chunks);
  } else {
    Append(new unsigned char[bytes], bytes, TKind::Heap, chunks);
  }
}

template <typename T>
Boolean TRecordPool<T>::Adopt(LongWord* ABuckets, LongWord ACount) noexcept {
  const std::size_t bytes = std::size_t{ACount} * sizeof(LongWord);
  const std::size_t chunks = bytes / ChunkBytes;
  if (chunks == 0 || !Reserve(chunks, false))
    return false;
  Append(ABuckets, bytes, bytes >= MapBytes ? TKind::Mapped : TKind::Buckets, chunks);
  return true;
}

}  // namespace detail
template <typename K, typename V, typename KeyBinaryCompareFunctor, typename THashPolicy>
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
  using TEntry = THashTableEntry<K, V>;

  static_assert(std::is_convertible_v<std::invoke_result_t<const THashPolicy&, KeyParam>, LongWord>,
                "THashTable<K, V, KeyBinaryCompareFunctor, THashPolicy>: the hash policy must be "
                "callable with a key and answer a LongWord");

  static constexpr LongWord HashTableNumPrimes = detail::THashTableSizing::HashTableNumPrimes;

 private:
  // The table proper, shared with its iterators.
  struct TState {
    LongWord* Buckets = nullptr;  // each 0 or the index of its chain's first entry
    LongWord BucketCount = 0;
    LongWord Count = 0;
    LongWord PrimeIndex = 0;
    QWord ModMultiplier = 0;  // for FastMod by BucketCount
    detail::TEntryPool<TEntry> Entries;

    LongWord Bucket(LongWord AHash) const noexcept {
      return detail::FastMod(AHash, ModMultiplier, BucketCount);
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
    Boolean HasValue() const override { return FHasValue; }
    // The same answer as HasValue; never moves.
    Boolean MoveNext() const override { return FHasValue; }
    // Moves this iterator to the following entry and answers a copy of it (without value past
    // the last entry). On an iterator without value it answers one without value and stays.
    TIterator Next() override;
    // A new iterator at the table's first entry, wherever this one stands.
    TIterator GetEnumerator() const override { return TIterator(FTable, true); }

    // The key and the value of the held pair; past the end, of the last pair held.
    K GetKey() const { return FPair.First(); }
    V GetValue() const { return FPair.Second(); }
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
  // in table order, for range-for and the standard algorithms.
  class TRangeIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const TEntry*;
    using reference = const TEntry&;

    TRangeIterator() = default;
    reference operator*() const noexcept { return FTable->Entries[FEntry]; }
    pointer operator->() const noexcept { return &FTable->Entries[FEntry]; }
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
  // and orvane::Exception when HashFunc is null.
  explicit THashTable(
      THashTableHashFunc HashFunc) requires std::is_same_v<THashPolicy, THashFunction<K>>
      : THashTable(THashPolicy(HashFunc), 0) {}
  // An empty table hashing with a default-made policy.
  THashTable() requires std::is_default_constructible_v<THashPolicy>
      : THashTable(THashPolicy(), 0) {}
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
  V* Find(KeyParam Key) {
    const LongWord e = FindEntry(Key);
    return e ? &FHashTable.Entries[e].FSecond : nullptr;
  }
  const V* Find(KeyParam Key) const {
    const LongWord e = FindEntry(Key);
    return e ? &FHashTable.Entries[e].FSecond : nullptr;
  }
  // Unlinks and releases Key's entry (not its value); False when Key is absent. O(1).
  // Invalidates iterators and Find pointers. The bucket count never goes down.
  Boolean Remove(KeyParam Key);
  // Whether no key is stored. O(1).
  Boolean IsEmpty() const noexcept { return FHashTable.Count == 0; }
  // The number of stored keys. O(1).
  LongWord NumEntries() const noexcept { return FHashTable.Count; }
  // A new iterator at the first entry in table order (without value when empty).
  // O(buckets before the first entry).
  TIterator FirstEntry() const { return TIterator(&FHashTable, true); }
  // The same as FirstEntry: the start of a for-each loop.
  TIterator GetEnumerator() const { return FirstEntry(); }

  // The current bucket count.
  LongWord TableSize() const noexcept { return FHashTable.BucketCount; }
  // Bytes the table holds from the allocator: bucket array and entry records, not counting
  // what keys or values refer to.
  std::size_t MemoryUsage() const noexcept {
    return std::size_t{FHashTable.BucketCount} * sizeof(LongWord) +
           FHashTable.Entries.MemoryUsage();
  }

  TRangeIterator begin() const noexcept {
    LongWord bucket = 0;
    const LongWord first = FHashTable.FirstFrom(0, bucket);
    return TRangeIterator(&FHashTable, first, bucket);
  }
  TRangeIterator end() const noexcept { return TRangeIterator(); }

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

template <typename K, typename V, typename F, typename H>
THashTable<K, V, F, H>::THashTable(H AHash, int) : FHashFunc(std::move(AHash)) {
  if constexpr (std::is_same_v<H, THashFunction<K>>) {
    if (!FHashFunc.Function())
      throw Exception("THashTable needs a hash function.");
  }
  const LongWord size = detail::THashTableSizing::TableSize(0);
  FHashTable.Buckets = HashTableAllocateTable(size);
  if (!FHashTable.Buckets)
    throw std::bad_alloc();
  FHashTable.BucketCount = size;
  FHashTable.ModMultiplier = detail::FastModMultiplier(size);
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

template <typename K, typename V, typename F, typename H>
LongWord THashTable<K, V, F, H>::FindEntry(KeyParam Key) const {
  LongWord e = FHashTable.Buckets[FHashTable.Bucket(FHashFunc(Key))];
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
  // The load test comes before the lookup, so a replacement can grow the table too.
  if (detail::THashTableSizing::NeedsGrowth(FHashTable.Count, FHashTable.BucketCount) &&
      !HashTableEnlarge())
    return false;
  LongWord& bucket = FHashTable.Buckets[FHashTable.Bucket(FHashFunc(Key))];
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
  const LongWord index = FHashTable.Entries.Allocate();
  try {
    ::new (static_cast<void*>(FHashTable.Entries.Storage(index))) TEntry(Key, bucket, Value);
  } catch (...) {
    FHashTable.Entries.Release(index);
    throw;
  }
  bucket = index;
  ++FHashTable.Count;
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
  for (LongWord i = 0; i < FHashTable.BucketCount; ++i) {
    for (LongWord e = FHashTable.Buckets[i]; e != 0;) {
      TEntry& entry = FHashTable.Entries[e];
      const LongWord next = entry.FNext;
      LongWord& bucket =
          new_buckets[detail::FastMod(FHashFunc(entry.FFirst), new_multiplier, new_size)];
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

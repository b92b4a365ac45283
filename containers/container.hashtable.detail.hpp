/// @file
/// The machinery under THashTable: the bucket count sequence, the fast modulo, the memory that
/// bucket arrays and entry records live in, and the record pools. Not part of the interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "orvane.export.hpp"
#include "utils.types.hpp"

namespace orvane {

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
ORVANE_EXPORT void* MapBlock(std::size_t ABytes) noexcept;
// Gives back a block from MapBlock of the same size.
ORVANE_EXPORT void UnmapBlock(void* ABlock, std::size_t ABytes) noexcept;
// Whether RemapBlock is there: Linux moves a mapping's pages without copying them.
#if defined(__linux__)
inline constexpr Boolean CanRemap = true;
#else
inline constexpr Boolean CanRemap = false;
#endif
// A block from MapBlock grown from AOldBytes to ANewBytes, its contents kept, possibly at a new
// address; nullptr, with the old block untouched, when that cannot be had. Only where CanRemap.
ORVANE_EXPORT void* RemapBlock(void* ABlock, std::size_t AOldBytes, std::size_t ANewBytes) noexcept;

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

// Grows AArray, of which AUsed elements are in use, to hold at least ANeeded: to twice its
// capacity, or at least AMinimum. On failure AArray is left as it was, and the answer is false.
template <typename T>
Boolean GrowArray(T*& AArray, std::size_t AUsed, std::size_t& ACapacity, std::size_t ANeeded,
                  std::size_t AMinimum) noexcept {
  const std::size_t capacity = std::max({ANeeded, AMinimum, ACapacity * 2});
  T* grown = new (std::nothrow) T[capacity];
  if (!grown)
    return false;
  std::copy(AArray, AArray + AUsed, grown);
  delete[] AArray;
  AArray = grown;
  ACapacity = capacity;
  return true;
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

  // Whether the next Allocate answers storage: a released record or room in the blocks, for
  // which a block is added when needed. False, changing nothing, when it cannot be had.
  Boolean MakeRoom() noexcept {
    return FFree != 0 || (FNext >> ChunkShift) < FChunkCount || AddBlock();
  }
  // The index of unused storage for one record, or 0 when a block cannot be had. The owner
  // keeps the number of live records below 2^32 - 1.
  LongWord Allocate() noexcept {
    if (FFree != 0) {
      const LongWord index = FFree;
      FFree = *std::launder(reinterpret_cast<LongWord*>(Storage(index)));
      return index;
    }
    if ((FNext >> ChunkShift) >= FChunkCount && !AddBlock())
      return 0;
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

  // One more block; false, with the pool as it was, when the memory cannot be had.
  Boolean AddBlock() noexcept;
  // Room for AChunks more chunks and one more block in the tables; false when it cannot be had.
  Boolean Reserve(std::size_t AChunks) noexcept;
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
  ~TFlatRecordPool() { Free(FBase, FBytes); }

  T& operator[](LongWord AIndex) const noexcept {
    return *std::launder(reinterpret_cast<T*>(Storage(AIndex)));
  }
  unsigned char* Storage(LongWord AIndex) const noexcept {
    return FBase + std::size_t{AIndex} * sizeof(T);
  }

  Boolean MakeRoom() noexcept { return FFree != 0 || FNext < FCapacity || Grow(); }
  LongWord Allocate() noexcept {
    if (FFree != 0) {
      const LongWord index = FFree;
      FFree = *std::launder(reinterpret_cast<LongWord*>(Storage(index)));
      return index;
    }
    if (FNext >= FCapacity && !Grow())
      return 0;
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

  // Below 2 MiB the records live on the heap, whose freed memory the next table reuses
  // without faulting it in again; from there on in a mapping.
  static void Free(unsigned char* ABase, std::size_t ABytes) noexcept {
    if (!ABase)
      return;
    if (ABytes >= HugePageBytes)
      UnmapBlock(ABase, ABytes);
    else
      std::free(ABase);
  }

  // False, with the pool as it was, when the bigger block cannot be had.
  Boolean Grow() noexcept {
    QWord records = std::max<QWord>(FCapacity + FCapacity / 8, PageBytes / sizeof(T) + 1);
    records = std::min(records, MaxRecords);
    std::size_t bytes = (records * sizeof(T) + PageBytes - 1) / PageBytes * PageBytes;
    // A mapping grows by whole huge pages: a part of one at the end would be made of small
    // pages for good.
    if (bytes >= HugePageBytes)
      bytes = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    void* block = nullptr;
    if (bytes < HugePageBytes) {
      block = std::realloc(FBase, bytes);
    } else if (FBytes >= HugePageBytes) {
      block = RemapBlock(FBase, FBytes, bytes);
    } else {
      block = MapBlock(bytes);
      if (block && FBase) {
        std::memcpy(block, FBase, FBytes);
        std::free(FBase);
      }
    }
    if (!block)
      return false;
    FBase = static_cast<unsigned char*>(block);
    FBytes = bytes;
    FCapacity = std::min<QWord>(bytes / sizeof(T), MaxRecords);
    return true;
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
Boolean TRecordPool<T>::Reserve(std::size_t AChunks) noexcept {
  if (FChunkCount + AChunks > FChunkCapacity &&
      !GrowArray(FChunks, FChunkCount, FChunkCapacity, FChunkCount + AChunks, 0))
    return false;
  if (FBlockCount == FBlockCapacity &&
      !GrowArray(FBlocks, FBlockCount, FBlockCapacity, FBlockCount + 1, 8))
    return false;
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
Boolean TRecordPool<T>::AddBlock() noexcept {
  std::size_t chunks = std::max<std::size_t>(1, FChunkCount / 8);
  std::size_t bytes = chunks * ChunkBytes;
  if (bytes >= HugePageBytes) {
    bytes = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    chunks = bytes / ChunkBytes;
  }
  const Boolean mapped = bytes >= MapBytes;
  // The tables first: they only grow, so a block that then cannot be had leaves them merely
  // roomier.
  if (!Reserve(chunks))
    return false;
  void* memory = mapped ? MapBlock(bytes) : new (std::nothrow) unsigned char[bytes];
  if (!memory)
    return false;
  Append(memory, bytes, mapped ? TKind::Mapped : TKind::Heap, chunks);
  return true;
}

template <typename T>
Boolean TRecordPool<T>::Adopt(LongWord* ABuckets, LongWord ACount) noexcept {
  const std::size_t bytes = std::size_t{ACount} * sizeof(LongWord);
  const std::size_t chunks = bytes / ChunkBytes;
  if (chunks == 0 || !Reserve(chunks))
    return false;
  Append(ABuckets, bytes, bytes >= MapBytes ? TKind::Mapped : TKind::Buckets, chunks);
  return true;
}

}  // namespace detail

}  // namespace orvane

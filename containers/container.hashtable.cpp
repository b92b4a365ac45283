#include "container.hashtable.hpp"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>

#if defined(__linux__)
#include <sys/mman.h>
#else
#include <cstdlib>
#endif

namespace orvane {

namespace {

// One byte as the process locale lower-cases a text made of that byte alone.
unsigned char FoldByte(unsigned char AByte) {
  if (AByte < 0x80)
    return static_cast<unsigned char>(std::tolower(AByte));
  // A byte that is not a whole character of the locale by itself (every such byte in UTF-8)
  // stays as it is.
  std::mbstate_t state{};
  wchar_t wide = 0;
  const char text = static_cast<char>(AByte);
  if (std::mbrtowc(&wide, &text, 1, &state) != 1)
    return AByte;
  const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(wide)));
  char encoded[MB_LEN_MAX];
  state = std::mbstate_t{};
  const std::size_t length = std::wcrtomb(encoded, lower, &state);
  if (length == 0 || length == static_cast<std::size_t>(-1))
    return AByte;
  return static_cast<unsigned char>(encoded[0]);
}

}  // namespace

namespace detail {

namespace {

constexpr std::size_t PageBytes = 4096;

constexpr std::size_t RoundUp(std::size_t AValue, std::size_t AStep) noexcept {
  return (AValue + AStep - 1) / AStep * AStep;
}

}  // namespace

#if defined(__linux__)

void* MapBlock(std::size_t ABytes) noexcept {
  const std::size_t length = RoundUp(ABytes, PageBytes);
  if (length < HugePageBytes) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // One huge page more than needed, so that a 2 MiB-aligned start can be cut out of it; the
  // ends go back at once.
  const std::size_t span = length + HugePageBytes;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, HugePageBytes);
  if (aligned > start)
    munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + length;
  if (start + span > end)
    munmap(reinterpret_cast<void*>(end), start + span - end);
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Only advice: without transparent huge pages the block is simply made of small pages.
  madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

void UnmapBlock(void* ABlock, std::size_t ABytes) noexcept {
  munmap(ABlock, RoundUp(ABytes, PageBytes));
}

void* RemapBlock(void* ABlock, std::size_t AOldBytes, std::size_t ANewBytes) noexcept {
  const std::size_t old_length = RoundUp(AOldBytes, PageBytes);
  const std::size_t length = RoundUp(ANewBytes, PageBytes);
  // In place when the addresses after the block are free.
  void* block = mremap(ABlock, old_length, length, 0);
  if (block == MAP_FAILED) {
    // Otherwise the pages move into a fresh block of the new size, 2 MiB-aligned like the old
    // one, so that huge pages move whole instead of being split.
    void* target = MapBlock(length);
    if (!target)
      return nullptr;
    block = mremap(ABlock, old_length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (block == MAP_FAILED) {
      UnmapBlock(target, length);
      return nullptr;
    }
  }
#if defined(MADV_HUGEPAGE)
  if (length >= HugePageBytes)
    madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

#else

void* MapBlock(std::size_t ABytes) noexcept {
  return std::calloc(1, ABytes);
}

void UnmapBlock(void* ABlock, std::size_t) noexcept {
  std::free(ABlock);
}

void* RemapBlock(void*, std::size_t, std::size_t) noexcept {
  return nullptr;
}

#endif

}  // namespace detail

LongWord HashStringNoCase(const AnsiString& Location) {
  LongWord h = 5381;
  for (const char c : Location)
    h = h * 33 + FoldByte(static_cast<unsigned char>(c));
  return h;
}

}  // namespace orvane

/*
 * Replaces the global operator new and delete so that one chosen allocation can be made to fail.
 * Constructing a TAllocationFailure arms a countdown that every replaced form of new passes
 * through before it asks the C library for memory. The throwing forms turn a null block into
 * std::bad_alloc, while the nothrow forms hand it back. The countdown and the fired flag are plain
 * globals without locking, so one guard at a time owns them.
 */
#include "fail.allocation.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvane::fuzz {
namespace {

unsigned gCountdown = 0;  // allocations until the failing one; 0: none armed
bool gFired = false;

// True when this allocation is the one that must fail.
bool FailNow() noexcept {
  if (gCountdown == 0)
    return false;
  // Armed with 2, the first allocation leaves 1 and succeeds, and the second reaches 0 and fails.
  // At 0 the countdown is disarmed, so later allocations succeed again.
  if (--gCountdown != 0)
    return false;
  gFired = true;
  return true;
}

void* Allocate(std::size_t ASize) noexcept {
  // malloc(0) may return null, which Required would take for a failure.
  return FailNow() ? nullptr : std::malloc(ASize == 0 ? 1 : ASize);
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlign) noexcept {
  if (FailNow())
    return nullptr;
  const std::size_t align = static_cast<std::size_t>(AAlign);
  // Rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
  // 128.
  const std::size_t size = ASize == 0 ? align : (ASize + align - 1) / align * align;
  return std::aligned_alloc(align, size);
}

void* Required(void* ABlock) {
  if (!ABlock)
    throw std::bad_alloc();
  return ABlock;
}

}  // namespace

TAllocationFailure::TAllocationFailure(unsigned ANth) noexcept {
  gCountdown = ANth;
  gFired = false;
}

TAllocationFailure::~TAllocationFailure() {
  // Disarms a countdown that never ran out, which would otherwise fail an allocation after the
  // scope.
  gCountdown = 0;
  gFired = false;
}

// Must be read before the guard is destroyed, which clears the flag.
bool TAllocationFailure::Fired() const noexcept {
  return gFired;
}

}  // namespace orvane::fuzz

using orvane::fuzz::Allocate;
using orvane::fuzz::AllocateAligned;
using orvane::fuzz::Required;

void* operator new(std::size_t ASize) {
  return Required(Allocate(ASize));
}
void* operator new[](std::size_t ASize) {
  return Required(Allocate(ASize));
}
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return Allocate(ASize);
}
void* operator new(std::size_t ASize, std::align_val_t AAlign) {
  return Required(AllocateAligned(ASize, AAlign));
}
void* operator new[](std::size_t ASize, std::align_val_t AAlign) {
  return Required(AllocateAligned(ASize, AAlign));
}
void* operator new(std::size_t ASize, std::align_val_t AAlign, const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlign);
}
void* operator new[](std::size_t ASize, std::align_val_t AAlign, const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlign);
}

// Blocks come from malloc or aligned_alloc, so free suits every form of delete.
void operator delete(void* ABlock) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, const std::nothrow_t&) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock, const std::nothrow_t&) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, std::size_t) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock, std::size_t) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, std::align_val_t) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock, std::align_val_t) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, std::size_t, std::align_val_t) noexcept {
  std::free(ABlock);
}
void operator delete[](void* ABlock, std::size_t, std::align_val_t) noexcept {
  std::free(ABlock);
}

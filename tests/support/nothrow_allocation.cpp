/*
 * Counts each non-throwing allocation, then refuses it with null or forwards it to the throwing
 * operator, whose exception becomes null.
 */
#include "nothrow_allocation.hpp"

#include <cstddef>
#include <new>

namespace orvane::test {

int gFailNothrowAllocations = 0;
int gNothrowAllocations = 0;
int gPassNothrowAllocations = 0;

namespace {

void* NothrowAllocate(std::size_t ASize, bool AArray) noexcept {
  ++gNothrowAllocations;
  // Passes are used up only while failures are armed: with 2 passes and 1 failure, two calls
  // succeed and the third answers null.
  if (gFailNothrowAllocations > 0 && gPassNothrowAllocations > 0) {
    --gPassNothrowAllocations;
  } else if (gFailNothrowAllocations > 0) {
    --gFailNothrowAllocations;
    return nullptr;
  }
  try {
    return AArray ? ::operator new[](ASize) : ::operator new(ASize);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace orvane::test

void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return orvane::test::NothrowAllocate(ASize, false);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return orvane::test::NothrowAllocate(ASize, true);
}

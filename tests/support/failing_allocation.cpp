/*
 * Arms a program-wide countdown that the replaced operator new steps through, raising
 * std::bad_alloc when it reaches 0 and leaving a flag for Fired.
 */
#include "failing_allocation.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvane::test {
namespace {

unsigned gCountdown = 0;  // allocations until the failing one; 0: none armed
bool gFired = false;

}  // namespace

TFailingAllocation::TFailingAllocation(unsigned ANth) noexcept {
  gCountdown = ANth;
  gFired = false;
}

TFailingAllocation::~TFailingAllocation() {
  gCountdown = 0;
}

bool TFailingAllocation::Fired() const noexcept {
  return gFired;
}

}  // namespace orvane::test

void* operator new(std::size_t ASize) {
  using orvane::test::gCountdown;
  // With 3 armed, two calls pass, the third raises, and the countdown rests at 0, so later
  // allocations succeed.
  if (gCountdown != 0 && --gCountdown == 0) {
    orvane::test::gFired = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(ASize == 0 ? 1 : ASize))
    return block;
  throw std::bad_alloc();
}
void operator delete(void* ABlock) noexcept {
  std::free(ABlock);
}
void operator delete(void* ABlock, std::size_t) noexcept {
  std::free(ABlock);
}

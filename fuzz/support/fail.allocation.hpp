// An allocation failure on demand: the program's operator new and new[] (every form) are
// replaced so that one chosen allocation fails, a throwing one by raising std::bad_alloc, a
// non-throwing one by answering null. Everything else goes to malloc and free, so the
// sanitizers still see every block.
#pragma once

namespace orvane::fuzz {

// While it lives, the ANth allocation from its construction on fails (1: the next one); 0 makes
// none fail. At most one failure is armed at a time.
class TAllocationFailure {
 public:
  explicit TAllocationFailure(unsigned ANth) noexcept;
  ~TAllocationFailure();
  TAllocationFailure(const TAllocationFailure&) = delete;
  TAllocationFailure& operator=(const TAllocationFailure&) = delete;

  // Whether the armed allocation was asked for (and failed).
  bool Fired() const noexcept;
};

}  // namespace orvane::fuzz

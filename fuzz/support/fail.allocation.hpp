// An allocation failure on demand: the program's operator new and new[] (every form) are
// replaced so that one chosen allocation fails, a throwing one by raising std::bad_alloc, a
// non-throwing one by answering null. Everything else goes to malloc and free, so the
// sanitizers still see every block.
#pragma once

#include <new>
#include <type_traits>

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

// What a call made while the ANth allocation failed did: what it answered, whether it raised
// std::bad_alloc, and whether the failure was reached at all.
struct TFailingCall {
  bool Answer = false;
  bool Raised = false;
  bool Fired = false;
};

// Makes ACall (which answers a bool) with the ANth allocation failing; ACall itself must be
// made before, so that only the allocations of the call count.
template <typename TCall>
TFailingCall CallFailing(unsigned ANth, TCall ACall) {
  static_assert(std::is_convertible_v<std::invoke_result_t<TCall&>, bool>,
                "CallFailing: the call must answer a bool");
  TFailingCall result;
  {
    TAllocationFailure failure(ANth);
    try {
      result.Answer = ACall();
    } catch (const std::bad_alloc&) {
      result.Raised = true;
    }
    result.Fired = failure.Fired();
  }
  return result;
}

}  // namespace orvane::fuzz

// A test hook over the throwing operator new: a test can make the Nth allocation from now on
// raise std::bad_alloc. The program's operator new and delete are replaced (the other forms of
// the standard library's default go through them) and take their blocks from malloc, so the
// sanitizer builds still see matching pairs. Linked only into the tests that use it.
#pragma once

namespace orvane::test {

// While it lives, the ANth allocation through operator new raises std::bad_alloc.
class TFailingAllocation {
 public:
  explicit TFailingAllocation(unsigned ANth) noexcept;
  ~TFailingAllocation();
  TFailingAllocation(const TFailingAllocation&) = delete;
  TFailingAllocation& operator=(const TFailingAllocation&) = delete;

  // Whether the armed allocation was asked for (and raised).
  bool Fired() const noexcept;
};

}  // namespace orvane::test

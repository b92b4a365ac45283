// The boxes of the suites' tests: the boxes a test hands to a manager, which never frees them,
// and the read of a received value back as the box the test expects.
//
// A value handed to a callback carries no type tag. When the callback was never called, the
// field still holds NoneValue, which must not be read as a TAny<T>: the read checks the box's
// kind with BoxCast and fails the test instead, naming the kind it found.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing.assert.hpp"
#include "utils.any.hpp"

namespace orvane {

// The boxes a test made, kept until Clear, which a suite calls in TearDown after the manager
// that refers to them is gone.
class TTestBoxes {
 public:
  // A new TAny<T> holding AValue.
  template <typename T>
  TAnyValue* New(T AValue) {
    FBoxes.push_back(std::make_unique<TAny<T>>(std::move(AValue)));
    return FBoxes.back().get();
  }
  void Clear() noexcept { FBoxes.clear(); }

 private:
  std::vector<std::unique_ptr<TAnyValue>> FBoxes;
};

// The value of AValue as the TAny<T> it must be. Anything else, null included, raises
// EAssertionFailed located at the caller, so the test fails.
template <typename T>
const T& ReadBox(const TAnyValue* AValue,
                 testing::TSourceLocation ALocation = testing::TSourceLocation::Current()) {
  if (AValue == nullptr)
    throw testing::EAssertionFailed("Expected a box, got null.", ALocation);
  try {
    return BoxCast<T>(*AValue).Value();
  } catch (const std::invalid_argument& e) {
    std::string message = e.what();
    if (AValue == NoneValue)
      message += " The callback was not called.";
    throw testing::EAssertionFailed(std::move(message), ALocation);
  }
}

}  // namespace orvane

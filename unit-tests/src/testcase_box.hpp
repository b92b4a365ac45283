// Reading a received value back as the box the test expects.
//
// A value handed to a callback carries no type tag. When the callback was never called, the
// field still holds NoneValue, which must not be read as a TAny<T>: the read checks the box's
// class and fails the test instead.
#pragma once

#include <string>
#include <typeinfo>

#include "testing.assert.hpp"
#include "utils.any.hpp"

namespace orvane {

template <typename T>
const T& ReadBox(const TAnyValue* AValue, const char* ABoxName) {
  if (const auto* box = dynamic_cast<const TAny<T>*>(AValue))
    return box->Value();
  std::string found = AValue == nullptr     ? "null"
                      : AValue == NoneValue ? "NoneValue (the callback was not called)"
                                            : "another kind of box";
  throw testing::EAssertionFailed(std::string("Expected: a ") + ABoxName +
                                  " box but was: " + found);
}

}  // namespace orvane

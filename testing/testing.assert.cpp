#include "testing.assert.hpp"

#include <string>

namespace orvane::testing {

namespace {

// Strings are quoted so that an empty string or trailing blanks stay visible in the message.
std::string Quote(const AnsiString& AText) {
  return "\"" + AText + "\"";
}

[[noreturn]] void FailEquals(const std::string& AExpected, const std::string& AActual) {
  throw EAssertionFailed("Expected: " + AExpected + " but was: " + AActual);
}

}  // namespace

void TAssert::AssertTrue(Boolean ACondition) {
  if (!ACondition)
    throw EAssertionFailed("Expected: true but was: false");
}

void TAssert::AssertFalse(Boolean ACondition) {
  if (ACondition)
    throw EAssertionFailed("Expected: false but was: true");
}

void TAssert::AssertEquals(Int64 Expected, Int64 Actual) {
  if (Expected != Actual)
    FailEquals(std::to_string(Expected), std::to_string(Actual));
}

void TAssert::AssertEquals(LongInt Expected, LongInt Actual) {
  if (Expected != Actual)
    FailEquals(std::to_string(Expected), std::to_string(Actual));
}

void TAssert::AssertEquals(const AnsiString& Expected, const AnsiString& Actual) {
  if (Expected != Actual)
    FailEquals(Quote(Expected), Quote(Actual));
}

}  // namespace orvane::testing

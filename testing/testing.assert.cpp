#include "testing.assert.hpp"

#include <string>

namespace orvane::testing {

namespace {

// Strings are quoted so that an empty string or trailing blanks stay visible in the message.
std::string Quote(const AnsiString& AText) {
  return "\"" + AText + "\"";
}

[[noreturn]] void FailEquals(const std::string& AExpected, const std::string& AActual,
                             const TSourceLocation& ALocation) {
  throw EAssertionFailed("Expected: " + AExpected + " but was: " + AActual, ALocation);
}

}  // namespace

void TAssert::AssertTrue(Boolean ACondition, TLocation ALocation) {
  if (!ACondition)
    throw EAssertionFailed("Expected: true but was: false", ALocation);
}

void TAssert::AssertFalse(Boolean ACondition, TLocation ALocation) {
  if (ACondition)
    throw EAssertionFailed("Expected: false but was: true", ALocation);
}

void TAssert::AssertEquals(Int64 Expected, Int64 Actual, TLocation ALocation) {
  if (Expected != Actual)
    FailEquals(std::to_string(Expected), std::to_string(Actual), ALocation);
}

void TAssert::AssertEquals(LongInt Expected, LongInt Actual, TLocation ALocation) {
  if (Expected != Actual)
    FailEquals(std::to_string(Expected), std::to_string(Actual), ALocation);
}

void TAssert::AssertEquals(const AnsiString& Expected, const AnsiString& Actual,
                           TLocation ALocation) {
  if (Expected != Actual)
    FailEquals(Quote(Expected), Quote(Actual), ALocation);
}

}  // namespace orvane::testing

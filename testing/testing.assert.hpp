// The five assertions a test may make, and the exception a failed one raises.
//
// An assertion that holds returns and has no other effect. One that does not hold throws
// EAssertionFailed: the runner counts that as a failure, every other exception as an error.
// The equality forms name their first argument as the expected value, the second as the actual.
#pragma once

#include <exception>
#include <string>

#include "utils.types.hpp"

namespace orvane::testing {

class EAssertionFailed : public std::exception {
 public:
  explicit EAssertionFailed(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class TAssert {
 public:
  static void AssertTrue(Boolean ACondition);
  static void AssertFalse(Boolean ACondition);
  static void AssertEquals(Int64 Expected, Int64 Actual);
  static void AssertEquals(LongInt Expected, LongInt Actual);
  static void AssertEquals(const AnsiString& Expected, const AnsiString& Actual);

 protected:
  TAssert() = default;
  ~TAssert() = default;
};

}  // namespace orvane::testing

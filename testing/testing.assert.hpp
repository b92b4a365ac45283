// The five assertions a test may make, and the exception a failed one raises.
//
// An assertion that holds returns and has no other effect. One that does not hold throws
// EAssertionFailed: the runner counts that as a failure, every other exception as an error.
// The equality forms name their first argument as the expected value, the second as the actual.
//
// Each assertion takes, as a defaulted last parameter, the place it is called from, so a failure
// names the file and line of the assertion that failed; callers never pass it. A helper that
// asserts on behalf of its caller may take a TSourceLocation (or a std::source_location) the same
// way and pass it on, so that the failure names the helper's caller.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "utils.types.hpp"

namespace orvane::testing {

// A source file and line, taken where Current() is called, or where a call that has it as a
// defaulted argument is made. It does what std::source_location does, and converts from one, but
// is the same type for every compiler: clang 14 over libstdc++ 12 has no std::source_location,
// and the layer built by one compiler must link with tests built by the other.
class TSourceLocation {
 public:
  constexpr TSourceLocation() noexcept = default;
#if defined(__cpp_lib_source_location)
  // Implicit, so a helper may forward the std::source_location it was given.
  constexpr TSourceLocation(const std::source_location& ALocation) noexcept
      : FFile(ALocation.file_name()), FLine(ALocation.line()) {}
#endif

  static constexpr TSourceLocation Current(const char* AFile = __builtin_FILE(),
                                           std::uint_least32_t ALine = __builtin_LINE()) noexcept {
    TSourceLocation location;
    location.FFile = AFile;
    location.FLine = ALine;
    return location;
  }

  // The file as the compiler was given it (static storage) and the line there, 1-based; an
  // empty name and 0 for a default-constructed location.
  constexpr const char* File() const noexcept {
    return FFile;
  }
  constexpr std::uint_least32_t Line() const noexcept {
    return FLine;
  }

 private:
  const char* FFile = "";
  std::uint_least32_t FLine = 0;
};

class EAssertionFailed : public std::exception {
 public:
  // A failure raised by hand is located where it is raised.
  explicit EAssertionFailed(std::string AMessage,
                            TSourceLocation ALocation = TSourceLocation::Current())
      : FMessage(std::move(AMessage)), FFile(ALocation.File()), FLine(ALocation.Line()) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  // The whole message, a NUL in it included, which what() would end at.
  const std::string& Message() const noexcept { return FMessage; }

  // The source file as the compiler was given it, and the line there (1-based).
  const std::string& File() const noexcept { return FFile; }
  std::uint_least32_t Line() const noexcept { return FLine; }

 private:
  std::string FMessage;
  std::string FFile;
  std::uint_least32_t FLine;
};

class TAssert {
 public:
  using TLocation = TSourceLocation;

  static void AssertTrue(Boolean ACondition, TLocation ALocation = TLocation::Current());
  static void AssertFalse(Boolean ACondition, TLocation ALocation = TLocation::Current());
  static void AssertEquals(Int64 Expected, Int64 Actual,
                           TLocation ALocation = TLocation::Current());
  static void AssertEquals(LongInt Expected, LongInt Actual,
                           TLocation ALocation = TLocation::Current());
  static void AssertEquals(const AnsiString& Expected, const AnsiString& Actual,
                           TLocation ALocation = TLocation::Current());

 protected:
  TAssert() = default;
  ~TAssert() = default;
};

}  // namespace orvane::testing

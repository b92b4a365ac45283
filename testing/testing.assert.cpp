/*
 * Turns the outcome of assertions and checks into failure texts, exceptions and records. A failed
 * assertion throws at once, while a failed check goes through Record, which files it with the
 * recorder installed at that moment or throws when there is none. Recorders form a stack through
 * FPrevious, its top held in GRecorder under GRecorderLock. The Describe functions produce the
 * value texts that the templates in the header put into their messages.
 */
#include "testing.assert.hpp"

#include <cxxabi.h>

#include <charconv>
#include <mutex>
#include <string>

namespace orvane::testing {

namespace detail {
// Defined with the test case class, which demangles class names too.
std::string DemangledName(const std::type_info& AType);
}  // namespace detail

namespace {

// Strings are quoted so that an empty string or trailing blanks stay visible in the message.
std::string Quote(const AnsiString& AText) {
  return "\"" + AText + "\"";
}

[[noreturn]] void FailEquals(const std::string& AExpected, const std::string& AActual,
                             const TSourceLocation& ALocation) {
  throw EAssertionFailed("Expected: " + AExpected + " but was: " + AActual, ALocation);
}

// The recorder failed checks go to; null outside a run. Guarded by GRecorderLock, since a test
// may check from threads of its own.
std::mutex GRecorderLock;
detail::TCheckRecorder* GRecorder = nullptr;

// Without a format or precision, to_chars writes the fewest digits that read back as the same T,
// so 0.1f gives 0.1. Widening a float to double first would give 0.10000000149011612, hence one
// DescribeFloat overload for each type.
template <typename T>
std::string ShortestText(T AValue) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

void TAssert::AssertTrue(Boolean ACondition, TLocation ALocation) {
  // ALocation is passed on explicitly; the exception's default argument would name this line
  // instead of the test's.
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

void TAssert::AssertTrue(std::string_view AMessage, Boolean ACondition, TLocation ALocation) {
  if (!ACondition)
    detail::Raise(AMessage, "Expected: true but was: false", ALocation);
}

void TAssert::AssertFalse(std::string_view AMessage, Boolean ACondition, TLocation ALocation) {
  if (ACondition)
    detail::Raise(AMessage, "Expected: false but was: true", ALocation);
}

void TAssert::CheckTrue(Boolean ACondition, TLocation ALocation) {
  // The empty message makes WithMessage leave out the leading "message: " part.
  if (!ACondition)
    detail::Record({}, "Expected: true but was: false", ALocation);
}

void TAssert::CheckTrue(std::string_view AMessage, Boolean ACondition, TLocation ALocation) {
  if (!ACondition)
    detail::Record(AMessage, "Expected: true but was: false", ALocation);
}

void TAssert::CheckFalse(Boolean ACondition, TLocation ALocation) {
  if (ACondition)
    detail::Record({}, "Expected: false but was: true", ALocation);
}

void TAssert::CheckFalse(std::string_view AMessage, Boolean ACondition, TLocation ALocation) {
  if (ACondition)
    detail::Record(AMessage, "Expected: false but was: true", ALocation);
}

void TAssert::Fail(std::string_view AMessage, TLocation ALocation) {
  throw EAssertionFailed(std::string(AMessage), ALocation);
}

// The location is dropped because ETestSkipped carries only a reason.
void TAssert::Skip(std::string_view AReason, TLocation /*ALocation*/) {
  throw ETestSkipped(std::string(AReason));
}

namespace detail {

std::string DescribeText(std::string_view AText) {
  return Quote(std::string(AText));
}

// Printable ASCII appears as itself, except the quote and the backslash, which are written as
// codes so they cannot be confused with the notation. A narrow newline gives '\x0A', and a wide
// 0x20AC gives U+20AC.
std::string DescribeCharacter(std::uint_least32_t ACode, bool ANarrow) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (ACode >= 0x20 && ACode < 0x7F && ACode != '\'' && ACode != '\\')
    return std::string("'") + static_cast<char>(ACode) + "'";
  std::string text = ANarrow ? "'\\x" : "U+";
  // Codes above 0xFFFF take six digits, so 0x1F600 gives U+01F600. The loop then emits one hex
  // digit per four bits, highest first, keeping leading zeros.
  const int digits = ANarrow ? 2 : (ACode > 0xFFFF ? 6 : 4);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    text += kHex[(ACode >> shift) & 0xF];
  return ANarrow ? text + "'" : text;
}

std::string DescribeFloat(float AValue) {
  return ShortestText(AValue);
}
std::string DescribeFloat(double AValue) {
  return ShortestText(AValue);
}
std::string DescribeFloat(long double AValue) {
  return ShortestText(AValue);
}

std::string DescribeAddress(std::uintptr_t AAddress) {
  // Room for the prefix and two hex digits per byte, 18 characters for an 8-byte address. No
  // terminator is needed, since the string is built from the range up to end.
  char buffer[2 + 2 * sizeof AAddress] = {'0', 'x'};
  const auto [end, error] = std::to_chars(buffer + 2, buffer + sizeof buffer, AAddress, 16);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string DescribeObject(const volatile void* AObject) {
  return AObject == nullptr ? std::string("nullptr")
                            : DescribeAddress(reinterpret_cast<std::uintptr_t>(AObject));
}

std::string DescribeUnprintable(const std::type_info& AType) {
  return "a value of type " + DemangledName(AType);
}

std::string ClassName(const std::type_info& AType) {
  return DemangledName(AType);
}

std::string DescribeCurrentException() {
  try {
    // Rethrows the exception being handled to find its type; with none being handled, this would
    // end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    const char* what = e.what();
    // typeid on the polymorphic reference names the class actually thrown, not std::exception.
    return DemangledName(typeid(e)) + " (" + Quote(what != nullptr ? what : "") + ")";
  } catch (...) {
    // Reached by thrown values outside std::exception, such as an int; the ABI call still names
    // their type.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? "an exception of type " + DemangledName(*type)
                           : std::string("an unknown exception");
  }
}

std::string WithMessage(std::string_view AMessage, std::string AText) {
  if (AMessage.empty())
    return AText;
  std::string text(AMessage);
  text += ": ";
  text += AText;
  return text;
}

void Raise(std::string_view AMessage, std::string AText, const TSourceLocation& ALocation) {
  throw EAssertionFailed(WithMessage(AMessage, std::move(AText)), ALocation);
}

void RaiseForCurrent(std::string_view AMessage, const std::string& AText,
                     const TSourceLocation& ALocation) {
  try {
    // The bare throws keep the original exception object, so a nested assertion retains its own
    // message and location.
    throw;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const ETestSkipped&) {
    throw;
  } catch (...) {
    Raise(AMessage, AText + DescribeCurrentException(), ALocation);
  }
}

void Record(std::string_view AMessage, std::string AText, const TSourceLocation& ALocation) {
  TFailureRecord failure{WithMessage(AMessage, std::move(AText)), ALocation.File(),
                         ALocation.Line()};
  {
    // Held until the failure is stored, so the recorder cannot be destroyed meanwhile: its
    // destructor needs this lock too. The order is GRecorderLock first, then FLock.
    std::lock_guard<std::mutex> lock(GRecorderLock);
    if (GRecorder != nullptr) {
      std::lock_guard<std::mutex> recorderLock(GRecorder->FLock);
      GRecorder->FFailures.push_back(std::move(failure));
      return;
    }
  }
  // Reached only when nothing was filed, so failure has not been moved from, and the lock is
  // already released.
  throw EAssertionFailed(std::move(failure.Message), ALocation);
}

TCheckRecorder::TCheckRecorder() noexcept {
  std::lock_guard<std::mutex> lock(GRecorderLock);
  FPrevious = GRecorder;
  GRecorder = this;
}

TCheckRecorder::~TCheckRecorder() {
  std::lock_guard<std::mutex> lock(GRecorderLock);
  // Restores the previous recorder unconditionally, so recorders must be destroyed in the reverse
  // order of their construction.
  GRecorder = FPrevious;
}

std::string DescribeText(std::u16string_view AText) {
  // As UTF-8; a lone surrogate, which has no UTF-8 form, as \uXXXX.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (std::size_t i = 0; i < AText.size(); ++i) {
    char32_t code = AText[i];
    // A high surrogate counts as a pair only when a low one follows; the size test comes first to
    // keep the lookahead in range.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      text += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        text += kHex[(code >> shift) & 0xF];
      // Skips the encoding below, which would turn the surrogate into an invalid three-byte
      // sequence.
      continue;
    }
    // The lead byte shows the sequence length and each following byte carries six bits: 0xE9
    // becomes C3 A9, 0x20AC becomes E2 82 AC, and 0x1F600 becomes F0 9F 98 80.
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text + "\"";
}

}  // namespace detail

}  // namespace orvane::testing

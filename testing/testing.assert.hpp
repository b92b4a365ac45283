/// @file
/// The assertions and checks a test may make, the exception a failed assertion raises, and the
/// skip.
///
/// An assertion that holds returns and has no other effect. One that does not hold throws
/// EAssertionFailed: the runner counts that as a failure, every other exception as an error.
/// The equality forms name their first argument as the expected value, the second as the actual,
/// and fail with "Expected: <expected> but was: <actual>". Every assertion also has a form with a
/// message as its first argument, which then leads the failure's text ("message: Expected: ...").
/// A string comparison with a message therefore takes three strings.
///
/// A check (CheckTrue, CheckFalse, CheckEquals) is an assertion that records its failure and lets
/// the test go on; a test with failed checks fails and lists every one. A check made on another
/// thread of the test is recorded too. Outside a run, where nothing records, a failed check
/// raises as an assertion does.
///
/// Skip(reason) ends the test as skipped. It raises ETestSkipped, which is not a std::exception,
/// so that a test's own catch (const std::exception&) does not swallow it.
///
/// Each assertion takes, as a defaulted last parameter, the place it is called from, so a failure
/// names the file and line of the assertion that failed; callers never pass it. A helper that
/// asserts on behalf of its caller may take a TSourceLocation (or a std::source_location) the same
/// way and pass it on, so that the failure names the helper's caller.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>
#include <version>
#if defined(__cpp_lib_format)
#include <format>
#endif
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "testing.export.hpp"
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

class ORVANE_TESTING_EXPORT EAssertionFailed : public std::exception {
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

// One failure of a test: a failed non-fatal check, or the failed assertion that ended it.
struct ORVANE_TESTING_EXPORT TFailureRecord {
  std::string Message;
  std::string File;              // empty when not known
  std::uint_least32_t Line = 0;  // 0 when not known

  // "File:Line", or empty when the place is not known.
  std::string Location() const;
};

// Raised by Skip; the runner ends the test as skipped, with the reason as its message.
class ORVANE_TESTING_EXPORT ETestSkipped {
 public:
  explicit ETestSkipped(std::string AReason) : FReason(std::move(AReason)) {}
  const std::string& Reason() const noexcept { return FReason; }

 private:
  std::string FReason;
};

// What AssertThrows answers: the exception it caught, kept alive as long as this object is.
// It is read through -> or *, and keeps its own class when E is a base of it (no slicing).
template <typename E>
class TCaughtException {
 public:
  TCaughtException(std::exception_ptr AException, const E& ACaught) noexcept
      : FException(std::move(AException)), FCaught(&ACaught) {}
  const E& operator*() const noexcept { return *FCaught; }
  const E* operator->() const noexcept { return FCaught; }
  const E& Get() const noexcept { return *FCaught; }

 private:
  std::exception_ptr FException;
  const E* FCaught;
};

namespace detail {

// A place, or what converts to one (a std::source_location): never a compared value, so that
// AssertEquals(a, b, place) is not taken for a message form.
template <typename T>
inline constexpr bool IsLocation = std::is_convertible_v<const T&, TSourceLocation>;

template <typename T>
inline constexpr bool IsCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// std::string, std::string_view, a C string, a char array: compared and printed as text.
template <typename T>
concept Text = !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t> &&
               std::is_convertible_v<const T&, std::string_view>;

// std::u16string (WideString), std::u16string_view, a char16_t string or array: compared as
// UTF-16 text, printed quoted in UTF-8.
template <typename T>
concept WideText = !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t> &&
                   std::is_convertible_v<const T&, std::u16string_view>;

// What may lead an assertion as its message.
template <typename T>
concept Message = Text<T>;

// Integers, Booleans, characters and unscoped enumerations: compared by their values.
template <typename T>
concept IntegerLike = std::is_integral_v<T> ||
    (std::is_enum_v<T>&& std::is_convertible_v<T, std::underlying_type_t<T>>);

// What a delta applies to: arithmetic types that are not Booleans or characters.
template <typename T>
concept Number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !IsCharacter<T>;

// The value std::cmp_equal and its kin accept: characters as their codes (char as an unsigned
// 8-bit code), a Boolean as 0 or 1, an enumeration as its underlying value.
template <typename T>
constexpr auto Numeric(T AValue) noexcept {
  if constexpr (std::is_enum_v<T>)
    return Numeric(static_cast<std::underlying_type_t<T>>(AValue));
  else if constexpr (std::is_same_v<T, bool>)
    return static_cast<int>(AValue);
  else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>)
    return static_cast<unsigned char>(AValue);
  else if constexpr (std::is_same_v<T, char16_t>)
    return static_cast<std::uint_least16_t>(AValue);
  else if constexpr (std::is_same_v<T, char32_t>)
    return static_cast<std::uint_least32_t>(AValue);
  else if constexpr (std::is_same_v<T, wchar_t>)
    return static_cast<std::int_least64_t>(AValue);
  else
    return AValue;
}

// The text of a Text or WideText value; nothing for a null C string.
template <typename TView, typename T>
std::optional<TView> ViewOf(const T& AValue) {
  if constexpr (std::is_array_v<T>) {
    // An array is its characters up to the first NUL, or all of them.
    TView all(AValue, std::extent_v<T>);
    return all.substr(0, all.find(typename TView::value_type{}));
  } else if constexpr (std::is_pointer_v<T>) {
    if (AValue == nullptr)
      return std::nullopt;
    return TView(AValue);
  } else {
    return TView(AValue);
  }
}
template <typename T>
std::optional<std::string_view> TextOf(const T& AValue) {
  return ViewOf<std::string_view>(AValue);
}

ORVANE_TESTING_EXPORT std::string DescribeText(std::string_view AText);
ORVANE_TESTING_EXPORT std::string DescribeText(std::u16string_view AText);
ORVANE_TESTING_EXPORT std::string DescribeCharacter(std::uint_least32_t ACode, bool ANarrow);
ORVANE_TESTING_EXPORT std::string DescribeFloat(float AValue);
ORVANE_TESTING_EXPORT std::string DescribeFloat(double AValue);
ORVANE_TESTING_EXPORT std::string DescribeFloat(long double AValue);
ORVANE_TESTING_EXPORT std::string DescribeAddress(std::uintptr_t AAddress);
ORVANE_TESTING_EXPORT std::string DescribeUnprintable(const std::type_info& AType);
// The class and message of the exception being handled; only inside a catch block.
ORVANE_TESTING_EXPORT std::string DescribeCurrentException();
ORVANE_TESTING_EXPORT std::string ClassName(const std::type_info& AType);

// A value as the messages print it: integers of every width as numbers, a Boolean as true or
// false, an enumeration by its value, text quoted, a pointer as its address or nullptr, anything
// else through operator<< (or std::format), and "a value of type T" when it has neither.
template <typename T>
std::string Describe(const T& AValue) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (std::is_same_v<U, bool>) {
    return AValue ? "true" : "false";
  } else if constexpr (IsCharacter<U>) {
    return DescribeCharacter(static_cast<std::uint_least32_t>(Numeric(AValue)),
                             std::is_same_v<U, char>);
  } else if constexpr (std::is_enum_v<U>) {
    return std::to_string(+Numeric(AValue));
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(+AValue);  // the + prints Byte and ShortInt as numbers too
  } else if constexpr (std::is_floating_point_v<U>) {
    return DescribeFloat(AValue);
  } else if constexpr (Text<U>) {
    const std::optional<std::string_view> text = TextOf(AValue);
    return text ? DescribeText(*text) : std::string("nullptr");
  } else if constexpr (WideText<U>) {
    const std::optional<std::u16string_view> text = ViewOf<std::u16string_view>(AValue);
    return text ? DescribeText(*text) : std::string("nullptr");
  } else if constexpr (std::is_pointer_v<U>) {
    return AValue == nullptr ? std::string("nullptr")
                             : DescribeAddress(reinterpret_cast<std::uintptr_t>(AValue));
  } else if constexpr (requires(std::ostream & AOut, const T& AItem) { AOut << AItem; }) {
    std::ostringstream out;
    out << AValue;
    return out.str();
#if defined(__cpp_lib_format)
  } else if constexpr (requires(const T& AItem) { std::format("{}", AItem); }) {
    return std::format("{}", AValue);
#endif
  } else {
    return DescribeUnprintable(typeid(T));
  }
}

template <typename E, typename A>
bool AreEqual(const E& AExpected, const A& AActual) {
  if constexpr (Text<E> && Text<A>) {
    const std::optional<std::string_view> expected = TextOf(AExpected), actual = TextOf(AActual);
    return expected && actual ? *expected == *actual : !expected && !actual;
  } else if constexpr (WideText<E> && WideText<A>) {
    const auto expected = ViewOf<std::u16string_view>(AExpected);
    const auto actual = ViewOf<std::u16string_view>(AActual);
    return expected && actual ? *expected == *actual : !expected && !actual;
  } else if constexpr (IntegerLike<E> && IntegerLike<A>) {
    return std::cmp_equal(Numeric(AExpected), Numeric(AActual));
  } else if constexpr (std::is_arithmetic_v<E> && std::is_arithmetic_v<A>) {
    // A floating-point value on one side at least; a NaN equals nothing.
    using C = std::common_type_t<E, A>;
    return static_cast<C>(AExpected) == static_cast<C>(AActual);
  } else {
    static_assert(
        requires(const E& AOne, const A& AOther) { static_cast<bool>(AOne == AOther); },
        "AssertEquals and CheckEquals need an == between the expected and actual types");
    return static_cast<bool>(AExpected == AActual);
  }
}

template <typename E, typename A>
std::optional<std::string> EqualsProblem(const E& AExpected, const A& AActual) {
  if (AreEqual(AExpected, AActual))
    return std::nullopt;
  return "Expected: " + Describe(AExpected) + " but was: " + Describe(AActual);
}

template <typename E, typename A>
std::optional<std::string> NotEqualsProblem(const E& AExpected, const A& AActual) {
  if (!AreEqual(AExpected, AActual))
    return std::nullopt;
  return "Expected: not " + Describe(AExpected) + " but was: " + Describe(AActual);
}

template <typename E, typename A, typename D>
std::optional<std::string> NearProblem(E AExpected, A AActual, D ADelta) {
  using TCommon = std::common_type_t<E, A, D>;
  using C = std::conditional_t<std::is_floating_point_v<TCommon>, TCommon, long double>;
  const C expected = static_cast<C>(AExpected), actual = static_cast<C>(AActual);
  // Equal values hold whatever the delta (an infinity equals itself); a NaN holds never.
  if (expected == actual || std::abs(expected - actual) <= static_cast<C>(ADelta))
    return std::nullopt;
  return "Expected: " + Describe(AExpected) + " but was: " + Describe(AActual) + " (delta " +
         Describe(ADelta) + ")";
}

enum class TOrder { Less, LessOrEqual, Greater, GreaterOrEqual };

template <TOrder O, typename L, typename R>
bool Apply(const L& ALeft, const R& ARight) {
  if constexpr (O == TOrder::Less)
    return static_cast<bool>(ALeft < ARight);
  else if constexpr (O == TOrder::LessOrEqual)
    return static_cast<bool>(ALeft <= ARight);
  else if constexpr (O == TOrder::Greater)
    return static_cast<bool>(ALeft > ARight);
  else
    return static_cast<bool>(ALeft >= ARight);
}

template <TOrder O, typename L, typename R>
bool AreOrdered(const L& ALeft, const R& ARight) {
  if constexpr (Text<L> && Text<R>) {
    const std::optional<std::string_view> left = TextOf(ALeft), right = TextOf(ARight);
    return left && right && Apply<O>(*left, *right);
  } else if constexpr (WideText<L> && WideText<R>) {
    const auto left = ViewOf<std::u16string_view>(ALeft);
    const auto right = ViewOf<std::u16string_view>(ARight);
    return left && right && Apply<O>(*left, *right);
  } else if constexpr (IntegerLike<L> && IntegerLike<R>) {
    const auto left = Numeric(ALeft);
    const auto right = Numeric(ARight);
    if constexpr (O == TOrder::Less)
      return std::cmp_less(left, right);
    else if constexpr (O == TOrder::LessOrEqual)
      return std::cmp_less_equal(left, right);
    else if constexpr (O == TOrder::Greater)
      return std::cmp_greater(left, right);
    else
      return std::cmp_greater_equal(left, right);
  } else if constexpr (std::is_arithmetic_v<L> && std::is_arithmetic_v<R>) {
    using C = std::common_type_t<L, R>;
    return Apply<O>(static_cast<C>(ALeft), static_cast<C>(ARight));
  } else {
    return Apply<O>(ALeft, ARight);
  }
}

template <TOrder O, typename L, typename R>
std::optional<std::string> OrderProblem(const L& ALeft, const R& ARight) {
  if (AreOrdered<O>(ALeft, ARight))
    return std::nullopt;
  const char* relation = O == TOrder::Less          ? "less than "
                         : O == TOrder::LessOrEqual ? "less than or equal to "
                         : O == TOrder::Greater     ? "greater than "
                                                    : "greater than or equal to ";
  return "Expected: " + std::string(relation) + Describe(ARight) + " but was: " + Describe(ALeft);
}

// What a pointer, a smart pointer or a reference stands for: the address of its object.
template <typename T>
const volatile void* ObjectOf(const T& AValue) noexcept {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return AValue;
  else if constexpr (requires(const T& APointer) {
                       { APointer.get() } -> std::convertible_to<const volatile void*>;
                     })
    return AValue.get();
  else
    return std::addressof(AValue);
}

ORVANE_TESTING_EXPORT std::string DescribeObject(const volatile void* AObject);

template <typename P>
std::optional<std::string> NullProblem(const P& APointer, bool AWantNull) {
  const bool isNull = APointer == nullptr;
  if (isNull == AWantNull)
    return std::nullopt;
  return AWantNull ? "Expected: nullptr but was: " + DescribeObject(ObjectOf(APointer))
                   : std::string("Expected: not nullptr but was: nullptr");
}

template <typename E, typename A>
std::optional<std::string> SameProblem(const E& AExpected, const A& AActual, bool AWantSame) {
  const volatile void* expected = ObjectOf(AExpected);
  const volatile void* actual = ObjectOf(AActual);
  if ((expected == actual) == AWantSame)
    return std::nullopt;
  return std::string(AWantSame ? "Expected: " : "Expected: not ") + DescribeObject(expected) +
         " but was: " + DescribeObject(actual);
}

template <typename E, typename F>
TCaughtException<E> CatchOrRaise(std::string_view AMessage, F& ACallable,
                                 const TSourceLocation& ALocation);

// A failure's text, led by the message when there is one.
ORVANE_TESTING_EXPORT std::string WithMessage(std::string_view AMessage, std::string AText);
[[noreturn]] ORVANE_TESTING_EXPORT void Raise(std::string_view AMessage, std::string AText,
                                              const TSourceLocation& ALocation);
// For the exception being handled: passes a failed assertion or a skip on as it is, and raises
// a failure "AText<class and message>" for anything else. Only inside a catch block.
[[noreturn]] ORVANE_TESTING_EXPORT void RaiseForCurrent(std::string_view AMessage,
                                                        const std::string& AText,
                                                        const TSourceLocation& ALocation);
// Files a failed check with the test that is running; raises when no test is.
ORVANE_TESTING_EXPORT void Record(std::string_view AMessage, std::string AText,
                                  const TSourceLocation& ALocation);

inline void Assert(std::string_view AMessage, std::optional<std::string> AProblem,
                   const TSourceLocation& ALocation) {
  if (AProblem)
    Raise(AMessage, std::move(*AProblem), ALocation);
}
inline void Check(std::string_view AMessage, std::optional<std::string> AProblem,
                  const TSourceLocation& ALocation) {
  if (AProblem)
    Record(AMessage, std::move(*AProblem), ALocation);
}

// While one lives, the failed checks made in the process, on any thread, are filed with it; the
// one made last is the one that files. The runner makes one around each test (tests of one
// process run one at a time).
class ORVANE_TESTING_EXPORT TCheckRecorder {
 public:
  TCheckRecorder() noexcept;
  ~TCheckRecorder();
  TCheckRecorder(const TCheckRecorder&) = delete;
  TCheckRecorder& operator=(const TCheckRecorder&) = delete;

  // Read once the threads that check have ended.
  std::vector<TFailureRecord>& Failures() noexcept { return FFailures; }

 private:
  friend void Record(std::string_view, std::string, const TSourceLocation&);
  std::mutex FLock;  // guards FFailures against checks from several threads
  std::vector<TFailureRecord> FFailures;
  TCheckRecorder* FPrevious;
};

}  // namespace detail

// The five specified forms are plain functions; every other form is a template beside them,
// constrained so that no call is ambiguous: a call the five accept exactly stays with them.
class ORVANE_TESTING_EXPORT TAssert {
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

  static void AssertTrue(std::string_view AMessage, Boolean ACondition,
                         TLocation ALocation = TLocation::Current());
  static void AssertFalse(std::string_view AMessage, Boolean ACondition,
                          TLocation ALocation = TLocation::Current());

  // Equality of any two values with ==; integers compare by value whatever their signedness.
  template <typename E, typename A>
  static void AssertEquals(const E& Expected, const A& Actual,
                           TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::EqualsProblem(Expected, Actual), ALocation);
  }
  template <detail::Message M, typename E, typename A>
  requires(!detail::IsLocation<A>) static void AssertEquals(
      const M& AMessage, const E& Expected, const A& Actual,
      TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::EqualsProblem(Expected, Actual), ALocation);
  }
  // Holds when the two differ by at most ADelta.
  template <detail::Number E, detail::Number A, detail::Number D>
  static void AssertEquals(E Expected, A Actual, D ADelta,
                           TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::NearProblem(Expected, Actual, ADelta), ALocation);
  }
  template <detail::Message M, detail::Number E, detail::Number A, detail::Number D>
  static void AssertEquals(const M& AMessage, E Expected, A Actual, D ADelta,
                           TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::NearProblem(Expected, Actual, ADelta), ALocation);
  }

  template <typename E, typename A>
  static void AssertNotEquals(const E& Expected, const A& Actual,
                              TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::NotEqualsProblem(Expected, Actual), ALocation);
  }
  template <detail::Message M, typename E, typename A>
  requires(!detail::IsLocation<A>) static void AssertNotEquals(
      const M& AMessage, const E& Expected, const A& Actual,
      TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::NotEqualsProblem(Expected, Actual), ALocation);
  }

  // A raw or smart pointer, or anything else comparable with nullptr.
  template <typename P>
  requires requires(const P& APointer) { APointer == nullptr; }
  static void AssertNull(const P& APointer, TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::NullProblem(APointer, true), ALocation);
  }
  template <detail::Message M, typename P>
  requires(!detail::IsLocation<P>) && requires(const P& APointer) { APointer == nullptr; }
  static void AssertNull(const M& AMessage, const P& APointer,
                         TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::NullProblem(APointer, true), ALocation);
  }
  template <typename P>
  requires requires(const P& APointer) { APointer == nullptr; }
  static void AssertNotNull(const P& APointer, TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::NullProblem(APointer, false), ALocation);
  }
  template <detail::Message M, typename P>
  requires(!detail::IsLocation<P>) && requires(const P& APointer) { APointer == nullptr; }
  static void AssertNotNull(const M& AMessage, const P& APointer,
                            TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::NullProblem(APointer, false), ALocation);
  }

  // The same object: two pointers (raw or smart) to it, or two references to it.
  template <typename E, typename A>
  static void AssertSame(const E& Expected, const A& Actual,
                         TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::SameProblem(Expected, Actual, true), ALocation);
  }
  template <detail::Message M, typename E, typename A>
  requires(!detail::IsLocation<A>) static void AssertSame(
      const M& AMessage, const E& Expected, const A& Actual,
      TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::SameProblem(Expected, Actual, true), ALocation);
  }
  template <typename E, typename A>
  static void AssertNotSame(const E& Expected, const A& Actual,
                            TLocation ALocation = TLocation::Current()) {
    detail::Assert({}, detail::SameProblem(Expected, Actual, false), ALocation);
  }
  template <detail::Message M, typename E, typename A>
  requires(!detail::IsLocation<A>) static void AssertNotSame(
      const M& AMessage, const E& Expected, const A& Actual,
      TLocation ALocation = TLocation::Current()) {
    detail::Assert(AMessage, detail::SameProblem(Expected, Actual, false), ALocation);
  }

  // AssertLess(a, b) holds when a < b; the others likewise with <=, > and >=.
#define ORVANE_ORDER_ASSERTION(Name, Order)                                                       \
  template <typename L, typename R>                                                               \
  static void Name(const L& ALeft, const R& ARight, TLocation ALocation = TLocation::Current()) { \
    detail::Assert({}, detail::OrderProblem<detail::TOrder::Order>(ALeft, ARight), ALocation);    \
  }                                                                                               \
  template <detail::Message M, typename L, typename R>                                            \
  requires(!detail::IsLocation<R>) static void Name(const M& AMessage, const L& ALeft,            \
                                                    const R& ARight,                              \
                                                    TLocation ALocation = TLocation::Current()) { \
    detail::Assert(AMessage, detail::OrderProblem<detail::TOrder::Order>(ALeft, ARight),          \
                   ALocation);                                                                    \
  }
  ORVANE_ORDER_ASSERTION(AssertLess, Less)
  ORVANE_ORDER_ASSERTION(AssertLessOrEqual, LessOrEqual)
  ORVANE_ORDER_ASSERTION(AssertGreater, Greater)
  ORVANE_ORDER_ASSERTION(AssertGreaterOrEqual, GreaterOrEqual)
#undef ORVANE_ORDER_ASSERTION

  // Holds when ACallable raises E or a class derived from E, and answers what it raised. A
  // failed assertion or a skip inside the callable goes on as it is, unless E is its class.
  template <typename E, std::invocable F>
  static TCaughtException<E> AssertThrows(F&& ACallable,
                                          TLocation ALocation = TLocation::Current()) {
    return detail::CatchOrRaise<E>({}, ACallable, ALocation);
  }
  template <typename E, detail::Message M, std::invocable F>
  static TCaughtException<E> AssertThrows(const M& AMessage, F&& ACallable,
                                          TLocation ALocation = TLocation::Current()) {
    return detail::CatchOrRaise<E>(AMessage, ACallable, ALocation);
  }
  template <std::invocable F>
  static void AssertNoThrow(F&& ACallable, TLocation ALocation = TLocation::Current()) {
    NoThrow({}, ACallable, ALocation);
  }
  template <detail::Message M, std::invocable F>
  static void AssertNoThrow(const M& AMessage, F&& ACallable,
                            TLocation ALocation = TLocation::Current()) {
    NoThrow(AMessage, ACallable, ALocation);
  }

  [[noreturn]] static void Fail(std::string_view AMessage,
                                TLocation ALocation = TLocation::Current());

  // Ends the test as skipped, with AReason as its message. In SetUp, the method is not run
  // and TearDown still is; in a SetUpSuite, each test of the class is skipped.
  [[noreturn]] static void Skip(std::string_view AReason,
                                TLocation ALocation = TLocation::Current());

  // The non-fatal checks: the forms of AssertTrue, AssertFalse and AssertEquals, recording
  // their failure and letting the test go on.
  static void CheckTrue(Boolean ACondition, TLocation ALocation = TLocation::Current());
  static void CheckTrue(std::string_view AMessage, Boolean ACondition,
                        TLocation ALocation = TLocation::Current());
  static void CheckFalse(Boolean ACondition, TLocation ALocation = TLocation::Current());
  static void CheckFalse(std::string_view AMessage, Boolean ACondition,
                         TLocation ALocation = TLocation::Current());
  template <typename E, typename A>
  static void CheckEquals(const E& Expected, const A& Actual,
                          TLocation ALocation = TLocation::Current()) {
    detail::Check({}, detail::EqualsProblem(Expected, Actual), ALocation);
  }
  template <detail::Message M, typename E, typename A>
  requires(!detail::IsLocation<A>) static void CheckEquals(
      const M& AMessage, const E& Expected, const A& Actual,
      TLocation ALocation = TLocation::Current()) {
    detail::Check(AMessage, detail::EqualsProblem(Expected, Actual), ALocation);
  }
  template <detail::Number E, detail::Number A, detail::Number D>
  static void CheckEquals(E Expected, A Actual, D ADelta,
                          TLocation ALocation = TLocation::Current()) {
    detail::Check({}, detail::NearProblem(Expected, Actual, ADelta), ALocation);
  }
  template <detail::Message M, detail::Number E, detail::Number A, detail::Number D>
  static void CheckEquals(const M& AMessage, E Expected, A Actual, D ADelta,
                          TLocation ALocation = TLocation::Current()) {
    detail::Check(AMessage, detail::NearProblem(Expected, Actual, ADelta), ALocation);
  }

 protected:
  TAssert() = default;
  ~TAssert() = default;

 private:
  template <typename F>
  static void NoThrow(std::string_view AMessage, F& ACallable, const TLocation& ALocation) {
    try {
      std::invoke(ACallable);
    } catch (...) {
      detail::RaiseForCurrent(AMessage, "Expected: no exception but was: ", ALocation);
    }
  }
};

namespace detail {

template <typename E, typename F>
TCaughtException<E> CatchOrRaise(std::string_view AMessage, F& ACallable,
                                 const TSourceLocation& ALocation) {
  const std::string expected = "Expected: " + ClassName(typeid(E)) + " but was: ";
  try {
    std::invoke(ACallable);
  } catch (const E& e) {
    return TCaughtException<E>(std::current_exception(), e);
  } catch (...) {
    RaiseForCurrent(AMessage, expected, ALocation);
  }
  Raise(AMessage, expected + "no exception", ALocation);
}

}  // namespace detail

}  // namespace orvane::testing

// The assertions and checks beside the five specified ones: each form's exact failure text, the
// passing case that has no effect, the message forms, the caller's place, and AssertThrows'
// answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing.assert.hpp"
#include "testing.testcase.hpp"

namespace shapes {

// Has both == and <<, so a failed comparison prints the value in its streamed form, such as (1,
// 2).
struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
  // As a friend defined in the class, it is found through the argument's own namespace, which is
  // how code in orvane::testing can print a type from shapes.
  friend std::ostream& operator<<(std::ostream& AOut, const TPoint& APoint) {
    return AOut << "(" << APoint.X << ", " << APoint.Y << ")";
  }
};

// Comparable but not printable.
struct TOpaque {
  int Value = 0;
  // Equality is enough for a comparison to compile and hold; without an operator<< a failure can
  // give only the type's name.
  bool operator==(const TOpaque&) const = default;
};

// A scoped enumeration has no implicit conversion to a number, yet its failure text must show one:
// Red prints as 1.
enum class TColour : short { Red = 1, Green = 2 };
// An unscoped enumeration converts to integers by itself, so it can also stand against a plain
// int: PlainThree equals 3.
enum TPlain : unsigned { PlainThree = 3 };

}  // namespace shapes

namespace orvane::testing {
namespace {

using A = TTestCase;

// The text of the failure the call raises; nothing when it holds.
std::optional<std::string> FailureOf(const std::function<void()>& ACall) {
  // Only EAssertionFailed is turned into text. Anything else the call throws passes through to
  // ExpectRows, which reports it as the wrong kind of exception.
  try {
    ACall();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return std::nullopt;
}

// Formats a pointer the way the failure texts are expected to, so that rows can build their text
// from addresses known only at run time. The const_cast drops volatile, because %p takes a plain
// void pointer.
std::string Address(const volatile void* APointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", const_cast<const void*>(APointer));
  return text;
}

// One call and its exact outcome. An absent Failure and an empty one differ: Fail("") must raise a
// failure whose text is empty, while a call that holds raises none.
struct TRow {
  const char* Form;
  std::function<void()> Call;
  std::optional<std::string> Failure;  // nothing: the call holds
};

// Runs each row through FailureOf and compares the whole text, not a part of it. A mismatch does
// not stop the loop, so one run shows all the rows that differ, each under its Form.
void ExpectRows(const std::vector<TRow>& ARows) {
  for (const TRow& row : ARows) {
    SCOPED_TRACE(row.Form);
    // Declared outside the macro, because the text is compared after the EXPECT_NO_THROW statement
    // has ended. If the call throws something else, it stays empty.
    std::optional<std::string> failure;
    EXPECT_NO_THROW(failure = FailureOf(row.Call)) << "raised something other than a failure";
    EXPECT_EQ(failure, row.Failure);
  }
}

// Converts to an empty optional in a row's last column, so the tables read as "this call holds".
const std::nullopt_t kHolds = std::nullopt;

// Calls that must resolve to exactly one form: an ambiguous or impossible call is not a valid
// expression, and the build stops here.
template <typename... T>
constexpr bool kEqualsCompiles = requires(const T&... AValues) {
  // The parameters are const references, so an array type such as char[4] keeps its size and
  // reaches AssertEquals as a string literal would. The call is only checked for validity and is
  // not run.
  A::AssertEquals(AValues...);
};
static_assert(kEqualsCompiles<int, std::size_t>);
static_assert(kEqualsCompiles<int, int>);
// Int64 and LongInt are tried in both orders, since an overload set can accept a mixed pair one
// way round and find it ambiguous the other way.
static_assert(kEqualsCompiles<Int64, LongInt>);
static_assert(kEqualsCompiles<LongInt, Int64>);
static_assert(kEqualsCompiles<long long, Int64>);
static_assert(kEqualsCompiles<Byte, QWord>);
// The type of a three-letter literal with its terminator, beside a std::string.
static_assert(kEqualsCompiles<char[4], std::string>);
static_assert(kEqualsCompiles<std::string, std::string>);
static_assert(kEqualsCompiles<const char*, std::string_view>);
static_assert(kEqualsCompiles<std::string, TSourceLocation>);
static_assert(kEqualsCompiles<char[2], char[2], char[2]>);          // a message and two strings
static_assert(kEqualsCompiles<char[2], char[2], TSourceLocation>);  // two strings and a place
static_assert(kEqualsCompiles<char[2], int, unsigned>);             // a message and two integers
// Three numbers are two values and a delta, whereas three strings above are a message and two
// values: the type of the first argument decides.
static_assert(kEqualsCompiles<double, double, double>);             // a delta
static_assert(kEqualsCompiles<char[2], double, double, double>);    // a message and a delta
// With a message, two values and an explicit place, all four arguments are given and nothing is
// left to a default.
static_assert(kEqualsCompiles<std::string, int, int, TSourceLocation>);
static_assert(kEqualsCompiles<bool, bool>);
static_assert(kEqualsCompiles<shapes::TColour, shapes::TColour>);
// nullptr has a type of its own, which must still compare with a typed pointer.
static_assert(kEqualsCompiles<std::nullptr_t, int*>);

// Values are compared as numbers, not after C++'s usual conversions. Those would turn -1 into
// 4294967295 beside an unsigned int and call the two equal; here the row must fail and print both
// as written. The same holds for the largest QWord, 18446744073709551615, against Int64 -1. Byte
// 200 prints as a number rather than as a character.
TEST(Equality, IntegersOfEveryWidthCompareByValueAndPrintAsNumbers) {
  // The sizes give real size_t values, 3 and 4, to set against the int 3. Rows capture these
  // vectors by reference, which is sound because ExpectRows runs the calls before the test
  // returns.
  const std::vector<int> three = {1, 2, 3};
  const std::vector<int> four = {1, 2, 3, 4};
  ExpectRows({
      {"int and size_t", [&] { A::AssertEquals(3, three.size()); }, kHolds},
      {"int and size_t, unequal", [&] { A::AssertEquals(3, four.size()); },
       "Expected: 3 but was: 4"},
      {"-1 and 4294967295u", [] { A::AssertEquals(-1, 4294967295u); },
       "Expected: -1 but was: 4294967295"},
      {"QWord max and Int64 -1",
       [] { A::AssertEquals(std::numeric_limits<QWord>::max(), Int64{-1}); },
       "Expected: 18446744073709551615 but was: -1"},
      {"Byte", [] { A::AssertEquals(Byte{200}, Byte{201}); }, "Expected: 200 but was: 201"},
      {"ShortInt", [] { A::AssertEquals(ShortInt{-5}, ShortInt{5}); }, "Expected: -5 but was: 5"},
      {"Word and SmallInt", [] { A::AssertEquals(Word{65535}, SmallInt{-1}); },
       "Expected: 65535 but was: -1"},
      {"LongWord and LongInt", [] { A::AssertEquals(LongWord{7}, LongInt{7}); }, kHolds},
      {"long long and Int64", [] { A::AssertEquals(1LL, Int64{2}); }, "Expected: 1 but was: 2"},
      {"0 and Byte", [] { A::AssertEquals(0, Byte{0}); }, kHolds},
      {"0 and QWord", [] { A::AssertEquals(0, QWord{0}); }, kHolds},
      {"0 and SmallInt", [] { A::AssertEquals(0, SmallInt{1}); }, "Expected: 0 but was: 1"},
      {"0 and unsigned long", [] { A::AssertEquals(0, 0ul); }, kHolds},
      {"Int64 specified form", [] { A::AssertEquals(Int64{1} << 40, Int64{-7}); },
       "Expected: 1099511627776 but was: -7"},
      {"LongInt specified form", [] { A::AssertEquals(LongInt{7}, LongInt{8}); },
       "Expected: 7 but was: 8"},
  });
}

// Each kind has its own printed form. A printable character stands in quotes, while '\n' becomes
// '\x0A' and the byte E9 becomes '\xE9'. A char16_t outside ASCII is given by its code point,
// U+00E9. Booleans print as words, enumerations as their numbers and pointers as addresses, with
// nullptr for a null one.
TEST(Equality, BooleansCharactersEnumerationsAndPointers) {
  // Two separate objects have different addresses, so the row with &one and &other must fail
  // whatever the values are.
  int one = 1, other = 2;
  int* none = nullptr;
  ExpectRows({
      {"Boolean", [] { A::AssertEquals(true, false); }, "Expected: true but was: false"},
      {"Boolean holds", [] { A::AssertEquals(false, false); }, kHolds},
      {"char", [] { A::AssertEquals('a', 'b'); }, "Expected: 'a' but was: 'b'"},
      {"char unprintable", [] { A::AssertEquals('\n', '\xe9'); },
       "Expected: '\\x0A' but was: '\\xE9'"},
      {"char16_t", [] { A::AssertEquals(u'a', u'\u00e9'); }, "Expected: 'a' but was: U+00E9"},
      {"scoped enumeration", [] { A::AssertEquals(shapes::TColour::Red, shapes::TColour::Green); },
       "Expected: 1 but was: 2"},
      {"unscoped enumeration and int", [] { A::AssertEquals(3, shapes::PlainThree); }, kHolds},
      {"unscoped enumeration and int, unequal", [] { A::AssertEquals(shapes::PlainThree, 4); },
       "Expected: 3 but was: 4"},
      {"pointers", [&] { A::AssertEquals(&one, &one); }, kHolds},
      {"pointers, unequal", [&] { A::AssertEquals(&one, &other); },
       "Expected: " + Address(&one) + " but was: " + Address(&other)},
      {"pointer and a null one", [&] { A::AssertEquals(&one, none); },
       "Expected: " + Address(&one) + " but was: nullptr"},
      {"nullptr and a null pointer", [&] { A::AssertEquals(nullptr, none); }, kHolds},
  });
}

TEST(Equality, TextPrintableAndUnprintableTypesAndFloatingPoint) {
  // A null with the type const char*, so the call takes the path for text. It must be told apart
  // from a string before its characters are read, and two of them are equal.
  const char* nothing = nullptr;
  const double nan = std::nan("");
  ExpectRows({
      {"literal and std::string", [] { A::AssertEquals("top", std::string("top")); }, kHolds},
      {"std::string_view and literal", [] { A::AssertEquals(std::string_view("a"), "b"); },
       "Expected: \"a\" but was: \"b\""},
      {"specified string form", [] { A::AssertEquals(std::string("observed"), std::string("x")); },
       "Expected: \"observed\" but was: \"x\""},
      {"empty and blank", [] { A::AssertEquals("", " "); }, "Expected: \"\" but was: \" \""},
      {"null C string", [&] { A::AssertEquals(nothing, "x"); }, "Expected: nullptr but was: \"x\""},
      {"two null C strings", [&] { A::AssertEquals(nothing, nothing); }, kHolds},
      {"operator<<",
       [] {
         // Only Y differs, which is enough for the defaulted == to be false; both sides then print
         // through operator<<.
         A::AssertEquals(shapes::TPoint{1, 2}, shapes::TPoint{1, 3});
       },
       "Expected: (1, 2) but was: (1, 3)"},
      {"unprintable", [] { A::AssertEquals(shapes::TOpaque{1}, shapes::TOpaque{2}); },
       "Expected: a value of type shapes::TOpaque but was: a value of type shapes::TOpaque"},
      {"unprintable holds", [] { A::AssertEquals(shapes::TOpaque{1}, shapes::TOpaque{1}); },
       kHolds},
      {"double exactly", [] { A::AssertEquals(0.5, 0.25 + 0.25); }, kHolds},
      {"int and double", [] { A::AssertEquals(1, 1.5); }, "Expected: 1 but was: 1.5"},
      {"NaN", [&] { A::AssertEquals(nan, nan); }, "Expected: nan but was: nan"},
      {"float", [] { A::AssertEquals(0.1f, 0.2f); }, "Expected: 0.1 but was: 0.2"},
  });
}

TEST(Equality, WideStringsCompareAsUtf16AndPrintAsUtf8) {
  // Typed as a wide string, to take the same path as the literals beside it; it prints as nullptr.
  const char16_t* none = nullptr;
  ExpectRows({
      {"literal and WideString", [] { A::AssertEquals(u"caf\u00e9", WideString(u"caf\u00e9")); },
       kHolds},
      {"unequal", [] { A::AssertEquals(u"caf\u00e9", WideString(u"cafe")); },
       "Expected: \"caf\xc3\xa9\" but was: \"cafe\""},
      {"beyond the basic plane", [] { A::AssertEquals(u"\U0001F600", u""); },
       "Expected: \"\xf0\x9f\x98\x80\" but was: \"\""},
      {"lone surrogate", [] { A::AssertEquals(std::u16string(1, u'\xD800'), u"x"); },
       "Expected: \"\\uD800\" but was: \"x\""},
      {"null", [&] { A::AssertEquals(none, u"x"); }, "Expected: nullptr but was: \"x\""},
      {"ordered", [] { A::AssertLess(u"a", WideString(u"b")); }, kHolds},
  });
}

// Uses the same comparison as AssertEquals with the answer reversed: 3 and 3u count as equal and
// fail, while -1 and 4294967295u differ and hold. The text says "not" before the unwanted value,
// and a leading message goes in front of it all.
TEST(Equality, NotEqualsIsTheOpposite) {
  ExpectRows({
      {"unequal", [] { A::AssertNotEquals(3, 4u); }, kHolds},
      {"equal across signedness", [] { A::AssertNotEquals(3, 3u); }, "Expected: not 3 but was: 3"},
      {"-1 and 4294967295u", [] { A::AssertNotEquals(-1, 4294967295u); }, kHolds},
      {"strings", [] { A::AssertNotEquals("a", std::string("a")); },
       "Expected: not \"a\" but was: \"a\""},
      {"message", [] { A::AssertNotEquals("ids", 7, 7); }, "ids: Expected: not 7 but was: 7"},
  });
}

TEST(Equality, ADeltaBoundsTheDifference) {
  // Infinity minus itself is NaN, which is within no bound, so the row where it equals itself
  // cannot be decided by the difference alone. As a delta, infinity shows that no bound is wide
  // enough to make NaN match.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  ExpectRows({
      {"0.1 + 0.2 exactly", [] { A::AssertEquals(0.3, 0.1 + 0.2, 0.0); },
       "Expected: 0.3 but was: 0.30000000000000004 (delta 0)"},
      {"0.1 + 0.2 within 1e-9", [] { A::AssertEquals(0.3, 0.1 + 0.2, 1e-9); }, kHolds},
      {"exactly at the delta", [] { A::AssertEquals(1.0, 1.5, 0.5); }, kHolds},
      {"float", [] { A::AssertEquals(1.5f, 1.25f, 0.125f); },
       "Expected: 1.5 but was: 1.25 (delta 0.125)"},
      {"integers", [] { A::AssertEquals(10, 12, 1); }, "Expected: 10 but was: 12 (delta 1)"},
      {"integers within", [] { A::AssertEquals(10, 12u, 2); }, kHolds},
      {"NaN never", [&] { A::AssertEquals(nan, nan, inf); },
       "Expected: nan but was: nan (delta inf)"},
      {"NaN against a number", [&] { A::AssertEquals(1.0, nan, inf); },
       "Expected: 1 but was: nan (delta inf)"},
      {"infinity equals itself", [&] { A::AssertEquals(inf, inf, 0.0); }, kHolds},
      {"message", [] { A::AssertEquals("sum", 0.3, 0.1 + 0.2, 0.0); },
       "sum: Expected: 0.3 but was: 0.30000000000000004 (delta 0)"},
  });
}

// AssertNull and AssertNotNull look at a pointer's value; AssertSame and AssertNotSame look at
// identity. Given references they compare the addresses of the objects, and given pointers the
// addresses these hold. That is why the failure for one and other shows two addresses and not 1
// and 2.
TEST(Assertions, NullAndSame) {
  int one = 1, other = 2;
  int* none = nullptr;
  // Const and not copyable, so the rows with it compile only if the assertions take a smart
  // pointer without copying it or taking it over. A raw pointer from get() counts as the same
  // object.
  const auto owned = std::make_unique<int>(3);
  // An empty shared_ptr counts as null and prints as nullptr.
  const std::shared_ptr<int> shared;
  ExpectRows({
      {"AssertNull null", [&] { A::AssertNull(none); }, kHolds},
      {"AssertNull", [&] { A::AssertNull(&one); }, "Expected: nullptr but was: " + Address(&one)},
      {"AssertNull unique_ptr", [&] { A::AssertNull(owned); },
       "Expected: nullptr but was: " + Address(owned.get())},
      {"AssertNull nullptr", [] { A::AssertNull(nullptr); }, kHolds},
      {"AssertNotNull", [&] { A::AssertNotNull(&one); }, kHolds},
      {"AssertNotNull null", [&] { A::AssertNotNull(none); },
       "Expected: not nullptr but was: nullptr"},
      {"AssertNotNull shared_ptr", [&] { A::AssertNotNull(shared); },
       "Expected: not nullptr but was: nullptr"},
      {"AssertNull message", [&] { A::AssertNull("cache", &one); },
       "cache: Expected: nullptr but was: " + Address(&one)},
      {"AssertNotNull message", [&] { A::AssertNotNull("cache", none); },
       "cache: Expected: not nullptr but was: nullptr"},
      {"AssertSame references", [&] { A::AssertSame(one, one); }, kHolds},
      {"AssertSame references, two objects", [&] { A::AssertSame(one, other); },
       "Expected: " + Address(&one) + " but was: " + Address(&other)},
      {"AssertSame pointers", [&] { A::AssertSame(&one, &one); }, kHolds},
      {"AssertSame smart and raw", [&] { A::AssertSame(owned, owned.get()); }, kHolds},
      {"AssertNotSame", [&] { A::AssertNotSame(&one, &other); }, kHolds},
      {"AssertNotSame same", [&] { A::AssertNotSame(&one, &one); },
       "Expected: not " + Address(&one) + " but was: " + Address(&one)},
      {"AssertSame message", [&] { A::AssertSame("owner", one, other); },
       "owner: Expected: " + Address(&one) + " but was: " + Address(&other)},
      {"AssertNotSame message", [&] { A::AssertNotSame("owner", one, one); },
       "owner: Expected: not " + Address(&one) + " but was: " + Address(&one)},
  });
}

// The value under test comes first and the limit second, the reverse of AssertEquals:
// AssertLess(2, 1) reads "less than 1 but was: 2". Signs are respected, so -1 is less than 0u.
// Characters order by unsigned code, 97 for 'a' against 233 for '\xe9'; as a signed char the
// latter would be -23 and the row would fail.
TEST(Assertions, OrderingInGoogleTestsOrder) {
  // NaN fails both inclusive forms. An implementation that tested "not greater" in place of "less
  // or equal" would let it pass, since each ordered comparison with NaN is false.
  const double nan = std::nan("");
  ExpectRows({
      {"Less", [] { A::AssertLess(1, 2); }, kHolds},
      {"Less fails", [] { A::AssertLess(2, 1); }, "Expected: less than 1 but was: 2"},
      {"Less equal", [] { A::AssertLess(2, 2); }, "Expected: less than 2 but was: 2"},
      {"Less across signedness", [] { A::AssertLess(-1, 0u); }, kHolds},
      {"Less across signedness fails", [] { A::AssertLess(0u, -1); },
       "Expected: less than -1 but was: 0"},
      {"Less char as unsigned code", [] { A::AssertLess('a', '\xe9'); }, kHolds},
      {"LessOrEqual", [] { A::AssertLessOrEqual(2, 2); }, kHolds},
      {"LessOrEqual fails", [] { A::AssertLessOrEqual(3, 2.5); },
       "Expected: less than or equal to 2.5 but was: 3"},
      {"LessOrEqual NaN", [&] { A::AssertLessOrEqual(nan, 1.0); },
       "Expected: less than or equal to 1 but was: nan"},
      {"Greater strings", [] { A::AssertGreater("b", std::string("a")); }, kHolds},
      {"Greater strings fails", [] { A::AssertGreater("a", "b"); },
       "Expected: greater than \"b\" but was: \"a\""},
      {"Greater prefix", [] { A::AssertGreater(std::string_view("ab"), "a"); }, kHolds},
      {"GreaterOrEqual", [] { A::AssertGreaterOrEqual(Byte{255}, ShortInt{-1}); }, kHolds},
      {"GreaterOrEqual NaN", [&] { A::AssertGreaterOrEqual(nan, 0.0); },
       "Expected: greater than or equal to 0 but was: nan"},
      {"GreaterOrEqual printable", [] { A::AssertGreaterOrEqual(std::string("a"), "b"); },
       "Expected: greater than or equal to \"b\" but was: \"a\""},
      {"Less message", [] { A::AssertLess("queue", 5u, 3); },
       "queue: Expected: less than 3 but was: 5"},
      {"LessOrEqual message", [] { A::AssertLessOrEqual("queue", 5, 3); },
       "queue: Expected: less than or equal to 3 but was: 5"},
      {"Greater message", [] { A::AssertGreater("queue", 1, 3); },
       "queue: Expected: greater than 3 but was: 1"},
      {"GreaterOrEqual message strings", [] { A::AssertGreaterOrEqual("order", "a", "b"); },
       "order: Expected: greater than or equal to \"b\" but was: \"a\""},
  });
}

// AssertThrows accepts the named class or one derived from it, and otherwise says what came
// instead: nothing, another exception with its what(), or the type of a thrown value such as int.
// A failed assertion inside the call is the test's own failure, so it passes through both
// AssertThrows and AssertNoThrow with its text unchanged, unless EAssertionFailed is the class
// asked for.
TEST(Assertions, ThrowsNoThrowAndFail) {
  // std::out_of_range derives from std::logic_error, so this one call serves both the exact class
  // and the base class.
  const auto outOfRange = [] { throw std::out_of_range("index 9"); };
  const auto runtimeError = [] { throw std::runtime_error("boom"); };
  const auto nothing = [] {};
  ExpectRows({
      {"Throws the class", [&] { A::AssertThrows<std::out_of_range>(outOfRange); }, kHolds},
      {"Throws a derived class", [&] { A::AssertThrows<std::logic_error>(outOfRange); }, kHolds},
      {"Throws nothing", [&] { A::AssertThrows<std::out_of_range>(nothing); },
       "Expected: std::out_of_range but was: no exception"},
      {"Throws another class", [&] { A::AssertThrows<std::out_of_range>(runtimeError); },
       "Expected: std::out_of_range but was: std::runtime_error (\"boom\")"},
      {"Throws a non-exception", [] { A::AssertThrows<std::out_of_range>([] { throw 42; }); },
       "Expected: std::out_of_range but was: an exception of type int"},
      {"Throws message", [&] { A::AssertThrows<std::out_of_range>("at(9)", nothing); },
       "at(9): Expected: std::out_of_range but was: no exception"},
      {"Throws lets a failed assertion through",
       [] { A::AssertThrows<std::out_of_range>([] { A::AssertEquals(1, 2); }); },
       "Expected: 1 but was: 2"},
      {"Throws a failed assertion when asked for one",
       [] { A::AssertThrows<EAssertionFailed>([] { A::AssertEquals(1, 2); }); }, kHolds},
      {"NoThrow", [&] { A::AssertNoThrow(nothing); }, kHolds},
      {"NoThrow raised", [&] { A::AssertNoThrow(runtimeError); },
       "Expected: no exception but was: std::runtime_error (\"boom\")"},
      {"NoThrow message", [&] { A::AssertNoThrow("parse", outOfRange); },
       "parse: Expected: no exception but was: std::out_of_range (\"index 9\")"},
      {"NoThrow lets a failed assertion through",
       [] { A::AssertNoThrow([] { A::AssertTrue(false); }); }, "Expected: true but was: false"},
      {"Fail", [] { A::Fail("given up"); }, "given up"},
      {"Fail empty", [] { A::Fail(""); }, ""},
  });
}

// The answer lets a test look further into the exception it expected, after the throw itself is
// over.
TEST(Assertions, ThrowsAnswersTheExceptionWithItsOwnClass) {
  const auto caught =
      TTestCase::AssertThrows<std::logic_error>([] { throw std::out_of_range("index 9 of 3"); });
  EXPECT_STREQ(caught->what(), "index 9 of 3");
  // The call asked for std::logic_error, and the cast back to std::out_of_range works only if the
  // object kept its full class and was not cut down to the base.
  EXPECT_NE(dynamic_cast<const std::out_of_range*>(&*caught), nullptr);
  // Get and the dereference must lead to the same object, not to two copies.
  EXPECT_EQ(&caught.Get(), &*caught);
  const auto failure =
      TTestCase::AssertThrows<EAssertionFailed>([] { TTestCase::AssertEquals(3, 4); });
  // When EAssertionFailed is asked for, the inner failure is the answer and its message can be
  // read.
  EXPECT_EQ(failure->Message(), "Expected: 3 but was: 4");
  // A skip is not an exception of the test's: it goes on.
  EXPECT_THROW(TTestCase::AssertThrows<std::exception>([] { TTestCase::Skip("later"); }),
               ETestSkipped);
  // AssertNoThrow lets a skip pass as well; were it reported as an unexpected exception, a skipped
  // test would count as failed.
  EXPECT_THROW(TTestCase::AssertNoThrow([] { TTestCase::Skip("later"); }), ETestSkipped);
}

// The number of arguments decides what a leading string is. AssertEquals("x", "a") compares two
// strings and fails, while AssertEquals("x", "a", "a") takes "x" as the message, compares the rest
// and holds. The message leads the text with ": " after it, but an empty one adds nothing, not
// even the separator.
TEST(Assertions, MessageFormsLeadTheFailureAndAreNotTakenForTheTwoStringForm) {
  ExpectRows({
      {"AssertTrue", [] { A::AssertTrue("flag", false); }, "flag: Expected: true but was: false"},
      {"AssertTrue holds", [] { A::AssertTrue("flag", true); }, kHolds},
      {"AssertFalse", [] { A::AssertFalse(std::string("flag"), true); },
       "flag: Expected: false but was: true"},
      {"AssertEquals integers", [] { A::AssertEquals("tokens after the parse", 3, 4); },
       "tokens after the parse: Expected: 3 but was: 4"},
      {"AssertEquals Int64", [] { A::AssertEquals("big", Int64{1}, Int64{2}); },
       "big: Expected: 1 but was: 2"},
      {"AssertEquals three strings", [] { A::AssertEquals("name", "a", std::string("b")); },
       "name: Expected: \"a\" but was: \"b\""},
      {"AssertEquals three equal strings", [] { A::AssertEquals("a", "a", "a"); }, kHolds},
      {"AssertEquals message and equal strings", [] { A::AssertEquals("x", "a", "a"); }, kHolds},
      {"AssertEquals two strings are no message form", [] { A::AssertEquals("x", "a"); },
       "Expected: \"x\" but was: \"a\""},
      {"AssertEquals std::string message", [] { A::AssertEquals(std::string("n"), 0u, -0); },
       kHolds},
      {"empty message", [] { A::AssertEquals("", 1, 2); }, "Expected: 1 but was: 2"},
  });
}

// Each form must report the file and line where the test called it, not a place inside the
// assertion. This is checked form by form, because an overload that passes its work on to another
// has to pass the caller's place along too.
TEST(Assertions, NameThePlaceOfTheirCaller) {
  struct TPlaceRow {
    const char* Name;
    std::function<void()> Fails;
    // The same type that std::source_location uses for a line.
    std::uint_least32_t Line;
  };
  // The rows on null and identity need a real object whose address is not null.
  int one = 1;
  // Each lambda sits on one line, so the line of its assertion is the line of its row.
  // clang-format off
  const TPlaceRow rows[] = {
      {"AssertTrue message", [] { A::AssertTrue("m", false); }, __LINE__},
      {"AssertFalse message", [] { A::AssertFalse("m", true); }, __LINE__},
      {"AssertEquals", [] { A::AssertEquals(1u, 2); }, __LINE__},
      {"AssertEquals message", [] { A::AssertEquals("m", 1u, 2); }, __LINE__},
      {"AssertEquals delta", [] { A::AssertEquals(1.0, 2.0, 0.5); }, __LINE__},
      {"AssertEquals message delta", [] { A::AssertEquals("m", 1.0, 2.0, 0.5); }, __LINE__},
      {"AssertNotEquals", [] { A::AssertNotEquals(1, 1); }, __LINE__},
      {"AssertNotEquals message", [] { A::AssertNotEquals("m", 1, 1); }, __LINE__},
      {"AssertNull", [&] { A::AssertNull(&one); }, __LINE__},
      {"AssertNull message", [&] { A::AssertNull("m", &one); }, __LINE__},
      {"AssertNotNull", [] { A::AssertNotNull(nullptr); }, __LINE__},
      {"AssertNotNull message", [] { A::AssertNotNull("m", nullptr); }, __LINE__},
      {"AssertSame", [&] { A::AssertSame(&one, nullptr); }, __LINE__},
      {"AssertSame message", [&] { A::AssertSame("m", &one, nullptr); }, __LINE__},
      {"AssertNotSame", [&] { A::AssertNotSame(one, one); }, __LINE__},
      {"AssertNotSame message", [&] { A::AssertNotSame("m", one, one); }, __LINE__},
      {"AssertLess", [] { A::AssertLess(2, 1); }, __LINE__},
      {"AssertLess message", [] { A::AssertLess("m", 2, 1); }, __LINE__},
      {"AssertLessOrEqual", [] { A::AssertLessOrEqual(2, 1); }, __LINE__},
      {"AssertLessOrEqual message", [] { A::AssertLessOrEqual("m", 2, 1); }, __LINE__},
      {"AssertGreater", [] { A::AssertGreater(1, 2); }, __LINE__},
      {"AssertGreater message", [] { A::AssertGreater("m", 1, 2); }, __LINE__},
      {"AssertGreaterOrEqual", [] { A::AssertGreaterOrEqual(1, 2); }, __LINE__},
      {"AssertGreaterOrEqual message", [] { A::AssertGreaterOrEqual("m", 1, 2); }, __LINE__},
      {"AssertThrows", [] { A::AssertThrows<std::exception>([] {}); }, __LINE__},
      {"AssertThrows message", [] { A::AssertThrows<std::exception>("m", [] {}); }, __LINE__},
      {"AssertThrows other", [] { A::AssertThrows<std::range_error>([] { throw 1; }); }, __LINE__},
      {"AssertNoThrow", [] { A::AssertNoThrow([] { throw 1; }); }, __LINE__},
      {"AssertNoThrow message", [] { A::AssertNoThrow("m", [] { throw 1; }); }, __LINE__},
      {"Fail", [] { A::Fail("m"); }, __LINE__},
      // Outside a run a failed check raises, at its own place.
      {"CheckTrue", [] { A::CheckTrue(false); }, __LINE__},
      {"CheckTrue message", [] { A::CheckTrue("m", false); }, __LINE__},
      {"CheckFalse", [] { A::CheckFalse(true); }, __LINE__},
      {"CheckFalse message", [] { A::CheckFalse("m", true); }, __LINE__},
      {"CheckEquals", [] { A::CheckEquals(1, 2); }, __LINE__},
      {"CheckEquals message", [] { A::CheckEquals("m", 1, 2); }, __LINE__},
      {"CheckEquals delta", [] { A::CheckEquals(1.0, 2.0, 0.5); }, __LINE__},
      {"CheckEquals message delta", [] { A::CheckEquals("m", 1.0, 2.0, 0.5); }, __LINE__},
  };
  // clang-format on
  for (const TPlaceRow& row : rows) {
    SCOPED_TRACE(row.Name);
    try {
      // A return without an exception reaches the failure on the next line. An exception of any
      // other class is not caught here; it ends the loop and GoogleTest fails the test.
      row.Fails();
      ADD_FAILURE() << "no EAssertionFailed";
    } catch (const EAssertionFailed& e) {
      // The lambdas must stay in this source file, since the place they report is compared with
      // its name.
      EXPECT_EQ(e.File(), __FILE__);
      EXPECT_EQ(e.Line(), row.Line);
    }
  }
}

// A check's text, read from a recorder as the runner keeps one around each test.
struct TCheckRow {
  // Has the same columns as TRow, but the outcome is read from a recorder, because inside one a
  // failed check does not raise.
  const char* Form;
  std::function<void()> Call;
  std::optional<std::string> Failure;
};

// A check differs from its assertion only in what follows a failure: the text is the same, but it
// is filed with the recorder and the test continues. Each row therefore verifies that the call
// returned, and then what was filed.
TEST(Checks, RecordTheSameTextsAsTheAssertionsAndGoOn) {
  const std::vector<int> three = {1, 2, 3};
  const TCheckRow rows[] = {
      {"CheckTrue", [] { A::CheckTrue(false); }, "Expected: true but was: false"},
      {"CheckTrue holds", [] { A::CheckTrue(true); }, kHolds},
      {"CheckTrue message", [] { A::CheckTrue("ready", false); },
       "ready: Expected: true but was: false"},
      {"CheckFalse", [] { A::CheckFalse(true); }, "Expected: false but was: true"},
      {"CheckFalse holds", [] { A::CheckFalse(false); }, kHolds},
      {"CheckFalse message", [] { A::CheckFalse("done", true); },
       "done: Expected: false but was: true"},
      {"CheckEquals size", [&] { A::CheckEquals(3, three.size()); }, kHolds},
      {"CheckEquals across signedness", [] { A::CheckEquals(-1, 4294967295u); },
       "Expected: -1 but was: 4294967295"},
      {"CheckEquals Byte", [] { A::CheckEquals(Byte{1}, Byte{2}); }, "Expected: 1 but was: 2"},
      {"CheckEquals strings", [] { A::CheckEquals("a", std::string("b")); },
       "Expected: \"a\" but was: \"b\""},
      {"CheckEquals three strings", [] { A::CheckEquals("name", "a", "b"); },
       "name: Expected: \"a\" but was: \"b\""},
      {"CheckEquals message", [] { A::CheckEquals("tokens after the parse", 3, 4); },
       "tokens after the parse: Expected: 3 but was: 4"},
      {"CheckEquals delta", [] { A::CheckEquals(0.3, 0.1 + 0.2, 0.0); },
       "Expected: 0.3 but was: 0.30000000000000004 (delta 0)"},
      {"CheckEquals delta holds", [] { A::CheckEquals(0.3, 0.1 + 0.2, 1e-12); }, kHolds},
      {"CheckEquals message delta", [] { A::CheckEquals("sum", 1.0, 2.0, 0.5); },
       "sum: Expected: 1 but was: 2 (delta 0.5)"},
  };
  for (const TCheckRow& row : rows) {
    SCOPED_TRACE(row.Form);
    // A new recorder for each row, so the count starts at zero. While it lives, failed checks are
    // filed with it; without one they would raise, as the rows on places above show.
    detail::TCheckRecorder recorder;
    // Set only after the call has returned, so it stays false if the check left by an exception.
    bool wentOn = false;
    EXPECT_NO_THROW({
      row.Call();
      wentOn = true;
    });
    EXPECT_TRUE(wentOn);
    if (row.Failure) {
      // Exactly one entry: a check that filed its failure twice would be caught here. The ASSERT
      // also keeps the index below within range.
      ASSERT_EQ(recorder.Failures().size(), 1u);
      EXPECT_EQ(recorder.Failures()[0].Message, *row.Failure);
      EXPECT_EQ(recorder.Failures()[0].File, __FILE__);
    } else {
      // A check that holds must leave no trace.
      EXPECT_TRUE(recorder.Failures().empty());
    }
  }
}

// A test may start threads of its own, and their failed checks belong to the same test.
TEST(Checks, AreRecordedFromEveryThreadOfTheTest) {
  // Made on the main thread only, so checks on the other threads must be able to find a recorder
  // they did not create. A check that found none would raise, and an exception that leaves a
  // thread's function ends the whole program.
  detail::TCheckRecorder recorder;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([i] {
      // i runs from 0 to 3 and so cannot equal -1: each of the 100 checks fails in each thread.
      for (int j = 0; j < 100; ++j)
        A::CheckEquals(i, -1);
    });
  // All threads must be done before the failures are read and before the recorder goes out of
  // scope.
  for (std::thread& thread : threads)
    thread.join();
  // 4 threads with 100 failures each; entries lost to simultaneous writes would make the number
  // smaller.
  EXPECT_EQ(recorder.Failures().size(), 400u);
}

// Recorders nest like scopes, which is needed when a test runs another test inside itself: the
// inner one's failures must not count against the outer.
TEST(Checks, TheInnermostRecorderFilesAndTheOuterOneComesBack) {
  detail::TCheckRecorder outer;
  {
    // Takes over from the outer recorder until the end of this block, when its destructor puts the
    // outer one back.
    detail::TCheckRecorder inner;
    A::CheckTrue(false);
    EXPECT_EQ(inner.Failures().size(), 1u);
  }
  // The inner failure was not passed on, neither when it was filed nor when the inner recorder
  // ended.
  EXPECT_TRUE(outer.Failures().empty());
  A::CheckTrue(false);
  A::CheckFalse(true);
  // Must be an ASSERT, since the next line reads the second entry.
  ASSERT_EQ(outer.Failures().size(), 2u);
  // Entries keep the order in which the checks failed, so the second is that of CheckFalse.
  EXPECT_EQ(outer.Failures()[1].Message, "Expected: false but was: true");
}

// Because the skip is outside the std::exception family, a test body that catches std::exception
// around its own code does not swallow it by accident.
TEST(Skip, RaisesASkipThatIsNoStdException) {
  try {
    try {
      TTestCase::Skip("no network here");
    } catch (const std::exception&) {
      // Reached only if ETestSkipped derived from std::exception, as this inner handler is tried
      // before the outer one.
      ADD_FAILURE() << "a skip was caught as a std::exception";
    }
    // A skip leaves both blocks at once, so reaching this line means that nothing was thrown or
    // that the inner handler took it.
    ADD_FAILURE() << "no skip";
  } catch (const ETestSkipped& e) {
    EXPECT_EQ(e.Reason(), "no network here");
  }
}

}  // namespace
}  // namespace orvane::testing

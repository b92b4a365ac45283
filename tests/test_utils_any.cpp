// Boxed values: what goes into a TAny<T> comes back unchanged, and NoneValue lives exactly as
// long as the program.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "support/none_value_at_exit.hpp"
#include "utils.any.hpp"

namespace orvane {
namespace {

template <typename T>
const T& Unbox(const TAnyValue& AValue) {
  auto* box = dynamic_cast<const TAny<T>*>(&AValue);
  if (box == nullptr)
    throw std::bad_cast();
  return box->Value();
}

template <typename T>
T RoundTrip(T AValue) {
  std::unique_ptr<TAnyValue> box = std::make_unique<TAny<T>>(AValue);
  return Unbox<T>(*box);
}

TEST(AnyValue, ScalarBoxesAnswerWhatTheyWereMadeWith) {
  EXPECT_EQ(RoundTrip<Byte>(255), 255);
  EXPECT_EQ(RoundTrip<ShortInt>(-128), -128);
  EXPECT_EQ(RoundTrip<Word>(65535), 65535);
  EXPECT_EQ(RoundTrip<SmallInt>(-32768), -32768);
  EXPECT_EQ(RoundTrip<LongInt>(-2147483647 - 1), -2147483647 - 1);
  EXPECT_EQ(RoundTrip<LongWord>(4294967295u), 4294967295u);
  EXPECT_EQ(RoundTrip<QWord>(18446744073709551615ull), 18446744073709551615ull);
  EXPECT_EQ(RoundTrip<Int64>(-9223372036854775807ll - 1), -9223372036854775807ll - 1);
  EXPECT_EQ(RoundTrip<Single>(1.5f), 1.5f);
  EXPECT_EQ(RoundTrip<Currency>(Currency::FromRaw(-12345678)).Raw(), -12345678);
  EXPECT_EQ(RoundTrip<Boolean>(true), true);
  EXPECT_EQ(RoundTrip<Char>('\xE9'), '\xE9');
  EXPECT_EQ(RoundTrip<WideChar>(u'\u00E9'), u'\u00E9');
  EXPECT_EQ(RoundTrip<WideString>(u"h\u00E9"), u"h\u00E9");
}

TEST(AnyValue, ExtendedKeepsAllEightyBits) {
  // 1 + 2^-63 differs from 1 only in the lowest bit of the 64-bit significand.
  const Extended value = 1.0L + LDBL_EPSILON;
  ASSERT_NE(value, 1.0L);
  const Extended back = RoundTrip<Extended>(value);
  // Compare the ten significant bytes; the rest of a long double is padding.
  EXPECT_EQ(std::memcmp(&back, &value, 10), 0);
  EXPECT_GT(sizeof(TAny<Extended>), sizeof(TAny<Double>));
}

TEST(AnyValue, RealAndDoubleBoxesHoldTheSameRepresentation) {
  static_assert(std::is_same_v<TAny<Real>, TAny<Double>>);
  const Real real = RoundTrip<Real>(0.1);
  const Double dbl = RoundTrip<Double>(0.1);
  EXPECT_EQ(std::memcmp(&real, &dbl, sizeof(Double)), 0);
  EXPECT_TRUE(std::isnan(RoundTrip<Double>(NAN)));
}

TEST(AnyValue, StringBoxKeepsItsOwnCopy) {
  auto caller = std::make_unique<AnsiString>("a text long enough to live on the heap, not inline");
  std::unique_ptr<TAnyValue> box = std::make_unique<TAny<AnsiString>>(*caller);
  (*caller)[0] = 'X';
  caller.reset();
  EXPECT_EQ(Unbox<AnsiString>(*box), "a text long enough to live on the heap, not inline");
  box.reset();  // destroyed through the base: the sanitizer build would report a leaked string
}

TEST(AnyValue, StringBoxTakesALiteral) {
  const TAny<AnsiString> box("text");
  EXPECT_EQ(box.Value(), "text");
}

TEST(AnyValue, PointerBoxDoesNotOwnWhatItPointsTo) {
  auto target = std::make_unique<int>(42);
  {
    std::unique_ptr<TAnyValue> box = std::make_unique<TAny<Pointer>>(target.get());
    EXPECT_EQ(Unbox<Pointer>(*box), target.get());
  }
  EXPECT_EQ(*target, 42);  // a box that freed it would make this a use after free
}

TEST(AnyValue, ABoxOfAnotherTypeIsNotReadAsTheExpectedOne) {
  std::unique_ptr<TAnyValue> box = std::make_unique<TAny<LongInt>>(7);
  EXPECT_EQ(dynamic_cast<TAny<AnsiString>*>(box.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TAny<LongInt>*>(NoneValue), nullptr);
}

// BoxCast, the checked read: the right kind answers the box itself, any other kind (NoneValue,
// another element type, a user's own box, null) answers null or raises naming both kinds.
class TUserBox : public TAnyValue {};

TEST(BoxCast, AnswersTheBoxOfTheRightKind) {
  TAny<LongInt> number(7);
  TAnyValue* value = &number;
  const TAnyValue* constValue = &number;
  ASSERT_EQ(BoxCast<LongInt>(value), &number);
  EXPECT_EQ(BoxCast<LongInt>(value)->Value(), 7);
  EXPECT_EQ(BoxCast<LongInt>(constValue), &number);
  EXPECT_EQ(&BoxCast<LongInt>(*value), &number);
  EXPECT_EQ(BoxCast<LongInt>(*constValue).Value(), 7);
  TAny<Real> real(0.5);
  EXPECT_EQ(BoxCast<Double>(static_cast<TAnyValue*>(&real)), &real);  // Real is Double
}

TEST(BoxCast, RefusesEveryOtherKindNamingBoth) {
  TAny<AnsiString> text("x");
  TAny<LongWord> unsignedNumber(7u);
  TUserBox user;
  TAny<std::pair<int, int>> unlisted({1, 2});
  const struct {
    TAnyValue* Value;
    const char* Message;
  } cases[] = {
      {&text, "BoxCast: expected TAny<LongInt>, got TAny<AnsiString>."},
      {&unsignedNumber, "BoxCast: expected TAny<LongInt>, got TAny<LongWord>."},
      {NoneValue, "BoxCast: expected TAny<LongInt>, got TNoneValue."},
      {&user, "BoxCast: expected TAny<LongInt>, got orvane::(anonymous namespace)::TUserBox."},
      {&unlisted, "BoxCast: expected TAny<LongInt>, got orvane::TAny<std::pair<int, int> >."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoxCast<LongInt>(c.Value), nullptr) << c.Message;
    EXPECT_EQ(BoxCast<LongInt>(static_cast<const TAnyValue*>(c.Value)), nullptr) << c.Message;
    try {
      (void)BoxCast<LongInt>(*c.Value);
      ADD_FAILURE() << "no exception: " << c.Message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_THROW((void)BoxCast<LongInt>(*static_cast<const TAnyValue*>(c.Value)),
                 std::invalid_argument);
  }
  EXPECT_EQ(BoxCast<LongInt>(static_cast<TAnyValue*>(nullptr)), nullptr);
}

// Taken during static initialisation of this test program, before main.
TNoneValue* const NoneValueAtStaticInit = NoneValue;

TEST(NoneValueLifetime, IsOneObjectFromStaticInitialisationOn) {
  ASSERT_NE(NoneValueAtStaticInit, nullptr);
  EXPECT_EQ(NoneValue, NoneValueAtStaticInit);
}

// Runs after every static destructor of the program: the reference must be null by then.
// Where the library is a shared one, it is finalised after the program's own destructor
// functions, this one included, so the check can see it cleared only in the static form.
#ifdef ORVANE_TEST_SHARED_LIBRARY
constexpr bool kLateCheck = false;
#else
constexpr bool kLateCheck = true;
#endif
constexpr int kCodeAtExit = kLateCheck ? 42 : 0;
bool CheckNoneValueAtExit = false;
__attribute__((destructor)) void ReportNoneValueAfterFinalisation() {
  if (CheckNoneValueAtExit)
    _exit(NoneValue == nullptr ? 42 : 43);
}

TEST(NoneValueLifetime, IsNullAfterFinalisation) {
  if (!kLateCheck)
    GTEST_SKIP() << "a shared library is finalised after the program's destructor functions";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CheckNoneValueAtExit = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

// A static destructor of the user's, in another translation unit, still finds NoneValue and
// can pass it to a manager (code 44 otherwise); after it, the late function above finds null.
TEST(NoneValueLifetime, IsUsableInAUsersStaticDestructor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::gCheckNoneValueInStaticDestructor = true;
        CheckNoneValueAtExit = kLateCheck;
        std::exit(0);
      },
      ::testing::ExitedWithCode(kCodeAtExit), "");
}

// A function-local static made during main is destroyed before the static objects made
// before main; it finds NoneValue too.
TEST(NoneValueLifetime, IsUsableInAFunctionLocalStaticDestructor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct TLocalUser {
          ~TLocalUser() {
            if (NoneValue == nullptr)
              _exit(45);
          }
        };
        static TLocalUser user;
        CheckNoneValueAtExit = kLateCheck;
        std::exit(0);
      },
      ::testing::ExitedWithCode(kCodeAtExit), "");
}

}  // namespace
}  // namespace orvane

// The four default functor families over every element type, driven by one table of rows per
// type; each row is checked in both argument orders through all four families.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "utils.functor.hpp"

namespace orvane {
namespace {

template <typename V>
struct Row {
  V A;
  V B;
  LongInt Compare;  // Call(A, B) of the three-way functor; Call(B, A) is its negation
  bool Equal;       // differs from Compare == 0 only for unordered pairs (NaN)
};

template <typename V>
std::vector<Row<V>> Rows();

template <typename V>
std::vector<Row<V>> FloatRows(V ANextAboveOne) {
  const V nan = std::numeric_limits<V>::quiet_NaN();
  const V inf = std::numeric_limits<V>::infinity();
  return {{nan, V(1), 0, false},
          {nan, nan, 0, false},
          {V(-0.0), V(0.0), 0, true},
          {V(1), ANextAboveOne, -1, false},
          {-inf, std::numeric_limits<V>::denorm_min(), -1, false},
          {V(2.5), V(2.5), 0, true}};
}

// clang-format off
template <> std::vector<Row<Byte>> Rows() { return {{0, 255, -1, false}, {7, 7, 0, true}}; }
template <> std::vector<Row<ShortInt>> Rows() {
  // The same bit patterns as the Byte row 0 / 255, ordered as signed values.
  return {{0, -1, 1, false}, {-128, 127, -1, false}, {5, 5, 0, true}};
}
template <> std::vector<Row<Word>> Rows() { return {{0, 65535, -1, false}, {1, 1, 0, true}}; }
template <> std::vector<Row<SmallInt>> Rows() {
  return {{-1, 0, -1, false}, {32767, -32768, 1, false}, {-3, -3, 0, true}};
}
template <> std::vector<Row<LongInt>> Rows() {
  return {{-1, 0, -1, false}, {2147483647, -2147483647 - 1, 1, false}, {0, 0, 0, true}};
}
template <> std::vector<Row<LongWord>> Rows() {
  return {{4294967295u, 0u, 1, false}, {0x80000000u, 0x7FFFFFFFu, 1, false}, {9u, 9u, 0, true}};
}
template <> std::vector<Row<QWord>> Rows() {
  return {{18446744073709551615ull, 0, 1, false}, {1ull << 63, (1ull << 63) - 1, 1, false},
          {3, 3, 0, true}};
}
template <> std::vector<Row<Int64>> Rows() {
  return {{-1, 0, -1, false}, {INT64_MIN, INT64_MAX, -1, false}, {-8, -8, 0, true}};
}
template <> std::vector<Row<Single>> Rows() { return FloatRows<Single>(std::nextafter(1.0f, 2.0f)); }
template <> std::vector<Row<Double>> Rows() { return FloatRows<Double>(1.0 + DBL_EPSILON); }
// Differs from 1 only in the lowest bit of the 64-bit significand.
template <> std::vector<Row<Extended>> Rows() { return FloatRows<Extended>(1.0L + LDBL_EPSILON); }
template <> std::vector<Row<Currency>> Rows() {
  return {{Currency::FromRaw(INT64_MIN), Currency::FromRaw(0), -1, false},
          {Currency::FromRaw(1), Currency::FromRaw(0), 1, false},
          {Currency::FromRaw(-5), Currency::FromRaw(-5), 0, true}};
}
template <> std::vector<Row<Boolean>> Rows() { return {{false, true, -1, false}, {true, true, 0, true}}; }
template <> std::vector<Row<Char>> Rows() {
  return {{'\x80', '\x7F', 1, false}, {'\xFF', '\0', 1, false}, {'A', 'a', -1, false},
          {'q', 'q', 0, true}};
}
template <> std::vector<Row<WideChar>> Rows() {
  return {{u'\u00E9', u'z', 1, false}, {u'\uFFFF', u'\0', 1, false}, {u'x', u'x', 0, true}};
}
template <> std::vector<Row<AnsiString>> Rows() {
  return {{"ab", "abc", -1, false},
          {"", "a", -1, false},
          {"", "", 0, true},
          {"Z", "a", -1, false},          // every upper-case ASCII letter before lower case
          {"\x80", "\x7F", 1, false},     // bytes compare unsigned
          {"\xFF" "a", "zzz", 1, false},
          {"abd", "abc", 1, false},
          {std::string("a\0b", 3), std::string("a\0c", 3), -1, false},  // counted, not C strings
          {std::string("same text"), std::string("same text"), 0, true}};
}
template <> std::vector<Row<WideString>> Rows() {
  return {{u"\u00E9a", u"zz", 1, false},  // an accented letter after every ASCII one
          {u"ab", u"abc", -1, false},
          // By code units: the surrogate 0xD800 of U+10000 comes before the unit 0xFFFF.
          {u"\U00010000", u"\uFFFF", -1, false},
          {u"", u"", 0, true}};
}
// clang-format on

template <typename V>
class DefaultFunctors : public ::testing::Test {};

using ElementTypes =
    ::testing::Types<Byte, ShortInt, Word, SmallInt, LongInt, LongWord, QWord, Int64, Single,
                     Double, Extended, Currency, Boolean, Char, WideChar, AnsiString, WideString>;
TYPED_TEST_SUITE(DefaultFunctors, ElementTypes);

TYPED_TEST(DefaultFunctors, AnswerTheOrderOfEveryRowInBothDirections) {
  using V = TypeParam;
  const TDefaultCompareFunctor<V> compare;
  const TDefaultLessFunctor<V> less;
  const TDefaultGreaterFunctor<V> greater;
  const TDefaultEqualFunctor<V> equal;
  const auto rows = Rows<V>();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row<V>& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(compare.Call(row.A, row.B), row.Compare);
    EXPECT_EQ(compare.Call(row.B, row.A), -row.Compare);
    EXPECT_EQ(less.Call(row.A, row.B), row.Compare == -1);
    EXPECT_EQ(less.Call(row.B, row.A), row.Compare == 1);
    EXPECT_EQ(greater.Call(row.A, row.B), row.Compare == 1);
    EXPECT_EQ(greater.Call(row.B, row.A), row.Compare == -1);
    EXPECT_EQ(equal.Call(row.A, row.B), row.Equal);
    EXPECT_EQ(equal.Call(row.B, row.A), row.Equal);
  }
}

TYPED_TEST(DefaultFunctors, ThreeWayAnswersOnlyMinusOneZeroOrOne) {
  const TDefaultCompareFunctor<TypeParam> compare;
  for (const auto& row : Rows<TypeParam>()) {
    const LongInt r = compare.Call(row.A, row.B);
    EXPECT_TRUE(r == -1 || r == 0 || r == 1) << r;
  }
}

// A comparison never copies a string: class types travel by const reference.
static_assert(std::is_same_v<TBinaryFunctor<AnsiString, LongInt>::ParamType, const AnsiString&>);
static_assert(std::is_same_v<TBinaryFunctor<WideString, LongInt>::ParamType, const WideString&>);
static_assert(std::is_same_v<TBinaryFunctor<LongWord, LongInt>::ParamType, LongWord>);

// The default a container takes when no functor is named: the family's class for each element
// type, and nothing for a type outside the families.
TYPED_TEST(DefaultFunctors, TheDefaultCompareFunctorIsTheFamilysClass) {
  static_assert(FunctorFamilyType<TypeParam>);
  static_assert(
      std::is_same_v<TDefaultCompareFunctorFor<TypeParam>, TDefaultCompareFunctor<TypeParam>>);
  const TDefaultCompareFunctorFor<TypeParam> chosen;
  for (const auto& row : Rows<TypeParam>())
    EXPECT_EQ(chosen.Call(row.A, row.B), row.Compare);
}
static_assert(std::is_same_v<TDefaultCompareFunctorFor<Real>, TDefaultCompareFunctor<Double>>);
static_assert(!FunctorFamilyType<Pointer> && !FunctorFamilyType<const LongInt> &&
              !FunctorFamilyType<int*> && !FunctorFamilyType<std::u32string>);

struct Unordered {
  int Tag;
};

TEST(UnsortableFunctor, AnswersZeroForAnyTwoValues) {
  const TUnsortableFunctor<Unordered> unsortable;
  EXPECT_EQ(unsortable.Call(Unordered{1}, Unordered{2}), 0);
  const TUnsortableFunctor<LongInt> ints;
  EXPECT_EQ(ints.Call(-5, 9), 0);
  EXPECT_EQ(ints.Call(9, -5), 0);
}

// A user's functor overrides the one virtual Call and works through the base.
class TReverseCompare : public TBinaryFunctor<LongInt, LongInt> {
 public:
  LongInt Call(LongInt AValue1, LongInt AValue2) const override {
    return TDefaultCompareFunctor<LongInt>().Call(AValue2, AValue1);
  }
};

TEST(BinaryFunctor, AUserFunctorIsCalledThroughTheBase) {
  const TReverseCompare reverse;
  const TBinaryFunctor<LongInt, LongInt>& base = reverse;
  EXPECT_EQ(base.Call(1, 2), 1);
  static_assert(CompareFunctorFor<TReverseCompare, LongInt>);
  static_assert(!CompareFunctorFor<TDefaultLessFunctor<LongInt>, LongInt>);
}

// Every named class derives from its family's instantiation for its element type, adds
// nothing, and, called through the base a container calls, answers each row of that element
// type as the family is defined to.
template <typename Named, typename Family, typename V>
void ExpectNamed(const char* AName) {
  SCOPED_TRACE(AName);
  static_assert(std::is_base_of_v<Family, Named> && !std::is_same_v<Family, Named>);
  static_assert(std::is_same_v<typename Named::ValueType, V>);
  static_assert(sizeof(Named) == sizeof(Family) && !std::is_final_v<Named>);
  const Named named;
  const TBinaryFunctor<V, typename Family::ResultType>& base = named;
  for (const auto& row : Rows<V>()) {
    LongInt expected = 0;
    if constexpr (std::is_same_v<Family, TDefaultCompareFunctor<V>>) {
      expected = row.Compare;
    } else if constexpr (std::is_same_v<Family, TDefaultLessFunctor<V>>) {
      expected = row.Compare == -1;
    } else if constexpr (std::is_same_v<Family, TDefaultGreaterFunctor<V>>) {
      expected = row.Compare == 1;
    } else {
      expected = row.Equal;
    }
    EXPECT_EQ(static_cast<LongInt>(base.Call(row.A, row.B)), expected);
  }
}

#define EXPECT_NAMED_FUNCTORS(Suffix, Type)                                          \
  ExpectNamed<TCompareFunctor##Suffix, TDefaultCompareFunctor<Type>, Type>(#Suffix); \
  ExpectNamed<TLessFunctor##Suffix, TDefaultLessFunctor<Type>, Type>(#Suffix);       \
  ExpectNamed<TGreaterFunctor##Suffix, TDefaultGreaterFunctor<Type>, Type>(#Suffix); \
  ExpectNamed<TEqualFunctor##Suffix, TDefaultEqualFunctor<Type>, Type>(#Suffix)

TEST(NamedFunctors, AllEightyEightNamesAnswerTheOrderOfTheirElementType) {
  EXPECT_NAMED_FUNCTORS(Byte, Byte);
  EXPECT_NAMED_FUNCTORS(ShortInt, ShortInt);
  EXPECT_NAMED_FUNCTORS(Word, Word);
  EXPECT_NAMED_FUNCTORS(SmallInt, SmallInt);
  EXPECT_NAMED_FUNCTORS(Integer, LongInt);
  EXPECT_NAMED_FUNCTORS(DWord, LongWord);
  EXPECT_NAMED_FUNCTORS(Cardinal, LongWord);
  EXPECT_NAMED_FUNCTORS(LongWord, LongWord);
  EXPECT_NAMED_FUNCTORS(LongInt, LongInt);
  EXPECT_NAMED_FUNCTORS(QWord, QWord);
  EXPECT_NAMED_FUNCTORS(Int64, Int64);
  EXPECT_NAMED_FUNCTORS(Single, Single);
  EXPECT_NAMED_FUNCTORS(Real, Real);
  EXPECT_NAMED_FUNCTORS(Double, Double);
  EXPECT_NAMED_FUNCTORS(Extended, Extended);
  EXPECT_NAMED_FUNCTORS(Currency, Currency);
  EXPECT_NAMED_FUNCTORS(Boolean, Boolean);
  EXPECT_NAMED_FUNCTORS(Char, Char);
  EXPECT_NAMED_FUNCTORS(WideChar, WideChar);
  EXPECT_NAMED_FUNCTORS(AnsiString, AnsiString);
  EXPECT_NAMED_FUNCTORS(String, AnsiString);
}

#undef EXPECT_NAMED_FUNCTORS

TEST(NamedFunctors, TwoNamesForOneTypeAreTwoClasses) {
  static_assert(!std::is_same_v<TLessFunctorInteger, TLessFunctorLongInt>);
  static_assert(!std::is_same_v<TCompareFunctorDWord, TCompareFunctorCardinal>);
  static_assert(!std::is_same_v<TCompareFunctorCardinal, TCompareFunctorLongWord>);
  static_assert(!std::is_same_v<TEqualFunctorAnsiString, TEqualFunctorString>);
  static_assert(!std::is_same_v<TGreaterFunctorReal, TGreaterFunctorDouble>);
  EXPECT_NE(typeid(TLessFunctorInteger), typeid(TLessFunctorLongInt));
  EXPECT_EQ(TCompareFunctorByte().Call(0, 255), -1);
}

}  // namespace
}  // namespace orvane

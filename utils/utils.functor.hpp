/// @file
/// Comparison functors: stateless objects with one virtual operation, Call(AValue1, AValue2).
/// Containers take a functor class as a template parameter and create one instance of it.
///
/// The four default families (compare, less, greater, equal) are ready-made for the 18 element
/// types, each under its named classes (TCompareFunctorInteger, TEqualFunctorString, ...). Two
/// names for one element type are two distinct classes with identical behaviour.
///
/// Orders: integers by their signedness; floating point by IEEE 754 ordered comparison at the
/// type's own precision (any test with a NaN is false, so a three-way compare with a NaN is 0,
/// and -0 equals +0); Currency by its integer; Boolean false before true; Char as an unsigned
/// 8-bit code; strings ordinally by unsigned code units, a proper prefix first.
#pragma once

#include <type_traits>

#include "orvane.export.hpp"
#include "utils.types.hpp"

namespace orvane {

namespace detail {

// Scalars travel by value; class types (strings, records holding callables) by const
// reference, so that a comparison never copies characters.
template <typename V>
using TParam = std::conditional_t<std::is_scalar_v<V>, V, const V&>;

template <typename V>
constexpr bool Less(TParam<V> A, TParam<V> B) {
  if constexpr (std::is_same_v<V, Char>) {
    return static_cast<unsigned char>(A) < static_cast<unsigned char>(B);
  } else {
    // std::char_traits<char> compares as unsigned char, so strings are ordinal byte order.
    return A < B;
  }
}

}  // namespace detail

// The one abstract operation of every functor. Call is a single virtual function, so a user's
// functor derives from this and overrides it.
template <typename V, typename R>
class TBinaryFunctor {
 public:
  using ValueType = V;
  using ResultType = R;
  using ParamType = detail::TParam<V>;

  virtual ~TBinaryFunctor() = default;
  [[nodiscard]] virtual R Call(ParamType AValue1, ParamType AValue2) const = 0;
};

// Exactly -1, 0 or 1: -1 when AValue1 < AValue2, else 1 when AValue2 < AValue1, else 0.
// The four default families are exported: the library instantiates them for the element types
// (see the end of this header), and a program uses those instances.
template <typename V>
class ORVANE_EXPORT TDefaultCompareFunctor : public TBinaryFunctor<V, LongInt> {
 public:
  using typename TBinaryFunctor<V, LongInt>::ParamType;
  [[nodiscard]] LongInt Call(ParamType AValue1, ParamType AValue2) const override {
    if (detail::Less<V>(AValue1, AValue2))
      return -1;
    if (detail::Less<V>(AValue2, AValue1))
      return 1;
    return 0;
  }
};

template <typename V>
class ORVANE_EXPORT TDefaultLessFunctor : public TBinaryFunctor<V, Boolean> {
 public:
  using typename TBinaryFunctor<V, Boolean>::ParamType;
  [[nodiscard]] Boolean Call(ParamType AValue1, ParamType AValue2) const override {
    return detail::Less<V>(AValue1, AValue2);
  }
};

template <typename V>
class ORVANE_EXPORT TDefaultGreaterFunctor : public TBinaryFunctor<V, Boolean> {
 public:
  using typename TBinaryFunctor<V, Boolean>::ParamType;
  [[nodiscard]] Boolean Call(ParamType AValue1, ParamType AValue2) const override {
    return detail::Less<V>(AValue2, AValue1);
  }
};

template <typename V>
class ORVANE_EXPORT TDefaultEqualFunctor : public TBinaryFunctor<V, Boolean> {
 public:
  using typename TBinaryFunctor<V, Boolean>::ParamType;
  [[nodiscard]] Boolean Call(ParamType AValue1, ParamType AValue2) const override {
    return AValue1 == AValue2;
  }
};

// For element types without an order: every pair compares equal, and nothing is read.
template <typename V>
class TUnsortableFunctor : public TBinaryFunctor<V, LongInt> {
 public:
  using typename TBinaryFunctor<V, LongInt>::ParamType;
  [[nodiscard]] LongInt Call(ParamType, ParamType) const override { return 0; }
};

// A functor class usable as a container's three-way comparison parameter.
template <typename F, typename V>
concept CompareFunctorFor =
    std::is_base_of_v<TBinaryFunctor<V, LongInt>, F> && std::is_default_constructible_v<F>;

// The element types the four default families are made for (Real is Double).
template <typename T>
concept FunctorFamilyType = false
#define ORVANE_FUNCTOR_ELEMENT_TYPE(Type) || std::is_same_v<T, Type>
#include "utils.functor.types.inc"
#undef ORVANE_FUNCTOR_ELEMENT_TYPE
    ;

namespace detail {

template <typename T>
struct TDefaultCompareFunctorChoice {
  static_assert(FunctorFamilyType<T>,
                "no default comparison functor for this element type: name a functor class "
                "derived from TBinaryFunctor<T, LongInt> as the container's template argument");
  // void for another type, so that the assertion above is the only error.
  using Type = std::conditional_t<FunctorFamilyType<T>, TDefaultCompareFunctor<T>, void>;
};

}  // namespace detail

// The three-way comparison a container uses when none is named: TDefaultCompareFunctor<T> for
// the element types of the default families, a compile error naming the fix for any other type.
template <typename T>
using TDefaultCompareFunctorFor = typename detail::TDefaultCompareFunctorChoice<T>::Type;

// The named classes: one per family and suffix, each its own class.
#define ORVANE_DECLARE_NAMED_FUNCTORS(Suffix, Type)                       \
  class TCompareFunctor##Suffix : public TDefaultCompareFunctor<Type> {}; \
  class TLessFunctor##Suffix : public TDefaultLessFunctor<Type> {};       \
  class TGreaterFunctor##Suffix : public TDefaultGreaterFunctor<Type> {}; \
  class TEqualFunctor##Suffix : public TDefaultEqualFunctor<Type> {};

ORVANE_DECLARE_NAMED_FUNCTORS(Byte, Byte)
ORVANE_DECLARE_NAMED_FUNCTORS(ShortInt, ShortInt)
ORVANE_DECLARE_NAMED_FUNCTORS(Word, Word)
ORVANE_DECLARE_NAMED_FUNCTORS(SmallInt, SmallInt)
ORVANE_DECLARE_NAMED_FUNCTORS(Integer, LongInt)
ORVANE_DECLARE_NAMED_FUNCTORS(DWord, LongWord)
ORVANE_DECLARE_NAMED_FUNCTORS(Cardinal, LongWord)
ORVANE_DECLARE_NAMED_FUNCTORS(LongWord, LongWord)
ORVANE_DECLARE_NAMED_FUNCTORS(LongInt, LongInt)
ORVANE_DECLARE_NAMED_FUNCTORS(QWord, QWord)
ORVANE_DECLARE_NAMED_FUNCTORS(Int64, Int64)
ORVANE_DECLARE_NAMED_FUNCTORS(Single, Single)
ORVANE_DECLARE_NAMED_FUNCTORS(Real, Real)
ORVANE_DECLARE_NAMED_FUNCTORS(Double, Double)
ORVANE_DECLARE_NAMED_FUNCTORS(Extended, Extended)
ORVANE_DECLARE_NAMED_FUNCTORS(Currency, Currency)
ORVANE_DECLARE_NAMED_FUNCTORS(Boolean, Boolean)
ORVANE_DECLARE_NAMED_FUNCTORS(Char, Char)
ORVANE_DECLARE_NAMED_FUNCTORS(WideChar, WideChar)
ORVANE_DECLARE_NAMED_FUNCTORS(AnsiString, AnsiString)
ORVANE_DECLARE_NAMED_FUNCTORS(String, AnsiString)
ORVANE_DECLARE_NAMED_FUNCTORS(WideString, WideString)

#undef ORVANE_DECLARE_NAMED_FUNCTORS

// The default families are compiled once in the library for each element type.
#define ORVANE_FUNCTOR_ELEMENT_TYPE(Type)             \
  extern template class TDefaultCompareFunctor<Type>; \
  extern template class TDefaultLessFunctor<Type>;    \
  extern template class TDefaultGreaterFunctor<Type>; \
  extern template class TDefaultEqualFunctor<Type>;
#include "utils.functor.types.inc"
#undef ORVANE_FUNCTOR_ELEMENT_TYPE

}  // namespace orvane

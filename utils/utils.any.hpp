// Boxed values. A TAnyValue carries no type tag: what a box holds is an agreement between the
// code that creates it and the code that reads it, which reads it as the TAny<T> it expects
// (dynamic_cast answers null for a box of another kind, so a careful reader can check).
//
// Ownership: a box belongs to whoever created it; nothing in the library frees a box it is
// handed. NoneValue belongs to this unit and is never freed by a holder.
#pragma once

#include <utility>

#include "utils.types.hpp"

namespace orvane {

class TAnyValue {
 public:
  constexpr TAnyValue() noexcept = default;
  virtual ~TAnyValue() = default;

 protected:
  // Boxes are handed around by pointer; copying one through the base would slice it.
  TAnyValue(const TAnyValue&) = default;
  TAnyValue& operator=(const TAnyValue&) = default;
};

// The class of the one shared object that stands for "no value".
class TNoneValue : public TAnyValue {
 public:
  constexpr TNoneValue() noexcept = default;
};

template <typename T>
class TAny : public TAnyValue {
 public:
  // Takes T, so that TAny<AnsiString>("text") converts the literal.
  explicit TAny(T AValue) : FValue(std::move(AValue)) {}

  const T& Value() const noexcept { return FValue; }

 protected:
  T FValue;
};

// The shared "no value". Constant-initialised, so it is usable during any static
// initialisation and from the first line of main; set to null at program end, before the
// object it pointed to is destroyed.
extern TNoneValue* NoneValue;

// The ready-made boxes, compiled once in the library.
extern template class TAny<Byte>;
extern template class TAny<ShortInt>;
extern template class TAny<Word>;
extern template class TAny<SmallInt>;
extern template class TAny<LongInt>;
extern template class TAny<LongWord>;
extern template class TAny<QWord>;
extern template class TAny<Int64>;
extern template class TAny<Single>;
extern template class TAny<Double>;  // also TAny<Real>
extern template class TAny<Extended>;
extern template class TAny<Currency>;
extern template class TAny<Boolean>;
extern template class TAny<Char>;
extern template class TAny<WideChar>;
extern template class TAny<AnsiString>;
extern template class TAny<WideString>;
extern template class TAny<Pointer>;

}  // namespace orvane

/// @file
/// Boxed values. A TAnyValue carries no type tag: what a box holds is an agreement between the
/// code that creates it and the code that reads it, which reads it as the TAny<T> it expects.
/// BoxCast<T> reads it checked: the pointer form answers null for a box of another kind, the
/// reference form raises std::invalid_argument naming the expected and the actual box.
///
/// Ownership: a box belongs to whoever created it; nothing in the library frees a box it is
/// handed. NoneValue belongs to this unit and is never freed by a holder; it is one object shared
/// by every thread, which may all hand it around at once (it holds nothing to change).
#pragma once

#include <typeinfo>
#include <utility>

#include "orvane.export.hpp"
#include "utils.types.hpp"

namespace orvane {

class ORVANE_EXPORT TAnyValue {
 public:
  constexpr TAnyValue() noexcept = default;
  virtual ~TAnyValue() = default;

 protected:
  // Boxes are handed around by pointer; copying one through the base would slice it.
  TAnyValue(const TAnyValue&) = default;
  TAnyValue& operator=(const TAnyValue&) = default;
};

// The class of the one shared object that stands for "no value".
class ORVANE_EXPORT TNoneValue : public TAnyValue {
 public:
  constexpr TNoneValue() noexcept = default;
};

// Exported: the library instantiates it for the element types (see the end of this header), and
// a program reads boxes through those instances.
template <typename T>
class ORVANE_EXPORT TAny : public TAnyValue {
 public:
  // Takes T, so that TAny<AnsiString>("text") converts the literal.
  explicit TAny(T AValue) : FValue(std::move(AValue)) {}

  const T& Value() const noexcept { return FValue; }

 protected:
  T FValue;
};

// The shared "no value". Constant-initialised, so it is usable during any static
// initialisation and from the first line of main. It stays valid through every static
// destructor of the program, the user's included, and is null only after the last of them.
extern ORVANE_EXPORT TNoneValue* NoneValue;

namespace detail {
// Raises std::invalid_argument: "BoxCast: expected TAny<LongInt>, got TAny<AnsiString>.".
[[noreturn]] ORVANE_EXPORT void ThrowBoxCastError(const std::type_info& AExpected,
                                                  const std::type_info& AActual);
}  // namespace detail

// The box as the TAny<T> it is, or null when it is null or a box of another kind.
template <typename T>
[[nodiscard]] TAny<T>* BoxCast(TAnyValue* AValue) noexcept {
  return dynamic_cast<TAny<T>*>(AValue);
}
template <typename T>
[[nodiscard]] const TAny<T>* BoxCast(const TAnyValue* AValue) noexcept {
  return dynamic_cast<const TAny<T>*>(AValue);
}
// The box as the TAny<T> it must be; raises std::invalid_argument naming both kinds otherwise.
template <typename T>
[[nodiscard]] TAny<T>& BoxCast(TAnyValue& AValue) {
  if (auto* box = dynamic_cast<TAny<T>*>(&AValue)) {
    return *box;
  }
  detail::ThrowBoxCastError(typeid(TAny<T>), typeid(AValue));
}
template <typename T>
[[nodiscard]] const TAny<T>& BoxCast(const TAnyValue& AValue) {
  if (auto* box = dynamic_cast<const TAny<T>*>(&AValue)) {
    return *box;
  }
  detail::ThrowBoxCastError(typeid(TAny<T>), typeid(AValue));
}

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

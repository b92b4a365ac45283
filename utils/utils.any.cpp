#include "utils.any.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvane {

namespace {

// The shared TNoneValue, never destroyed: it holds nothing, and a static destructor anywhere in
// the program may still hand it to a manager. A union does not destroy its member.
union TNoneValueStorage {
  TNoneValue Value;
  constexpr TNoneValueStorage() noexcept : Value() {}
  ~TNoneValueStorage() {}
};

constinit TNoneValueStorage NoneValueStorage;

// NoneValue becomes null after every static destructor: those are run by exit in the reverse
// order of their registration, and this one is registered before any of them, from a
// constructor function of the first priority, ahead of every dynamic initialisation (in a
// shared library, ahead of every library and program that depends on it).
void ClearNoneValue() noexcept {
  NoneValue = nullptr;
}

__attribute__((constructor(101))) void RegisterClearNoneValue() {
  std::atexit(ClearNoneValue);
}

// The library's own name of a box class, or the compiler's, demangled where it can be.
std::string BoxName(const std::type_info& AType) {
  struct TName {
    const std::type_info& Type;
    const char* Name;
  };
  static const TName names[] = {
      {typeid(TAny<Byte>), "TAny<Byte>"},
      {typeid(TAny<ShortInt>), "TAny<ShortInt>"},
      {typeid(TAny<Word>), "TAny<Word>"},
      {typeid(TAny<SmallInt>), "TAny<SmallInt>"},
      {typeid(TAny<LongInt>), "TAny<LongInt>"},
      {typeid(TAny<LongWord>), "TAny<LongWord>"},
      {typeid(TAny<QWord>), "TAny<QWord>"},
      {typeid(TAny<Int64>), "TAny<Int64>"},
      {typeid(TAny<Single>), "TAny<Single>"},
      {typeid(TAny<Double>), "TAny<Double>"},
      {typeid(TAny<Extended>), "TAny<Extended>"},
      {typeid(TAny<Currency>), "TAny<Currency>"},
      {typeid(TAny<Boolean>), "TAny<Boolean>"},
      {typeid(TAny<Char>), "TAny<Char>"},
      {typeid(TAny<WideChar>), "TAny<WideChar>"},
      {typeid(TAny<AnsiString>), "TAny<AnsiString>"},
      {typeid(TAny<WideString>), "TAny<WideString>"},
      {typeid(TAny<Pointer>), "TAny<Pointer>"},
      {typeid(TNoneValue), "TNoneValue"},
      {typeid(TAnyValue), "TAnyValue"},
  };
  for (const TName& name : names) {
    if (name.Type == AType) {
      return name.Name;
    }
  }
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : AType.name();
}

}  // namespace

constinit TNoneValue* NoneValue = &NoneValueStorage.Value;

namespace detail {

void ThrowBoxCastError(const std::type_info& AExpected, const std::type_info& AActual) {
  throw std::invalid_argument("BoxCast: expected " + BoxName(AExpected) + ", got " +
                              BoxName(AActual) + ".");
}

}  // namespace detail

template class TAny<Byte>;
template class TAny<ShortInt>;
template class TAny<Word>;
template class TAny<SmallInt>;
template class TAny<LongInt>;
template class TAny<LongWord>;
template class TAny<QWord>;
template class TAny<Int64>;
template class TAny<Single>;
template class TAny<Double>;
template class TAny<Extended>;
template class TAny<Currency>;
template class TAny<Boolean>;
template class TAny<Char>;
template class TAny<WideChar>;
template class TAny<AnsiString>;
template class TAny<WideString>;
template class TAny<Pointer>;

}  // namespace orvane

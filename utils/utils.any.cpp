#include "utils.any.hpp"

namespace orvane {

namespace {

// Owns the shared TNoneValue. Constant-initialised objects are destroyed after every
// dynamically initialised one, so NoneValue stays valid until the very end of the program.
struct TNoneValueHolder {
  TNoneValue Value;
  constexpr TNoneValueHolder() noexcept = default;
  TNoneValueHolder(const TNoneValueHolder&) = delete;
  TNoneValueHolder& operator=(const TNoneValueHolder&) = delete;
  ~TNoneValueHolder();
};

constinit TNoneValueHolder NoneValueHolder;

}  // namespace

constinit TNoneValue* NoneValue = &NoneValueHolder.Value;

TNoneValueHolder::~TNoneValueHolder() {
  NoneValue = nullptr;
}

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

#include "utils.functor.hpp"

namespace orvane {

// The instantiations that utils.functor.hpp declares extern.
#define ORVANE_FUNCTOR_ELEMENT_TYPE(Type)      \
  template class TDefaultCompareFunctor<Type>; \
  template class TDefaultLessFunctor<Type>;    \
  template class TDefaultGreaterFunctor<Type>; \
  template class TDefaultEqualFunctor<Type>;
#include "utils.functor.types.inc"
#undef ORVANE_FUNCTOR_ELEMENT_TYPE

}  // namespace orvane

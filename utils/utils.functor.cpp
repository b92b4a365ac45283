#include "utils.functor.hpp"

namespace orvane {

#define ORVANE_NO_PREFIX
ORVANE_FOR_EACH_FUNCTOR_TYPE(ORVANE_FUNCTOR_FAMILIES, ORVANE_NO_PREFIX)

}  // namespace orvane

// A program of a library user: it only includes public headers and links orvane::orvane.
#include <memory>

#include "utils.any.hpp"
#include "utils.functor.hpp"

int main() {
  std::unique_ptr<orvane::TAnyValue> box = std::make_unique<orvane::TAny<orvane::LongInt>>(7);
  auto* typed = dynamic_cast<orvane::TAny<orvane::LongInt>*>(box.get());
  const bool ok = typed != nullptr && typed->Value() == 7 && orvane::NoneValue != nullptr &&
                  orvane::TCompareFunctorByte().Call(0, 255) == -1;
  return ok ? 0 : 1;
}

// A key/value pair, as the hash table's iterator hands out its entries. The pair never owns
// what its value refers to; copying a pair is shallow.
#pragma once

#include <utility>

namespace orvane {

template <typename K, typename V>
class TPair {
 public:
  // The zero key and the empty value: 0 and null for an identifier and a pointer.
  constexpr TPair() = default;
  constexpr TPair(K AFirst, V ASecond) : FFirst(std::move(AFirst)), FSecond(std::move(ASecond)) {}

  constexpr const K& First() const noexcept { return FFirst; }
  constexpr const V& Second() const noexcept { return FSecond; }

 protected:
  K FFirst{};
  V FSecond{};
};

}  // namespace orvane

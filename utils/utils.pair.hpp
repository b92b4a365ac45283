/// @file
/// A key/value pair, as the hash table's iterator hands out its entries. The pair never owns
/// what its value refers to; copying a pair is shallow.
#pragma once

#include <cstddef>
#include <tuple>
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

  // For structured bindings: `auto [key, value] = pair;`, both read-only.
  template <std::size_t I>
  constexpr const auto& get() const noexcept {
    static_assert(I < 2, "TPair has two elements");
    if constexpr (I == 0)
      return FFirst;
    else
      return FSecond;
  }

 protected:
  K FFirst{};
  V FSecond{};
};

}  // namespace orvane

namespace std {

template <typename K, typename V>
struct tuple_size<orvane::TPair<K, V>> : integral_constant<size_t, 2> {};
template <typename K, typename V>
struct tuple_element<0, orvane::TPair<K, V>> {
  using type = const K;
};
template <typename K, typename V>
struct tuple_element<1, orvane::TPair<K, V>> {
  using type = const V;
};

}  // namespace std

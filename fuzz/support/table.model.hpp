// A plain model of the chained hash table's layout: the same buckets, the same chain order and
// the same growth steps, kept in standard containers, so that a fuzz target can check not only
// what the table stores but the exact order in which it enumerates it.
//
// The rules it follows: a key lives in bucket hash mod size; a new key goes to the front of its
// chain; an Insert first grows when entries * 3 >= size; growth walks the old buckets in
// ascending order, each chain from the front, pushing every entry onto the front of its new
// chain; sizes run through a fixed list of primes; nothing ever shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "utils.types.hpp"

namespace orvane::fuzz {

// The integer-key hashes the table targets choose from, by index (the seeds rely on the order):
// keys as they are, crowded into sixteen buckets, all in one (ABucket), or scrambled.
inline LongWord HashIdentity(LongWord AKey) {
  return AKey;
}
inline LongWord HashLowBits(LongWord AKey) {
  return AKey & 0xF;
}
template <LongWord ABucket>
LongWord HashConstant(LongWord) {
  return ABucket;
}
inline LongWord HashScrambled(LongWord AKey) {
  return AKey * 2654435761u;
}
template <LongWord ABucket>
constexpr LongWord (*IntegerHashes[])(LongWord) = {HashIdentity, HashLowBits, HashConstant<ABucket>,
                                                   HashScrambled};

template <typename K, typename V, typename HashFunc>
class TTableModel {
 public:
  static constexpr std::uint32_t Primes[] = {193,   389,   769,   1543,  3079,   6151,
                                             12289, 24593, 49157, 98317, 196613, 393241};

  explicit TTableModel(HashFunc AHash) : FHash(AHash), FBuckets(Primes[0]) {}

  std::uint32_t TableSize() const noexcept { return static_cast<std::uint32_t>(FBuckets.size()); }
  std::uint32_t NumEntries() const noexcept { return FEntries; }
  // The size after one more growth step.
  std::uint32_t GrownSize() const noexcept { return Primes[FPrimeIndex + 1]; }
  // Whether an Insert call grows before it looks for its key.
  bool GrowthDue() const noexcept { return std::uint64_t{FEntries} * 3 >= TableSize(); }

  void Grow() {
    std::vector<std::vector<std::pair<K, V>>> grown(GrownSize());
    for (auto& chain : FBuckets)
      for (auto& entry : chain) {
        auto& target = grown[Bucket(entry.first, grown.size())];
        target.insert(target.begin(), std::move(entry));
      }
    FBuckets = std::move(grown);
    ++FPrimeIndex;
  }

  // The stored value, or null.
  V* Find(const K& AKey) {
    for (auto& entry : Chain(AKey))
      if (entry.first == AKey)
        return &entry.second;
    return nullptr;
  }
  // How many key comparisons a lookup of AKey makes: up to and including its entry, or the
  // whole chain when it is absent.
  std::size_t Comparisons(const K& AKey) {
    const auto& chain = Chain(AKey);
    for (std::size_t i = 0; i < chain.size(); ++i)
      if (chain[i].first == AKey)
        return i + 1;
    return chain.size();
  }
  // Stores a new key (which must be absent) at the front of its chain; no growth here.
  void InsertNew(const K& AKey, V AValue) {
    auto& chain = Chain(AKey);
    chain.insert(chain.begin(), {AKey, std::move(AValue)});
    ++FEntries;
  }
  bool Remove(const K& AKey) {
    auto& chain = Chain(AKey);
    for (auto it = chain.begin(); it != chain.end(); ++it)
      if (it->first == AKey) {
        chain.erase(it);
        --FEntries;
        return true;
      }
    return false;
  }

  // Every entry in table order: buckets ascending, each chain from its front.
  std::vector<std::pair<K, V>> Order() const {
    std::vector<std::pair<K, V>> order;
    for (const auto& chain : FBuckets)
      order.insert(order.end(), chain.begin(), chain.end());
    return order;
  }

 private:
  std::size_t Bucket(const K& AKey, std::size_t ASize) const {
    return static_cast<std::size_t>(FHash(AKey) % ASize);
  }
  std::vector<std::pair<K, V>>& Chain(const K& AKey) {
    return FBuckets[Bucket(AKey, FBuckets.size())];
  }

  HashFunc FHash;
  std::vector<std::vector<std::pair<K, V>>> FBuckets;
  std::uint32_t FEntries = 0;
  std::size_t FPrimeIndex = 0;
};

}  // namespace orvane::fuzz

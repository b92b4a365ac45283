/*
 * Shuffling draws from a generator whose whole state is one local 64-bit integer, so calls share
 * nothing, while sharding is plain stride arithmetic. Shards partition a selection only when all
 * are cut from the same order, so a shuffle before sharding needs one seed for every shard.
 */
#include "runner.selection.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvane::runner {

namespace {

std::uint64_t SplitMix64(std::uint64_t& AState) noexcept {
  std::uint64_t z = (AState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [0, ABound), by rejection, so that no index is favoured.
std::uint64_t Below(std::uint64_t& AState, std::uint64_t ABound) noexcept {
  // ABound must not be zero. For 3 the limit is 1: dropping r = 0 leaves 2^64 - 1 values, which 3
  // divides evenly.
  const std::uint64_t limit = -ABound % ABound;  // 2^64 mod ABound
  for (;;) {
    const std::uint64_t r = SplitMix64(AState);
    if (r >= limit)
      return r % ABound;
  }
}

}  // namespace

std::vector<testing::TTestNode*> ShuffledTests(std::vector<testing::TTestNode*> ATests,
                                               std::uint64_t ASeed) {
  std::uint64_t state = ASeed;
  // Position i - 1 is final after its swap; lists of zero or one test draw nothing.
  for (std::size_t i = ATests.size(); i > 1; --i)
    std::swap(ATests[i - 1], ATests[static_cast<std::size_t>(Below(state, i))]);
  return ATests;
}

std::vector<testing::TTestNode*> ShardTests(const std::vector<testing::TTestNode*>& ATests,
                                            std::size_t ACount, std::size_t AIndex) {
  if (ACount == 0 || AIndex >= ACount)
    throw std::invalid_argument("shard " + std::to_string(AIndex) + " of " +
                                std::to_string(ACount) + " does not exist");
  std::vector<testing::TTestNode*> shard;
  shard.reserve(ATests.size() / ACount + 1);
  // Seven tests in three shards give 0,3,6, then 1,4, then 2,5; an index past the last test gives
  // an empty shard.
  for (std::size_t i = AIndex; i < ATests.size(); i += ACount)
    shard.push_back(ATests[i]);
  return shard;
}

std::uint64_t FreshSeed() noexcept {
  // The process id fills the high half, so processes reading the same clock tick still get
  // different seeds.
  std::uint64_t state = static_cast<std::uint64_t>(
                            std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32);
  return SplitMix64(state);
}

}  // namespace orvane::runner

// Orders and partitions of a selection of tests, the same on every machine and library: a
// shuffle replays from its seed, and shards of one selection cover it with no test twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing.registry.hpp"

namespace orvane::runner {

// ATests in an order that depends on ASeed alone (a Fisher-Yates shuffle over a SplitMix64
// sequence, not std::shuffle, whose order differs between standard libraries).
std::vector<testing::TTestNode*> ShuffledTests(std::vector<testing::TTestNode*> ATests,
                                               std::uint64_t ASeed);

// The tests of shard AIndex of ACount: every ACount-th test from AIndex on, in the given order.
// Throws std::invalid_argument unless 0 <= AIndex < ACount.
std::vector<testing::TTestNode*> ShardTests(const std::vector<testing::TTestNode*>& ATests,
                                            std::size_t ACount, std::size_t AIndex);

// A seed for a shuffle nobody chose, from the clock and the process.
std::uint64_t FreshSeed() noexcept;

}  // namespace orvane::runner

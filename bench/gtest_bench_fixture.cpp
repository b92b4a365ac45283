// A GoogleTest program for bench_runner: 300 tests that sleep 20 ms, 10,000 tests of 300 us of
// work each, and 1,000 trivial tests of which the 500th crashes when ORVANE_BENCH_CRASH is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class Sleeping : public ::testing::TestWithParam<int> {};
TEST_P(Sleeping, TwentyMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
INSTANTIATE_TEST_SUITE_P(Bench, Sleeping, ::testing::Range(0, 300));

class Busy : public ::testing::TestWithParam<int> {};
TEST_P(Busy, ThreeHundredMicroseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
  volatile unsigned sink = 0;
  while (std::chrono::steady_clock::now() < end)
    sink = sink + 1;
}
INSTANTIATE_TEST_SUITE_P(Bench, Busy, ::testing::Range(0, 10000));

class Batch : public ::testing::TestWithParam<int> {};
TEST_P(Batch, OneMayCrash) {
  if (GetParam() == 500 && std::getenv("ORVANE_BENCH_CRASH") != nullptr)
    std::abort();
}
INSTANTIATE_TEST_SUITE_P(Bench, Batch, ::testing::Range(0, 1000));

}  // namespace

// Ten empty tests, for the benchmarks that file one class under many paths to make a large suite
// whose tests cost nothing of their own.
#pragma once

#include "testing.testcase.hpp"

namespace orvane::bench {

class TTrivialCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(T0);
  ORVANE_TEST(T1);
  ORVANE_TEST(T2);
  ORVANE_TEST(T3);
  ORVANE_TEST(T4);
  ORVANE_TEST(T5);
  ORVANE_TEST(T6);
  ORVANE_TEST(T7);
  ORVANE_TEST(T8);
  ORVANE_TEST(T9);
};
inline void TTrivialCase::T0() {}
inline void TTrivialCase::T1() {}
inline void TTrivialCase::T2() {}
inline void TTrivialCase::T3() {}
inline void TTrivialCase::T4() {}
inline void TTrivialCase::T5() {}
inline void TTrivialCase::T6() {}
inline void TTrivialCase::T7() {}
inline void TTrivialCase::T8() {}
inline void TTrivialCase::T9() {}

}  // namespace orvane::bench

#include <gtest/gtest.h>
#include "utils.any.hpp"
TEST(Smoke, NoneValue) { EXPECT_NE(orvane::NoneValue, nullptr); }

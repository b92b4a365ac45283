// Suites that check without stopping, skip, share a suite fixture, fail to set one up, and run
// one test over several values: built into xunittestcase, so that the command line and the
// worker process run them as a user's program would.
#pragma once

#include "testing.registry.hpp"

namespace xunit {

// What TBrokenFixtureCase's tests would write to stderr if they ran.
inline constexpr const char* kBrokenRan = "a broken fixture's test ran";

// Files "XUnit" (TFixtureSuiteCase, TChecksCase, TSkipsCase, TBrokenFixtureCase, TParsesCase,
// TBrokenTearDownCase).
void RegisterXUnitSuites(orvane::testing::TTestRegistry& ARegistry);

}  // namespace xunit

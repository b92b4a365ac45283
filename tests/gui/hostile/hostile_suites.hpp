// Suites that do to their runner what a bad test can: crash, abort, exit, hang, flood its
// output, and fail with text that a report must carry byte for byte. They are built into the
// test programs only, never into orvanetestcase.
#pragma once

#include <string>

#include "testing.registry.hpp"

namespace hostile {

// The message of THostileCase::FailsWithAwkwardText.
std::string AwkwardMessage();
// What THostileCase::DereferencesNull writes to stderr before it crashes.
inline constexpr const char* kLastWords = "about to dereference null";
// How much WritesALot writes to each of stdout and stderr.
inline constexpr std::size_t kFloodBytes = 1 << 20;

// What Workers/TWorkersCase/WritesToBothStreams writes: to std::cout, to std::cerr, and to
// stdout through printf (which the worker must flush after the test).
inline constexpr const char* kToStdout = "to stdout\n";
inline constexpr const char* kToStderr = "to stderr\n";
inline constexpr const char* kToStdoutByPrintf = "to stdout by printf, without a flush";

// The file that Flaky/TFlakyCase/FailsOnItsThirdRun counts its runs in, from this variable;
// without it the test passes.
inline constexpr const char* kCounterVariable = "HOSTILE_COUNTER_FILE";

// Files "Hostile" (THostileCase), "Slow" (TSlowCase), "Flaky" (TFlakyCase) and "Workers"
// (TWorkersCase) in ARegistry.
void RegisterHostileSuites(orvane::testing::TTestRegistry& ARegistry);

}  // namespace hostile

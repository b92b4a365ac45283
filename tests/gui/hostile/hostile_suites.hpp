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

// Files "Hostile" (THostileCase) and "Slow" (TSlowCase) in ARegistry.
void RegisterHostileSuites(orvane::testing::TTestRegistry& ARegistry);

}  // namespace hostile

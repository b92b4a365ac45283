/// @file
/// A listener that writes a run as plain text, one line per test, for runs without a window:
///
///   [ 1/17] passed  TActionManager/TActionManagerTestCase/RunNonExistsAction_ReturnFalse
///   [ 2/17] FAILED  Parser/TParserTestCase/CountsTokens
///   tests/parser.cpp:42: Expected: 3 but was: 4
///   [ 3/17] ERROR   Parser/TParserTestCase/ReadsFile
///           std::runtime_error: cannot open "x"
///   17 run, 1 failure, 1 error in 0.004 s
///
/// A problem whose place is known is written "file:line: message" from the line's start, the form
/// editors and terminals jump to; one without a place gives its exception class instead. A test
/// whose checks failed has a line for each failure it lists (TTestResult::Failures).
///
/// A repeated test's line ends with its iteration, "(iteration 2)". With SetSlowest(N) the
/// summary is followed by the N slowest tests, slowest first:
///
///   Slowest 2 tests:
///     1.204 s  Parser/TParserTestCase/ReadsFile
///     0.310 s  Parser/TParserTestCase/CountsTokens
///
/// The stream is only borrowed; it must outlive the run.
#pragma once

#include <ostream>

#include "testing.run.hpp"

namespace orvane::testing {

class ORVANE_TESTING_EXPORT TTextListener : public TTestListener {
 public:
  explicit TTextListener(std::ostream& AOut) : FOut(AOut) {}

  void RunStarted(std::size_t ATestCount) override;
  void TestEnded(const TTestResult& AResult) override;
  void RunEnded(const TRunResults& AResults) override;

  // How many of the slowest tests RunEnded lists; 0, the default, for none.
  void SetSlowest(std::size_t ACount) noexcept { FSlowest = ACount; }

 private:
  std::size_t FSlowest = 0;
  std::ostream& FOut;
  std::size_t FTotal = 0;
  std::size_t FDone = 0;
};

}  // namespace orvane::testing

// A listener that writes a run as plain text, one line per test, for runs without a window:
//
//   [ 1/17] passed  TActionManager/TActionManagerTestCase/RunNonExistsAction_ReturnFalse
//   [ 2/17] FAILED  Parser/TParserTestCase/CountsTokens
//           orvane::testing::EAssertionFailed: Expected: 3 but was: 4
//   17 run, 1 failure, 0 errors in 0.004 s
//
// The stream is only borrowed; it must outlive the run.
#pragma once

#include <ostream>

#include "testing.run.hpp"

namespace orvane::testing {

class TTextListener : public TTestListener {
 public:
  explicit TTextListener(std::ostream& AOut) : FOut(AOut) {}

  void RunStarted(std::size_t ATestCount) override;
  void TestEnded(const TTestResult& AResult) override;
  void RunEnded(const TRunResults& AResults) override;

 private:
  std::ostream& FOut;
  std::size_t FTotal = 0;
  std::size_t FDone = 0;
};

}  // namespace orvane::testing

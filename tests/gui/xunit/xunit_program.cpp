// xunittestcase: the xUnit suites over the runner's own main routine, as a user's test program
// that links orvane::runner_main would be.
#include "xunit_suites.hpp"

namespace {

[[maybe_unused]] const bool GRegistered = [] {
  xunit::RegisterXUnitSuites(orvane::testing::GetTestRegistry());
  return true;
}();

}  // namespace

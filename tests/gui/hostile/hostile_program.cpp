// hostiletestcase: the hostile suites over the runner's own main routine, as a user's test
// program that links orvane::runner_main would be.
#include "hostile_suites.hpp"

namespace {

[[maybe_unused]] const bool GRegistered = [] {
  hostile::RegisterHostileSuites(orvane::testing::GetTestRegistry());
  return true;
}();

}  // namespace

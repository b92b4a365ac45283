// The program's suites, registered from this one place during static initialisation, so that
// "TActionManager" stands above "TEventManager" whatever order the linker puts the units in.
#include "testcase_actionmanager.hpp"
#include "testcase_eventmanager.hpp"
#include "testing.registry.hpp"

namespace orvane {
namespace {

[[maybe_unused]] const bool GSuitesRegistered = [] {
  testing::RegisterTest("TActionManager", testing::TestCaseClass<TActionManagerTestCase>());
  testing::RegisterTest("TEventManager", testing::TestCaseClass<TEventManagerTestCase>());
  return true;
}();

}  // namespace
}  // namespace orvane

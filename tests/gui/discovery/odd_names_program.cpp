// discoverytestcase: a user's test program whose paths hold every character that a shell, CMake
// or a regular expression reads specially, over the runner's main routine; orvane_discover_tests
// must add and run each of its tests as it is named.
#include <cstdlib>
#include <string>

#include "testing.registry.hpp"

namespace {

class TOddCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Passes);
  ORVANE_TEST(PassesToo);
  ORVANE_TEST(SeesThePropertiesOfItsCTestTest);
};

void TOddCase::Passes() {
  AssertTrue(true);
}

void TOddCase::PassesToo() {
  AssertFalse(false);
}

// ctest sets the variable through the PROPERTIES of orvane_discover_tests; a direct run does not.
void TOddCase::SeesThePropertiesOfItsCTestTest() {
  const char* value = std::getenv("ORVANE_DISCOVERY_CHECK");
  AssertEquals("set by [PROPERTIES] $X", std::string(value == nullptr ? "" : value));
}

// A test that skips itself must show as skipped in CTest, neither passed nor failed.
class TSkipCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(SkipsItself);
};

void TSkipCase::SkipsItself() {
  Skip("nothing to do here");
}

orvane::testing::TTestCaseClass OddClass(const char* AName) {
  orvane::testing::TTestCaseClass suite = orvane::testing::TestCaseClass<TOddCase>();
  suite.Name = AName;
  return suite;
}

[[maybe_unused]] const bool GRegistered = [] {
  orvane::testing::RegisterTest("Plain", orvane::testing::TestCaseClass<TOddCase>());
  orvane::testing::RegisterTest("Odd names; [1] $HOME \"q\" 'a' \\n `x` ]=] ]==] #*?",
                                OddClass("T Odd ${X} Case"));
  // A path that another one starts with: only an exact selection keeps them apart.
  orvane::testing::RegisterTest("Plain", OddClass("TOddCase2"));
  orvane::testing::RegisterTest("Skipping", orvane::testing::TestCaseClass<TSkipCase>());
  return true;
}();

}  // namespace

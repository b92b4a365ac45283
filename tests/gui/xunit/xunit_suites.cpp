/*
 * Supplies small test classes with known outcomes (passed, failed, skipped, broken in set-up or in
 * tear-down) and files them in a registry for a runner to execute. The classes are private here,
 * so RegisterXUnitSuites is the only way to reach them. Their only shared state is a counter,
 * separate in each process, that one class's set-up raises and its tests read.
 */
#include "xunit_suites.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace xunit {
namespace {

int GSetUps = 0;

class TFixtureSuiteCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() { ++GSetUps; }
  // The large negative value makes any later test of the class fail: even another set-up would
  // only bring it to -999, not 1.
  static void TearDownSuite() { GSetUps = -1000; }

  ORVANE_TEST(First);
  ORVANE_TEST(Second);
  ORVANE_TEST(Third);
};
// Each test sees the one set-up of its process, whichever of them runs first.
void TFixtureSuiteCase::First() {
  AssertEquals("set-ups", 1, GSetUps);
}
void TFixtureSuiteCase::Second() {
  AssertEquals("set-ups", 1, GSetUps);
}
void TFixtureSuiteCase::Third() {
  AssertEquals("set-ups", 1, GSetUps);
}

class TChecksCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(ChecksTwice);
};
// The two Check calls record a failure and carry on, so the assertion is reached and one run
// yields three failures.
void TChecksCase::ChecksTwice() {
  CheckEquals("first", 1, 2);
  CheckTrue("second", false);
  AssertEquals("third", "a", "b");
}

class TSkipsCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(SkipsHere);
};
void TSkipsCase::SkipsHere() {
  Skip("not on this machine");
}

class TBrokenFixtureCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() { throw std::runtime_error("no database"); }
  ORVANE_TEST(One);
  ORVANE_TEST(Two);
};
void TBrokenFixtureCase::One() {
  std::fprintf(stderr, "%s\n", kBrokenRan);
}
void TBrokenFixtureCase::Two() {
  std::fprintf(stderr, "%s\n", kBrokenRan);
}

// Its test passes; the fixture's tear-down, after the class's last test, raises.
class TBrokenTearDownCase : public orvane::testing::TTestCase {
 public:
  static void TearDownSuite() { throw std::runtime_error("cannot drop the table"); }
  ORVANE_TEST(Passes);
};
void TBrokenTearDownCase::Passes() {}

class TParsesCase : public orvane::testing::TTestCase {
 public:
  // The comma in "a,b" lies inside a string literal, so the preprocessor still passes three
  // values, not four.
  ORVANE_TEST_P(Parses, std::string, "a", "a,b", "a b");
};
void TParsesCase::Parses(const std::string& AInput) {
  AssertFalse(AInput.empty());
}

}  // namespace

void RegisterXUnitSuites(orvane::testing::TTestRegistry& ARegistry) {
  using orvane::testing::TestCaseClass;
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TFixtureSuiteCase>());
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TChecksCase>());
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TSkipsCase>());
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TBrokenFixtureCase>());
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TParsesCase>());
  RegisterTest(ARegistry, "XUnit", TestCaseClass<TBrokenTearDownCase>());
}

}  // namespace xunit

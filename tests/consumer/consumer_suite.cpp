// A library user's own suite: one test case class, one line per test, one registration. The
// program gets its main routine from orvane::runner_main (the window, isolated runs, the
// command line) or, without Qt, from consumer_headless.cpp.
#include <memory>

#include "orvane.event.hpp"
#include "testing.registry.hpp"
#include "utils.any.hpp"

namespace {

class TEventCountTestCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override {
    FEvents = std::make_unique<orvane::TEventManager>();
    FEvents->Subscribe(orvane::TEventID{1}, [this](orvane::TAnyValue*) { ++FCalls; });
  }
  void TearDown() override { FEvents.reset(); }

  ORVANE_TEST(RunCallsTheSubscriber);
  ORVANE_TEST(RunOfAnEventWithoutSubscribersAnswersFalse);
  ORVANE_TEST(FailsOnPurpose);

 private:
  std::unique_ptr<orvane::TEventManager> FEvents;
  orvane::LongInt FCalls = 0;
};

void TEventCountTestCase::RunCallsTheSubscriber() {
  orvane::TAny<orvane::LongInt> box(7);
  AssertTrue(FEvents->Run(orvane::TEventID{1}, &box));
  AssertEquals(orvane::LongInt{1}, FCalls);
}

void TEventCountTestCase::RunOfAnEventWithoutSubscribersAnswersFalse() {
  AssertFalse(FEvents->Run(orvane::TEventID{2}, orvane::NoneValue));
  AssertEquals(orvane::LongInt{0}, FCalls);
}

// The check of this program expects this failure, at the line marked here.
void TEventCountTestCase::FailsOnPurpose() {
  AssertEquals("expected", "actual");  // consumer-failure-line
}

[[maybe_unused]] const bool GRegistered = [] {
  orvane::testing::RegisterTest("Consumer", orvane::testing::TestCaseClass<TEventCountTestCase>());
  return true;
}();

}  // namespace

// The program's registry, run without a window: both suites, in their places and order, and
// all seventeen tests pass, in any order and any number of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testcase_box.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"

namespace orvane::testing {
namespace {

const std::vector<std::string> kActionTests = {
    "RunNonExistsAction_ReturnFalse",
    "RegisterAction_ReturnTrue",
    "RunAction_Normal_ReturnTrue",
    "RegisterAndRunAction_Normal_ReturnTrue",
    "RunActionMultiple_Normal_ReturnTrue",
    "RunAction_Normal_Freeze_ReturnFalse",
    "RunAction_Normal_UnFreeze_ReturnTrue",
    "RunAction_Normal_FreezeReset_ReturnTrue",
    "RunAction_Normal_IsFreeze_ReturnTrue",
    "RunAction_Normal_SubscribeRun_ReturnTrue",
    "RunAction_Once_ReturnTrue",
    "RunAction_Once_SubscribeDelete_ReturnTrue",
    "RunAction_Times_ReturnTrue",
    "RunAction_Normal_FreezeNone_ReturnTrue",
    "RunAction_Normal_FreezeTimes_ReturnTrue",
};
const std::vector<std::string> kEventTests = {"RunNonExistsEvent_ReturnFalse",
                                              "RunEvent_ReturnTrue"};

std::vector<std::string> Names(const TTestNode& ANode) {
  std::vector<std::string> names;
  for (const auto& child : ANode.Children())
    names.push_back(child->Name());
  return names;
}

std::string Describe(const TRunResults& AResults) {
  std::string text;
  for (const TTestResult& r : AResults.Results)
    if (r.Outcome != TTestOutcome::Passed)
      text += r.TestName + ": " + OutcomeName(r.Outcome) + " " + r.Message + "\n";
  return text;
}

TEST(ProgramRegistry, HoldsBothSuitesInRegistrationOrderWithTheirTestsInDeclarationOrder) {
  const TTestNode& root = GetTestRegistry().Root();
  ASSERT_EQ(Names(root), (std::vector<std::string>{"TActionManager", "TEventManager"}));
  const TTestNode& actions = *root.Children()[0];
  const TTestNode& events = *root.Children()[1];
  ASSERT_EQ(Names(actions), std::vector<std::string>{"TActionManagerTestCase"});
  ASSERT_EQ(Names(events), std::vector<std::string>{"TEventManagerTestCase"});
  EXPECT_EQ(Names(*actions.Children()[0]), kActionTests);
  EXPECT_EQ(Names(*events.Children()[0]), kEventTests);
}

TEST(ProgramRegistry, AllSeventeenTestsPassInTheDeclaredOrder) {
  std::vector<TTestNode*> tests = GetTestRegistry().Root().Tests();
  std::ostringstream log;
  TTextListener listener(log);
  TRunResults results = RunTests(tests, &listener);
  ASSERT_EQ(results.RunCount(), 17u);
  EXPECT_EQ(results.FailureCount(), 0u) << Describe(results);
  EXPECT_EQ(results.ErrorCount(), 0u) << Describe(results);
  std::vector<std::string> ran;
  for (const TTestResult& r : results.Results)
    ran.push_back(r.TestName);
  std::vector<std::string> declared = kActionTests;
  declared.insert(declared.end(), kEventTests.begin(), kEventTests.end());
  EXPECT_EQ(ran, declared);

  std::vector<std::string> lines;
  std::istringstream text(log.str());
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 18u) << log.str();
  EXPECT_EQ(lines[0], "[ 1/17] passed  TActionManager/TActionManagerTestCase/" + kActionTests[0]);
  EXPECT_EQ(lines[16], "[17/17] passed  TEventManager/TEventManagerTestCase/" + kEventTests[1]);
  EXPECT_EQ(lines[17].rfind("17 run, 0 failures, 0 errors in ", 0), 0u) << lines[17];
}

TEST(ProgramRegistry, AllTestsPassAgainAndInReverseOrder) {
  std::vector<TTestNode*> tests = GetTestRegistry().Root().Tests();
  std::vector<TTestNode*> reversed(tests.rbegin(), tests.rend());
  for (const auto* order : {&tests, &reversed, &tests}) {
    TRunResults results = RunTests(*order);
    EXPECT_EQ(results.RunCount(), 17u);
    EXPECT_TRUE(results.Passed()) << Describe(results);
  }
}

TEST(ProgramRegistry, EachTestPassesWhenRunTwiceInARow) {
  for (TTestNode* test : GetTestRegistry().Root().Tests()) {
    EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed) << test->Name();
    EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed) << test->Name();
  }
}

// A received value is read only as the box the test expects; anything else fails the test.
TEST(ReadBox, FailsForNoneValueNullAndAnotherKindOfBox) {
  auto text = std::make_unique<TAny<AnsiString>>("7");
  auto number = std::make_unique<TAny<LongInt>>(7);
  EXPECT_EQ(ReadBox<LongInt>(number.get(), "TAny<LongInt>"), 7);
  EXPECT_EQ(ReadBox<AnsiString>(text.get(), "TAny<AnsiString>"), "7");
  EXPECT_THROW(ReadBox<LongInt>(NoneValue, "TAny<LongInt>"), EAssertionFailed);
  EXPECT_THROW(ReadBox<LongInt>(nullptr, "TAny<LongInt>"), EAssertionFailed);
  EXPECT_THROW(ReadBox<LongInt>(text.get(), "TAny<LongInt>"), EAssertionFailed);
  EXPECT_THROW(ReadBox<AnsiString>(number.get(), "TAny<AnsiString>"), EAssertionFailed);
  try {
    (void)ReadBox<AnsiString>(NoneValue, "TAny<AnsiString>");
    ADD_FAILURE() << "reading NoneValue as a TAny<AnsiString> raised nothing";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(
        e.what(),
        "Expected: a TAny<AnsiString> box but was: NoneValue (the callback was not called)");
  }
}

}  // namespace
}  // namespace orvane::testing

// The program's registry, run without a window: both suites, in their places and order, and
// all seventeen tests pass, in any order and any number of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// The order is part of the check: this list is compared with the registry's children and with the
// order of a run. A test that is added, renamed or moved must be changed here too.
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
// With the 15 names above these make the 17 tests that the counts below state; a new test changes
// those numbers as well.
const std::vector<std::string> kEventTests = {"RunNonExistsEvent_ReturnFalse",
                                              "RunEvent_ReturnTrue"};

// Takes the direct children, not their descendants, in the order in which the node holds them.
std::vector<std::string> Names(const TTestNode& ANode) {
  std::vector<std::string> names;
  for (const auto& child : ANode.Children())
    names.push_back(child->Name());
  return names;
}

// Gives one line for each test that did not pass, with its outcome and message, to explain a
// failed count. The text is empty when the run passed.
std::string Describe(const TRunResults& AResults) {
  std::string text;
  for (const TTestResult& r : AResults.Results)
    if (r.Outcome != TTestOutcome::Passed)
      text += r.TestName + ": " + OutcomeName(r.Outcome) + " " + r.Message + "\n";
  return text;
}

TEST(ProgramRegistry, HoldsBothSuitesInRegistrationOrderWithTheirTestsInDeclarationOrder) {
  const TTestNode& root = GetTestRegistry().Root();
  // Asserted because the next two lines index the root's children at 0 and 1.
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
  // The listener writes to log while the tests run; the lines are read back from it further down.
  TRunResults results = RunTests(tests, &listener);
  ASSERT_EQ(results.RunCount(), 17u);
  EXPECT_EQ(results.FailureCount(), 0u) << Describe(results);
  EXPECT_EQ(results.ErrorCount(), 0u) << Describe(results);
  std::vector<std::string> ran;
  for (const TTestResult& r : results.Results)
    ran.push_back(r.TestName);
  std::vector<std::string> declared = kActionTests;
  // The run goes through the first suite to its end and then the second, so the two lists joined
  // give the expected order.
  declared.insert(declared.end(), kEventTests.begin(), kEventTests.end());
  EXPECT_EQ(ran, declared);

  std::vector<std::string> lines;
  std::istringstream text(log.str());
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  // 17 test lines and the summary make 18. The assertion also guards the indexing up to lines[17].
  ASSERT_EQ(lines.size(), 18u) << log.str();
  // The running number is padded to the width of the total, hence the space in "[ 1/17]" and none
  // in "[17/17]".
  EXPECT_EQ(lines[0], "[ 1/17] passed  TActionManager/TActionManagerTestCase/" + kActionTests[0]);
  EXPECT_EQ(lines[16], "[17/17] passed  TEventManager/TEventManagerTestCase/" + kEventTests[1]);
  // Searching backwards from position 0 can match at the start and nowhere else, so this tests a
  // prefix; the elapsed time after it differs from run to run.
  EXPECT_EQ(lines[17].rfind("17 run, 0 failures, 0 errors in ", 0), 0u) << lines[17];
}

TEST(ProgramRegistry, AllTestsPassAgainAndInReverseOrder) {
  std::vector<TTestNode*> tests = GetTestRegistry().Root().Tests();
  std::vector<TTestNode*> reversed(tests.rbegin(), tests.rend());
  // Forward, backward and forward again in one process: a test that leaned on what an earlier one
  // left behind, or spoilt it for a later one, would fail in one of the three.
  for (const auto* order : {&tests, &reversed, &tests}) {
    TRunResults results = RunTests(*order);
    EXPECT_EQ(results.RunCount(), 17u);
    EXPECT_TRUE(results.Passed()) << Describe(results);
  }
}

TEST(ProgramRegistry, EachTestPassesWhenRunTwiceInARow) {
  for (TTestNode* test : GetTestRegistry().Root().Tests()) {
    // No other test runs between the two calls, so a test that leaves something behind which
    // breaks its own next run is caught here.
    EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed) << test->Name();
    EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed) << test->Name();
  }
}

// A received value is read only as the box the test expects; anything else fails the test,
// naming the kind found, at the line of the read.
TEST(ReadBox, AnswersTheBoxOfTheRightKind) {
  TTestBoxes boxes;
  EXPECT_EQ(ReadBox<LongInt>(boxes.New<LongInt>(7)), 7);
  EXPECT_EQ(ReadBox<AnsiString>(boxes.New<AnsiString>("7")), "7");
}

TEST(ReadBox, FailsForNoneValueNullAndAnotherKindOfBox) {
  TTestBoxes boxes;
  // The message names both kinds, the one asked for and the one found. A null pointer has a
  // message of its own, apart from NoneValue, which is a real object.
  const struct {
    const TAnyValue* Value;
    bool AsText;  // read as TAny<AnsiString>, else as TAny<LongInt>
    const char* Message;
  } cases[] = {
      {NoneValue, false,
       "BoxCast: expected TAny<LongInt>, got TNoneValue. The callback was not called."},
      {NoneValue, true,
       "BoxCast: expected TAny<AnsiString>, got TNoneValue. The callback was not called."},
      {nullptr, false, "Expected a box, got null."},
      {nullptr, true, "Expected a box, got null."},
      {boxes.New<AnsiString>("7"), false, "BoxCast: expected TAny<LongInt>, got TAny<AnsiString>."},
      {boxes.New<LongInt>(7), true, "BoxCast: expected TAny<AnsiString>, got TAny<LongInt>."},
      {boxes.New<LongWord>(7), false, "BoxCast: expected TAny<LongInt>, got TAny<LongWord>."},
  };
  for (const auto& c : cases) {
    std::uint_least32_t line = 0;
    try {
      // The number is that of the line below. ReadBox must report the place of its caller, so the
      // two lines have to stay together: a line put between them would make the comparison fail.
      line = __LINE__ + 1;
      // The casts to void give both branches one type, as the two reads return different ones.
      c.AsText ? (void)ReadBox<AnsiString>(c.Value) : (void)ReadBox<LongInt>(c.Value);
      // Reached when the read returns instead of throwing.
      ADD_FAILURE() << "no failure: " << c.Message;
    } catch (const EAssertionFailed& e) {
      EXPECT_STREQ(e.what(), c.Message);
      EXPECT_EQ(e.Line(), line) << c.Message;
      EXPECT_EQ(e.File(), __FILE__) << c.Message;
    }
  }
}

}  // namespace
}  // namespace orvane::testing

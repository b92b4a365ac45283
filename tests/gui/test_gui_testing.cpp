// The xUnit layer: declaration order, the registry tree, failure versus error, the hooks around
// every run, and the listener's events.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing.registry.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"

namespace fixture {

using orvane::Int64;
using orvane::LongInt;

class ECustom : public std::runtime_error {
 public:
  ECustom() : std::runtime_error("custom trouble") {}
};
struct TNotAnException {
  int Code = 3;
};
// A what() that answers null, as a careless exception class may.
class ENullWhat : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

// The line of the assertion each failing test is expected to fail at, filed by the test itself
// just before that assertion, so the expectation cannot drift from the code.
std::map<std::string, std::uint_least32_t> GAssertLines;

// Tests declared out of alphabetical order, so the listed order can only come from the lines.
class TOrderCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Zulu);
  ORVANE_TEST(Alpha);
  ORVANE_TEST(Mike);
};
void TOrderCase::Zulu() {}
void TOrderCase::Alpha() {}
void TOrderCase::Mike() {}

class TOtherCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Only);
};
void TOtherCase::Only() {}

class TEmptyCase : public orvane::testing::TTestCase {};

// Records every hook and method call of every instance, with the instance's address.
struct TCall {
  const void* Instance;
  std::string What;
  bool operator==(const TCall&) const = default;
};
std::vector<TCall> GCalls;

class TOutcomeCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override { GCalls.push_back({this, "SetUp"}); }
  void TearDown() override { GCalls.push_back({this, "TearDown"}); }

  ORVANE_TEST(Passes);
  ORVANE_TEST(FailsAssertTrue);
  ORVANE_TEST(FailsAssertFalse);
  ORVANE_TEST(FailsEqualsInt64);
  ORVANE_TEST(FailsEqualsLongInt);
  ORVANE_TEST(FailsEqualsString);
  ORVANE_TEST(ThrowsRuntimeError);
  ORVANE_TEST(ThrowsCustom);
  ORVANE_TEST(ThrowsInt);
  ORVANE_TEST(ThrowsNotAnException);
  ORVANE_TEST(StopsAtFirstFailedAssertion);
  ORVANE_TEST(ThrowsNullWhat);

  int FField = 0;
};
void TOutcomeCase::Passes() {
  GCalls.push_back({this, "Passes"});
  AssertTrue(true);
  AssertFalse(false);
  AssertEquals(Int64{1} << 40, Int64{1} << 40);
  AssertEquals(LongInt{-5}, LongInt{-5});
  AssertEquals("same", "same");
}
void TOutcomeCase::FailsAssertTrue() {
  GAssertLines["FailsAssertTrue"] = __LINE__ + 1;
  AssertTrue(false);
}
void TOutcomeCase::FailsAssertFalse() {
  GAssertLines["FailsAssertFalse"] = __LINE__ + 1;
  AssertFalse(true);
}
void TOutcomeCase::FailsEqualsInt64() {
  GAssertLines["FailsEqualsInt64"] = __LINE__ + 1;
  AssertEquals(Int64{1} << 40, Int64{-7});
}
void TOutcomeCase::FailsEqualsLongInt() {
  GAssertLines["FailsEqualsLongInt"] = __LINE__ + 1;
  AssertEquals(LongInt{7}, LongInt{8});
}
void TOutcomeCase::FailsEqualsString() {
  GAssertLines["FailsEqualsString"] = __LINE__ + 1;
  AssertEquals("observed", "literal");
}
void TOutcomeCase::ThrowsRuntimeError() {
  throw std::runtime_error("plain trouble");
}
void TOutcomeCase::ThrowsCustom() {
  throw ECustom();
}
void TOutcomeCase::ThrowsInt() {
  throw 42;
}
void TOutcomeCase::ThrowsNotAnException() {
  throw TNotAnException();
}
void TOutcomeCase::ThrowsNullWhat() {
  throw ENullWhat();
}
void TOutcomeCase::StopsAtFirstFailedAssertion() {
  AssertTrue(true);
  GAssertLines["StopsAtFirstFailedAssertion"] = __LINE__ + 1;
  AssertEquals(LongInt{1}, LongInt{2});
  GCalls.push_back({this, "after the failed assertion"});
}

class TSetUpThrowsCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override { throw std::logic_error("no fixture"); }
  void TearDown() override { GCalls.push_back({this, "TearDown"}); }
  ORVANE_TEST(Method);
};
void TSetUpThrowsCase::Method() {
  GCalls.push_back({this, "Method"});
}

class TTearDownThrowsCase : public orvane::testing::TTestCase {
 public:
  void TearDown() override { throw std::runtime_error("teardown trouble"); }
  ORVANE_TEST(Passes);
  ORVANE_TEST(Fails);
};
void TTearDownThrowsCase::Passes() {}
void TTearDownThrowsCase::Fails() {
  AssertTrue(false);
}

// Where a failure is located when the assertion is not in the test method itself.
void CheckPositive(LongInt AValue) {
  GAssertLines["InAHelper"] = __LINE__ + 1;
  orvane::testing::TTestCase::AssertTrue(AValue > 0);
}

// A helper that asserts for its caller: the failure names the caller's line.
void CheckEven(LongInt AValue, orvane::testing::TSourceLocation ALocation =
                                   orvane::testing::TSourceLocation::Current()) {
  orvane::testing::TTestCase::AssertEquals(LongInt{0}, AValue % 2, ALocation);
}

class TLocationCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override {
    if (TestName() == "FailsInSetUp") {
      GAssertLines["FailsInSetUp"] = __LINE__ + 1;
      AssertFalse(true);
    }
  }
  void TearDown() override {
    if (TestName() == "FailsInTearDown") {
      GAssertLines["FailsInTearDown"] = __LINE__ + 1;
      AssertEquals("torn", "down");
    }
    if (TestName() == "FailsThenTearDownThrows")
      throw std::runtime_error("teardown trouble");
  }
  ORVANE_TEST(InAHelper);
  ORVANE_TEST(ForwardedByAHelper);
  ORVANE_TEST(FailsInSetUp);
  ORVANE_TEST(FailsInTearDown);
  ORVANE_TEST(FailsThenTearDownThrows);
  ORVANE_TEST(RaisedByHand);
  ORVANE_TEST(ErrorAfterPassedAssertions);
};
void TLocationCase::InAHelper() {
  CheckPositive(-1);
}
void TLocationCase::ForwardedByAHelper() {
  CheckEven(2);
  GAssertLines["ForwardedByAHelper"] = __LINE__ + 1;
  CheckEven(3);
}
void TLocationCase::FailsInSetUp() {}
void TLocationCase::FailsInTearDown() {}
void TLocationCase::FailsThenTearDownThrows() {
  GAssertLines["FailsThenTearDownThrows"] = __LINE__ + 1;
  AssertEquals(Int64{1}, Int64{2});
}
void TLocationCase::RaisedByHand() {
  GAssertLines["RaisedByHand"] = __LINE__ + 1;
  throw orvane::testing::EAssertionFailed("given up");
}
void TLocationCase::ErrorAfterPassedAssertions() {
  AssertTrue(true);
  AssertEquals(LongInt{3}, LongInt{3});
  throw std::out_of_range("no such row");
}

// A field set by one test must not be seen by another: one instance per test.
class TInstanceCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Sets);
  ORVANE_TEST(Reads);
  int FValue = 0;
};
void TInstanceCase::Sets() {
  FValue = 9;
}
void TInstanceCase::Reads() {
  AssertEquals(LongInt{FValue}, LongInt{0});
}

}  // namespace fixture

namespace orvane::testing {
namespace {

std::vector<std::string> Names(const TTestNode& ANode) {
  std::vector<std::string> names;
  for (const auto& child : ANode.Children())
    names.push_back(child->Name());
  return names;
}

TEST(TestCaseDeclaration, ListsTestsInDeclarationOrder) {
  fixture::TOrderCase instance;
  EXPECT_EQ(instance.TestMethodNames(), (std::vector<std::string>{"Zulu", "Alpha", "Mike"}));
}

TEST(TestCaseDeclaration, SelectingAnUnknownTestRaises) {
  fixture::TOrderCase instance;
  EXPECT_THROW(instance.SelectTest("Nope"), std::invalid_argument);
  EXPECT_THROW(instance.RunTestMethod(), std::logic_error);
}

TEST(TestCaseClass, IsNamedAfterTheClassWithoutNamespaces) {
  EXPECT_EQ(TestCaseClass<fixture::TOrderCase>().Name, "TOrderCase");
  // Namespaces inside template arguments stay: they are part of the class's name.
  EXPECT_EQ(detail::UnqualifiedName(typeid(std::vector<fixture::TCall>)),
            "vector<fixture::TCall, std::allocator<fixture::TCall> >");
  EXPECT_EQ(detail::DemangledName(typeid(fixture::ECustom)), "fixture::ECustom");
}

TEST(Registry, FilesTheSuiteUnderItsPathWithOneInstancePerTest) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  ASSERT_EQ(Names(registry.Root()), std::vector<std::string>{"Orders"});
  const TTestNode& path = *registry.Root().Children()[0];
  EXPECT_EQ(path.Kind(), TTestNodeKind::Path);
  ASSERT_EQ(&suite, path.Children()[0].get());
  EXPECT_EQ(suite.Kind(), TTestNodeKind::Suite);
  EXPECT_EQ(suite.Name(), "TOrderCase");
  EXPECT_EQ(Names(suite), (std::vector<std::string>{"Zulu", "Alpha", "Mike"}));

  std::vector<TTestNode*> tests = suite.Tests();
  ASSERT_EQ(tests.size(), 3u);
  for (TTestNode* test : tests) {
    EXPECT_EQ(test->Kind(), TTestNodeKind::Test);
    ASSERT_NE(test->TestCase(), nullptr);
    EXPECT_EQ(test->TestCase()->TestName(), test->Name());
    EXPECT_EQ(test->SuitePath(), "Orders");
    EXPECT_EQ(test->ClassName(), "TOrderCase");
  }
  EXPECT_NE(tests[0]->TestCase(), tests[1]->TestCase());
  EXPECT_NE(tests[1]->TestCase(), tests[2]->TestCase());
  EXPECT_EQ(registry.Find("Orders/TOrderCase/Alpha"), tests[1]);
  EXPECT_EQ(registry.Find("Orders/TOrderCase/Nope"), nullptr);
}

TEST(Registry, ReusesTheNodeOfAPathNamedAgain) {
  TTestRegistry registry;
  RegisterTest(registry, "Shared", TestCaseClass<fixture::TOrderCase>());
  RegisterTest(registry, "Elsewhere", TestCaseClass<fixture::TOrderCase>());
  RegisterTest(registry, "Shared", TestCaseClass<fixture::TOtherCase>());
  EXPECT_EQ(Names(registry.Root()), (std::vector<std::string>{"Shared", "Elsewhere"}));
  EXPECT_EQ(Names(*registry.Root().Children()[0]),
            (std::vector<std::string>{"TOrderCase", "TOtherCase"}));
  EXPECT_EQ(registry.Root().CountTests(), 7u);
}

TEST(Registry, DottedPathsNestNodes) {
  TTestRegistry registry;
  RegisterTest(registry, "Outer.Inner", TestCaseClass<fixture::TOtherCase>());
  RegisterTest(registry, "Outer", TestCaseClass<fixture::TOrderCase>());
  const TTestNode& outer = *registry.Root().Children()[0];
  EXPECT_EQ(Names(registry.Root()), std::vector<std::string>{"Outer"});
  EXPECT_EQ(Names(outer), (std::vector<std::string>{"Inner", "TOrderCase"}));
  TTestNode* only = registry.Find("Outer/Inner/TOtherCase/Only");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->SuitePath(), "Outer.Inner");
}

TEST(Registry, RefusesABadPathOrAClassWithoutTestsAndStaysUnchanged) {
  TTestRegistry registry;
  for (const char* path : {"A..B", ".A", "A."})
    EXPECT_THROW(RegisterTest(registry, path, TestCaseClass<fixture::TOrderCase>()),
                 std::invalid_argument)
        << path;
  EXPECT_THROW(RegisterTest(registry, "Empty", TestCaseClass<fixture::TEmptyCase>()),
               std::invalid_argument);
  EXPECT_TRUE(registry.Root().Children().empty());
}

struct TOutcomeRow {
  const char* Test;
  TTestOutcome Outcome;
  const char* Message;
  const char* ExceptionClass;
};

const TOutcomeRow kOutcomes[] = {
    {"Passes", TTestOutcome::Passed, "", ""},
    {"FailsAssertTrue", TTestOutcome::Failed, "Expected: true but was: false",
     "orvane::testing::EAssertionFailed"},
    {"FailsAssertFalse", TTestOutcome::Failed, "Expected: false but was: true",
     "orvane::testing::EAssertionFailed"},
    {"FailsEqualsInt64", TTestOutcome::Failed, "Expected: 1099511627776 but was: -7",
     "orvane::testing::EAssertionFailed"},
    {"FailsEqualsLongInt", TTestOutcome::Failed, "Expected: 7 but was: 8",
     "orvane::testing::EAssertionFailed"},
    {"FailsEqualsString", TTestOutcome::Failed, "Expected: \"observed\" but was: \"literal\"",
     "orvane::testing::EAssertionFailed"},
    {"ThrowsRuntimeError", TTestOutcome::Error, "plain trouble", "std::runtime_error"},
    {"ThrowsCustom", TTestOutcome::Error, "custom trouble", "fixture::ECustom"},
    {"ThrowsInt", TTestOutcome::Error, "An exception of type int (not a std::exception).", "int"},
    {"ThrowsNotAnException", TTestOutcome::Error,
     "An exception of type fixture::TNotAnException (not a std::exception).",
     "fixture::TNotAnException"},
    {"StopsAtFirstFailedAssertion", TTestOutcome::Failed, "Expected: 1 but was: 2",
     "orvane::testing::EAssertionFailed"},
    {"ThrowsNullWhat", TTestOutcome::Error, "", "fixture::ENullWhat"},
};

TEST(RunTest, TellsFailuresFromErrorsAndNamesTheExceptionClass) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  ASSERT_EQ(suite.Children().size(), std::size(kOutcomes));
  for (const TOutcomeRow& row : kOutcomes) {
    SCOPED_TRACE(row.Test);
    TTestNode* test = registry.Find(std::string("Outcomes/TOutcomeCase/") + row.Test);
    ASSERT_NE(test, nullptr);
    TTestResult result = RunTest(*test);
    EXPECT_EQ(result.Test, test);
    EXPECT_EQ(result.Outcome, row.Outcome);
    EXPECT_EQ(result.Message, row.Message);
    EXPECT_EQ(result.ExceptionClass, row.ExceptionClass);
    EXPECT_EQ(result.SuitePath, "Outcomes");
    EXPECT_EQ(result.ClassName, "TOutcomeCase");
    EXPECT_EQ(result.TestName, row.Test);
    EXPECT_GE(result.ElapsedSeconds, 0.0);
    // A failure is located at its assertion; an error has no place, and none is made up.
    if (row.Outcome == TTestOutcome::Failed) {
      EXPECT_EQ(result.File, __FILE__);
      EXPECT_EQ(result.Line, fixture::GAssertLines.at(row.Test));
      EXPECT_EQ(result.Location(),
                std::string(__FILE__) + ":" + std::to_string(fixture::GAssertLines.at(row.Test)));
    } else {
      EXPECT_EQ(result.File, "");
      EXPECT_EQ(result.Line, 0u);
      EXPECT_EQ(result.Location(), "");
    }
  }
}

struct TLocationRow {
  const char* Test;
  TTestOutcome Outcome;
  const char* Message;
  bool Located;  // the place is the line filed under the test's name
};

TEST(RunTest, LocatesAFailureAtTheAssertionThatRaisedItWhereverItIs) {
  const TLocationRow rows[] = {
      {"InAHelper", TTestOutcome::Failed, "Expected: true but was: false", true},
      {"ForwardedByAHelper", TTestOutcome::Failed, "Expected: 0 but was: 1", true},
      {"FailsInSetUp", TTestOutcome::Failed, "Expected: false but was: true", true},
      {"FailsInTearDown", TTestOutcome::Failed, "Expected: \"torn\" but was: \"down\"", true},
      // The first problem decides, and its place goes with it.
      {"FailsThenTearDownThrows", TTestOutcome::Failed, "Expected: 1 but was: 2", true},
      {"RaisedByHand", TTestOutcome::Failed, "given up", true},
      {"ErrorAfterPassedAssertions", TTestOutcome::Error, "no such row", false},
  };
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Places", TestCaseClass<fixture::TLocationCase>());
  ASSERT_EQ(suite.Children().size(), std::size(rows));
  fixture::GAssertLines.clear();
  for (const TLocationRow& row : rows) {
    SCOPED_TRACE(row.Test);
    TTestNode* test = registry.Find(std::string("Places/TLocationCase/") + row.Test);
    ASSERT_NE(test, nullptr);
    TTestResult result = RunTest(*test);
    EXPECT_EQ(result.Outcome, row.Outcome);
    EXPECT_EQ(result.Message, row.Message);
    if (row.Located) {
      ASSERT_EQ(fixture::GAssertLines.count(row.Test), 1u);
      EXPECT_EQ(result.File, __FILE__);
      EXPECT_EQ(result.Line, fixture::GAssertLines.at(row.Test));
    } else {
      EXPECT_EQ(result.File, "");
      EXPECT_EQ(result.Line, 0u);
    }
  }
}

TEST(Assertions, RaiseWithThePlaceOfTheirCaller) {
  struct TRow {
    const char* Name;
    std::function<void()> Fails;
    std::uint_least32_t Line;
  };
  // Each lambda sits on one line, so the line of its assertion is the line of its row.
  const TRow rows[] = {
      {"AssertTrue", [] { TTestCase::AssertTrue(false); }, __LINE__},
      {"AssertFalse", [] { TTestCase::AssertFalse(true); }, __LINE__},
      {"AssertEquals Int64", [] { TTestCase::AssertEquals(Int64{1}, Int64{2}); }, __LINE__},
      {"AssertEquals LongInt", [] { TTestCase::AssertEquals(LongInt{1}, LongInt{2}); }, __LINE__},
      {"AssertEquals AnsiString", [] { TTestCase::AssertEquals("a", "b"); }, __LINE__},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    try {
      row.Fails();
      ADD_FAILURE() << "no EAssertionFailed";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.File(), __FILE__);
      EXPECT_EQ(e.Line(), row.Line);
    }
  }
}

TEST(Assertions, TakeAPlaceHandedOnAndKnowNoneWhenGivenNone) {
  const std::uint_least32_t line = __LINE__ + 1;
  const TSourceLocation here = TSourceLocation::Current();
  EXPECT_STREQ(here.File(), __FILE__);
  EXPECT_EQ(here.Line(), line);
  try {
    TTestCase::AssertFalse(true, TSourceLocation());
    ADD_FAILURE() << "no EAssertionFailed";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.File(), "");
    EXPECT_EQ(e.Line(), 0u);
  }
#if defined(__cpp_lib_source_location)
  const std::source_location standard = std::source_location::current();
  try {
    TTestCase::AssertEquals("a", "b", standard);
    ADD_FAILURE() << "no EAssertionFailed";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.File(), standard.file_name());
    EXPECT_EQ(e.Line(), standard.line());
  }
#endif
}

TEST(RunTest, RunsTearDownAfterAFailureAndNothingAfterTheFailedAssertion) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  TTestNode* test = registry.Find("Outcomes/TOutcomeCase/StopsAtFirstFailedAssertion");
  ASSERT_NE(test, nullptr);
  fixture::GCalls.clear();
  EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Failed);
  const void* instance = test->TestCase();
  EXPECT_EQ(fixture::GCalls,
            (std::vector<fixture::TCall>{{instance, "SetUp"}, {instance, "TearDown"}}));
}

TEST(RunTest, RunsTearDownAfterEveryKindOfException) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  for (const char* name : {"ThrowsRuntimeError", "ThrowsInt", "ThrowsNotAnException"}) {
    TTestNode* test = registry.Find(std::string("Outcomes/TOutcomeCase/") + name);
    ASSERT_NE(test, nullptr);
    fixture::GCalls.clear();
    RunTest(*test);
    const void* instance = test->TestCase();
    EXPECT_EQ(fixture::GCalls,
              (std::vector<fixture::TCall>{{instance, "SetUp"}, {instance, "TearDown"}}))
        << name;
  }
}

TEST(RunTest, RunsTheSameInstanceTwiceWhenATestRunsTwice) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  TTestNode* test = registry.Find("Outcomes/TOutcomeCase/Passes");
  ASSERT_NE(test, nullptr);
  fixture::GCalls.clear();
  EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed);
  EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Passed);
  const void* instance = test->TestCase();
  EXPECT_EQ(fixture::GCalls, (std::vector<fixture::TCall>{{instance, "SetUp"},
                                                          {instance, "Passes"},
                                                          {instance, "TearDown"},
                                                          {instance, "SetUp"},
                                                          {instance, "Passes"},
                                                          {instance, "TearDown"}}));
}

TEST(RunTest, ASetUpThatThrowsIsAnErrorTheMethodIsSkippedAndTearDownRuns) {
  TTestRegistry registry;
  RegisterTest(registry, "SetUp", TestCaseClass<fixture::TSetUpThrowsCase>());
  TTestNode* test = registry.Find("SetUp/TSetUpThrowsCase/Method");
  ASSERT_NE(test, nullptr);
  fixture::GCalls.clear();
  TTestResult result = RunTest(*test);
  EXPECT_EQ(result.Outcome, TTestOutcome::Error);
  EXPECT_EQ(result.Message, "no fixture");
  EXPECT_EQ(result.ExceptionClass, "std::logic_error");
  EXPECT_EQ(fixture::GCalls, (std::vector<fixture::TCall>{{test->TestCase(), "TearDown"}}));
}

TEST(RunTest, ATearDownThatThrowsIsAnErrorUnlessTheTestAlreadyFailed) {
  TTestRegistry registry;
  RegisterTest(registry, "TearDown", TestCaseClass<fixture::TTearDownThrowsCase>());
  TTestResult passed = RunTest(*registry.Find("TearDown/TTearDownThrowsCase/Passes"));
  EXPECT_EQ(passed.Outcome, TTestOutcome::Error);
  EXPECT_EQ(passed.Message, "teardown trouble");
  TTestResult failed = RunTest(*registry.Find("TearDown/TTearDownThrowsCase/Fails"));
  EXPECT_EQ(failed.Outcome, TTestOutcome::Failed);
  EXPECT_EQ(failed.Message, "Expected: true but was: false");
}

TEST(RunTest, EachTestHasItsOwnInstance) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Instances", TestCaseClass<fixture::TInstanceCase>());
  TRunResults results = RunTests(suite.Tests());
  ASSERT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(results.Results[1].Outcome, TTestOutcome::Passed) << results.Results[1].Message;
}

TEST(RunTest, ANodeThatIsNotATestIsAnErrorNotACrash) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  TTestResult result = RunTest(suite);
  EXPECT_EQ(result.Outcome, TTestOutcome::Error);
  EXPECT_NE(result.Message.find("is not a test"), std::string::npos);
}

// Records the listener's events as text.
class TRecordingListener : public TTestListener {
 public:
  void RunStarted(std::size_t ACount) override {
    Events.push_back("RunStarted " + std::to_string(ACount));
  }
  void TestStarted(const TTestNode& ATest) override {
    Events.push_back("TestStarted " + ATest.Name());
  }
  void TestEnded(const TTestResult& AResult) override {
    Events.push_back("TestEnded " + AResult.TestName + " " + OutcomeName(AResult.Outcome));
  }
  bool StopRequested() override { return StopAfter != 0 && --StopAfter == 0; }
  void RunEnded(const TRunResults& AResults) override {
    Events.push_back("RunEnded " + std::to_string(AResults.RunCount()) + " " +
                     std::to_string(AResults.FailureCount()) + " " +
                     std::to_string(AResults.ErrorCount()));
  }
  std::vector<std::string> Events;
  int StopAfter = 0;
};

TEST(RunTests, FiresTheListenersEventsInOrderAndCounts) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  std::vector<TTestNode*> tests = {registry.Find("Outcomes/TOutcomeCase/ThrowsInt"),
                                   registry.Find("Outcomes/TOutcomeCase/Passes"),
                                   registry.Find("Outcomes/TOutcomeCase/FailsAssertTrue")};
  TRecordingListener listener;
  TRunResults results = RunTests(tests, &listener);
  EXPECT_EQ(listener.Events,
            (std::vector<std::string>{"RunStarted 3", "TestStarted ThrowsInt",
                                      "TestEnded ThrowsInt error", "TestStarted Passes",
                                      "TestEnded Passes passed", "TestStarted FailsAssertTrue",
                                      "TestEnded FailsAssertTrue failed", "RunEnded 3 1 1"}));
  EXPECT_FALSE(results.Passed());
  EXPECT_GE(results.ElapsedSeconds, 0.0);
}

TEST(RunTests, StopsBeforeTheNextTestWhenTheListenerAsks) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  TRecordingListener listener;
  listener.StopAfter = 2;
  TRunResults results = RunTests(suite.Tests(), &listener);
  EXPECT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(listener.Events.back(), "RunEnded 2 0 0");
}

TEST(RunTests, AListenerThatOverridesNothingIsAccepted) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  TTestListener quiet;
  EXPECT_EQ(RunTests(suite.Tests(), &quiet).RunCount(), 3u);
  EXPECT_TRUE(RunTests(suite.Tests()).Passed());
}

TEST(TextListener, WritesALinePerTestTheProblemOfEachAndASummary) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  std::ostringstream log;
  TTextListener listener(log);
  RunTests({registry.Find("Outcomes/TOutcomeCase/Passes"),
            registry.Find("Outcomes/TOutcomeCase/FailsEqualsLongInt"),
            registry.Find("Outcomes/TOutcomeCase/ThrowsInt")},
           &listener);
  const std::string text = log.str();
  const std::string expected =
      "[1/3] passed  Outcomes/TOutcomeCase/Passes\n"
      "[2/3] FAILED  Outcomes/TOutcomeCase/FailsEqualsLongInt\n" +
      std::string(__FILE__) + ":" + std::to_string(fixture::GAssertLines.at("FailsEqualsLongInt")) +
      ": Expected: 7 but was: 8\n"
      "[3/3] ERROR   Outcomes/TOutcomeCase/ThrowsInt\n"
      "      int: An exception of type int (not a std::exception).\n"
      "3 run, 1 failure, 1 error in ";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.substr(text.size() - 3), " s\n");
}

}  // namespace
}  // namespace orvane::testing

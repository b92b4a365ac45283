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

// Thrown by its own type but catchable as std::runtime_error; the reported class must still be
// fixture::ECustom, the type of the object and not of the base.
class ECustom : public std::runtime_error {
 public:
  ECustom() : std::runtime_error("custom trouble") {}
};
// Not derived from std::exception, so it has no what() to report and the message must be made from
// its type name.
struct TNotAnException {
  int Code = 3;
};
// A what() that answers null, as a careless exception class may.
class ENullWhat : public std::exception {
 public:
  // Building a std::string from a null pointer is undefined behaviour, so the runner has to test
  // for it; the expected message is empty.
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

// Declares no tests, which RegisterTest must refuse.
class TEmptyCase : public orvane::testing::TTestCase {};

// Records every hook and method call of every instance, with the instance's address.
struct TCall {
  // Only compared with the address of a node's TestCase(), never followed.
  const void* Instance;
  std::string What;
  bool operator==(const TCall&) const = default;
};
// Shared by all tests of this program and appended to by each run of the classes that log here, so
// a test that compares it clears it just before its run.
std::vector<TCall> GCalls;

// One method for each way a test can end, matched by name with the rows of kOutcomes. A method
// added here needs a row there, since the number of both is compared.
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
  // 1 << 40 needs more than 32 bits, so an overload that narrowed its arguments would lose the
  // value.
  AssertEquals(Int64{1} << 40, Int64{1} << 40);
  AssertEquals(LongInt{-5}, LongInt{-5});
  AssertEquals("same", "same");
}
void TOutcomeCase::FailsAssertTrue() {
  // The number is that of the next line, so nothing may be put between the two statements; the
  // same holds wherever a line is filed this way.
  GAssertLines["FailsAssertTrue"] = __LINE__ + 1;
  AssertTrue(false);
}
void TOutcomeCase::FailsAssertFalse() {
  GAssertLines["FailsAssertFalse"] = __LINE__ + 1;
  AssertFalse(true);
}
void TOutcomeCase::FailsEqualsInt64() {
  GAssertLines["FailsEqualsInt64"] = __LINE__ + 1;
  // The first argument is the expected value and the second the actual one, giving "Expected:
  // 1099511627776 but was: -7".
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
  // Passes, so the failure must carry the place of the second assertion and not of the first.
  AssertTrue(true);
  GAssertLines["StopsAtFirstFailedAssertion"] = __LINE__ + 1;
  AssertEquals(LongInt{1}, LongInt{2});
  // Must not be reached: the failed assertion leaves the method by an exception, and this entry in
  // GCalls would show that it did not.
  GCalls.push_back({this, "after the failed assertion"});
}

// SetUp throws before the method can run. Method and TearDown both log, so GCalls tells which of
// them was still called.
class TSetUpThrowsCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override { throw std::logic_error("no fixture"); }
  void TearDown() override { GCalls.push_back({this, "TearDown"}); }
  ORVANE_TEST(Method);
};
void TSetUpThrowsCase::Method() {
  GCalls.push_back({this, "Method"});
}

// TearDown throws after both a passing and a failing method, which shows whose problem decides the
// outcome.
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
  // AssertTrue takes its place from a default argument, which is evaluated where the call is
  // written, so the line reported is the one in this helper.
  GAssertLines["InAHelper"] = __LINE__ + 1;
  orvane::testing::TTestCase::AssertTrue(AValue > 0);
}

// A helper that asserts for its caller: the failure names the caller's line.
void CheckEven(LongInt AValue, orvane::testing::TSourceLocation ALocation =
                                   orvane::testing::TSourceLocation::Current()) {
  // Passing ALocation on replaces the assertion's own default. The helper's default argument was
  // evaluated at its caller, so the caller's line is reported.
  orvane::testing::TTestCase::AssertEquals(LongInt{0}, AValue % 2, ALocation);
}

// Both hooks choose what to do by TestName(), so a single class can fail in SetUp, in the method
// or in TearDown. Each place is filed in GAssertLines under the test's own name.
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
    // Runs after the method's assertion has already failed; this second problem must not replace
    // the first one or its place.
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
  // Passes, as 2 % 2 is 0. The next call gives 3 % 2 = 1 and the message "Expected: 0 but was: 1".
  CheckEven(2);
  GAssertLines["ForwardedByAHelper"] = __LINE__ + 1;
  CheckEven(3);
}
// Empty on purpose, as this failure and the next one come from the hooks.
void TLocationCase::FailsInSetUp() {}
void TLocationCase::FailsInTearDown() {}
void TLocationCase::FailsThenTearDownThrows() {
  GAssertLines["FailsThenTearDownThrows"] = __LINE__ + 1;
  AssertEquals(Int64{1}, Int64{2});
}
void TLocationCase::RaisedByHand() {
  GAssertLines["RaisedByHand"] = __LINE__ + 1;
  // Raised without an assertion function; the exception's constructor takes the place of this line
  // by itself, and the outcome is still a failure and not an error.
  throw orvane::testing::EAssertionFailed("given up");
}
void TLocationCase::ErrorAfterPassedAssertions() {
  // These assertions pass before the error, so a place remembered from them would wrongly appear
  // in a result that should have none.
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
  // If both tests shared one object, FValue would be 9 here after Sets, and the message would read
  // "Expected: 9 but was: 0".
  AssertEquals(LongInt{FValue}, LongInt{0});
}

}  // namespace fixture

namespace orvane::testing {
namespace {

// Names the direct children in their stored order, without going deeper.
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
  // The refused name leaves no test selected, so running the method next is a logic error and not
  // a run of some default test.
  EXPECT_THROW(instance.SelectTest("Nope"), std::invalid_argument);
  EXPECT_THROW(instance.RunTestMethod(), std::logic_error);
}

TEST(TestCaseClass, IsNamedAfterTheClassWithoutNamespaces) {
  // UnqualifiedName drops the namespaces in front of the class, while DemangledName below keeps
  // them.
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
  // Compares addresses: the reference returned by RegisterTest is the node in the tree, not a copy
  // of it.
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
  // Neighbouring tests hold different objects, which is what keeps their fields apart.
  EXPECT_NE(tests[0]->TestCase(), tests[1]->TestCase());
  EXPECT_NE(tests[1]->TestCase(), tests[2]->TestCase());
  // Find takes a path joined by '/', and answers null for an unknown one instead of raising.
  EXPECT_EQ(registry.Find("Orders/TOrderCase/Alpha"), tests[1]);
  EXPECT_EQ(registry.Find("Orders/TOrderCase/Nope"), nullptr);
}

TEST(Registry, ReusesTheNodeOfAPathNamedAgain) {
  TTestRegistry registry;
  RegisterTest(registry, "Shared", TestCaseClass<fixture::TOrderCase>());
  RegisterTest(registry, "Elsewhere", TestCaseClass<fixture::TOrderCase>());
  RegisterTest(registry, "Shared", TestCaseClass<fixture::TOtherCase>());
  // The third registration adds to "Shared" instead of making a second node, and the paths keep
  // the order in which they were first named.
  EXPECT_EQ(Names(registry.Root()), (std::vector<std::string>{"Shared", "Elsewhere"}));
  EXPECT_EQ(Names(*registry.Root().Children()[0]),
            (std::vector<std::string>{"TOrderCase", "TOtherCase"}));
  // TOrderCase counts twice, once under each path: 3 + 1 in "Shared" and 3 in "Elsewhere" make 7.
  EXPECT_EQ(registry.Root().CountTests(), 7u);
}

TEST(Registry, DottedPathsNestNodes) {
  TTestRegistry registry;
  RegisterTest(registry, "Outer.Inner", TestCaseClass<fixture::TOtherCase>());
  // "Outer" already exists as the parent of "Inner", so the suite joins that node and comes after
  // "Inner", in order of registration.
  RegisterTest(registry, "Outer", TestCaseClass<fixture::TOrderCase>());
  const TTestNode& outer = *registry.Root().Children()[0];
  EXPECT_EQ(Names(registry.Root()), std::vector<std::string>{"Outer"});
  EXPECT_EQ(Names(outer), (std::vector<std::string>{"Inner", "TOrderCase"}));
  TTestNode* only = registry.Find("Outer/Inner/TOtherCase/Only");
  ASSERT_NE(only, nullptr);
  // Dots separate the parts of a registration path and slashes those of a Find path; SuitePath
  // gives back the dotted form.
  EXPECT_EQ(only->SuitePath(), "Outer.Inner");
}

TEST(Registry, RefusesABadPathOrAClassWithoutTestsAndStaysUnchanged) {
  TTestRegistry registry;
  // An empty part in the middle, at the front and at the end.
  for (const char* path : {"A..B", ".A", "A."})
    EXPECT_THROW(RegisterTest(registry, path, TestCaseClass<fixture::TOrderCase>()),
                 std::invalid_argument)
        << path;
  EXPECT_THROW(RegisterTest(registry, "Empty", TestCaseClass<fixture::TEmptyCase>()),
               std::invalid_argument);
  // A refused registration must not leave nodes behind, such as the "A" of "A..B".
  EXPECT_TRUE(registry.Root().Children().empty());
}

// What RunTest must report for one method of TOutcomeCase. Message and ExceptionClass are both
// empty for a pass.
struct TOutcomeRow {
  const char* Test;
  TTestOutcome Outcome;
  const char* Message;
  const char* ExceptionClass;
};

// A failed assertion and a foreign exception differ in Outcome. When the thrown object is not a
// std::exception, its type name goes into the message as well as into the class name.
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
  // Guards the table: a test added to the class without a row here would otherwise go unchecked.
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
      // The line was filed by the run just above, so this lookup is valid only after RunTest. A
      // missing key makes at() throw, which fails the test.
      EXPECT_EQ(result.Line, fixture::GAssertLines.at(row.Test));
      // Location joins file and line with a colon, and is empty as a whole when there is no place.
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
  // Drops the lines filed by earlier tests, so each key found below was filed by the run it is
  // compared with.
  fixture::GAssertLines.clear();
  for (const TLocationRow& row : rows) {
    SCOPED_TRACE(row.Test);
    TTestNode* test = registry.Find(std::string("Places/TLocationCase/") + row.Test);
    ASSERT_NE(test, nullptr);
    TTestResult result = RunTest(*test);
    EXPECT_EQ(result.Outcome, row.Outcome);
    EXPECT_EQ(result.Message, row.Message);
    if (row.Located) {
      // Asserted first, so a hook or method that never reached its assertion is reported as that
      // and not as an exception from at().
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
    // __LINE__ in the row gives the number of the line on which the row is written, so a row must
    // not be wrapped over two lines.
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
      // Reached only if the call returned, which means the assertion did not raise.
      ADD_FAILURE() << "no EAssertionFailed";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.File(), __FILE__);
      EXPECT_EQ(e.Line(), row.Line);
    }
  }
}

TEST(Assertions, TakeAPlaceHandedOnAndKnowNoneWhenGivenNone) {
  // Must stay directly above the call to Current, whose line it predicts.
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
  // Built only where the standard library offers std::source_location. The assertion accepts such
  // an object in place of a TSourceLocation and reports its file and line unchanged.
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
  // Registering and finding log nothing, so after this the list holds just what the run below
  // does.
  fixture::GCalls.clear();
  EXPECT_EQ(RunTest(*test).Outcome, TTestOutcome::Failed);
  const void* instance = test->TestCase();
  // Two entries only: the method stopped at its failed assertion before it could log, and TearDown
  // ran on the same object as SetUp.
  EXPECT_EQ(fixture::GCalls,
            (std::vector<fixture::TCall>{{instance, "SetUp"}, {instance, "TearDown"}}));
}

TEST(RunTest, RunsTearDownAfterEveryKindOfException) {
  TTestRegistry registry;
  RegisterTest(registry, "Outcomes", TestCaseClass<fixture::TOutcomeCase>());
  // A std::exception, a plain int and a class of its own kind: the runner must catch all three to
  // reach TearDown.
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

// The node keeps its object between runs, so both runs log the same address. Fields therefore keep
// their values from one run of a test to the next, unless SetUp resets them.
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

// TearDown is called even when SetUp did not finish, so a TearDown must cope with a fixture that
// is only partly built.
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
  // The method itself passed, so the exception from TearDown is the first problem and decides the
  // outcome.
  EXPECT_EQ(passed.Outcome, TTestOutcome::Error);
  EXPECT_EQ(passed.Message, "teardown trouble");
  TTestResult failed = RunTest(*registry.Find("TearDown/TTearDownThrowsCase/Fails"));
  // Here the assertion came first; the later "teardown trouble" changes neither the outcome nor
  // the message.
  EXPECT_EQ(failed.Outcome, TTestOutcome::Failed);
  EXPECT_EQ(failed.Message, "Expected: true but was: false");
}

TEST(RunTest, EachTestHasItsOwnInstance) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Instances", TestCaseClass<fixture::TInstanceCase>());
  TRunResults results = RunTests(suite.Tests());
  ASSERT_EQ(results.RunCount(), 2u);
  // Index 1 is Reads, which runs after Sets has stored 9 in its own object. It passes only if its
  // FValue is still 0.
  EXPECT_EQ(results.Results[1].Outcome, TTestOutcome::Passed) << results.Results[1].Message;
}

TEST(RunTest, ANodeThatIsNotATestIsAnErrorNotACrash) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  // A suite node has no test to run. The caller still gets a result it can report, with the reason
  // in its message.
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
  // Counts down once per question, and 0 means never stop. With 2, the first question leaves 1 and
  // answers no, the second reaches 0 and answers yes. Once at 0 it answers no again, so it relies
  // on the run ending at the first yes.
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
  // Not the order of declaration: the run must follow the list it is given.
  std::vector<TTestNode*> tests = {registry.Find("Outcomes/TOutcomeCase/ThrowsInt"),
                                   registry.Find("Outcomes/TOutcomeCase/Passes"),
                                   registry.Find("Outcomes/TOutcomeCase/FailsAssertTrue")};
  TRecordingListener listener;
  TRunResults results = RunTests(tests, &listener);
  // The final event reads as 3 run, 1 failure and 1 error, so the two kinds of problem are counted
  // apart.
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
  // The run asks twice and executes two tests, so its first question comes after the first test
  // and not before it.
  EXPECT_EQ(results.RunCount(), 2u);
  // A stopped run still ends with RunEnded, which counts just the tests that ran.
  EXPECT_EQ(listener.Events.back(), "RunEnded 2 0 0");
}

TEST(RunTests, AListenerThatOverridesNothingIsAccepted) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Orders", TestCaseClass<fixture::TOrderCase>());
  // The base class can be used as it stands, so a listener overrides only the events it needs. The
  // listener itself may be left out too, as below.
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
  // Built after the run, because the run files the line it looks up. A failure starts with its
  // place, while an error has none and starts with the class name, here "int".
  const std::string expected =
      "[1/3] passed  Outcomes/TOutcomeCase/Passes\n"
      "[2/3] FAILED  Outcomes/TOutcomeCase/FailsEqualsLongInt\n" +
      std::string(__FILE__) + ":" + std::to_string(fixture::GAssertLines.at("FailsEqualsLongInt")) +
      ": Expected: 7 but was: 8\n"
      "[3/3] ERROR   Outcomes/TOutcomeCase/ThrowsInt\n"
      "      int: An exception of type int (not a std::exception).\n"
      "3 run, 1 failure, 1 error in ";
  // The elapsed time differs from run to run, so only the text before it and the unit after it are
  // compared.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.substr(text.size() - 3), " s\n");
}

}  // namespace
}  // namespace orvane::testing

// Checks that go on, skips, suite fixtures and data-driven tests, run in-process.
namespace runs {

// Shared by the classes below and cleared by each test that compares it, just before its run.
std::vector<std::string> GLog;
// The line of each check or assertion a test below is expected to fail at.
std::map<std::string, std::uint_least32_t> GLines;

// A failed Check is recorded and the method goes on, while a failed Assert ends it. The methods
// combine checks with each way a test can end, and TearDown logs to show that it ran in each case.
class TCheckCase : public orvane::testing::TTestCase {
 public:
  void TearDown() override {
    GLog.push_back("TearDown " + TestName());
    if (TestName() == "ChecksInTearDown") {
      GLines["teardown"] = __LINE__ + 1;
      // The method has passed by now; a check that fails here still turns the test into a failure.
      CheckEquals("torn", 1, 2);
    }
  }

  ORVANE_TEST(ChecksThenAsserts);
  ORVANE_TEST(ChecksOnly);
  ORVANE_TEST(ChecksPass);
  ORVANE_TEST(ChecksThenThrows);
  ORVANE_TEST(ChecksThenSkips);
  ORVANE_TEST(ChecksInTearDown);
};
void TCheckCase::ChecksThenAsserts() {
  GLines["first"] = __LINE__ + 1;
  CheckTrue(false);
  // A check that holds adds nothing to the list, so the next failure becomes the second entry.
  CheckFalse(false);
  GLines["second"] = __LINE__ + 1;
  // A text given first is put before the message: "tokens after the parse: Expected: 3 but was:
  // 4".
  CheckEquals("tokens after the parse", 3, 4);
  GLines["assert"] = __LINE__ + 1;
  AssertEquals("a", "b");
  // Must not appear in GLog, since the assertion above ends the method after the two failed
  // checks.
  GLog.push_back("after the assertion");
}
void TCheckCase::ChecksOnly() {
  GLines["only"] = __LINE__ + 1;
  // In double arithmetic 0.1 + 0.2 is 0.30000000000000004, which differs from 0.3, so a delta of 0
  // fails. The message must print enough digits to tell the two apart.
  CheckEquals(0.3, 0.1 + 0.2, 0.0);
  GLog.push_back("went on");
}
void TCheckCase::ChecksPass() {
  CheckTrue(true);
  // An unsigned and a signed argument can be mixed, and are compared by value.
  CheckEquals(3u, 3);
}
// The exception makes the outcome an error and gives the class name, but the failed check stays
// first in the list and so supplies the result's message and place.
void TCheckCase::ChecksThenThrows() {
  GLines["throws"] = __LINE__ + 1;
  CheckTrue(false);
  throw std::runtime_error("broke");
}
void TCheckCase::ChecksThenSkips() {
  GLines["skips"] = __LINE__ + 1;
  CheckTrue(false);
  // Skipping does not hide the failed check above: the test counts as failed, and the reason for
  // the skip is not listed.
  Skip("not here");
}
void TCheckCase::ChecksInTearDown() {}

// Skips from the method, from SetUp and from inside a try block, and one skip followed by a
// failing TearDown. Both hooks log their call, so GLog shows which parts still ran.
class TSkipCase : public orvane::testing::TTestCase {
 public:
  void SetUp() override {
    GLog.push_back("SetUp " + TestName());
    if (TestName() == "SkippedInSetUp")
      Skip("no display");
  }
  void TearDown() override {
    GLog.push_back("TearDown " + TestName());
    if (TestName() == "SkipsThenTearDownFails")
      AssertTrue(false);
  }

  ORVANE_TEST(Skips);
  ORVANE_TEST(SkippedInSetUp);
  ORVANE_TEST(SkipsThroughACatch);
  ORVANE_TEST(SkipsThenTearDownFails);
};
void TSkipCase::Skips() {
  Skip("no network");
  GLog.push_back("after the skip");
}
void TSkipCase::SkippedInSetUp() {
  // Must not be logged, because a skip in SetUp passes over the method.
  GLog.push_back("method");
}
void TSkipCase::SkipsThroughACatch() {
  try {
    Skip("not caught");
  } catch (const std::exception&) {
    GLog.push_back("caught");
  }
}
void TSkipCase::SkipsThenTearDownFails() {
  Skip("later");
}

// The static hooks belong to the class and run once around its tests, while SetUp runs before each
// test. The log tells the two levels apart.
class TFixtureCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() { GLog.push_back("SetUpSuite"); }
  static void TearDownSuite() { GLog.push_back("TearDownSuite"); }
  void SetUp() override { GLog.push_back("SetUp " + TestName()); }

  ORVANE_TEST(First);
  ORVANE_TEST(Second);
};
void TFixtureCase::First() {
  GLog.push_back("First");
}
void TFixtureCase::Second() {
  GLog.push_back("Second");
}

// A second class with suite hooks, so that the order of tear-down between classes can be seen.
class TOtherFixtureCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() { GLog.push_back("Other SetUpSuite"); }
  static void TearDownSuite() { GLog.push_back("Other TearDownSuite"); }
  ORVANE_TEST(Only);
};
void TOtherFixtureCase::Only() {
  GLog.push_back("Other Only");
}

// Only a tear-down: set up trivially by its first test.
class TTearDownOnlyCase : public orvane::testing::TTestCase {
 public:
  // Has no SetUpSuite to log, so its place in the order of tear-down is the only trace of when it
  // was set up.
  static void TearDownSuite() { GLog.push_back("TearDownOnly TearDownSuite"); }
  ORVANE_TEST(Only);
};
void TTearDownOnlyCase::Only() {}

class TBrokenSuiteCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() {
    // Logged before the throw, so a second attempt for the class's second test would show as a
    // second entry.
    GLog.push_back("Broken SetUpSuite");
    throw std::runtime_error("no database");
  }
  // Expected to run although SetUpSuite threw, so a tear-down cannot count on a complete fixture.
  static void TearDownSuite() { GLog.push_back("Broken TearDownSuite"); }
  void SetUp() override { GLog.push_back("Broken SetUp"); }
  ORVANE_TEST(One);
  ORVANE_TEST(Two);
};
void TBrokenSuiteCase::One() {
  GLog.push_back("Broken One");
}
void TBrokenSuiteCase::Two() {
  GLog.push_back("Broken Two");
}

class TAssertingSuiteCase : public orvane::testing::TTestCase {
 public:
  static void SetUpSuite() {
    GLines["suite"] = __LINE__ + 1;
    // The assertions can be called from a static hook. A failed one here makes the class's test an
    // error and not a failure, as the test itself never ran.
    AssertEquals("fixture", 1, 2);
  }
  ORVANE_TEST(One);
};
void TAssertingSuiteCase::One() {
  GLog.push_back("Asserting One");
}

class TSkippedSuiteCase : public orvane::testing::TTestCase {
 public:
  // Skips the whole class: each of its tests is reported as skipped with this reason.
  static void SetUpSuite() { Skip("no GPU"); }
  ORVANE_TEST(One);
  ORVANE_TEST(Two);
};
void TSkippedSuiteCase::One() {
  GLog.push_back("Skipped One");
}
void TSkippedSuiteCase::Two() {
  GLog.push_back("Skipped Two");
}

class TFailingTearDownSuiteCase : public orvane::testing::TTestCase {
 public:
  static void TearDownSuite() {
    GLines["suite teardown"] = __LINE__ + 1;
    // No single test can own this failure, so it becomes a result of its own named
    // "TearDownSuite".
    Fail("leaked 3 handles");
  }
  ORVANE_TEST(One);
};
void TFailingTearDownSuiteCase::One() {}

// Each value given to ORVANE_TEST_P becomes a test of its own. The plain test stands between two
// such groups to show that all of them keep the order of declaration.
class TParamCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST_P(Splits, std::string, "a", "a,b", "");
  ORVANE_TEST(Plain);
  ORVANE_TEST_P(Counts, int, 1, -2);
  // One value too long for a test name and one with a line break, to check how values are written
  // into names.
  ORVANE_TEST_P(Awkward, std::string, std::string(70, 'x'), "line\nbreak");
};
void TParamCase::Splits(const std::string& AInput) {
  GLog.push_back("Splits " + AInput);
  // "a" and the empty string hold no comma, so find returns npos and the test passes. "a,b" has
  // its comma at index 1 and fails.
  AssertEquals(std::string::npos, AInput.find(','));
}
void TParamCase::Plain() {
  GLog.push_back("Plain");
}
void TParamCase::Counts(const int& AValue) {
  GLog.push_back("Counts " + std::to_string(AValue));
  // The value under test comes first and the limit second, the reverse of AssertEquals. For -2 the
  // message is "Expected: greater than 0 but was: -2".
  AssertGreater(AValue, 0);
}
void TParamCase::Awkward(const std::string& AValue) {
  // Logs the size and not the text; the full 70 characters must arrive here even though the name
  // is shortened.
  GLog.push_back("Awkward " + std::to_string(AValue.size()));
}

}  // namespace runs

namespace orvane::testing {
namespace {

using runs::GLines;
using runs::GLog;

const std::string kAssertionClass = "orvane::testing::EAssertionFailed";

// Turns an unknown path into an exception that names it, so callers can take a reference without
// checking for null. The node stays owned by the registry and must not outlive it.
TTestNode& Only(TTestRegistry& ARegistry, const std::string& APath) {
  TTestNode* node = ARegistry.Find(APath);
  if (node == nullptr)
    throw std::invalid_argument("no node " + APath);
  return *node;
}

// One expected entry of a result's Failures.
struct TFailureRow {
  std::string Message;
  std::string Line;  // a key of GLines; empty: no place
};

// Compares the list entry by entry, then checks that the result's own message and place repeat the
// first entry. Call it after the run, since the run is what fills GLines.
void ExpectFailures(const TTestResult& AResult, const std::vector<TFailureRow>& AExpected) {
  // Stops this helper before the loop could index past a shorter list; the calling test goes on.
  ASSERT_EQ(AResult.Failures.size(), AExpected.size());
  for (std::size_t i = 0; i < AExpected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AResult.Failures[i].Message, AExpected[i].Message);
    if (AExpected[i].Line.empty()) {
      EXPECT_EQ(AResult.Failures[i].File, "");
      EXPECT_EQ(AResult.Failures[i].Line, 0u);
    } else {
      EXPECT_EQ(AResult.Failures[i].File, __FILE__);
      EXPECT_EQ(AResult.Failures[i].Line, GLines.at(AExpected[i].Line));
    }
  }
  if (!AExpected.empty()) {
    EXPECT_EQ(AResult.Message, AResult.Failures[0].Message);
    EXPECT_EQ(AResult.File, AResult.Failures[0].File);
    EXPECT_EQ(AResult.Line, AResult.Failures[0].Line);
  }
}

TEST(Checks, AFailedTestListsEveryFailedCheckThenWhatEndedIt) {
  struct TRow {
    const char* Test;
    TTestOutcome Outcome;
    std::string ExceptionClass;
    std::vector<TFailureRow> Failures;
    // The whole of GLog after the run, which shows both what was reached and what was not.
    std::vector<std::string> Log;
  };
  const TRow rows[] = {
      {"ChecksThenAsserts",
       TTestOutcome::Failed,
       kAssertionClass,
       {{"Expected: true but was: false", "first"},
        {"tokens after the parse: Expected: 3 but was: 4", "second"},
        {"Expected: \"a\" but was: \"b\"", "assert"}},
       {"TearDown ChecksThenAsserts"}},
      {"ChecksOnly",
       TTestOutcome::Failed,
       kAssertionClass,
       {{"Expected: 0.3 but was: 0.30000000000000004 (delta 0)", "only"}},
       {"went on", "TearDown ChecksOnly"}},
      {"ChecksPass", TTestOutcome::Passed, "", {}, {"TearDown ChecksPass"}},
      {"ChecksThenThrows",
       TTestOutcome::Error,
       "std::runtime_error",
       {{"Expected: true but was: false", "throws"}, {"broke", ""}},
       {"TearDown ChecksThenThrows"}},
      {"ChecksThenSkips",
       TTestOutcome::Failed,
       kAssertionClass,
       {{"Expected: true but was: false", "skips"}},
       {"TearDown ChecksThenSkips"}},
      {"ChecksInTearDown",
       TTestOutcome::Failed,
       kAssertionClass,
       {{"torn: Expected: 1 but was: 2", "teardown"}},
       {"TearDown ChecksInTearDown"}},
  };
  TTestRegistry registry;
  RegisterTest(registry, "Checks", TestCaseClass<runs::TCheckCase>());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Test);
    GLog.clear();
    const TTestResult result =
        RunTest(Only(registry, std::string("Checks/TCheckCase/") + row.Test));
    EXPECT_EQ(result.Outcome, row.Outcome);
    EXPECT_EQ(result.ExceptionClass, row.ExceptionClass);
    // The rows list failures in the order they happened, with the assertion or exception that
    // ended the method last.
    ExpectFailures(result, row.Failures);
    EXPECT_EQ(GLog, row.Log);
  }
  // Running again starts from an empty list.
  const TTestResult again = RunTest(Only(registry, "Checks/TCheckCase/ChecksOnly"));
  // ChecksOnly already ran in the loop above; a list kept from that run would hold two entries.
  EXPECT_EQ(again.Failures.size(), 1u);
}

TEST(Checks, TheTextReportWritesEachFailureOnALineOfItsOwn) {
  TTestRegistry registry;
  RegisterTest(registry, "Checks", TestCaseClass<runs::TCheckCase>());
  std::ostringstream log;
  TTextListener listener(log);
  RunTests({&Only(registry, "Checks/TCheckCase/ChecksThenAsserts"),
            &Only(registry, "Checks/TCheckCase/ChecksThenThrows")},
           &listener);
  const std::string file = __FILE__;
  // Looks the line up when called, so it may be used only after RunTests has filed the keys.
  const auto at = [&](const char* AKey) { return file + ":" + std::to_string(GLines.at(AKey)); };
  // All failures of a test follow its one heading. The exception "broke" has no place and is
  // indented instead, and the summary counts tests, not entries: four failed checks and assertions
  // in two tests give 1 failure and 1 error.
  const std::string expected = "[1/2] FAILED  Checks/TCheckCase/ChecksThenAsserts\n" + at("first") +
                               ": Expected: true but was: false\n" + at("second") +
                               ": tokens after the parse: Expected: 3 but was: 4\n" + at("assert") +
                               ": Expected: \"a\" but was: \"b\"\n" +
                               "[2/2] ERROR   Checks/TCheckCase/ChecksThenThrows\n" + at("throws") +
                               ": Expected: true but was: false\n" +
                               "      broke\n"
                               "2 run, 1 failure, 1 error in ";
  EXPECT_EQ(log.str().substr(0, expected.size()), expected);
}

TEST(Skip, EndsTheTestAsSkippedWithItsReasonAndTearDownStillRuns) {
  struct TRow {
    const char* Test;
    TTestOutcome Outcome;
    const char* Message;
    std::vector<std::string> Log;
  };
  const TRow rows[] = {
      {"Skips", TTestOutcome::Skipped, "no network", {"SetUp Skips", "TearDown Skips"}},
      {"SkippedInSetUp",
       TTestOutcome::Skipped,
       "no display",
       {"SetUp SkippedInSetUp", "TearDown SkippedInSetUp"}},
      {"SkipsThroughACatch",
       TTestOutcome::Skipped,
       "not caught",
       {"SetUp SkipsThroughACatch", "TearDown SkipsThroughACatch"}},
      // A TearDown that fails after a skip is a real failure.
      {"SkipsThenTearDownFails",
       TTestOutcome::Failed,
       "Expected: true but was: false",
       {"SetUp SkipsThenTearDownFails", "TearDown SkipsThenTearDownFails"}},
  };
  TTestRegistry registry;
  RegisterTest(registry, "Skips", TestCaseClass<runs::TSkipCase>());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Test);
    GLog.clear();
    const TTestResult result = RunTest(Only(registry, std::string("Skips/TSkipCase/") + row.Test));
    EXPECT_EQ(result.Outcome, row.Outcome);
    EXPECT_EQ(result.Message, row.Message);
    // Failures lists entries only when a Check failed. The assertion in TearDown is reported
    // through Message alone, so this holds for the failed row too.
    EXPECT_TRUE(result.Failures.empty());
    EXPECT_EQ(GLog, row.Log);
  }
}

TEST(Skip, IsNeitherAFailureNorAnErrorOfTheRun) {
  TTestRegistry registry;
  RegisterTest(registry, "Skips", TestCaseClass<runs::TSkipCase>());
  const TRunResults results = RunTests({&Only(registry, "Skips/TSkipCase/Skips"),
                                        &Only(registry, "Skips/TSkipCase/SkippedInSetUp")});
  EXPECT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(results.SkippedCount(), 2u);
  EXPECT_EQ(results.FailureCount(), 0u);
  EXPECT_EQ(results.ErrorCount(), 0u);
  // A run in which every test was skipped still counts as passed.
  EXPECT_TRUE(results.Passed());
}

// The hooks are plain function pointers, found by whether the class declares them. A hook the
// class lacks is null, and Any is false when both are.
TEST(SuiteFixture, TheClassRegistrationCapturesTheStaticHooks) {
  const TSuiteHooks hooks = TestCaseClass<runs::TFixtureCase>().Hooks;
  EXPECT_EQ(hooks.SetUpSuite, &runs::TFixtureCase::SetUpSuite);
  EXPECT_EQ(hooks.TearDownSuite, &runs::TFixtureCase::TearDownSuite);
  const TSuiteHooks tearDownOnly = TestCaseClass<runs::TTearDownOnlyCase>().Hooks;
  EXPECT_EQ(tearDownOnly.SetUpSuite, nullptr);
  EXPECT_EQ(tearDownOnly.TearDownSuite, &runs::TTearDownOnlyCase::TearDownSuite);
  EXPECT_FALSE(TestCaseClass<runs::TCheckCase>().Hooks.Any());
}

TEST(SuiteFixture, RunsOncePerClassBeforeItsFirstTestAndAfterTheLastInReverseOrder) {
  TTestRegistry registry;
  RegisterTest(registry, "Fixtures", TestCaseClass<runs::TFixtureCase>());
  RegisterTest(registry, "Fixtures", TestCaseClass<runs::TOtherFixtureCase>());
  RegisterTest(registry, "Fixtures", TestCaseClass<runs::TTearDownOnlyCase>());
  // The same class under a second path is the same fixture.
  RegisterTest(registry, "Again", TestCaseClass<runs::TFixtureCase>());
  GLog.clear();
  // The classes are mixed on purpose: TFixtureCase must stay set up while other classes run, and
  // its later tests must not set it up again.
  const TRunResults results = RunTests({&Only(registry, "Fixtures/TFixtureCase/First"),
                                        &Only(registry, "Fixtures/TOtherFixtureCase/Only"),
                                        &Only(registry, "Fixtures/TTearDownOnlyCase/Only"),
                                        &Only(registry, "Fixtures/TFixtureCase/Second"),
                                        &Only(registry, "Again/TFixtureCase/First")});
  // Five results for five tests: a suite tear-down that succeeds adds none.
  EXPECT_EQ(results.RunCount(), 5u);
  EXPECT_TRUE(results.Passed());
  // Each suite is set up just before its first test, and all tear-downs wait for the end of the
  // run. They go in reverse order of first use: TTearDownOnlyCase, TOtherFixtureCase,
  // TFixtureCase.
  const std::vector<std::string> expected = {"SetUpSuite",
                                             "SetUp First",
                                             "First",
                                             "Other SetUpSuite",
                                             "Other Only",
                                             "SetUp Second",
                                             "Second",
                                             "SetUp First",
                                             "First",
                                             "TearDownOnly TearDownSuite",
                                             "Other TearDownSuite",
                                             "TearDownSuite"};
  EXPECT_EQ(GLog, expected);
}

TEST(SuiteFixture, ASessionTearsDownOnceAndSetsUpAgainWhenItGoesOn) {
  TTestRegistry registry;
  RegisterTest(registry, "Fixtures", TestCaseClass<runs::TFixtureCase>());
  GLog.clear();
  {
    TTestSession session;
    EXPECT_EQ(session.Run(Only(registry, "Fixtures/TFixtureCase/First")).Outcome,
              TTestOutcome::Passed);
    EXPECT_TRUE(session.Finish().empty());
    // With nothing set up any more, a second Finish does nothing; the log below holds a single
    // "TearDownSuite".
    EXPECT_TRUE(session.Finish().empty());
    EXPECT_EQ(GLog,
              (std::vector<std::string>{"SetUpSuite", "SetUp First", "First", "TearDownSuite"}));
    GLog.clear();
    // Finish does not close the session: the class counts as not set up, so its next test runs
    // SetUpSuite again.
    session.Run(Only(registry, "Fixtures/TFixtureCase/Second"));
    // The destructor tears down what is still set up.
  }
  // Compared after the block, because the last entry is written by the session's destructor.
  EXPECT_EQ(GLog,
            (std::vector<std::string>{"SetUpSuite", "SetUp Second", "Second", "TearDownSuite"}));
}

TEST(SuiteFixture, AFailedSetUpSuiteEndsEachTestOfTheClassAndNoneRuns) {
  struct TRow {
    const char* Path;
    TTestOutcome Outcome;
    const char* Message;
    const char* ExceptionClass;
    // True when the place is the line filed under "suite", which only the assertion in SetUpSuite
    // provides.
    bool Located;
  };
  const TRow rows[] = {
      {"Broken/TBrokenSuiteCase/One", TTestOutcome::Error, "no database", "std::runtime_error",
       false},
      {"Broken/TBrokenSuiteCase/Two", TTestOutcome::Error, "no database", "std::runtime_error",
       false},
      {"Broken/TAssertingSuiteCase/One", TTestOutcome::Error, "fixture: Expected: 1 but was: 2",
       "orvane::testing::EAssertionFailed", true},
      {"Broken/TSkippedSuiteCase/One", TTestOutcome::Skipped, "no GPU", "", false},
      {"Broken/TSkippedSuiteCase/Two", TTestOutcome::Skipped, "no GPU", "", false},
  };
  TTestRegistry registry;
  RegisterTest(registry, "Broken", TestCaseClass<runs::TBrokenSuiteCase>());
  RegisterTest(registry, "Broken", TestCaseClass<runs::TAssertingSuiteCase>());
  RegisterTest(registry, "Broken", TestCaseClass<runs::TSkippedSuiteCase>());
  std::vector<TTestNode*> tests;
  for (const TRow& row : rows)
    tests.push_back(&Only(registry, row.Path));
  GLog.clear();
  const TRunResults results = RunTests(tests);
  ASSERT_EQ(results.RunCount(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Path);
    // Results come in the order of the tests given, so one index serves rows, tests and results.
    const TTestResult& result = results.Results[i];
    EXPECT_EQ(result.Test, tests[i]);
    EXPECT_EQ(result.Outcome, rows[i].Outcome);
    EXPECT_EQ(result.Message, rows[i].Message);
    // For the second test of a class this repeats the problem kept from the only attempt at
    // SetUpSuite. A skip carries no exception class.
    EXPECT_EQ(result.ExceptionClass, rows[i].ExceptionClass);
    EXPECT_EQ(result.File, rows[i].Located ? __FILE__ : "");
    EXPECT_EQ(result.Line, rows[i].Located ? GLines.at("suite") : 0u);
  }
  // SetUpSuite once, no SetUp and no method; TearDownSuite still runs.
  EXPECT_EQ(GLog, (std::vector<std::string>{"Broken SetUpSuite", "Broken TearDownSuite"}));
}

// Counts what a listener hears.
class TEndedListener : public TTestListener {
 public:
  void TestEnded(const TTestResult& AResult) override { Ended.push_back(AResult.TestName); }
  std::vector<std::string> Ended;
};

TEST(SuiteFixture, AFailedTearDownSuiteIsAResultOfItsOwnAfterTheTests) {
  TTestRegistry registry;
  RegisterTest(registry, "Leaky", TestCaseClass<runs::TFailingTearDownSuiteCase>());
  TEndedListener listener;
  const TRunResults results =
      RunTests({&Only(registry, "Leaky/TFailingTearDownSuiteCase/One")}, &listener);
  // One test gives two results, so the count of results can exceed the count of tests in the list.
  ASSERT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(results.Results[0].Outcome, TTestOutcome::Passed);
  const TTestResult& teardown = results.Results[1];
  // No node stands behind this result, so code that reads results must check Test before using it;
  // the path, class and name fields are filled in instead.
  EXPECT_EQ(teardown.Test, nullptr);
  EXPECT_EQ(teardown.SuitePath, "Leaky");
  EXPECT_EQ(teardown.ClassName, "TFailingTearDownSuiteCase");
  EXPECT_EQ(teardown.TestName, "TearDownSuite");
  EXPECT_EQ(teardown.Outcome, TTestOutcome::Failed);
  EXPECT_EQ(teardown.Message, "leaked 3 handles");
  EXPECT_EQ(teardown.Line, GLines.at("suite teardown"));
  EXPECT_FALSE(results.Passed());
  // The listener hears of the tear-down as if it were one more test, after the real one.
  EXPECT_EQ(listener.Ended, (std::vector<std::string>{"One", "TearDownSuite"}));

  TTestSession session;
  session.Run(Only(registry, "Leaky/TFailingTearDownSuiteCase/One"));
  // Used directly, a session has no result list or listener, so Finish returns the failed
  // tear-downs to its caller.
  const std::vector<TTestResult> problems = session.Finish();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Message, "leaked 3 handles");
}

TEST(DataDriven, EachValueIsATestNamedAfterItsIndexAndValueInDeclarationOrder) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Params", TestCaseClass<runs::TParamCase>());
  std::vector<std::string> names;
  for (const auto& child : suite.Children())
    names.push_back(child->Name());
  // The index starts at 1. A value's text is cut after 60 characters: the opening quote and 59 of
  // the 70 letters remain, then "..." follows without a closing quote. The line break is written
  // as \x0A, which keeps each name on one line.
  const std::vector<std::string> expected = {
      "Splits/1 (\"a\")",
      "Splits/2 (\"a,b\")",
      "Splits/3 (\"\")",
      "Plain",
      "Counts/1 (1)",
      "Counts/2 (-2)",
      "Awkward/1 (\"" + std::string(59, 'x') + "...)",
      "Awkward/2 (\"line\\x0Abreak\")",
  };
  EXPECT_EQ(names, expected);
  // Every path finds its node again, the '/' in a name notwithstanding.
  for (TTestNode* test : registry.Root().Tests())
    EXPECT_EQ(registry.Find(test->Path("/")), test) << test->Path("/");
  // The method's name alone is not a node, nor is the name with its index but without the value. A
  // trailing slash after a full name is refused as well.
  EXPECT_EQ(registry.Find("Params/TParamCase/Splits"), nullptr);
  EXPECT_EQ(registry.Find("Params/TParamCase/Splits/2"), nullptr);
  EXPECT_EQ(registry.Find("Params/TParamCase/Splits/2 (\"a,b\")/"), nullptr);
}

TEST(DataDriven, EachTestReceivesItsValueAndPassesOrFailsAlone) {
  TTestRegistry registry;
  TTestNode& suite = RegisterTest(registry, "Params", TestCaseClass<runs::TParamCase>());
  GLog.clear();
  const TRunResults results = RunTests(suite.Tests());
  // One entry per value, in order of declaration, and the tests after a failed one still run.
  // "Awkward 10" is the length of "line", the break and "break".
  EXPECT_EQ(GLog, (std::vector<std::string>{"Splits a", "Splits a,b", "Splits ", "Plain",
                                            "Counts 1", "Counts -2", "Awkward 70", "Awkward 10"}));
  // Three values, the plain test, two values and two values make 8.
  ASSERT_EQ(results.RunCount(), 8u);
  std::vector<std::string> failed;
  for (const TTestResult& result : results.Results)
    if (result.Outcome != TTestOutcome::Passed)
      failed.push_back(result.TestName + ": " + result.Message);
  // The large number is std::string::npos, the highest value of a 64-bit size type, printed as
  // unsigned. Only the two bad values fail; their neighbours from the same method pass.
  EXPECT_EQ(failed, (std::vector<std::string>{
                        "Splits/2 (\"a,b\"): Expected: 18446744073709551615 but was: 1",
                        "Counts/2 (-2): Expected: greater than 0 but was: -2"}));
}

}  // namespace
}  // namespace orvane::testing

/// @file
/// Running tests and what a run yields.
///
/// A test runs as SetUp, the method, TearDown on its own instance. TearDown runs whatever
/// happened before it. The first problem decides the outcome: EAssertionFailed is a failure;
/// any other exception, whatever its type, is an error reported with its demangled class name
/// and, for a std::exception, its what(). Nothing a test throws escapes RunTests.
/// A failure carries the file and line of the assertion that raised it; an error has none, since
/// an exception does not know where it was thrown. ETestSkipped (Skip) ends the test as skipped,
/// unless TearDown then fails.
///
/// Failed checks are gathered while SetUp, the method and TearDown run. A test with any is a
/// failure whatever else happened (a skip included), or an error when an exception other than a
/// failed assertion ended it; its Failures list every check in order, then the failed assertion
/// or the error that ended it, and its Message, File and Line are those of the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing.registry.hpp"

namespace orvane::testing {

// Skipped: the test skipped itself; it counts neither as a failure nor as an error.
enum class TTestOutcome { NotRun, Passed, Failed, Error, Skipped };

// "not run", "passed", "failed", "error", "skipped".
ORVANE_TESTING_EXPORT const char* OutcomeName(TTestOutcome AOutcome) noexcept;

// TFailureRecord, one failure of a test, is declared with the assertions.

// One test's result. The names are copies, so a result outlives the tree it came from.
struct ORVANE_TESTING_EXPORT TTestResult {
  const TTestNode* Test = nullptr;  // the node that ran; null for results made by hand
  std::string SuitePath;            // "TActionManager"
  std::string ClassName;            // "TActionManagerTestCase"
  std::string TestName;             // "RunAction_Once_ReturnTrue"
  TTestOutcome Outcome = TTestOutcome::NotRun;
  std::string Message;           // empty for a passed test
  std::string ExceptionClass;    // empty for a passed test
  std::string File;              // where the failed assertion is; empty when not known
  std::uint_least32_t Line = 0;  // its line, 1-based; 0 when not known
  double ElapsedSeconds = 0.0;
  // Every failure of a test whose non-fatal checks failed, in order, the failed assertion after
  // them included; empty when the test failed on one assertion alone. Message, File and Line
  // then describe the first of them.
  std::vector<TFailureRecord> Failures;
  // What the test wrote to its standard output and standard error, as far as the runner
  // captured it (an isolated run does); a bounded tail that says how much was cut.
  std::string StandardOutput;
  std::string StandardError;
  // Which repetition of the test this is, from 1, when a run repeats tests; 0 otherwise.
  unsigned Iteration = 0;
  // How many times the run ran it: more than 1 when it was run again after failing or erring.
  // The result is the last attempt's; FailedAttempts holds the text of each one before it.
  unsigned Attempts = 1;
  std::vector<std::string> FailedAttempts;
  // Why the test is quarantined (its failure does not fail the run); empty when it is not.
  std::string Quarantine;

  // Passed, but only after failed attempts.
  bool Flaky() const noexcept { return Outcome == TTestOutcome::Passed && Attempts > 1; }

  // "File:Line", or empty when the place is not known.
  std::string Location() const;
};

struct ORVANE_TESTING_EXPORT TRunResults {
  std::vector<TTestResult> Results;  // in the order the tests ran
  double ElapsedSeconds = 0.0;       // the whole run, from first SetUp to last TearDown
  // Facts about the run for the report, in the order they are written ("seed", "jobs", ...).
  std::vector<std::pair<std::string, std::string>> Properties;

  std::size_t RunCount() const noexcept { return Results.size(); }
  std::size_t FailureCount() const noexcept;
  std::size_t ErrorCount() const noexcept;
  std::size_t SkippedCount() const noexcept;
  std::size_t FlakyCount() const noexcept;
  bool Passed() const noexcept { return FailureCount() == 0 && ErrorCount() == 0; }
};

// Events of a run, declared in the order they fire. Every event does nothing by default,
// so a listener overrides only what it needs.
class ORVANE_TESTING_EXPORT TTestListener {
 public:
  virtual ~TTestListener() = default;
  virtual void RunStarted(std::size_t /*ATestCount*/) {}
  virtual void TestStarted(const TTestNode& /*ATest*/) {}
  virtual void TestEnded(const TTestResult& /*AResult*/) {}
  // Asked after each test; answering true ends the run before the next test.
  virtual bool StopRequested() { return false; }
  virtual void RunEnded(const TRunResults& /*AResults*/) {}
};

// Runs one test node. Never throws for what the test does.
ORVANE_TESTING_EXPORT TTestResult RunTest(TTestNode& ATest);

// Runs tests one after another in one process, with the once-per-class suite fixtures of their
// classes: a class's SetUpSuite runs before the first of its tests that the session runs, and
// its TearDownSuite when the session ends (Finish, or the destructor), the last set up first.
// A class is known by its hooks, so one registered under two paths is set up once.
//
// A failure, skip or exception in SetUpSuite is kept: each test of the class that the session
// runs then ends with it (an error, or skipped for a skip), and none of its methods runs;
// TearDownSuite still runs at the end, as TearDown does after a failed SetUp.
class ORVANE_TESTING_EXPORT TTestSession {
 public:
  TTestSession();
  ~TTestSession();
  TTestSession(const TTestSession&) = delete;
  TTestSession& operator=(const TTestSession&) = delete;

  // Runs one test node. Never throws for what the test or its fixture does.
  TTestResult Run(TTestNode& ATest);
  // Tears down every fixture set up; the session may go on afterwards. Answers one result per
  // TearDownSuite that failed or raised, named after the class with the test name
  // "TearDownSuite" and no node; callers that have nowhere to show them may ignore the answer.
  std::vector<TTestResult> Finish();

 private:
  struct TFixture;
  std::vector<std::unique_ptr<TFixture>> FFixtures;  // in the order they were set up
};

// Runs the tests in the order given, in one session; ATests holds test nodes only. A failed
// TearDownSuite adds its result (see TTestSession::Finish) after the tests', and the listener
// hears it as a TestEnded.
ORVANE_TESTING_EXPORT TRunResults RunTests(const std::vector<TTestNode*>& ATests,
                                           TTestListener* AListener = nullptr);

}  // namespace orvane::testing

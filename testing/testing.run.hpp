// Running tests and what a run yields.
//
// A test runs as SetUp, the method, TearDown on its own instance. TearDown runs whatever
// happened before it. The first problem decides the outcome: EAssertionFailed is a failure;
// any other exception, whatever its type, is an error reported with its demangled class name
// and, for a std::exception, its what(). Nothing a test throws escapes RunTests.
// A failure carries the file and line of the assertion that raised it; an error has none, since
// an exception does not know where it was thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing.registry.hpp"

namespace orvane::testing {

// Skipped: the test skipped itself; it counts neither as a failure nor as an error.
enum class TTestOutcome { NotRun, Passed, Failed, Error, Skipped };

// "not run", "passed", "failed", "error", "skipped".
const char* OutcomeName(TTestOutcome AOutcome) noexcept;

// One failure of a test: a failed non-fatal check, or the failed assertion that ended it.
struct TFailureRecord {
  std::string Message;
  std::string File;              // empty when not known
  std::uint_least32_t Line = 0;  // 0 when not known

  // "File:Line", or empty when the place is not known.
  std::string Location() const;
};

// One test's result. The names are copies, so a result outlives the tree it came from.
struct TTestResult {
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

  // "File:Line", or empty when the place is not known.
  std::string Location() const;
};

struct TRunResults {
  std::vector<TTestResult> Results;  // in the order the tests ran
  double ElapsedSeconds = 0.0;       // the whole run, from first SetUp to last TearDown
  // Facts about the run for the report, in the order they are written ("seed", "jobs", ...).
  std::vector<std::pair<std::string, std::string>> Properties;

  std::size_t RunCount() const noexcept { return Results.size(); }
  std::size_t FailureCount() const noexcept;
  std::size_t ErrorCount() const noexcept;
  std::size_t SkippedCount() const noexcept;
  bool Passed() const noexcept { return FailureCount() == 0 && ErrorCount() == 0; }
};

// Events of a run, declared in the order they fire. Every event does nothing by default,
// so a listener overrides only what it needs.
class TTestListener {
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
TTestResult RunTest(TTestNode& ATest);

// Runs tests one after another in one process, with the once-per-class suite fixtures of their
// classes: a class's fixture is set up before the first of its tests that the session runs, and
// torn down when the session ends (Finish, or the destructor), the last set up first.
class TTestSession {
 public:
  TTestSession() = default;
  ~TTestSession();
  TTestSession(const TTestSession&) = delete;
  TTestSession& operator=(const TTestSession&) = delete;

  // Runs one test node. Never throws for what the test or its fixture does.
  TTestResult Run(TTestNode& ATest);
  // Tears down every fixture set up; the session may go on afterwards.
  void Finish();
};

// Runs the tests in the order given; ATests holds test nodes only.
TRunResults RunTests(const std::vector<TTestNode*>& ATests, TTestListener* AListener = nullptr);

}  // namespace orvane::testing

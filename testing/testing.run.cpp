/*
 * Runs tests and turns what they throw or record into results. An exception is reduced to a
 * problem, failed checks are collected by a recorder, and both are merged into one result. A
 * session wraps this with suite fixtures, remembers how each set-up ended, and tears the fixtures
 * down in reverse. The run loop sends the tests through one session, tells the listener about
 * each, and appends failed suite tear-downs last. Listener calls are not caught, so an exception
 * from a listener leaves the run.
 */
#include "testing.run.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace orvane::testing {

namespace {

// How a stretch of test code ended. The default is Passed, so code that returns without throwing
// needs no assignment.
struct TProblem {
  TProblem() = default;
  // Only an assertion failure knows its place.
  TProblem(TTestOutcome AOutcome, std::string AMessage, std::string AExceptionClass,
           std::string AFile = {}, std::uint_least32_t ALine = 0)
      : Outcome(AOutcome),
        Message(std::move(AMessage)),
        ExceptionClass(std::move(AExceptionClass)),
        File(std::move(AFile)),
        Line(ALine) {}

  TTestOutcome Outcome = TTestOutcome::Passed;
  std::string Message;
  std::string ExceptionClass;
  std::string File;
  std::uint_least32_t Line = 0;
};

// A what() may answer null; that is an empty message, not a string built from null.
std::string Message(const std::exception& AException) {
  const char* message = AException.what();
  return message != nullptr ? std::string(message) : std::string();
}

// Describes the exception being handled. Called only inside a catch block.
TProblem CurrentProblem() {
  // Rethrowing lets the callers share one mapping from exception type to outcome. Handlers are
  // tried from the top, so the specific ones must stay above the general ones.
  try {
    throw;
  } catch (const ETestSkipped& e) {
    return {TTestOutcome::Skipped, e.Reason(), {}};
  } catch (const EAssertionFailed& e) {
    return {TTestOutcome::Failed, e.Message(), detail::DemangledName(typeid(e)), e.File(),
            e.Line()};
  } catch (const std::exception& e) {
    // typeid on this reference gives the dynamic type, so a std::runtime_error is reported under
    // its own name.
    return {TTestOutcome::Error, Message(e), detail::DemangledName(typeid(e))};
  } catch (...) {
    // Not a std::exception: there is no message, but the runtime still knows the type.
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string name = type != nullptr ? detail::DemangledName(*type) : "unknown exception";
    return {TTestOutcome::Error, "An exception of type " + name + " (not a std::exception).", name};
  }
}

}  // namespace

const char* OutcomeName(TTestOutcome AOutcome) noexcept {
  switch (AOutcome) {
    case TTestOutcome::NotRun:
      return "not run";
    case TTestOutcome::Passed:
      return "passed";
    case TTestOutcome::Failed:
      return "failed";
    case TTestOutcome::Error:
      return "error";
    case TTestOutcome::Skipped:
      return "skipped";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "unknown";
}

std::string TFailureRecord::Location() const {
  return File.empty() ? std::string() : File + ":" + std::to_string(Line);
}

std::string TTestResult::Location() const {
  return File.empty() ? std::string() : File + ":" + std::to_string(Line);
}

std::size_t TRunResults::SkippedCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(Results.begin(), Results.end(), [](const auto& r) {
    return r.Outcome == TTestOutcome::Skipped;
  }));
}

std::size_t TRunResults::FlakyCount() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(Results.begin(), Results.end(), [](const auto& r) { return r.Flaky(); }));
}

std::size_t TRunResults::FailureCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(Results.begin(), Results.end(), [](const auto& r) {
    return r.Outcome == TTestOutcome::Failed;
  }));
}

std::size_t TRunResults::ErrorCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(Results.begin(), Results.end(), [](const auto& r) {
    return r.Outcome == TTestOutcome::Error;
  }));
}

namespace {

TTestResult ResultFor(const TTestNode& ATest) {
  // The outcome is still NotRun here; the caller has to settle it.
  TTestResult result;
  result.Test = &ATest;
  result.SuitePath = ATest.SuitePath();
  result.ClassName = ATest.ClassName();
  result.TestName = ATest.Name();
  return result;
}

// Settles what a test, or a fixture hook, ended with: the problem that ended it and the checks
// that failed on the way.
void Conclude(TTestResult& AResult, TProblem AProblem, std::vector<TFailureRecord> AChecks) {
  if (!AChecks.empty()) {
    // If checks "a" and "b" fail and an exception "c" ends the test, Failures becomes a, b, c. The
    // outcome and exception class stay those of "c", while the message and place come from "a".
    if (AProblem.Outcome == TTestOutcome::Failed || AProblem.Outcome == TTestOutcome::Error) {
      AChecks.push_back({AProblem.Message, AProblem.File, AProblem.Line});
    } else {
      // The code passed or skipped, but failed checks outweigh that. The result is given the class
      // a thrown assertion would have had.
      AProblem.Outcome = TTestOutcome::Failed;
      AProblem.ExceptionClass = detail::DemangledName(typeid(EAssertionFailed));
    }
    // This overwrites the problem's own text, so it must follow the push_back that saves it, and
    // precede the move of AChecks.
    AProblem.Message = AChecks.front().Message;
    AProblem.File = AChecks.front().File;
    AProblem.Line = AChecks.front().Line;
    AResult.Failures = std::move(AChecks);
  }
  AResult.Outcome = AProblem.Outcome;
  AResult.Message = std::move(AProblem.Message);
  AResult.ExceptionClass = std::move(AProblem.ExceptionClass);
  AResult.File = std::move(AProblem.File);
  AResult.Line = AProblem.Line;
}

// Calls a suite fixture hook, with its checks recorded.
TTestResult RunHook(void (*AHook)(), TTestResult AResult) {
  // The recorder must exist before the hook starts and is read after it ends, whether or not the
  // hook threw.
  detail::TCheckRecorder checks;
  TProblem problem;
  try {
    AHook();
  } catch (...) {
    problem = CurrentProblem();
  }
  Conclude(AResult, std::move(problem), std::move(checks.Failures()));
  return AResult;
}

}  // namespace

TTestResult RunTest(TTestNode& ATest) {
  TTestResult result = ResultFor(ATest);
  TTestCase* instance = ATest.TestCase();
  // Path and suite nodes and those filed with AddForeign have no instance. They yield an error
  // result with a class name written by hand; nothing is thrown.
  if (instance == nullptr) {
    result.Outcome = TTestOutcome::Error;
    result.Message = "\"" + ATest.Path() + "\" is not a test.";
    result.ExceptionClass = "std::invalid_argument";
    return result;
  }

  // One recorder spans all three steps, so a check that fails in TearDown still counts when
  // TearDown's exception is dropped.
  detail::TCheckRecorder checks;
  TProblem problem;
  const auto start = std::chrono::steady_clock::now();
  try {
    // Both calls share a try block, so an exception in SetUp skips the method but not TearDown.
    instance->SetUp();
    instance->RunTestMethod();
  } catch (...) {
    problem = CurrentProblem();
  }
  // TearDown runs after a failure too; its own problem counts only if the test had none (a
  // skip is none).
  try {
    instance->TearDown();
  } catch (...) {
    TProblem teardown = CurrentProblem();
    // If the method throws "x" and TearDown throws "y", only "x" is kept. After a pass, a skip
    // raised in TearDown turns the result into a skip.
    if (problem.Outcome == TTestOutcome::Passed || problem.Outcome == TTestOutcome::Skipped)
      problem = std::move(teardown);
  }
  result.ElapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Conclude(result, std::move(problem), std::move(checks.Failures()));
  return result;
}

// The names are copied so that Finish can label a result without reaching for a tree node, which
// may be gone by then.
struct TTestSession::TFixture {
  TSuiteHooks Hooks;
  std::string SuitePath;
  std::string ClassName;
  // What SetUpSuite ended with; Passed when it held.
  TTestResult SetUp;
};

TTestSession::TTestSession() = default;

// Covers a session left without Finish, for instance when an exception unwinds RunTests. The
// tear-down results are dropped here.
TTestSession::~TTestSession() {
  Finish();
}

TTestResult TTestSession::Run(TTestNode& ATest) {
  const TTestNode* suite = ATest.Parent();
  if (ATest.Kind() != TTestNodeKind::Test || suite == nullptr || !suite->SuiteHooks().Any())
    return RunTest(ATest);

  // A class registered under "A" and "B" shares one fixture, whose names come from the suite that
  // ran first.
  auto fixture = std::find_if(FFixtures.begin(), FFixtures.end(), [suite](const auto& AFixture) {
    return AFixture->Hooks == suite->SuiteHooks();
  });
  if (fixture == FFixtures.end()) {
    auto made = std::make_unique<TFixture>();
    made->Hooks = suite->SuiteHooks();
    made->SuitePath = suite->SuitePath();
    made->ClassName = suite->ClassName();
    // A class with only a TearDownSuite has no set-up to run. Left at NotRun, the outcome would
    // turn its tests into errors below.
    made->SetUp.Outcome = TTestOutcome::Passed;
    if (made->Hooks.SetUpSuite != nullptr)
      made->SetUp = RunHook(made->Hooks.SetUpSuite, {});
    // Stored even when the set-up failed, so that later tests find the kept outcome and Finish
    // still calls TearDownSuite. The push may reallocate, hence the fresh iterator.
    FFixtures.push_back(std::move(made));
    fixture = std::prev(FFixtures.end());
  }

  const TTestResult& setUp = (*fixture)->SetUp;
  if (setUp.Outcome == TTestOutcome::Passed)
    return RunTest(ATest);
  // The class's tests end as its SetUpSuite did, a failed assertion counting as an error.
  TTestResult result = ResultFor(ATest);
  result.Outcome =
      setUp.Outcome == TTestOutcome::Skipped ? TTestOutcome::Skipped : TTestOutcome::Error;
  result.Message = setUp.Message;
  result.ExceptionClass = setUp.ExceptionClass;
  result.File = setUp.File;
  result.Line = setUp.Line;
  result.Failures = setUp.Failures;
  return result;
}

std::vector<TTestResult> TTestSession::Finish() {
  std::vector<TTestResult> problems;
  // Taken out first, so that a Finish from the destructor after this one has nothing to do.
  std::vector<std::unique_ptr<TFixture>> fixtures = std::move(FFixtures);
  // An empty list also means that a class run after Finish is set up again.
  FFixtures.clear();
  for (auto fixture = fixtures.rbegin(); fixture != fixtures.rend(); ++fixture) {
    if ((*fixture)->Hooks.TearDownSuite == nullptr)
      continue;
    TTestResult result;
    result.SuitePath = (*fixture)->SuitePath;
    result.ClassName = (*fixture)->ClassName;
    result.TestName = "TearDownSuite";
    result = RunHook((*fixture)->Hooks.TearDownSuite, std::move(result));
    // A skip raised in TearDownSuite is not reported as a problem.
    if (result.Outcome != TTestOutcome::Passed && result.Outcome != TTestOutcome::Skipped)
      problems.push_back(std::move(result));
  }
  return problems;
}

TRunResults RunTests(const std::vector<TTestNode*>& ATests, TTestListener* AListener) {
  TTestListener none;
  TTestListener& listener = AListener != nullptr ? *AListener : none;
  TRunResults results;
  TTestSession session;
  // Room for the tests alone; tear-down results may reallocate the vector, so a listener must not
  // keep the reference TestEnded hands it.
  results.Results.reserve(ATests.size());
  listener.RunStarted(ATests.size());
  const auto start = std::chrono::steady_clock::now();
  for (TTestNode* test : ATests) {
    listener.TestStarted(*test);
    results.Results.push_back(session.Run(*test));
    listener.TestEnded(results.Results.back());
    // Tests not reached get no result. Stopping after two of five leaves two test results,
    // although RunStarted announced five; the fixtures are still torn down.
    if (listener.StopRequested())
      break;
  }
  // These results reach TestEnded without a TestStarted before them, and their Test is null.
  for (TTestResult& problem : session.Finish()) {
    results.Results.push_back(std::move(problem));
    listener.TestEnded(results.Results.back());
  }
  // Taken after Finish, so the total includes the suite tear-downs.
  results.ElapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  listener.RunEnded(results);
  return results;
}

}  // namespace orvane::testing

#include "testing.run.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace orvane::testing {

namespace {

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
  try {
    throw;
  } catch (const EAssertionFailed& e) {
    return {TTestOutcome::Failed, e.Message(), detail::DemangledName(typeid(e)), e.File(),
            e.Line()};
  } catch (const std::exception& e) {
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

TTestResult RunTest(TTestNode& ATest) {
  TTestResult result;
  result.Test = &ATest;
  result.SuitePath = ATest.SuitePath();
  result.ClassName = ATest.ClassName();
  result.TestName = ATest.Name();

  TTestCase* instance = ATest.TestCase();
  if (instance == nullptr) {
    result.Outcome = TTestOutcome::Error;
    result.Message = "\"" + ATest.Path() + "\" is not a test.";
    result.ExceptionClass = "std::invalid_argument";
    return result;
  }

  TProblem problem;
  const auto start = std::chrono::steady_clock::now();
  try {
    instance->SetUp();
    instance->RunTestMethod();
  } catch (...) {
    problem = CurrentProblem();
  }
  // TearDown runs after a failure too; its own problem counts only if the test had none.
  try {
    instance->TearDown();
  } catch (...) {
    TProblem teardown = CurrentProblem();
    if (problem.Outcome == TTestOutcome::Passed)
      problem = std::move(teardown);
  }
  result.ElapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.Outcome = problem.Outcome;
  result.Message = std::move(problem.Message);
  result.ExceptionClass = std::move(problem.ExceptionClass);
  result.File = std::move(problem.File);
  result.Line = problem.Line;
  return result;
}

TTestSession::~TTestSession() {
  Finish();
}

TTestResult TTestSession::Run(TTestNode& ATest) {
  return RunTest(ATest);
}

void TTestSession::Finish() {}

TRunResults RunTests(const std::vector<TTestNode*>& ATests, TTestListener* AListener) {
  TTestListener none;
  TTestListener& listener = AListener != nullptr ? *AListener : none;
  TRunResults results;
  TTestSession session;
  results.Results.reserve(ATests.size());
  listener.RunStarted(ATests.size());
  const auto start = std::chrono::steady_clock::now();
  for (TTestNode* test : ATests) {
    listener.TestStarted(*test);
    results.Results.push_back(session.Run(*test));
    listener.TestEnded(results.Results.back());
    if (listener.StopRequested())
      break;
  }
  session.Finish();
  results.ElapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  listener.RunEnded(results);
  return results;
}

}  // namespace orvane::testing

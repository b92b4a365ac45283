// The worker: a test program started by its runner with the private option kWorkerOption. It
// takes the tests to run one by one from its standard input as the runner hands them out, runs
// them in that order in one testing::TTestSession (so a class's suite fixture is set up once per
// worker), and reports each start, output and result on its standard output in the frames of
// runner.protocol.hpp. The tests never see those two descriptors: their standard input is
// /dev/null, and their standard output and error go to the two files the runner names in
// kCaptureStdoutVariable and kCaptureStderrVariable, which the worker reads back after each test
// and empties; without those variables both go to the worker's standard error.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "testing.registry.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

inline constexpr const char* kWorkerOption = "--orvane-worker";
// The environment of a worker: which worker of a run it is (0 to N-1), for tests that need
// distinct ports or folders, and the files its tests' output goes to.
inline constexpr const char* kWorkerIndexVariable = "ORVANE_WORKER_INDEX";
inline constexpr const char* kCaptureStdoutVariable = "ORVANE_WORKER_STDOUT";
inline constexpr const char* kCaptureStderrVariable = "ORVANE_WORKER_STDERR";
// The time limit per test of an isolated run unless one is chosen.
inline constexpr double kDefaultTimeoutSeconds = 60;

// How a runner starts its worker.
struct TWorkerCommand {
  QString Program;
  QStringList Arguments;

  bool IsEmpty() const noexcept { return Program.isEmpty(); }
  // This very program, started as its own worker: it must handle kWorkerOption in its main
  // routine, as orvane::runner_main's does. Needs a QCoreApplication.
  static TWorkerCommand Self();
};

// "TCase/TearDownSuite failed: std::runtime_error: ..." for a suite fixture's failed tear-down,
// as TTestSession::Finish answers it: a problem of the run, since it belongs to no test.
std::string DescribeFixtureProblem(const testing::TTestResult& ATearDown);

// Whether the command line starts the worker.
bool IsWorkerInvocation(int argc, char** argv) noexcept;

// The worker's main routine over ARegistry; answers the exit status (0, or 2 when its input
// or output fails).
int RunWorker(testing::TTestRegistry& ARegistry);

}  // namespace orvane::runner

// The worker: a test program started by its runner with the private option kWorkerOption. It
// reads the paths of the tests to run from its standard input, runs them in that order through
// the testing layer, and reports each start and result on its standard output in the frames of
// runner.protocol.hpp. The tests' own writes to standard output go to standard error instead,
// so nothing a test prints can break a frame.
#pragma once

#include <QString>
#include <QStringList>

#include "testing.registry.hpp"

namespace orvane::runner {

inline constexpr const char* kWorkerOption = "--orvane-worker";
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

// Whether the command line starts the worker.
bool IsWorkerInvocation(int argc, char** argv) noexcept;

// The worker's main routine over ARegistry; answers the exit status (0, or 2 when its input
// or output fails).
int RunWorker(testing::TTestRegistry& ARegistry);

}  // namespace orvane::runner

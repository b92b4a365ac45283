// The program's command line. Without options it opens the runner window; the other modes need
// no display:
//
//   EXECUTABLE...       test executables of GoogleTest, Catch2 or doctest, whose tests join the
//                       program's own below a node named after each file (Name/Suite/Test)
//   --list              the test paths (Suite/Class/Test), one a line, in registry order
//   --run               runs the tests, isolated in a worker process, with a text report on
//                       standard output; exit status 0 when every test passed, 1 otherwise
//   --filter PATTERN    with --list or --run: only the tests whose path contains PATTERN, or,
//                       when it holds a '*', matches it as a whole ('*' is any text); repeatable
//   --exact PATH        with --list or --run: the test whose path is PATH exactly; repeatable, and
//                       a test passes the selection when it passes any --filter or --exact
//   --xml FILE          with --run: the JUnit XML report to FILE ("-": standard output, and the
//                       text report goes to standard error)
//   --xml-locations     with --xml: the file and line attributes on a failed testcase too
//   --in-process        runs on the program's own thread (also for the window)
//   --timeout SECONDS   the time limit per test of an isolated run, 0 for none (also for the
//                       window)
//   --jobs N, -j N      how many worker processes run tests at once, 0 for the machine's
//                       logical cores (the default; also for the window)
//   --shard-count N --shard-index I
//                       with --list or --run: only shard I (from 0) of N of the selection,
//                       every N-th test from the I-th; the environment's GTEST_TOTAL_SHARDS and
//                       GTEST_SHARD_INDEX, or TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, do the same
//                       when the options are not given
//   --repeat N          with --run: the selection N times over; results carry the iteration
//   --until-fail N      with --run: the selection again until a test fails or errs, at most N
//                       times
//   --shuffle, --seed S with --run: the selection in an order made from S (a fresh seed without
//                       --seed), printed at the start so that the order can be replayed
//   --fail-fast         with --run: no test starts after the first failure or error; those that
//                       did not run are reported as not run
//   --durations N       with --run: the N slowest tests after the summary
//   --isolate-each      with --run: each test of an executable in a process of its own, rather
//                       than a batch of them in one
//   --also-run-disabled with --run or --list: the executables' disabled tests run and are listed
//                       too (a test named with --exact always is)
//   --help, --version
//
// The environment also gives: TEST_SHARD_STATUS_FILE, a file that a sharded run creates;
// XML_OUTPUT_FILE, the XML report's path when --xml is not given; ORVANE_DURATIONS_FILE, the
// file of the tests' durations (empty: none) instead of the one beside the window's settings.
//
// An executable that cannot be read, or is no GoogleTest, Catch2 or doctest program, is a usage
// error: "PATH is not a GoogleTest, Catch2 or doctest program". One whose listing fails (it
// cannot start, crashes, hangs past --timeout, prints what cannot be read) is a line on standard
// error saying what happened; the others still run, and the exit status is then 1.
//
// A usage error (an unknown option, a filter that matches nothing, an XML file that cannot be
// written, a value out of range in an option or a variable) is one line on standard error that
// names the option and the value, and exit status 2.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "runner.filter.hpp"
#include "runner.worker.hpp"
#include "testing.registry.hpp"

class QCommandLineParser;

namespace orvane::runner {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

class TCommandLine {
 public:
  enum class TMode { Window, Help, Version, List, Run, Invalid };

  // AArguments[0] is the program. Needs no QCoreApplication. The environment is the process's
  // own unless one is given.
  explicit TCommandLine(const QStringList& AArguments);
  TCommandLine(const QStringList& AArguments, const QProcessEnvironment& AEnvironment);
  TCommandLine(int argc, char** argv);
  ~TCommandLine();
  TCommandLine(const TCommandLine&) = delete;
  TCommandLine& operator=(const TCommandLine&) = delete;

  TMode Mode() const noexcept { return FMode; }
  // The test executables given as arguments, in their order.
  const QStringList& Executables() const noexcept { return FExecutables; }
  // --isolate-each: every test of an executable in a process of its own.
  bool IsolateEach() const noexcept { return FIsolateEach; }
  // --also-run-disabled: the executables' disabled tests run too.
  bool AlsoRunDisabled() const noexcept { return FAlsoRunDisabled; }
  const QStringList& Filters() const noexcept { return FFilters; }
  const QStringList& ExactPaths() const noexcept { return FExactPaths; }
  bool InProcess() const noexcept { return FInProcess; }
  const std::optional<double>& TimeoutSeconds() const noexcept { return FTimeout; }
  // --xml, or XML_OUTPUT_FILE for --run.
  const QString& XmlFile() const noexcept { return FXmlFile; }
  bool XmlLocations() const noexcept { return FXmlLocations; }
  // --jobs: 0 for the logical cores; none when not given.
  const std::optional<int>& Jobs() const noexcept { return FJobs; }
  // The shard to run, from the options or the environment; 0 when not sharded.
  std::size_t ShardCount() const noexcept { return FShardCount; }
  std::size_t ShardIndex() const noexcept { return FShardIndex; }
  // TEST_SHARD_STATUS_FILE, or empty.
  const QString& ShardStatusFile() const noexcept { return FShardStatusFile; }
  // --repeat and --until-fail: 0 when not given.
  unsigned Repeat() const noexcept { return FRepeat; }
  unsigned UntilFail() const noexcept { return FUntilFail; }
  bool Shuffle() const noexcept { return FShuffle; }
  const std::optional<std::uint64_t>& Seed() const noexcept { return FSeed; }
  bool FailFast() const noexcept { return FFailFast; }
  // --durations: how many of the slowest tests to print; 0 for none.
  std::size_t Durations() const noexcept { return FDurations; }
  // The durations file: ORVANE_DURATIONS_FILE when set (empty: none), else the one beside the
  // settings of the program.
  const QString& DurationsFile() const noexcept { return FDurationsFile; }
  // The program's name, as the messages start with it.
  const QString& ProgramName() const noexcept { return FProgramName; }
  // For Invalid: what is wrong, one line.
  const QString& Error() const noexcept { return FError; }
  // Needs a QCoreApplication.
  QString HelpText() const;

 private:
  struct TOptions;

  void Parse(const QStringList& AArguments, const QProcessEnvironment& AEnvironment);
  // Each step of Parse answers false once the line is Invalid.
  bool Invalid(const QString& AError);
  void AddOptions();
  bool ParseArguments();
  bool ParseValues();
  bool ParseCounts();
  bool ParseShardOptions();
  bool ParseMode();
  bool CheckCombinations();
  void ParseEnvironment(const QProcessEnvironment& AEnvironment);
  void ParseShards(const QProcessEnvironment& AEnvironment);

  std::unique_ptr<QCommandLineParser> FParser;
  std::unique_ptr<TOptions> FOptions;
  TMode FMode = TMode::Window;
  QStringList FExecutables;
  bool FIsolateEach = false;
  bool FAlsoRunDisabled = false;
  QStringList FFilters;
  QStringList FExactPaths;
  bool FInProcess = false;
  std::optional<double> FTimeout;
  QString FXmlFile;
  bool FXmlLocations = false;
  std::optional<int> FJobs;
  std::size_t FShardCount = 0;
  std::size_t FShardIndex = 0;
  QString FShardStatusFile;
  unsigned FRepeat = 0;
  unsigned FUntilFail = 0;
  bool FShuffle = false;
  std::optional<std::uint64_t> FSeed;
  bool FFailFast = false;
  std::size_t FDurations = 0;
  QString FDurationsFile;
  QString FProgramName;
  QString FError;
};

// Runs a mode other than Window; answers the exit status. Needs a QCoreApplication.
int RunCommandLine(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                   const TWorkerCommand& AWorker, std::ostream& AOut, std::ostream& AErr);

// What the main routine does before it opens a window: runs the worker or a command-line mode
// in a QCoreApplication of its own and answers its exit status, or answers nothing when the
// window is wanted.
std::optional<int> RunWithoutWindow(int& argc, char** argv,
                                    testing::TTestRegistry& ARegistry = testing::GetTestRegistry());

}  // namespace orvane::runner

// The program's command line. Without options it opens the runner window; the other modes need
// no display:
//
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
//   --help, --version
//
// A usage error (an unknown option, a filter that matches nothing, an XML file that cannot be
// written) is one line on standard error and exit status 2.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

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

  // AArguments[0] is the program. Needs no QCoreApplication.
  explicit TCommandLine(const QStringList& AArguments);
  TCommandLine(int argc, char** argv);
  ~TCommandLine();
  TCommandLine(const TCommandLine&) = delete;
  TCommandLine& operator=(const TCommandLine&) = delete;

  TMode Mode() const noexcept { return FMode; }
  const QStringList& Filters() const noexcept { return FFilters; }
  const QStringList& ExactPaths() const noexcept { return FExactPaths; }
  bool InProcess() const noexcept { return FInProcess; }
  const std::optional<double>& TimeoutSeconds() const noexcept { return FTimeout; }
  const QString& XmlFile() const noexcept { return FXmlFile; }
  bool XmlLocations() const noexcept { return FXmlLocations; }
  // The program's name, as the messages start with it.
  const QString& ProgramName() const noexcept { return FProgramName; }
  // For Invalid: what is wrong, one line.
  const QString& Error() const noexcept { return FError; }
  // Needs a QCoreApplication.
  QString HelpText() const;

 private:
  void Parse(const QStringList& AArguments);

  std::unique_ptr<QCommandLineParser> FParser;
  TMode FMode = TMode::Window;
  QStringList FFilters;
  QStringList FExactPaths;
  bool FInProcess = false;
  std::optional<double> FTimeout;
  QString FXmlFile;
  bool FXmlLocations = false;
  QString FProgramName;
  QString FError;
};

// Whether a test path passes one --filter pattern.
bool MatchesFilter(std::string_view APath, const QString& APattern);
// The tests of the registry, in registry order, that pass any of the patterns (all without one).
std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters);
// The same, where a test is also selected when its path equals one of AExactPaths; with neither
// patterns nor paths, every test.
std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters,
                                             const QStringList& AExactPaths);

// Runs a mode other than Window; answers the exit status. Needs a QCoreApplication.
int RunCommandLine(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                   const TWorkerCommand& AWorker, std::ostream& AOut, std::ostream& AErr);

// What the main routine does before it opens a window: runs the worker or a command-line mode
// in a QCoreApplication of its own and answers its exit status, or answers nothing when the
// window is wanted.
std::optional<int> RunWithoutWindow(int& argc, char** argv,
                                    testing::TTestRegistry& ARegistry = testing::GetTestRegistry());

}  // namespace orvane::runner

// Running a mode of the command line: the selection and its shard, the listing, the run plan
// (repeats, until-fail, shuffle, fail-fast) over the isolated or the in-process run, the text and
// XML reports, and the main routine's choice between the worker, the command line and the window.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runner.commandline.hpp"
#include "runner.externalsource.hpp"
#include "runner.isolatedrun.hpp"
#include "runner.selection.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"
#include "testing.xml.hpp"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

namespace orvane::runner {

namespace {

std::string Text(const QString& AText) {
  return AText.toLocal8Bit().toStdString();
}

int UsageError(const TCommandLine& ALine, const QString& AMessage, std::ostream& AErr) {
  AErr << Text(ALine.ProgramName()) << ": " << Text(AMessage) << "\n";
  AErr.flush();
  return kExitUsage;
}

// What one --run does besides the tests: how often, in which order, when to stop.
struct TRunPlan {
  unsigned Iterations = 1;
  bool UntilFail = false;  // iterations one after another until one fails
  bool Shuffle = false;
  std::uint64_t Seed = 0;
  bool FailFast = false;
};

bool Bad(const testing::TTestResult& AResult) noexcept {
  return AResult.Outcome == testing::TTestOutcome::Failed ||
         AResult.Outcome == testing::TTestOutcome::Error;
}

// Passes a run on to the text report, with a stop after the first failure for --fail-fast. The
// report hears of the end from RunPlan, once for all the runs of an --until-fail.
class TPlanListener : public testing::TTestListener {
 public:
  TPlanListener(testing::TTextListener& AText, bool AFailFast)
      : FText(AText), FFailFast(AFailFast) {}

  void RunStarted(std::size_t ACount) override { FText.RunStarted(ACount); }
  void TestStarted(const testing::TTestNode& ATest) override { FText.TestStarted(ATest); }
  void TestEnded(const testing::TTestResult& AResult) override {
    FFailed = FFailed || Bad(AResult);
    FText.TestEnded(AResult);
  }
  bool StopRequested() override { return FFailFast && FFailed; }

  bool Failed() const noexcept { return FFailed; }

 private:
  testing::TTextListener& FText;
  bool FFailFast;
  bool FFailed = false;
};

// The in-process counterpart of TIsolatedRun::Run, which tags each result with its iteration.
// A suite fixture's failed tear-down is a problem of the run, as a worker reports it.
testing::TRunResults RunInProcess(const std::vector<testing::TTestNode*>& ATests,
                                  const std::vector<unsigned>& AIterations,
                                  testing::TTestListener& AListener, QStringList& AProblems) {
  testing::TRunResults results;
  results.Results.reserve(ATests.size());
  QElapsedTimer clock;
  clock.start();
  AListener.RunStarted(ATests.size());
  {
    testing::TTestSession session;
    for (std::size_t i = 0; i < ATests.size(); ++i) {
      AListener.TestStarted(*ATests[i]);
      results.Results.push_back(session.Run(*ATests[i]));
      results.Results.back().Iteration = AIterations[i];
      AListener.TestEnded(results.Results.back());
      if (AListener.StopRequested())
        break;
    }
    for (const testing::TTestResult& teardown : session.Finish()) {
      const QString problem = QString::fromStdString(DescribeFixtureProblem(teardown));
      if (!AProblems.contains(problem))
        AProblems << problem;
    }
  }
  results.ElapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  AListener.RunEnded(results);
  return results;
}

// The tests of ATests that ARun has no result for, as not run, where they stand in ATests.
void AddNotRun(const std::vector<testing::TTestNode*>& ATests,
               const std::vector<unsigned>& AIterations, std::vector<testing::TTestResult> ARun,
               std::vector<testing::TTestResult>& AInto) {
  // ARun is in the order of ATests, with gaps.
  std::size_t next = 0;
  for (std::size_t i = 0; i < ATests.size(); ++i) {
    if (next < ARun.size() && ARun[next].Test == ATests[i] &&
        ARun[next].Iteration == AIterations[i]) {
      AInto.push_back(std::move(ARun[next++]));
      continue;
    }
    testing::TTestResult result;
    result.Test = ATests[i];
    result.SuitePath = ATests[i]->SuitePath();
    result.ClassName = ATests[i]->ClassName();
    result.TestName = ATests[i]->Name();
    result.Outcome = testing::TTestOutcome::NotRun;
    result.Message = "Not run: an earlier test failed (--fail-fast)";
    result.Iteration = AIterations[i];
    AInto.push_back(std::move(result));
  }
}

// Runs the plan's iterations of ATests; AResults gets every result in the order run, the tests
// that --fail-fast kept from starting included, as not run.
void RunPlan(const TRunPlan& APlan, const std::vector<testing::TTestNode*>& ATests,
             TIsolatedRun* AIsolated, testing::TTextListener& AText, std::ostream& AReport,
             testing::TRunResults& AResults, QStringList& AProblems) {
  QElapsedTimer clock;
  clock.start();
  const auto order = [&](unsigned AIteration) {
    // Each iteration its own order, all of them replayed by the one seed.
    return APlan.Shuffle ? ShuffledTests(ATests, APlan.Seed + AIteration - 1) : ATests;
  };
  const bool tagged = APlan.Iterations > 1 || APlan.UntilFail;
  std::size_t notRun = 0;
  // --repeat is one run of every iteration, so that the workers stay busy across them;
  // --until-fail must see an iteration end before it starts the next.
  const unsigned rounds = APlan.UntilFail ? APlan.Iterations : 1;
  const unsigned perRound = APlan.UntilFail ? 1 : APlan.Iterations;
  for (unsigned round = 1; round <= rounds; ++round) {
    std::vector<testing::TTestNode*> tests;
    std::vector<unsigned> iterations;
    for (unsigned k = 1; k <= perRound; ++k) {
      const unsigned iteration = APlan.UntilFail ? round : k;
      const std::vector<testing::TTestNode*> ordered = order(iteration);
      tests.insert(tests.end(), ordered.begin(), ordered.end());
      iterations.insert(iterations.end(), ordered.size(), tagged ? iteration : 0);
    }
    TPlanListener listener(AText, APlan.FailFast);
    testing::TRunResults run = AIsolated != nullptr
                                   ? AIsolated->Run(tests, &listener, iterations)
                                   : RunInProcess(tests, iterations, listener, AProblems);
    if (AIsolated != nullptr)
      AProblems << AIsolated->Problems();
    const std::size_t before = AResults.Results.size();
    AddNotRun(tests, iterations, std::move(run.Results), AResults.Results);
    for (std::size_t i = before; i < AResults.Results.size(); ++i)
      notRun += AResults.Results[i].Outcome == testing::TTestOutcome::NotRun &&
                AResults.Results[i].Message.rfind("Not run: an earlier", 0) == 0;
    if (listener.Failed())
      break;
  }
  AResults.ElapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (notRun > 0)
    AReport << notRun << (notRun == 1 ? " test" : " tests")
            << " not run after the first failure (--fail-fast)\n";
  AText.RunEnded(AResults);
}

// The modes that run no test: answers their exit status, or nothing for List and Run.
std::optional<int> RunOtherMode(const TCommandLine& ALine, std::ostream& AOut, std::ostream& AErr) {
  using TMode = TCommandLine::TMode;
  switch (ALine.Mode()) {
    case TMode::Invalid:
      return UsageError(ALine, ALine.Error(), AErr);
    case TMode::Help:
      AOut << Text(ALine.HelpText());
      AOut.flush();
      return kExitPassed;
    case TMode::Version:
      AOut << Text(ALine.ProgramName()) << " " << ORVANE_VERSION << "\n";
      AOut.flush();
      return kExitPassed;
    case TMode::Window:
      return UsageError(ALine, QStringLiteral("the window cannot be opened here."), AErr);
    case TMode::List:
    case TMode::Run:
      break;
  }
  return std::nullopt;
}

// The test executables of a command line, filed in the registry while it runs, and what went
// wrong with them.
struct TExecutables {
  std::vector<std::unique_ptr<TExternalSource>> Sources;
  QStringList Problems;

  std::vector<TTestSource*> All() const {
    std::vector<TTestSource*> sources;
    for (const auto& source : Sources)
      sources.push_back(source.get());
    return sources;
  }
  bool Holds(const testing::TTestNode* ATest) const {
    return std::any_of(Sources.begin(), Sources.end(),
                       [&](const auto& ASource) { return ASource->Listed(ATest) != nullptr; });
  }
  bool Disabled(const testing::TTestNode* ATest) const {
    return std::any_of(Sources.begin(), Sources.end(),
                       [&](const auto& ASource) { return ASource->IsDisabled(ATest); });
  }
};

// Recognises and lists the line's executables into ARegistry. An exit status when one is no
// test program; one whose listing fails is a problem of the run, and the others go on.
std::optional<int> LoadExecutables(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                                   TExecutables& AInto, std::ostream& AErr) {
  const double limit = ALine.TimeoutSeconds().value_or(kDefaultTimeoutSeconds);
  for (const QString& path : ALine.Executables()) {
    auto source = std::make_unique<TExternalSource>(path, ARegistry);
    source->SetIsolateEach(ALine.IsolateEach());
    source->SetAlsoRunDisabled(ALine.AlsoRunDisabled());
    if (source->Load(limit > 0 ? limit : 24 * 3600.0)) {
      AInto.Sources.push_back(std::move(source));
      continue;
    }
    const QString error = QString::fromStdString(source->Error());
    if (!source->Recognised())
      return UsageError(ALine, error, AErr);
    AInto.Problems << error;
  }
  return std::nullopt;
}

// Disabled tests of the executables run only when asked for, or when named with --exact.
void DropDisabled(const TCommandLine& ALine, const TExecutables& AExecutables,
                  std::vector<testing::TTestNode*>& ATests) {
  if (ALine.AlsoRunDisabled() || AExecutables.Sources.empty())
    return;
  std::erase_if(ATests, [&](const testing::TTestNode* ATest) {
    return AExecutables.Disabled(ATest) &&
           !ALine.ExactPaths().contains(QString::fromStdString(ATest->Path("/")));
  });
}

// The tests of the line's selection and shard into ATests; an exit status when that fails.
std::optional<int> Select(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                          const TExecutables& AExecutables,
                          std::vector<testing::TTestNode*>& ATests, std::ostream& AErr) {
  ATests = SelectTests(ARegistry, ALine.Filters(), ALine.ExactPaths());
  if (ATests.empty() && !(ALine.Filters().isEmpty() && ALine.ExactPaths().isEmpty()))
    return UsageError(ALine,
                      QStringLiteral("no test matches %1.")
                          .arg((ALine.Filters() + ALine.ExactPaths()).join(", ")),
                      AErr);
  DropDisabled(ALine, AExecutables, ATests);
  // Shards over the tests discovered, so that no child program shards on its own.
  if (ALine.ShardCount() > 0)
    ATests = ShardTests(ATests, ALine.ShardCount(), ALine.ShardIndex());
  // The runner that sets it wants to know that sharding is understood.
  if (!ALine.ShardStatusFile().isEmpty()) {
    QFile status(ALine.ShardStatusFile());
    if (!status.open(QIODevice::Append))
      return UsageError(ALine,
                        QStringLiteral("cannot create TEST_SHARD_STATUS_FILE %1: %2.")
                            .arg(ALine.ShardStatusFile(), status.errorString()),
                        AErr);
  }
  return std::nullopt;
}

std::unique_ptr<TIsolatedRun> MakeIsolatedRun(const TCommandLine& ALine,
                                              const TWorkerCommand& AWorker,
                                              const TExecutables& AExecutables,
                                              std::ostream& AErr) {
  auto isolated = std::make_unique<TIsolatedRun>(AWorker);
  isolated->SetSources(AExecutables.All());
  isolated->SetTimeout(ALine.TimeoutSeconds().value_or(kDefaultTimeoutSeconds));
  isolated->SetJobs(ALine.Jobs().value_or(0));
  // A shuffled order is the one to run in, not the longest tests first.
  isolated->SetDurationsFile(ALine.Shuffle() ? QString() : ALine.DurationsFile());
  // The tests' own output, as a run in-process would show it.
  isolated->SetOutputHandler([&AErr](const QByteArray& AOutput) {
    AErr.write(AOutput.constData(), AOutput.size());
    AErr.flush();
  });
  return isolated;
}

TRunPlan PlanOf(const TCommandLine& ALine) {
  TRunPlan plan;
  plan.Shuffle = ALine.Shuffle();
  plan.Seed = ALine.Seed().value_or(plan.Shuffle ? FreshSeed() : 0);
  plan.Iterations = ALine.UntilFail() > 0 ? ALine.UntilFail() : std::max(ALine.Repeat(), 1u);
  plan.UntilFail = ALine.UntilFail() > 0;
  plan.FailFast = ALine.FailFast();
  return plan;
}

// The run's properties in the XML report, and the seed in the text report.
void DescribeRun(const TCommandLine& ALine, const TRunPlan& APlan, int AJobs,
                 testing::TRunResults& AResults, std::ostream& AReport) {
  const auto property = [&AResults](const char* AName, const std::string& AValue) {
    AResults.Properties.emplace_back(AName, AValue);
  };
  if (APlan.Shuffle) {
    property("seed", std::to_string(APlan.Seed));
    AReport << "Shuffled with seed " << APlan.Seed << " (--shuffle --seed " << APlan.Seed
            << " replays the order)\n";
  }
  property("jobs", std::to_string(AJobs));
  if (ALine.ShardCount() > 0)
    property("shard",
             std::to_string(ALine.ShardIndex()) + "/" + std::to_string(ALine.ShardCount()));
  if (ALine.Repeat() > 0)
    property("repeat", std::to_string(ALine.Repeat()));
  if (APlan.UntilFail)
    property("until-fail", std::to_string(ALine.UntilFail()));
}

// Writes the XML report to its file (opened before the run) or to AOut; an exit status when
// the file cannot be written.
std::optional<int> WriteXml(const TCommandLine& ALine, const testing::TRunResults& AResults,
                            QSaveFile& AFile, std::ostream& AOut, std::ostream& AErr) {
  if (ALine.XmlFile().isEmpty())
    return std::nullopt;
  const QByteArray xml =
      testing::XmlReport(AResults, ALine.ProgramName(), {.Locations = ALine.XmlLocations()});
  if (ALine.XmlFile() == QLatin1String("-")) {
    AOut.write(xml.constData(), xml.size());
    AOut.flush();
  } else if (AFile.write(xml) != xml.size() || !AFile.commit()) {
    return UsageError(ALine,
                      QStringLiteral("cannot write the XML report to %1: %2.")
                          .arg(ALine.XmlFile(), AFile.errorString()),
                      AErr);
  }
  return std::nullopt;
}

int RunTests(const TCommandLine& ALine, const std::vector<testing::TTestNode*>& ATests,
             const TWorkerCommand& AWorker, TExecutables& AExecutables, std::ostream& AOut,
             std::ostream& AErr) {
  // The report's file is opened before the run, so that a path that cannot be written costs
  // no run; it replaces the old file only once complete.
  const bool xmlToOut = ALine.XmlFile() == QLatin1String("-");
  QSaveFile xmlFile(xmlToOut ? QString() : ALine.XmlFile());
  if (!ALine.XmlFile().isEmpty() && !xmlToOut && !xmlFile.open(QIODevice::WriteOnly))
    return UsageError(ALine,
                      QStringLiteral("cannot write the XML report to %1: %2.")
                          .arg(ALine.XmlFile(), xmlFile.errorString()),
                      AErr);
  std::ostream& report = xmlToOut ? AErr : AOut;
  // The tests of other programs always run in their children.
  const bool foreign =
      std::any_of(ATests.begin(), ATests.end(),
                  [&](const testing::TTestNode* ATest) { return AExecutables.Holds(ATest); });
  if (foreign && ALine.InProcess())
    return UsageError(
        ALine, QStringLiteral("--in-process cannot run the tests of test executables."), AErr);
  std::unique_ptr<TIsolatedRun> isolated;
  if (foreign || (!ALine.InProcess() && !AWorker.IsEmpty()))
    isolated = MakeIsolatedRun(ALine, AWorker, AExecutables, AErr);
  const TRunPlan plan = PlanOf(ALine);
  testing::TRunResults results;
  DescribeRun(ALine, plan, isolated ? isolated->Jobs() : 1, results, report);
  testing::TTextListener text(report);
  text.SetSlowest(ALine.Durations());
  QStringList problems = AExecutables.Problems;
  if (ATests.empty() && ALine.ShardCount() > 0) {
    report << "Shard " << ALine.ShardIndex() << " of " << ALine.ShardCount()
           << " has no tests: nothing to run.\n";
    report.flush();
  } else {
    RunPlan(plan, ATests, isolated.get(), text, report, results, problems);
  }
  for (const QString& problem : problems)
    AErr << Text(ALine.ProgramName()) << ": " << Text(problem) << "\n";
  if (const std::optional<int> failed = WriteXml(ALine, results, xmlFile, AOut, AErr))
    return *failed;
  return results.Passed() && problems.isEmpty() ? kExitPassed : kExitFailed;
}

}  // namespace

int RunCommandLine(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                   const TWorkerCommand& AWorker, std::ostream& AOut, std::ostream& AErr) {
  if (const std::optional<int> done = RunOtherMode(ALine, AOut, AErr))
    return *done;
  TExecutables executables;
  if (const std::optional<int> failed = LoadExecutables(ALine, ARegistry, executables, AErr))
    return *failed;
  std::vector<testing::TTestNode*> tests;
  if (const std::optional<int> failed = Select(ALine, ARegistry, executables, tests, AErr))
    return *failed;
  if (ALine.Mode() == TCommandLine::TMode::List) {
    for (const testing::TTestNode* test : tests)
      AOut << test->Path("/") << "\n";
    AOut.flush();
    for (const QString& problem : executables.Problems)
      AErr << Text(ALine.ProgramName()) << ": " << Text(problem) << "\n";
    return executables.Problems.isEmpty() ? kExitPassed : kExitFailed;
  }
  return RunTests(ALine, tests, AWorker, executables, AOut, AErr);
}

std::optional<int> RunWithoutWindow(int& argc, char** argv, testing::TTestRegistry& ARegistry) {
  if (IsWorkerInvocation(argc, argv)) {
    QCoreApplication application(argc, argv);
    return RunWorker(ARegistry);
  }
  const TCommandLine line(argc, argv);
  if (line.Mode() == TCommandLine::TMode::Window)
    return std::nullopt;
  QCoreApplication application(argc, argv);
  return RunCommandLine(line, ARegistry, TWorkerCommand::Self(), std::cout, std::cerr);
}

}  // namespace orvane::runner

// Isolated runs of the hostile suites: a crash, an abort, an exit or a time-out ends only its
// own test, with a message that says what happened and what the test wrote last; the tests
// after it run in a new worker; Stop ends the run at once. Headless, and in the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostile_suites.hpp"
#include "junit_check.hpp"
#include "runner.durations.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.isolatedrun.hpp"
#include "testing.registry.hpp"

namespace orvane::runner {
namespace {

using testing::TTestOutcome;

// Generous: only a run that never ends may reach it.
constexpr int kRunBound = 120000;

// The option makes the hostile program serve as a worker, taking its tests from standard input
// instead of running them by itself.
TWorkerCommand HostileWorker() {
  return {QStringLiteral(ORVANE_HOSTILE_PROGRAM), {QString::fromLatin1(kWorkerOption)}};
}

// Throws on an unknown path, since a misspelt one would otherwise give an empty run, in which
// little can fail.
std::vector<testing::TTestNode*> TestsOf(testing::TTestRegistry& ARegistry, const char* APath) {
  testing::TTestNode* node = ARegistry.Find(APath);
  if (node == nullptr)
    throw std::invalid_argument(std::string("no node ") + APath);
  return node->Tests();
}

// Records the listener's events as "started X", "ended X outcome", "run N", "end N".
class TRecorder : public testing::TTestListener {
 public:
  void RunStarted(std::size_t ACount) override {
    Events.push_back("run " + std::to_string(ACount));
  }
  void TestStarted(const testing::TTestNode& ATest) override {
    // Events carry the bare test name without its suite, so tests of the same name in different
    // suites look alike here.
    Events.push_back("started " + ATest.Name());
    // Each start of the named test asks for a stop, so with several workers Stop may be called
    // more than once in a run.
    if (StopAt == ATest.Name() && Run != nullptr)
      // Asked from the event loop, as a click on Stop would be.
      QTimer::singleShot(0, Run, [this] { Run->Stop(); });
  }
  void TestEnded(const testing::TTestResult& AResult) override {
    Events.push_back("ended " + AResult.TestName + " " + testing::OutcomeName(AResult.Outcome));
  }
  void RunEnded(const testing::TRunResults& AResults) override {
    Events.push_back("end " + std::to_string(AResults.RunCount()));
  }

  std::vector<std::string> Events;
  std::string StopAt;
  // Not owned. While it is null StopAt has no effect.
  TIsolatedRun* Run = nullptr;
};

// One row of what a test must come out as. ExceptionClass is the class of the exception for a
// failed assertion, and "crash", "exit" or "timeout" when the worker process ended instead.
struct TExpected {
  const char* Test;
  TTestOutcome Outcome;
  const char* MessageStart;  // the message starts with it
  const char* ExceptionClass;
};

// The hostile suite with a limit of two seconds, which each test but the sleeping one stays far
// below even on a loaded machine: what each test must come out as.
const TExpected kHostile[] = {
    {"Passes", TTestOutcome::Passed, "", ""},
    {"Fails", TTestOutcome::Failed, "Expected: 1 but was: 2", "orvane::testing::EAssertionFailed"},
    {"DereferencesNull", TTestOutcome::Error, "Crashed: signal 11 (Segmentation fault)", "crash"},
    {"PassesAfterTheCrash", TTestOutcome::Passed, "", ""},
    {"Aborts", TTestOutcome::Error, "Crashed: signal 6 (Aborted)", "crash"},
    {"ExitsWithStatus3", TTestOutcome::Error, "Exited with status 3", "exit"},
    {"WritesALot", TTestOutcome::Passed, "", ""},
    {"SleepsPastTheLimit", TTestOutcome::Error, "Timed out after 2 s", "timeout"},
    {"FailsWithAwkwardText", TTestOutcome::Failed, "first line\nsecond line\r\n",
     "orvane::testing::EAssertionFailed"},
    {"PassesLast", TTestOutcome::Passed, "", ""},
};

// Compares by position: result i must belong to row i of kHostile, whatever the number of workers.
// The serial, the parallel and the window's runs all go through it.
void ExpectHostileResults(const testing::TRunResults& AResults) {
  // Must stop here on a mismatch, as the loop and the fixed indexes below rely on ten results.
  ASSERT_EQ(AResults.Results.size(), std::size(kHostile));
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    const TExpected& expected = kHostile[i];
    const testing::TTestResult& result = AResults.Results[i];
    SCOPED_TRACE(expected.Test);
    EXPECT_EQ(result.TestName, expected.Test);
    EXPECT_EQ(result.SuitePath, "Hostile");
    EXPECT_EQ(result.ClassName, "THostileCase");
    EXPECT_EQ(result.Outcome, expected.Outcome);
    // rfind with position 0 finds the text only at the very start. An empty MessageStart therefore
    // matches any message.
    EXPECT_EQ(result.Message.rfind(expected.MessageStart, 0), 0u) << result.Message;
    EXPECT_EQ(result.ExceptionClass, expected.ExceptionClass);
    ASSERT_NE(result.Test, nullptr);
    EXPECT_EQ(result.Test->Name(), expected.Test);
  }
  // Index 1 is Fails: a failed assertion must bring the file and line it stands on out of the
  // worker.
  EXPECT_EQ(AResults.Results[1].File.find("hostile_suites.cpp") != std::string::npos, true)
      << AResults.Results[1].File;
  EXPECT_GT(AResults.Results[1].Line, 0u);
  // What the crashed test wrote last is kept with it, in its standard error, and the message
  // stays one short line.
  EXPECT_NE(AResults.Results[2].StandardError.find(hostile::kLastWords), std::string::npos)
      << AResults.Results[2].StandardError;
  // The table checks only how the message starts; this checks that nothing follows, such as the
  // test's last words.
  EXPECT_EQ(AResults.Results[2].Message, "Crashed: signal 11 (Segmentation fault)");
  // ... and only that: the flood of the test before the one that timed out is not.
  for (const std::string* text : {&AResults.Results[7].Message, &AResults.Results[7].StandardOutput,
                                  &AResults.Results[7].StandardError})
    EXPECT_EQ(text->find("xxxxxxxx"), std::string::npos) << *text;
  // Makes sure that the awkward text holds a null byte, so the comparison below proves that the
  // whole string survives the way from worker to runner, not only the part before that byte.
  ASSERT_NE(hostile::AwkwardMessage().find('\0'), std::string::npos);
  EXPECT_EQ(AResults.Results[8].Message, hostile::AwkwardMessage());
  // The failures are Fails and FailsWithAwkwardText; the errors are the crash, the abort, the exit
  // and the time-out.
  EXPECT_EQ(AResults.FailureCount(), 2u);
  EXPECT_EQ(AResults.ErrorCount(), 4u);
}

// Registers the hostile suites in the test's own process as well. The run takes its nodes from
// here and the worker executes the tests, so the paths must be the same on both sides.
class Isolation : public ::testing::Test {
 protected:
  Isolation() { hostile::RegisterHostileSuites(FRegistry); }
  testing::TTestRegistry FRegistry;
};

TEST_F(Isolation, EveryTestEndsWithItsOwnOutcomeAndTheRunGoesOnAfterEachCrash) {
  TIsolatedRun run(HostileWorker());
  // With one worker the tests start one after the other in the given order, which the fixed event
  // positions below need.
  run.SetJobs(1);
  run.SetTimeout(2);
  TRecorder recorder;
  const testing::TRunResults& results = run.Run(TestsOf(FRegistry, "Hostile"), &recorder);
  ExpectHostileResults(results);
  // One worker, then one more after the null dereference, the abort, the exit and the time-out.
  EXPECT_EQ(run.WorkersStarted(), 5);
  EXPECT_TRUE(run.Problems().isEmpty()) << run.Problems().join("\n").toStdString();
  // A start and an end for each of the ten tests, and one event for the start and one for the end
  // of the run: 22.
  ASSERT_EQ(recorder.Events.size(), 2 + 2 * std::size(kHostile));
  EXPECT_EQ(recorder.Events.front(), "run 10");
  EXPECT_EQ(recorder.Events[1], "started Passes");
  // Position 0 is the run's start and each test takes two places: Passes 1 and 2, Fails 3 and 4,
  // DereferencesNull 5 and 6.
  EXPECT_EQ(recorder.Events[6], "ended DereferencesNull error");
  EXPECT_EQ(recorder.Events[7], "started PassesAfterTheCrash");
  EXPECT_EQ(recorder.Events.back(), "end 10");
  EXPECT_FALSE(run.IsRunning());
}

TEST_F(Isolation, ARunOfPassingTestsNeedsOneWorker) {
  TIsolatedRun run(HostileWorker());
  run.SetJobs(1);
  std::vector<testing::TTestNode*> tests;
  for (const char* path : {"Hostile/THostileCase/Passes", "Hostile/THostileCase/WritesALot",
                           "Slow/TSlowCase/Passes", "Hostile/THostileCase/PassesLast"})
    tests.push_back(FRegistry.Find(path));
  QByteArray output;
  // Gathers what the tests write while they run, apart from the tails kept in their results.
  run.SetOutputHandler([&output](const QByteArray& AOutput) { output += AOutput; });
  const testing::TRunResults& results = run.Run(tests);
  ASSERT_EQ(results.RunCount(), 4u);
  EXPECT_TRUE(results.Passed());
  // A passing test, however much it writes, leaves its worker alive for the next one.
  EXPECT_EQ(run.WorkersStarted(), 1);
  // The flood of both streams reached the output handler, not the frames.
  EXPECT_GE(static_cast<std::size_t>(output.size()), 2 * hostile::kFloodBytes);
  // Neither the marker between tests nor the protocol's own lines may show up in what the user
  // sees as test output.
  EXPECT_FALSE(output.contains("orvane test starts"));
  EXPECT_FALSE(output.contains("started index="));
}

TEST_F(Isolation, StopEndsTheRunAtOnceAndMarksTheRunningTestStopped) {
  TIsolatedRun run(HostileWorker());
  run.SetJobs(1);
  run.SetTimeout(0);  // no limit: only Stop can end the sleeping test
  TRecorder recorder;
  recorder.StopAt = "Sleeps";
  recorder.Run = &run;
  const testing::TRunResults& results = run.Run(TestsOf(FRegistry, "Slow"), &recorder);
  // The suite has two tests. The one that never started gets no result, so only the stopped one is
  // counted.
  ASSERT_EQ(results.RunCount(), 1u);
  EXPECT_EQ(results.Results[0].TestName, "Sleeps");
  EXPECT_EQ(results.Results[0].Outcome, TTestOutcome::NotRun);
  EXPECT_EQ(results.Results[0].Message, "Stopped");
  EXPECT_EQ(recorder.Events.back(), "end 1");
  EXPECT_FALSE(run.IsRunning());
}

// Both rows end before any test starts. That must cost one start and give one problem, not one for
// each test, while every test still gets a result that carries the reason.
TEST_F(Isolation, AWorkerThatCannotStartFailsEveryTestWithTheReason) {
  struct TRow {
    TWorkerCommand Worker;
    const char* Says;
  };
  const TRow rows[] = {
      {{QStringLiteral("/nonexistent/worker"), {}}, "could not be started"},
      // A program that is no worker ends before it reports anything.
      {{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")}},
       "ended before its first test: Exited with status 7"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Says);
    TIsolatedRun run(row.Worker);
    run.SetJobs(1);
    const testing::TRunResults& results = run.Run(TestsOf(FRegistry, "Slow"));
    ASSERT_EQ(results.RunCount(), 2u);
    for (const testing::TTestResult& result : results.Results) {
      EXPECT_EQ(result.Outcome, TTestOutcome::Error);
      EXPECT_NE(result.Message.find(row.Says), std::string::npos) << result.Message;
    }
    // One entry for the whole run, though two tests failed from it.
    ASSERT_EQ(run.Problems().size(), 1);
    EXPECT_TRUE(run.Problems()[0].contains(row.Says)) << run.Problems()[0].toStdString();
    // Counts the attempt even when the program does not exist, and shows that no second one was
    // made.
    EXPECT_EQ(run.WorkersStarted(), 1);
  }
}

// A suite that only the runner's process has, not its worker.
class TUnknownCase : public testing::TTestCase {
 public:
  ORVANE_TEST(NotInTheWorker);
};
// Empty, as no run here gets as far as calling it.
void TUnknownCase::NotInTheWorker() {}

TEST_F(Isolation, AWorkerThatEndsBeforeReadingALongListFailsTheRunNotTheRunner) {
  // More paths than a pipe holds, for a worker that never reads them.
  testing::TTestRegistry many;
  // A suite of its own for each test keeps the paths distinct. The 4000 paths come to about
  // 143,000 characters, more than the 65,536 bytes a Linux pipe usually holds.
  for (int i = 0; i < 4000; ++i)
    testing::RegisterTest(many, "Many" + std::to_string(i), testing::TestCaseClass<TUnknownCase>());
  // Ends at once with status 0 and reads nothing. Writing to a pipe whose reader is gone raises
  // SIGPIPE, which ends a process that does not handle it, so the runner itself is at stake here.
  TIsolatedRun run({QStringLiteral("/bin/true"), {}});
  const testing::TRunResults& results = run.Run(many.Root().Tests());
  // No test may be lost: each of them gets a result, and each result is an error.
  EXPECT_EQ(results.RunCount(), many.Root().CountTests());
  EXPECT_EQ(results.ErrorCount(), results.RunCount());
  ASSERT_EQ(run.Problems().size(), 1);
  EXPECT_TRUE(run.Problems()[0].contains("ended before its first test"))
      << run.Problems()[0].toStdString();
}

TEST_F(Isolation, ATestTheWorkerDoesNotKnowIsAnError) {
  testing::TTestRegistry other;
  // The known suites go into the second registry too, so one run can mix a test the worker has
  // with one it lacks.
  hostile::RegisterHostileSuites(other);
  testing::RegisterTest(other, "Elsewhere", testing::TestCaseClass<TUnknownCase>());
  TIsolatedRun run(HostileWorker());
  const testing::TRunResults& results =
      run.Run({other.Find("Elsewhere/TUnknownCase/NotInTheWorker"),
               other.Find("Hostile/THostileCase/Passes")});
  ASSERT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(results.Results[0].Outcome, TTestOutcome::Error);
  EXPECT_NE(results.Results[0].Message.find("is not a test of this program"), std::string::npos);
  // The unknown path costs only its own test: the one after it still runs and passes.
  EXPECT_EQ(results.Results[1].Outcome, TTestOutcome::Passed);
}

TEST_F(Isolation, AnEmptyRunEndsAtOnce) {
  TIsolatedRun run(HostileWorker());
  TRecorder recorder;
  EXPECT_EQ(run.Run({}, &recorder).RunCount(), 0u);
  // The listener hears of the start and the end even when nothing runs, so whatever it opens at
  // the one it can close at the other.
  EXPECT_EQ(recorder.Events, (std::vector<std::string>{"run 0", "end 0"}));
  EXPECT_EQ(run.WorkersStarted(), 0);
}

// Defined further down, beside the window's tests; declared here for StopEndsEveryWorker.
int ChildProcesses();

// The tests a list of paths names, a path given twice running twice.
std::vector<testing::TTestNode*> TestsAt(testing::TTestRegistry& ARegistry,
                                         const std::vector<std::string>& APaths) {
  std::vector<testing::TTestNode*> tests;
  for (const std::string& path : APaths) {
    // The same node may go into the list several times. The run must then give one result for each
    // place in the list, not for each node.
    testing::TTestNode* test = ARegistry.Find(path);
    if (test == nullptr)
      throw std::invalid_argument("no test " + path);
    tests.push_back(test);
  }
  return tests;
}

TEST_F(Isolation, ParallelWorkersGiveTheSameResultsInTheGivenOrder) {
  // Filled by the pass with one job, which therefore has to come first, and compared with by the
  // pass with four.
  std::vector<testing::TTestResult> serial;
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    TIsolatedRun run(HostileWorker());
    run.SetJobs(jobs);
    EXPECT_EQ(run.Jobs(), jobs);
    run.SetTimeout(2);
    TRecorder recorder;
    const testing::TRunResults& results = run.Run(TestsOf(FRegistry, "Hostile"), &recorder);
    ExpectHostileResults(results);
    EXPECT_TRUE(run.Problems().isEmpty()) << run.Problems().join("\n").toStdString();
    ASSERT_EQ(recorder.Events.size(), 2 + 2 * std::size(kHostile));
    EXPECT_EQ(recorder.Events.front(), "run 10");
    EXPECT_EQ(recorder.Events.back(), "end 10");
    // Each test is heard of once as started and once as ended, the start first.
    for (const TExpected& expected : kHostile) {
      // With four workers the events of different tests mix, so only the order within one test is
      // checked, not fixed positions.
      const auto started = std::find(recorder.Events.begin(), recorder.Events.end(),
                                     std::string("started ") + expected.Test);
      ASSERT_NE(started, recorder.Events.end()) << expected.Test;
      EXPECT_EQ(std::count(recorder.Events.begin(), recorder.Events.end(), *started), 1);
      // The search begins at the start event, so an end heard before it would not be found. The
      // space after the name keeps "ended Passes " from matching "ended PassesLast passed".
      const auto ended = std::find_if(started, recorder.Events.end(), [&](const std::string& e) {
        return e.rfind(std::string("ended ") + expected.Test + " ", 0) == 0;
      });
      EXPECT_NE(ended, recorder.Events.end()) << expected.Test;
    }
    if (jobs == 1) {
      // A copy, because the run of this pass is gone when the next one compares.
      serial = results.Results;
      continue;
    }
    ASSERT_EQ(results.Results.size(), serial.size());
    for (std::size_t i = 0; i < serial.size(); ++i) {
      SCOPED_TRACE(serial[i].TestName);
      // Durations are left out, since they differ from run to run.
      const testing::TTestResult& result = results.Results[i];
      EXPECT_EQ(result.TestName, serial[i].TestName);
      EXPECT_EQ(result.Outcome, serial[i].Outcome);
      EXPECT_EQ(result.Message, serial[i].Message);
      EXPECT_EQ(result.ExceptionClass, serial[i].ExceptionClass);
      EXPECT_EQ(result.StandardOutput, serial[i].StandardOutput);
      EXPECT_EQ(result.StandardError, serial[i].StandardError);
    }
  }
}

// "worker I pid P" from what Workers/TWorkersCase/NamesItsWorker wrote.
std::pair<std::string, std::string> WorkerOf(const testing::TTestResult& AResult) {
  // For "worker 1 pid 4711\n", 18 characters long, " pid " is found at 8. The index is then
  // substr(7, 1) = "1" and the process number substr(13, 4) = "4711", without the line's end.
  // Other text gives two empty strings; back() is reached only after the prefix matched, so never
  // on an empty string.
  const std::string& out = AResult.StandardOutput;
  const std::size_t pid = out.find(" pid ");
  if (out.rfind("worker ", 0) != 0 || pid == std::string::npos || out.back() != '\n')
    return {};
  return {out.substr(7, pid - 7), out.substr(pid + 5, out.size() - pid - 6)};
}

TEST_F(Isolation, EachWorkerHasItsOwnIndexAndACrashRestartsOnlyItsWorker) {
  // The crash goes to the first worker; the others are busy with the tests that name their
  // worker, and must not be started again.
  std::vector<std::string> paths = {"Hostile/THostileCase/DereferencesNull"};
  // Six rounds of two tests make twelve after the crash, enough to keep three workers busy while
  // one of them is replaced.
  for (int i = 0; i < 6; ++i)
    for (const char* test : {"NamesItsWorker", "NamesItsWorkerToo"})
      paths.push_back(std::string("Workers/TWorkersCase/") + test);
  TIsolatedRun run(HostileWorker());
  run.SetJobs(3);
  const testing::TRunResults& results = run.Run(TestsAt(FRegistry, paths));
  ASSERT_EQ(results.RunCount(), paths.size());
  EXPECT_EQ(results.Results[0].Outcome, TTestOutcome::Error);
  EXPECT_EQ(results.Results[0].Message, "Crashed: signal 11 (Segmentation fault)");
  std::map<std::string, std::set<std::string>> pidsOfIndex;
  std::set<std::string> pids;
  // Starts at 1, as the crashed test at 0 has not named its worker.
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const testing::TTestResult& result = results.Results[i];
    EXPECT_EQ(result.Test->Path("/"), paths[i]);
    EXPECT_EQ(result.Outcome, TTestOutcome::Passed) << result.Message;
    const auto [index, pid] = WorkerOf(result);
    // WorkerOf answers empty strings for output it cannot read; without this check they would be
    // counted as one more worker.
    ASSERT_FALSE(pid.empty()) << result.StandardOutput;
    pidsOfIndex[index].insert(pid);
    pids.insert(pid);
  }
  // Three workers, each under its own index and in one process throughout; the crashed one's
  // successor took the first worker's index.
  EXPECT_EQ(pidsOfIndex.size(), 3u);
  for (const auto& [index, indexPids] : pidsOfIndex) {
    EXPECT_TRUE(index == "0" || index == "1" || index == "2") << index;
    // Index 0 also shows a single process: the one that crashed wrote no line, so only its
    // successor is seen.
    EXPECT_EQ(indexPids.size(), 1u) << index;
  }
  EXPECT_EQ(pids.size(), 3u);
  // Three at the start and one in place of the crashed one. A higher number would mean that a
  // crash restarts its neighbours too.
  EXPECT_EQ(run.WorkersStarted(), 4);
  EXPECT_TRUE(run.Problems().isEmpty()) << run.Problems().join("\n").toStdString();
}

TEST_F(Isolation, EachStreamLandsInItsOwnTailAndAFloodIsCutWithACount) {
  TIsolatedRun run(HostileWorker());
  run.SetJobs(2);
  const testing::TRunResults& results = run.Run(
      TestsAt(FRegistry, {"Workers/TWorkersCase/WritesToBothStreams",
                          "Hostile/THostileCase/WritesALot", "Hostile/THostileCase/Passes"}));
  ASSERT_EQ(results.RunCount(), 3u);
  // Two pieces written to standard output in different ways must arrive together and in the order
  // written, with nothing of standard error between them.
  EXPECT_EQ(results.Results[0].StandardOutput,
            std::string(hostile::kToStdout) + hostile::kToStdoutByPrintf);
  EXPECT_EQ(results.Results[0].StandardError, hostile::kToStderr);
  // The count in the note is what is missing: the flood's size less the tail that is kept.
  const std::string cut = "[... " +
                          std::to_string(hostile::kFloodBytes - TIsolatedRun::kOutputTailBytes) +
                          " bytes cut ...]\n";
  for (const std::string* flood :
       {&results.Results[1].StandardOutput, &results.Results[1].StandardError}) {
    EXPECT_EQ(flood->rfind(cut, 0), 0u) << flood->substr(0, 80);
    // The note comes on top of the tail's limit and does not use up part of it.
    EXPECT_EQ(flood->size(), cut.size() + TIsolatedRun::kOutputTailBytes);
    // The end of the flood is what is kept, down to its last line break.
    EXPECT_EQ(flood->substr(flood->size() - 2), "x\n");
  }
  // Passes writes nothing, so text here would be left over from another test.
  EXPECT_EQ(results.Results[2].StandardOutput, "");
  EXPECT_EQ(results.Results[2].StandardError, "");
  EXPECT_EQ(results.Results[1].Message, "");
}

TEST_F(Isolation, StopEndsEveryWorker) {
  // Taken before the run, so children left by earlier tests do not count against this one.
  const int before = ChildProcesses();
  TIsolatedRun run(HostileWorker());
  run.SetJobs(3);
  run.SetTimeout(0);
  TRecorder recorder;
  recorder.StopAt = "Sleeps";
  recorder.Run = &run;
  // The same sleeping test three times, so that each of the three workers has one to be stopped
  // in.
  const testing::TRunResults& results =
      run.Run(TestsAt(FRegistry,
                      {"Slow/TSlowCase/Sleeps", "Slow/TSlowCase/Sleeps", "Slow/TSlowCase/Sleeps"}),
              &recorder);
  // Not exactly three: the stop is asked for at the first start and may come before the other
  // workers have begun.
  ASSERT_GE(results.RunCount(), 1u);
  for (const testing::TTestResult& result : results.Results) {
    EXPECT_EQ(result.Outcome, TTestOutcome::NotRun);
    EXPECT_EQ(result.Message, "Stopped");
  }
  EXPECT_EQ(recorder.Events.back(), "end " + std::to_string(results.RunCount()));
  EXPECT_FALSE(run.IsRunning());
  // Zombies are counted as well, so the workers must have been waited for and not just killed.
  EXPECT_EQ(ChildProcesses(), before);
}

TEST_F(Isolation, KnownDurationsStartTheLongestFirstAndAreKeptAfterTheRun) {
  QTemporaryDir dir;
  const QString file = dir.filePath("tests.durations");
  // Five seconds is far more than the test takes, which makes it the longest known one. The Gone
  // entry belongs to no test of this run and must outlive the rewriting of the file.
  ASSERT_TRUE(SaveDurations(file, {{"Workers/TWorkersCase/NamesItsWorker", 5.0},
                                   {"Hostile/THostileCase/Passes", 0.001},
                                   {"Gone/TGoneCase/Kept", 2.5}}));
  // In the given order, the first worker would take Passes, which ends at once, the second
  // NamesItsWorkerToo, and NamesItsWorker would go to the first. Longest first, the two workers
  // start with the unknown test and the longest known one, in that order.
  const std::vector<std::string> paths = {"Hostile/THostileCase/Passes",
                                          "Workers/TWorkersCase/NamesItsWorkerToo",
                                          "Workers/TWorkersCase/NamesItsWorker"};
  // Two jobs first, as that pass needs the durations just written: a run stores its own
  // measurements in the file. The pass with one job does not depend on them.
  for (int jobs : {2, 1}) {
    SCOPED_TRACE(jobs);
    TIsolatedRun run(HostileWorker());
    run.SetJobs(jobs);
    run.SetDurationsFile(file);
    TRecorder recorder;
    const testing::TRunResults& results = run.Run(TestsAt(FRegistry, paths), &recorder);
    ASSERT_EQ(results.RunCount(), 3u);
    // Only the starting order changes; the results stay in the order the tests were given.
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(results.Results[i].Test->Path("/"), paths[i]);
    if (jobs == 2) {
      // The test without a known duration goes first, to worker 0. The one known to take 5 seconds
      // goes to worker 1, and Passes with 0.001 is left for whichever is free.
      EXPECT_EQ(WorkerOf(results.Results[1]).first, "0") << results.Results[1].StandardOutput;
      EXPECT_EQ(WorkerOf(results.Results[2]).first, "1") << results.Results[2].StandardOutput;
    } else {
      // One worker gains nothing from another order: it keeps the given one.
      std::vector<std::string> started;
      // Picks the starts out of the events, which also hold the ends and the two of the run
      // itself.
      for (const std::string& event : recorder.Events)
        if (event.rfind("started ", 0) == 0)
          started.push_back(event);
      EXPECT_EQ(started, (std::vector<std::string>{"started Passes", "started NamesItsWorkerToo",
                                                   "started NamesItsWorker"}));
    }
  }
  const TDurations kept = LoadDurations(file);
  // The three tests that ran and the one that did not.
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.at("Gone/TGoneCase/Kept"), 2.5);
  ASSERT_EQ(kept.count("Workers/TWorkersCase/NamesItsWorkerToo"), 1u);
  // Below the 5 seconds written at first, so the measured time has gone into the file.
  EXPECT_LT(kept.at("Workers/TWorkersCase/NamesItsWorker"), 5.0);
  EXPECT_GT(kept.at("Workers/TWorkersCase/NamesItsWorker"), 0.0);
}

TEST(Durations, AFileComesBackAndBadLinesAreSkipped) {
  QTemporaryDir dir;
  const QString file = dir.filePath("sub/folder/d.durations");
  // Covers a path with a space, an empty path and a very small number. The maps are compared
  // exactly, so each number must be written with enough digits to read back as the same double.
  const TDurations durations = {{"A/TCase/One", 0.5}, {"With space/TCase/Two", 1e-7}, {"", 3}};
  // The two folders do not exist yet, so saving has to make them.
  ASSERT_TRUE(SaveDurations(file, durations));
  EXPECT_EQ(LoadDurations(file), durations);
  QFile bad(dir.filePath("bad.durations"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The first and the last line are good, the last one without a line break. Between them stand a
  // line without a number, a negative number, a word in place of a number and a path with a broken
  // percent escape. None of these may stop the reading.
  bad.write(
      "0.25 Good/TCase/Test\nnonsense\n-1 Negative/TCase/Test\nx Bad/TCase/Number\n"
      "1 Bad%zz\n0.5 Last/TCase/Test");
  // Writes out what is still buffered before the file is read by name.
  bad.close();
  EXPECT_EQ(LoadDurations(bad.fileName()),
            (TDurations{{"Good/TCase/Test", 0.25}, {"Last/TCase/Test", 0.5}}));
  EXPECT_TRUE(LoadDurations(dir.filePath("missing")).empty());
  // Only the end of the path is checked, as the folder before it depends on the user's settings.
  EXPECT_TRUE(DefaultDurationsFile("stack_tests").endsWith("/orvane/stack_tests.durations"))
      << DefaultDurationsFile("stack_tests").toStdString();
}

// The worker's side of the protocol, spoken by hand: it takes its tests one at a time, reports
// each result before it waits for the next, and ends its session at the end of its input.
TEST(Worker, TakesItsTestsAsTheyComeAndEndsAtTheEndOfItsInput) {
  QTemporaryDir dir;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The worker's standard output carries the frames read below. What its tests write goes to these
  // two files, which it finds through the environment, so the variables must be set before it
  // starts.
  for (const auto& [name, file] :
       {std::pair{kCaptureStdoutVariable, "out"}, std::pair{kCaptureStderrVariable, "err"}}) {
    QFile capture(dir.filePath(file));
    ASSERT_TRUE(capture.open(QIODevice::WriteOnly));
    environment.insert(QString::fromLatin1(name), capture.fileName());
  }
  QProcess worker;
  worker.setProcessEnvironment(environment);
  worker.start(QStringLiteral(ORVANE_HOSTILE_PROGRAM), {QString::fromLatin1(kWorkerOption)});
  ASSERT_TRUE(worker.waitForStarted(kRunBound));
  QByteArray frames;
  // Reads frames until one starts with APrefix; answers the frames read, that one included.
  const auto readUntil = [&](const QByteArray& APrefix) {
    // The clock bounds the whole wait. Each single read waits at most 100 ms, so a worker that has
    // ended is noticed soon.
    QElapsedTimer clock;
    clock.start();
    // A prefix counts only at the start of a line, that is at the very beginning or after a line
    // break. The loop also ends at the time limit or when the worker is gone, so callers have to
    // check what they got.
    while (!frames.startsWith(APrefix) && !frames.contains("\n" + APrefix) &&
           clock.elapsed() < kRunBound && worker.state() != QProcess::NotRunning)
      if (worker.waitForReadyRead(100))
        frames += worker.readAllStandardOutput();
    // Takes what arrived since the last read, such as the final output of a worker that has just
    // ended.
    frames += worker.readAllStandardOutput();
    return frames;
  };
  worker.write(protocol::Encode(protocol::RunFrame(7, "Hostile/THostileCase/Fails")).c_str());
  const QByteArray first = readUntil("ended index=7");
  // The greeting comes once in a session, before the first test. The index is the one sent with
  // the test, here 7, and not a count kept by the worker.
  EXPECT_TRUE(first.startsWith("hello version=2\nstarted index=7\n")) << first.toStdString();
  EXPECT_TRUE(first.contains("ended index=7 ") && first.contains("outcome=failed"))
      << first.toStdString();
  // Still there, waiting for more.
  EXPECT_EQ(worker.state(), QProcess::Running);
  // Drops the first test's frames, so the checks below see only the second test and the end of the
  // session.
  frames.clear();
  worker.write(
      protocol::Encode(protocol::RunFrame(2, "Workers/TWorkersCase/WritesToBothStreams")).c_str());
  // QProcess closes the channel after the written data has gone out, so the worker reads the
  // second test first and only then the end of its input.
  worker.closeWriteChannel();
  ASSERT_TRUE(worker.waitForFinished(kRunBound));
  frames += worker.readAllStandardOutput();
  EXPECT_EQ(worker.exitCode(), 0);
  const QList<QByteArray> lines = frames.split('\n');
  ASSERT_GE(lines.size(), 4) << frames.toStdString();
  // No second greeting: the session is still the one the first test began.
  EXPECT_EQ(lines[0], "started index=2");
  // Spaces and line breaks are percent-encoded, "to stdout" and its line break becoming
  // to%20stdout%0A, so each frame stays on one line whatever a test writes.
  EXPECT_TRUE(frames.contains("output index=2 stream=stdout data=to%20stdout%0A"))
      << frames.toStdString();
  EXPECT_TRUE(frames.contains("output index=2 stream=stderr data=to%20stderr%0A"))
      << frames.toStdString();
  EXPECT_TRUE(frames.contains("ended index=2 ")) << frames.toStdString();
  // The last frame, sent once the end of the input was seen; it tells an orderly end from a worker
  // that died.
  EXPECT_TRUE(frames.endsWith("done\n")) << frames.toStdString();
}

TEST(DescribeExit, NamesTheSignalOrTheStatus) {
  // What the number means depends on the second argument: a signal after a crash, the program's
  // own status after a normal exit.
  EXPECT_EQ(DescribeExit(11, QProcess::CrashExit), "Crashed: signal 11 (Segmentation fault)");
  EXPECT_EQ(DescribeExit(6, QProcess::CrashExit), "Crashed: signal 6 (Aborted)");
  EXPECT_EQ(DescribeExit(3, QProcess::NormalExit), "Exited with status 3");
}

class IsolatedWindow : public Isolation {
 protected:
  // Each window of a test is built on the same runner.conf, so a second one starts with the
  // settings the first one kept.
  std::unique_ptr<TGUITestRunner> NewWindow() {
    auto window = std::make_unique<TGUITestRunner>(FRegistry, FDir.filePath("runner.conf"));
    window->SetWorker(HostileWorker());
    return window;
  }
  // Asks IsRunning first, because a run that has already ended sends no further signal to wait
  // for. The end of an isolated run is handled in the event loop, which turns only inside wait, so
  // it cannot slip in between the two. Answers false when the bound is reached.
  static bool WaitForRun(TGUITestRunner& AWindow) {
    QSignalSpy finished(&AWindow, &TGUITestRunner::RunFinished);
    return !AWindow.IsRunning() || finished.wait(kRunBound);
  }
  // Highlights Slow/TSlowCase/Sleeps and runs it with no time limit, so that only Stop or
  // closing the window ends it; answers the name of the first test the window started, none
  // when none started in time.
  static std::optional<QString> StartSleeps(TGUITestRunner& AWindow) {
    AWindow.SetTimeoutSeconds(0);
    TResultNode& sleeps = *AWindow.Model().Tree().FindByKey("Slow/TSlowCase/Sleeps");
    // RunHighlighted takes the view's current item, so the index must come from the view and not
    // from the model behind it.
    AWindow.TreeView().setCurrentIndex(AWindow.ViewIndexOf(&sleeps));
    // Made before the run, since the first test may be reported before RunHighlighted returns; the
    // count is checked before waiting for the same reason.
    QSignalSpy started(&AWindow, &TGUITestRunner::TestStarted);
    AWindow.RunHighlighted();
    if (started.count() == 0 && !started.wait(kRunBound))
      return std::nullopt;
    // The first argument of the first signal is the path of the test that started.
    return started.first().first().toString();
  }
  QTemporaryDir FDir;
};

TEST_F(IsolatedWindow, RunsTheHostileSuiteToTheEndAndShowsEveryOutcome) {
  auto window = NewWindow();
  window->SetTimeoutSeconds(2);
  ASSERT_TRUE(window->RunsIsolated());
  // Leaves only the Hostile suite ticked, which is what ExpectHostileResults compares with.
  for (const char* suite : {"Slow", "Flaky", "Workers"})
    window->Model().SetTicked(*window->Model().Tree().FindByKey(suite), false);
  window->RunTicked();
  // The run goes on in the worker; the window has returned to its event loop.
  EXPECT_TRUE(window->IsRunning());
  EXPECT_FALSE(window->RunTickedAction()->isEnabled());
  EXPECT_TRUE(window->StopAction()->isEnabled());
  ASSERT_TRUE(WaitForRun(*window));
  ExpectHostileResults(window->LastResults());
  for (const TExpected& expected : kHostile) {
    SCOPED_TRACE(expected.Test);
    TResultNode* node =
        window->Model().Tree().FindByKey(std::string("Hostile/THostileCase/") + expected.Test);
    ASSERT_NE(node, nullptr);
    // The tree must show the same outcomes as the list of results checked above.
    EXPECT_EQ(node->Result().Outcome, expected.Outcome);
  }
  EXPECT_TRUE(junitcheck::IsValidJUnit(window->Report()));
  QXmlStreamReader xml(window->Report());
  int cases = 0;
  // Reads the report to its end and counts the testcase elements, each adding 1. The awkward
  // message is in there with its null byte, a character XML does not allow, so reading without an
  // error shows that the report dealt with it.
  while (!xml.atEnd())
    cases += xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"testcase";
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(cases, 10);
  // The run had failures and errors, so there is something to run again.
  EXPECT_TRUE(window->RerunFailedAction()->isEnabled());
}

TEST_F(IsolatedWindow, StopEndsASleepingTestAndTheWindowStaysUsable) {
  auto window = NewWindow();
  const std::optional<QString> first = StartSleeps(*window);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "Slow/TSlowCase/Sleeps");
  TResultNode& sleeps = *window->Model().Tree().FindByKey("Slow/TSlowCase/Sleeps");
  // While the test sleeps the window handles its events.
  bool handled = false;
  // A timer of zero fires only when the event loop turns, so a window blocked by the sleeping test
  // would never set the flag.
  QTimer::singleShot(0, window.get(), [&handled] { handled = true; });
  QTRY_VERIFY_WITH_TIMEOUT(handled, kRunBound);
  EXPECT_TRUE(window->IsRunning());

  // The stop takes effect in the event loop, hence the wait after it; the result may not be read
  // before that.
  window->Stop();
  ASSERT_TRUE(WaitForRun(*window));
  EXPECT_EQ(sleeps.Result().Outcome, TTestOutcome::NotRun);
  EXPECT_EQ(sleeps.Result().Message, "Stopped");
  // The column shows the state in a word of its own, beside the outcome NotRun and the message
  // "Stopped".
  EXPECT_EQ(
      window->Model().data(window->Model().IndexOf(&sleeps, TResultModel::ResultColumn)).toString(),
      "stopped");
  EXPECT_TRUE(window->RunHighlightedAction()->isEnabled());
  EXPECT_FALSE(window->StopAction()->isEnabled());

  // A second run straight after the stop shows that nothing of the stopped one is left in the way.
  TResultNode& passes = *window->Model().Tree().FindByKey("Slow/TSlowCase/Passes");
  window->TreeView().setCurrentIndex(window->ViewIndexOf(&passes));
  window->RunHighlighted();
  ASSERT_TRUE(WaitForRun(*window));
  ASSERT_EQ(window->LastResults().RunCount(), 1u);
  EXPECT_EQ(window->LastResults().Results[0].Outcome, TTestOutcome::Passed);
}

// The processes this one has started that still exist, zombies included.
int ChildProcesses() {
  int children = 0;
  const QString self = QString::number(QCoreApplication::applicationPid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    // Names in /proc that are not processes have no such file, and a process may end between the
    // listing and this line; both are passed over.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
      continue;
    // pid (comm) state ppid ...; comm may hold spaces, so the fields after its ')' count.
    const QByteArray line = stat.readAll();
    // For "42 (a b) S 7 1", cutting two characters from the last ')' on leaves "S 7 1", so
    // fields[1] is the parent's number, 7. The last ')' is taken because the name may hold one
    // too.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    children += fields.size() > 1 && fields[1] == self.toLatin1();
  }
  return children;
}

TEST_F(IsolatedWindow, ClosingTheWindowDuringARunLeavesNoWorkerBehind) {
  const int before = ChildProcesses();
  {
    auto window = NewWindow();
    ASSERT_TRUE(StartSleeps(*window).has_value());
    // One test was asked for, so one worker runs.
    EXPECT_EQ(ChildProcesses(), before + 1);
    // Closed while the test still sleeps with no limit; nothing but the window can end the worker
    // now.
    window->close();
  }
  EXPECT_EQ(ChildProcesses(), before);
}

TEST_F(IsolatedWindow, InProcessAndTheTimeLimitAreSettingsWithMenuEntries) {
  {
    // Lives in a block of its own, so it is closed and gone before the second window reads the
    // settings.
    auto window = NewWindow();
    EXPECT_EQ(window->TimeoutSeconds(), kDefaultTimeoutSeconds);
    EXPECT_FALSE(window->InProcessAction()->isChecked());
    EXPECT_TRUE(window->InProcessAction()->isEnabled());
    window->InProcessAction()->trigger();
    EXPECT_TRUE(window->InProcess());
    EXPECT_FALSE(window->RunsIsolated());
    window->SetTimeoutSeconds(7.5);
    EXPECT_TRUE(window->TimeoutAction()->text().contains("7.5"))
        << window->TimeoutAction()->text().toStdString();
    window->close();
  }
  auto window = NewWindow();
  // These values can only have come from the settings file, as nothing has been set on this
  // window.
  EXPECT_TRUE(window->InProcess());
  EXPECT_TRUE(window->InProcessAction()->isChecked());
  EXPECT_EQ(window->TimeoutSeconds(), 7.5);
  // In-process, a run ends before RunTicked returns.
  window->Model().SetTicked(window->Model().Tree().Root(), false);
  // With everything else unticked a single test runs in this process. Ticking all would bring in
  // the suites' crashing tests and end the test program.
  window->Model().SetTicked(*window->Model().Tree().FindByKey("Hostile/THostileCase/Fails"), true);
  window->RunTicked();
  EXPECT_FALSE(window->IsRunning());
  ASSERT_EQ(window->LastResults().RunCount(), 1u);
  EXPECT_EQ(window->LastResults().Results[0].Outcome, TTestOutcome::Failed);
}

TEST_F(IsolatedWindow, RetriesRunInANewWorkerAndAPassAfterAFailureIsFlaky) {
  // The flaky test's third run fails: its run here is the third, its retry the fourth.
  const QString counter = FDir.filePath("runs");
  {
    // Says that two runs have already taken place, so the one below is the third.
    QFile file(counter);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("2\n");
  }
  // Set before the run, because a worker inherits the environment it is started with.
  qputenv(hostile::kCounterVariable, QFile::encodeName(counter));
  auto window = NewWindow();
  ASSERT_TRUE(window->RunsIsolated());
  window->SetRetries(2);
  window->Model().SetTicked(window->Model().Tree().Root(), false);
  // A crash ends its worker: a retry in the same process could not run at all.
  for (const char* path : {"Flaky/TFlakyCase/FailsOnItsThirdRun", "Hostile/THostileCase/Fails",
                           "Hostile/THostileCase/DereferencesNull"})
    window->Model().SetTicked(*window->Model().Tree().FindByKey(path), true);
  window->RunTicked();
  ASSERT_TRUE(WaitForRun(*window));
  // Taken away again, so that workers of later tests do not find this file.
  qunsetenv(hostile::kCounterVariable);

  const testing::TRunResults& results = window->LastResults();
  ASSERT_EQ(results.RunCount(), 3u);
  // Looks results up by test name, so the checks do not depend on the order in which the tests
  // were ticked or run.
  std::map<std::string, const testing::TTestResult*> byName;
  for (const testing::TTestResult& result : results.Results)
    byName[result.Test->Name()] = &result;
  const testing::TTestResult& flaky = *byName.at("FailsOnItsThirdRun");
  EXPECT_TRUE(flaky.Flaky());
  EXPECT_EQ(flaky.Attempts, 2u);
  // Only the failed third run is kept; the passing one is the result itself.
  ASSERT_EQ(flaky.FailedAttempts.size(), 1u);
  QFile file(counter);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Two written above and two attempts here. A third attempt after the pass would have made it 5.
  EXPECT_EQ(file.readAll().trimmed(), "4");
  for (const char* name : {"Fails", "DereferencesNull"}) {
    // The first attempt and both retries, as neither test ever passes.
    EXPECT_EQ(byName.at(name)->Attempts, 3u) << name;
    EXPECT_NE(byName.at(name)->Outcome, TTestOutcome::Passed) << name;
  }
  // The message is still that of a crash, so the last attempt too had a live worker to run in.
  EXPECT_EQ(byName.at("DereferencesNull")->Message, "Crashed: signal 11 (Segmentation fault)");
  EXPECT_EQ(results.FlakyCount(), 1u);
  EXPECT_TRUE(window->Report().contains("Attempt 1 of 2 failed:"))
      << window->Report().toStdString();
}

TEST_F(IsolatedWindow, WithoutAWorkerEveryRunIsInProcess) {
  TGUITestRunner window(FRegistry, QString());
  EXPECT_FALSE(window.RunsIsolated());
  EXPECT_TRUE(window.InProcessAction()->isChecked());
  // Ticked but greyed out: with no worker there is nothing else to choose.
  EXPECT_FALSE(window.InProcessAction()->isEnabled());
}

}  // namespace
}  // namespace orvane::runner

/// @file
/// TIsolatedRun: runs tests in the child processes of their sources (runner.testsource.hpp: the
/// program's own worker, runner.worker.hpp, and test executables of other frameworks), Jobs()
/// of them at once, and reads their reports asynchronously, so that a test which crashes, calls
/// abort() or exit(), or hangs can end only itself. The workers take the next test from one shared
/// queue as they go (the longest known from the durations file first). The first worker starts at
/// once; the others once what is left would keep them busy for longer than a start, two at a time.
/// When a worker dies or a test exceeds the time limit, that test becomes an error saying what
/// happened, and only that worker is started again, for the tests still to run; the others go on.
/// Each child's environment names its slot in kWorkerIndexVariable (0 to Jobs()-1; a restarted
/// child keeps its slot's number).
///
/// What each test writes to its standard output and standard error lands in its result's
/// StandardOutput and StandardError, as a tail of at most kOutputTailBytes each that starts
/// "[... N bytes cut ...]" when it is cut; the output handler gets all of it.
///
/// The listener hears of the run as from testing::RunTests: RunStarted once; TestStarted when a
/// worker starts a test and TestEnded when it ends, in the order that happens (several tests may
/// be running at once); RunEnded once, with the results in the order the tests were given to
/// Start, whatever the number of workers. Its StopRequested is asked after each TestEnded, and a
/// yes stops the run as Stop does. Finished is emitted after RunEnded. Everything happens on the
/// thread that owns the object, from its event loop.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner.ownsource.hpp"
#include "runner.protocol.hpp"
#include "runner.testsource.hpp"
#include "runner.worker.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

class TIsolatedRun : public QObject {
  Q_OBJECT

 public:
  // How much of each of its standard output and error a result keeps: the end of it.
  static constexpr std::size_t kOutputTailBytes = 32 * 1024;
  // How long Stop waits after asking the worker to end before it kills it.
  static constexpr int kStopGraceMilliseconds = 300;
  // How long a worker may take to start when there is a time limit per test (or that limit,
  // when it is longer).
  static constexpr double kStartLimitSeconds = 60;
  // How long a worker may take to exit after its last test.
  static constexpr int kExitGraceMilliseconds = 10000;

  explicit TIsolatedRun(TWorkerCommand AWorker, QObject* AParent = nullptr);
  // Kills the workers that are still running.
  ~TIsolatedRun() override;

  const TWorkerCommand& Worker() const noexcept { return FOwn.Worker(); }
  // The time limit of each test in seconds; 0 means none. Used from the next test that starts.
  void SetTimeout(double ASeconds) noexcept { FTimeout = ASeconds > 0 ? ASeconds : 0; }
  double Timeout() const noexcept { return FTimeout; }
  // How many workers run tests at once; 0 means the machine's logical cores. Used from the next
  // Start. Jobs() answers the count a run uses (1 or more).
  void SetJobs(int AJobs) noexcept { FJobs = AJobs > 0 ? AJobs : 0; }
  int Jobs() const noexcept;
  // A file that keeps how long each test took (runner.durations.hpp): read at Start (the
  // longest known tests start first, those it does not know before them) and updated at the
  // end of a run. Empty, the default: none.
  void SetDurationsFile(const QString& APath) { FDurationsFile = APath; }
  const QString& DurationsFile() const noexcept { return FDurationsFile; }
  // The sources of tests other than the program's own (runner.testsource.hpp): a test below a
  // source's Root runs in that source's children, every other test in those of the program's
  // own registry (runner.ownsource.hpp), its worker. The sources must outlive the runs. Used
  // from the next Start.
  void SetSources(std::vector<TTestSource*> ASources) { FSources = std::move(ASources); }
  // Receives everything the tests write to their standard output and error, and what the
  // workers write themselves, as it arrives (a test's output when that test ends or dies).
  void SetOutputHandler(std::function<void(const QByteArray&)> AHandler) {
    FOutputHandler = std::move(AHandler);
  }

  // Starts a run of the test nodes ATests and returns; does nothing while a run is going on.
  // The nodes and the listener (which may be null) must outlive the run. A test may be given
  // more than once; AIterations, when not empty, holds the Iteration of each result, by the
  // position of its test in ATests.
  void Start(std::vector<testing::TTestNode*> ATests, testing::TTestListener* AListener = nullptr,
             std::vector<unsigned> AIterations = {});
  // Starts a run and waits for its end in a local event loop.
  const testing::TRunResults& Run(std::vector<testing::TTestNode*> ATests,
                                  testing::TTestListener* AListener = nullptr,
                                  std::vector<unsigned> AIterations = {});
  // Ends the run now: every worker is asked to end, and killed after a short grace. The tests
  // that were running are reported as not run, with the message "Stopped"; those that had not
  // started get no result.
  void Stop();

  bool IsRunning() const noexcept { return FRunning; }
  // The results of the last run, in the order the tests were given; during a run, those
  // so far, in the order they ended.
  const testing::TRunResults& Results() const noexcept { return FResults; }
  // What went wrong around the tests of the last run, such as a worker that exited with a
  // non-zero status after its last test; empty when nothing did.
  const QStringList& Problems() const noexcept { return FProblems; }
  // How many workers the last run started: one per slot that got a test, and one more after
  // each crash or time-out.
  int WorkersStarted() const noexcept { return FWorkersStarted; }

 Q_SIGNALS:
  void Finished();

 private:
  struct TWorker;

  void Reset(std::vector<testing::TTestNode*> ATests, testing::TTestListener* AListener,
             std::vector<unsigned> AIterations);
  void OrderByDurations();
  void CreateSlots();
  void OrderResults();
  void StartWorker(int ASlot);
  void ResetWorker(TWorker& AWorker);
  // Takes from the queue, in its order, at most ACount tests of ASource, each node once when
  // ADistinct.
  std::vector<std::size_t> TakeFromQueue(const TTestSource* ASource, std::size_t ACount,
                                         bool ADistinct);
  bool QueueHolds(const TTestSource* ASource) const;
  // The next batch of ASource for AWorker, as much of the queue's as one child can run.
  std::vector<const testing::TTestNode*> TakeBatch(TWorker& AWorker, TTestSource& ASource);
  void StartChild(TWorker& AWorker, TTestSource& ASource);
  void ConnectChild(TWorker& AWorker);
  void ReadChild(TWorker& AWorker, TOutputStream AStream);
  void FinishReader(TWorker& AWorker);
  void HandleEvent(TWorker& AWorker, const TTestEvent& AEvent);
  void ChildOutput(TWorker& AWorker, const TTestEvent& AEvent);
  void Greet(TWorker& AWorker);
  void ChildStarted(TWorker& AWorker, std::size_t AIndex);
  void ChildEnded(TWorker& AWorker, const TTestEvent& AEvent);
  void OpenSlots();
  // Hands a child fed on its input as many tests as it should hold.
  void HandOut(TWorker& AWorker);
  void ReleaseIdle(const TTestSource* ASource);
  // Keeps the queue's sums when AIndex leaves it (-1) or comes back (1).
  void Dequeued(std::size_t AIndex, int ADirection);
  // For a child that ended on its own: true when its held tests go to another child.
  bool JudgeEnd(TWorker& AWorker, const QString& AHow, bool AStarted);
  bool JudgeFedEnd(TWorker& AWorker, const QString& AHow, bool AStarted);
  bool JudgeBatchEnd(TWorker& AWorker, const QString& AHow, bool AStarted);
  void BlameCrash(TWorker& AWorker, const QString& AHow);
  void WorkerEnded(TWorker& AWorker, const QString& AHow, bool AStarted);
  void Abort(TWorker& AWorker, const QString& AReason);
  void EndCurrent(TWorker& AWorker, testing::TTestOutcome AOutcome, const std::string& AMessage,
                  const std::string& AClass);
  void AddResult(std::size_t AIndex, testing::TTestResult AResult);
  void FailRemaining(TWorker& AWorker, const QString& AReason);
  void Release(TWorker& AWorker);
  void FinishIfDone();
  void Finish();
  double StartLimit() const noexcept;
  void Output(const QByteArray& AOutput) const;

  TOwnSource FOwn;  // the program's own registry
  double FTimeout = kDefaultTimeoutSeconds;
  int FJobs = 0;
  QString FDurationsFile;
  std::function<void(const QByteArray&)> FOutputHandler;
  std::vector<TTestSource*> FSources;
  std::vector<TTestSource*> FTestSources;  // per test: its source

  std::vector<testing::TTestNode*> FTests;
  std::vector<unsigned> FIterations;
  testing::TTestListener* FListener = nullptr;
  testing::TRunResults FResults;
  std::vector<std::size_t> FResultIndex;  // the index in FTests of each result, as they ended
  QStringList FProblems;
  int FWorkersStarted = 0;

  std::vector<std::unique_ptr<TWorker>> FWorkers;  // one per slot; its process may be gone
  std::deque<std::size_t> FQueue;                  // indices of tests no worker has been given
  std::size_t FSlotsOpened = 0;                    // slots from 0 that have had a worker
  bool FEnoughWorkers = false;                     // the pace says that more workers would not pay
  std::vector<double> FKnownSeconds;               // per test, from the durations; -1 unknown
  double FQueuedKnownSeconds = 0;                  // the known durations of the queue's tests
  std::size_t FQueuedUnknown = 0;                  // how many of them have none
  qint64 FFirstAnswer = -1;       // when the first worker answered, in ms of the run
  double FStartMilliseconds = 1;  // how long that took
  QTimer FRampTimer;
  bool FRunning = false;
  bool FStopping = false;
  bool FFinishing = false;
  QElapsedTimer FRunClock;
};

// "Crashed: signal 11 (Segmentation fault)" or "Exited with status 3".
QString DescribeExit(int AExitCode, QProcess::ExitStatus AStatus);

}  // namespace orvane::runner

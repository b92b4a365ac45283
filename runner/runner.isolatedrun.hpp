// TIsolatedRun: runs tests in a worker process (runner.worker.hpp) and reads its reports
// asynchronously, so that a test which crashes, calls abort() or exit(), or hangs can end only
// itself. One worker runs the tests in order; when it dies or a test exceeds the time limit, that
// test becomes an error saying what happened, with the last few KiB the worker wrote to its
// standard error, and a new worker goes on from the next test.
//
// The listener hears of the run as from testing::RunTests: RunStarted, TestStarted and TestEnded
// per test, RunEnded. Its StopRequested is asked after each test. Finished is emitted after
// RunEnded. Everything happens on the thread that owns the object, from its event loop.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "runner.protocol.hpp"
#include "runner.worker.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

class TIsolatedRun : public QObject {
  Q_OBJECT

 public:
  // How much of the worker's standard error a crashed test keeps.
  static constexpr std::size_t kErrorTailBytes = 4096;
  // How long Stop waits after asking the worker to end before it kills it.
  static constexpr int kStopGraceMilliseconds = 300;
  // How long a worker may take to start when there is a time limit per test (or that limit,
  // when it is longer).
  static constexpr double kStartLimitSeconds = 60;
  // How long a worker may take to exit after its last test.
  static constexpr int kExitGraceMilliseconds = 10000;

  explicit TIsolatedRun(TWorkerCommand AWorker, QObject* AParent = nullptr);
  // Kills a worker that is still running.
  ~TIsolatedRun() override;

  const TWorkerCommand& Worker() const noexcept { return FWorker; }
  // The time limit of each test in seconds; 0 means none. Used from the next test that starts.
  void SetTimeout(double ASeconds) noexcept { FTimeout = ASeconds > 0 ? ASeconds : 0; }
  double Timeout() const noexcept { return FTimeout; }
  // How many workers run tests at once; 0 means the machine's logical cores. Used from the next
  // Start. Jobs() answers the count a run uses (1 or more).
  void SetJobs(int AJobs) noexcept { FJobs = AJobs > 0 ? AJobs : 0; }
  int Jobs() const noexcept;
  // A file that keeps how long each test took: read at Start (the longest known tests start
  // first) and updated at the end of a run. Empty, the default: none.
  void SetDurationsFile(const QString& APath) { FDurationsFile = APath; }
  const QString& DurationsFile() const noexcept { return FDurationsFile; }
  // Receives what the workers write to their standard error (the tests' standard output too);
  // by default it is only kept for the reports of crashed tests.
  void SetOutputHandler(std::function<void(const QByteArray&)> AHandler) {
    FOutputHandler = std::move(AHandler);
  }

  // Starts a run of the test nodes ATests and returns; does nothing while a run is going on.
  // The nodes and the listener (which may be null) must outlive the run.
  void Start(std::vector<testing::TTestNode*> ATests, testing::TTestListener* AListener = nullptr);
  // Starts a run and waits for its end in a local event loop.
  const testing::TRunResults& Run(std::vector<testing::TTestNode*> ATests,
                                  testing::TTestListener* AListener = nullptr);
  // Ends the run now: the worker is asked to end, and killed after a short grace. The test that
  // was running is reported as not run, with the message "Stopped".
  void Stop();

  bool IsRunning() const noexcept { return FRunning; }
  // The results of the current or last run, in the order the tests ran.
  const testing::TRunResults& Results() const noexcept { return FResults; }
  // What went wrong around the tests of the last run, such as a worker that exited with a
  // non-zero status after its last test; empty when nothing did.
  const QStringList& Problems() const noexcept { return FProblems; }
  // How many workers the last run started: one, and one more after each crash or time-out.
  int WorkersStarted() const noexcept { return FWorkersStarted; }

 Q_SIGNALS:
  void Finished();

 private:
  void StartWorker();
  void ReadFrames();
  void HandleFrame(const protocol::TFrame& AFrame);
  void ReadErrorOutput();
  void KeepErrorOutput(const QByteArray& AOutput);
  void WorkerEnded(const QString& AHow, bool AStarted);
  void Abort(const QString& AReason);
  void EndCurrent(testing::TTestOutcome AOutcome, const std::string& AMessage,
                  const std::string& AClass);
  void FailRemaining(const QString& AReason);
  void ReleaseProcess();
  void Finish();
  std::string ErrorTail() const;
  double StartLimit() const noexcept;

  TWorkerCommand FWorker;
  double FTimeout = kDefaultTimeoutSeconds;
  int FJobs = 0;
  QString FDurationsFile;
  std::function<void(const QByteArray&)> FOutputHandler;

  std::vector<testing::TTestNode*> FTests;
  testing::TTestListener* FListener = nullptr;
  testing::TRunResults FResults;
  QStringList FProblems;
  int FWorkersStarted = 0;

  QProcess* FProcess = nullptr;
  QByteArray FFrames;      // the worker's output not yet split into frames
  QByteArray FErrorTail;   // its latest standard error, since the current test started
  QByteArray FErrorCarry;  // the start of a mark that the next read completes
  std::size_t FBase = 0;   // the index in FTests of the worker's first test
  std::size_t FNext = 0;   // the index of the first test without a result
  bool FRunning = false;
  bool FTestRunning = false;
  bool FGreeted = false;
  bool FWorkerDone = false;
  bool FStopping = false;
  QString FAbortReason;  // why the runner ended the worker, if it did
  QTimer FTimer;
  QTimer FKillTimer;
  QElapsedTimer FRunClock;
  QElapsedTimer FTestClock;
};

// "Crashed: signal 11 (Segmentation fault)" or "Exited with status 3".
QString DescribeExit(int AExitCode, QProcess::ExitStatus AStatus);

}  // namespace orvane::runner

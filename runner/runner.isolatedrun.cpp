#include "runner.isolatedrun.hpp"

#include <QEventLoop>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_RUNNER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_RUNNER_ASAN 1
#endif
#endif

namespace orvane::runner {

using testing::TTestOutcome;

namespace {

QProcessEnvironment WorkerEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef ORVANE_RUNNER_ASAN
  // A test that crashes is an expected outcome here: the signal must end the worker as it
  // would without the sanitizers, so that the runner can name it, instead of becoming a
  // sanitizer report with exit status 1. Real memory errors are still reported on stderr.
  const QString noSignalHandlers = QStringLiteral(
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const QString key = QString::fromLatin1(name);
    const QString current = environment.value(key);
    environment.insert(
        key, current.isEmpty() ? noSignalHandlers : current + QLatin1Char(':') + noSignalHandlers);
  }
#endif
  return environment;
}

QString Seconds(double ASeconds) {
  return QString::number(ASeconds, 'g', 12);
}

int Milliseconds(double ASeconds) {
  return static_cast<int>(std::min(ASeconds * 1000.0, 2e9));
}

}  // namespace

int TIsolatedRun::Jobs() const noexcept {
  if (FJobs > 0)
    return FJobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

QString DescribeExit(int AExitCode, QProcess::ExitStatus AStatus) {
  if (AStatus == QProcess::CrashExit) {
    // On Unix QProcess answers the number of the signal that ended a crashed process. The
    // description is glibc's untranslated one, whatever the locale.
    const char* name = ::sigdescr_np(AExitCode);
    return QStringLiteral("Crashed: signal %1 (%2)")
        .arg(AExitCode)
        .arg(QString::fromLocal8Bit(name != nullptr ? name : "unknown signal"));
  }
  return QStringLiteral("Exited with status %1").arg(AExitCode);
}

TIsolatedRun::TIsolatedRun(TWorkerCommand AWorker, QObject* AParent)
    : QObject(AParent), FWorker(std::move(AWorker)) {
  FTimer.setSingleShot(true);
  FKillTimer.setSingleShot(true);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    if (FWorkerDone)
      Abort(QStringLiteral("The test worker did not end after its last test"));
    else if (FTestRunning)
      Abort(QStringLiteral("Timed out after %1 s").arg(Seconds(FTimeout)));
    else
      Abort(QStringLiteral("The test worker did not start within %1 s").arg(Seconds(StartLimit())));
  });
  connect(&FKillTimer, &QTimer::timeout, this, [this] {
    if (FProcess != nullptr)
      FProcess->kill();
  });
}

TIsolatedRun::~TIsolatedRun() {
  if (FProcess != nullptr) {
    FProcess->disconnect(this);
    FProcess->kill();
    FProcess->waitForFinished(5000);
  }
}

double TIsolatedRun::StartLimit() const noexcept {
  // A loaded machine may take its time to start a program; a short limit is for tests only.
  return std::max(FTimeout, kStartLimitSeconds);
}

void TIsolatedRun::Start(std::vector<testing::TTestNode*> ATests,
                         testing::TTestListener* AListener) {
  if (FRunning)
    return;
  FTests = std::move(ATests);
  FListener = AListener;
  FResults = {};
  FResults.Results.reserve(FTests.size());
  FProblems.clear();
  FWorkersStarted = 0;
  FNext = 0;
  FStopping = false;
  FRunning = true;
  FRunClock.start();
  if (FListener != nullptr)
    FListener->RunStarted(FTests.size());
  if (FTests.empty())
    Finish();
  else
    StartWorker();
}

const testing::TRunResults& TIsolatedRun::Run(std::vector<testing::TTestNode*> ATests,
                                              testing::TTestListener* AListener) {
  QEventLoop loop;
  connect(this, &TIsolatedRun::Finished, &loop, &QEventLoop::quit);
  Start(std::move(ATests), AListener);
  if (FRunning)
    loop.exec();
  return FResults;
}

void TIsolatedRun::Stop() {
  if (!FRunning || FStopping)
    return;
  FStopping = true;
  FTimer.stop();
  if (FProcess == nullptr) {
    Finish();
    return;
  }
  FProcess->terminate();
  FKillTimer.start(kStopGraceMilliseconds);
}

void TIsolatedRun::StartWorker() {
  FBase = FNext;
  FFrames.clear();
  FErrorTail.clear();
  FErrorCarry.clear();
  FTestRunning = false;
  FGreeted = false;
  FWorkerDone = false;
  FAbortReason.clear();
  ++FWorkersStarted;

  FProcess = new QProcess(this);
  FProcess->setProgram(FWorker.Program);
  FProcess->setArguments(FWorker.Arguments);
  FProcess->setProcessEnvironment(WorkerEnvironment());
  QProcess* process = FProcess;
  connect(process, &QProcess::readyReadStandardOutput, this, [this] { ReadFrames(); });
  connect(process, &QProcess::readyReadStandardError, this, [this] { ReadErrorOutput(); });
  connect(process, &QProcess::finished, this, [this](int AExitCode, QProcess::ExitStatus AStatus) {
    WorkerEnded(DescribeExit(AExitCode, AStatus), true);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError AError) {
    // A worker that never started sends no finished signal.
    if (AError == QProcess::FailedToStart && process == FProcess)
      WorkerEnded(process->errorString(), false);
  });

  std::vector<std::string> paths;
  paths.reserve(FTests.size() - FBase);
  for (std::size_t i = FBase; i < FTests.size(); ++i)
    paths.push_back(FTests[i]->Path("/"));
  const std::string list = protocol::EncodeTestList(paths);
  if (FTimeout > 0)
    FTimer.start(Milliseconds(StartLimit()));
  process->start(QIODevice::ReadWrite);
  if (process != FProcess)
    return;  // it failed to start, and the run has gone on without it
  process->write(list.data(), static_cast<qint64>(list.size()));
  process->closeWriteChannel();
}

void TIsolatedRun::ReadFrames() {
  if (FProcess == nullptr)
    return;
  FFrames += FProcess->readAllStandardOutput();
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = FFrames.indexOf('\n', start);
    if (end < 0)
      break;
    const std::string_view line(FFrames.constData() + start, static_cast<std::size_t>(end - start));
    start = end + 1;
    if (FStopping || !FAbortReason.isEmpty())
      continue;
    try {
      HandleFrame(protocol::Decode(line));
    } catch (const std::exception& e) {
      Abort(QStringLiteral("The test worker sent a report that cannot be read (%1)")
                .arg(QString::fromUtf8(e.what())));
    }
    if (FProcess == nullptr)
      return;
  }
  FFrames.remove(0, start);
}

void TIsolatedRun::HandleFrame(const protocol::TFrame& AFrame) {
  if (AFrame.Kind == protocol::kHello) {
    FGreeted = true;
    return;
  }
  if (AFrame.Kind == protocol::kDone) {
    FWorkerDone = true;
    FTimer.start(kExitGraceMilliseconds);
    return;
  }
  const bool started = AFrame.Kind == protocol::kStarted;
  if (!started && AFrame.Kind != protocol::kEnded)
    return;
  const std::size_t index = FBase + protocol::IndexOf(AFrame);
  if (index != FNext || index >= FTests.size() || FTestRunning == started)
    throw std::invalid_argument("a report out of order");
  if (started) {
    FTestRunning = true;
    FTestClock.start();
    if (FTimeout > 0)
      FTimer.start(Milliseconds(FTimeout));
    if (FListener != nullptr)
      FListener->TestStarted(*FTests[index]);
    return;
  }
  FTimer.stop();
  testing::TTestResult result = protocol::ResultOf(AFrame);
  result.Test = FTests[index];
  FTestRunning = false;
  ++FNext;
  FResults.Results.push_back(std::move(result));
  if (FListener != nullptr) {
    FListener->TestEnded(FResults.Results.back());
    if (FListener->StopRequested())
      Stop();
  }
}

void TIsolatedRun::ReadErrorOutput() {
  if (FProcess == nullptr)
    return;
  QByteArray output = FErrorCarry + FProcess->readAllStandardError();
  FErrorCarry.clear();
  const QByteArray mark = QByteArray::fromRawData(
      protocol::kStartMark.data(), static_cast<qsizetype>(protocol::kStartMark.size()));
  // A mark cut by the end of this read is completed by the next one.
  for (qsizetype k = std::min(output.size(), mark.size() - 1); k > 0; --k)
    if (output.endsWith(mark.left(k))) {
      FErrorCarry = output.right(k);
      output.chop(k);
      break;
    }
  for (qsizetype at = output.indexOf(mark); at >= 0; at = output.indexOf(mark)) {
    KeepErrorOutput(output.left(at));
    // What follows a mark is the next test's.
    FErrorTail.clear();
    output.remove(0, at + mark.size());
  }
  KeepErrorOutput(output);
}

void TIsolatedRun::KeepErrorOutput(const QByteArray& AOutput) {
  if (AOutput.isEmpty())
    return;
  if (FOutputHandler)
    FOutputHandler(AOutput);
  FErrorTail += AOutput;
  // Trimmed now and then rather than on every read, to keep the copying small.
  if (static_cast<std::size_t>(FErrorTail.size()) > 4 * kErrorTailBytes)
    FErrorTail.remove(0, FErrorTail.size() - static_cast<qsizetype>(kErrorTailBytes));
}

std::string TIsolatedRun::ErrorTail() const {
  const qsizetype keep = std::min<qsizetype>(FErrorTail.size(), kErrorTailBytes);
  std::string tail(FErrorTail.constData() + FErrorTail.size() - keep,
                   static_cast<std::size_t>(keep));
  if (tail.empty())
    return {};
  return "\n\nLast output on stderr:\n" + tail;
}

void TIsolatedRun::Abort(const QString& AReason) {
  if (FProcess == nullptr || !FAbortReason.isEmpty() || FStopping)
    return;
  FAbortReason = AReason;
  FTimer.stop();
  FProcess->kill();
}

void TIsolatedRun::WorkerEnded(const QString& AHow, bool AStarted) {
  if (FProcess == nullptr)
    return;
  // What the worker wrote just before it ended is still in the pipes.
  ReadFrames();
  ReadErrorOutput();
  KeepErrorOutput(FErrorCarry);
  FErrorCarry.clear();
  const bool progressed = FNext > FBase;
  ReleaseProcess();

  if (FStopping) {
    if (FTestRunning)
      EndCurrent(TTestOutcome::NotRun, "Stopped", "");
    Finish();
    return;
  }
  if (!FAbortReason.isEmpty() && FTestRunning) {
    const bool timedOut = FAbortReason.startsWith(QStringLiteral("Timed out"));
    EndCurrent(TTestOutcome::Error, FAbortReason.toStdString() + ErrorTail(),
               timedOut ? "timeout" : "protocol");
  } else if (!FAbortReason.isEmpty() || !FGreeted) {
    FailRemaining(!FAbortReason.isEmpty() ? FAbortReason
                  : AStarted
                      ? QStringLiteral("The test worker ended before its first test: %1").arg(AHow)
                      : QStringLiteral("The test worker %1 could not be started: %2")
                            .arg(FWorker.Program, AHow));
    Finish();
    return;
  } else if (FTestRunning) {
    EndCurrent(TTestOutcome::Error, AHow.toStdString() + ErrorTail(),
               AHow.startsWith(QStringLiteral("Crashed")) ? "crash" : "exit");
  } else if (FWorkerDone) {
    if (AHow != DescribeExit(0, QProcess::NormalExit))
      FProblems << QStringLiteral("The test worker ended badly after its last test: %1%2")
                       .arg(AHow, QString::fromStdString(ErrorTail()));
  } else {
    FProblems << QStringLiteral("The test worker ended between two tests: %1").arg(AHow);
    if (!progressed) {
      FailRemaining(FProblems.back());
      Finish();
      return;
    }
  }

  if (FNext < FTests.size() && !(FListener != nullptr && FListener->StopRequested()))
    StartWorker();
  else
    Finish();
}

void TIsolatedRun::EndCurrent(TTestOutcome AOutcome, const std::string& AMessage,
                              const std::string& AClass) {
  testing::TTestNode* test = FTests[FNext];
  testing::TTestResult result;
  result.Test = test;
  result.SuitePath = test->SuitePath();
  result.ClassName = test->ClassName();
  result.TestName = test->Name();
  result.Outcome = AOutcome;
  result.Message = AMessage;
  result.ExceptionClass = AClass;
  result.ElapsedSeconds = static_cast<double>(FTestClock.nsecsElapsed()) / 1e9;
  FTestRunning = false;
  ++FNext;
  FResults.Results.push_back(std::move(result));
  if (FListener != nullptr)
    FListener->TestEnded(FResults.Results.back());
}

void TIsolatedRun::FailRemaining(const QString& AReason) {
  if (!FProblems.contains(AReason))
    FProblems << AReason;
  const std::string message = AReason.toStdString() + ErrorTail();
  while (FNext < FTests.size()) {
    FTestClock.start();
    if (FListener != nullptr)
      FListener->TestStarted(*FTests[FNext]);
    EndCurrent(TTestOutcome::Error, message, "worker");
  }
}

void TIsolatedRun::ReleaseProcess() {
  FTimer.stop();
  FKillTimer.stop();
  FProcess->disconnect(this);
  // Deleted later: this may run inside one of the process's own signals.
  FProcess->deleteLater();
  FProcess = nullptr;
}

void TIsolatedRun::Finish() {
  FRunning = false;
  FTimer.stop();
  FResults.ElapsedSeconds = static_cast<double>(FRunClock.nsecsElapsed()) / 1e9;
  if (FListener != nullptr)
    FListener->RunEnded(FResults);
  FListener = nullptr;
  Q_EMIT Finished();
}

}  // namespace orvane::runner

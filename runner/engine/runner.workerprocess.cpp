// TIsolatedRun's worker processes: starting one with its environment and capture files, reading
// its frames, its standard error and its tests' captured output, its time limits, and what its
// end means for the test it was running and those it held. The scheduling is in
// runner.isolatedrun.cpp.
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "runner.isolatedrun.hpp"
#include "runner.isolatedrun.internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_RUNNER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_RUNNER_ASAN 1
#endif
#endif

namespace orvane::runner {

using detail::Milliseconds;
using detail::Seconds;
using testing::TTestOutcome;

QProcessEnvironment detail::WorkerEnvironment() {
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

void TIsolatedRun::ResetWorker(TWorker& AWorker) {
  TWorker& worker = AWorker;
  worker.Frames.clear();
  worker.Assigned.clear();
  worker.CurrentOut.Clear();
  worker.CurrentErr.Clear();
  worker.OwnOutput.Clear();
  worker.Ended = 0;
  worker.TestRunning = false;
  worker.Greeted = false;
  worker.Done = false;
  worker.InputClosed = false;
  worker.Ending = false;
  worker.Unneeded = false;
  worker.AbortReason.clear();
  worker.Source = nullptr;
  worker.Reader.reset();
  worker.Batch.clear();
  worker.Pending = {};
  worker.Started = 0;
  ++FWorkersStarted;
}

void TIsolatedRun::StartWorker(int ASlot) {
  TWorker& worker = *FWorkers[static_cast<std::size_t>(ASlot)];
  ResetWorker(worker);
  if (TTestSource* source = FQueue.empty() ? nullptr : FTestSources[FQueue.front()]) {
    StartChild(worker, *source);
    return;
  }

  QProcessEnvironment environment = FEnvironment;
  environment.insert(QString::fromLatin1(kWorkerIndexVariable), QString::number(ASlot));
  // The tests' output goes to files rather than pipes: a test that floods them never blocks on
  // a reader, and what a test wrote before it crashed is still there to read.
  const QString pattern = QDir::tempPath() + QStringLiteral("/orvane-worker-XXXXXX");
  worker.Out = std::make_unique<QTemporaryFile>(pattern + QStringLiteral(".out"));
  worker.Err = std::make_unique<QTemporaryFile>(pattern + QStringLiteral(".err"));
  if (worker.Out->open() && worker.Err->open()) {
    environment.insert(QString::fromLatin1(kCaptureStdoutVariable), worker.Out->fileName());
    environment.insert(QString::fromLatin1(kCaptureStderrVariable), worker.Err->fileName());
  } else {
    // Then the worker sends both to its own standard error, which is kept all the same.
    worker.Out.reset();
    worker.Err.reset();
  }

  worker.Process = new QProcess(this);
  QProcess* process = worker.Process;
  process->setProgram(FWorker.Program);
  process->setArguments(FWorker.Arguments);
  process->setProcessEnvironment(environment);
  TWorker* w = &worker;
  connect(process, &QProcess::readyReadStandardOutput, this, [this, w] { ReadFrames(*w); });
  connect(process, &QProcess::readyReadStandardError, this, [this, w] { ReadProcessError(*w); });
  connect(process, &QProcess::finished, this,
          [this, w](int AExitCode, QProcess::ExitStatus AStatus) {
            WorkerEnded(*w, DescribeExit(AExitCode, AStatus), true);
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, w, process](QProcess::ProcessError AError) {
            // A worker that never started sends no finished signal.
            if (AError == QProcess::FailedToStart && process == w->Process)
              WorkerEnded(*w, process->errorString(), false);
          });
  if (FTimeout > 0)
    worker.Timer.start(Milliseconds(StartLimit()));
  process->start(QIODevice::ReadWrite);
  if (process != worker.Process)
    return;  // it failed to start, and the run has gone on without it
  HandOut(worker);
}

void TIsolatedRun::ReadFrames(TWorker& AWorker) {
  if (AWorker.Process == nullptr)
    return;
  AWorker.Frames += AWorker.Process->readAllStandardOutput();
  QByteArray& frames = AWorker.Frames;
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = frames.indexOf('\n', start);
    if (end < 0)
      break;
    const std::string_view line(frames.constData() + start, static_cast<std::size_t>(end - start));
    start = end + 1;
    if (FStopping || !AWorker.AbortReason.isEmpty())
      continue;
    try {
      HandleFrame(AWorker, protocol::Decode(line));
    } catch (const std::exception& e) {
      Abort(AWorker, QStringLiteral("The test worker sent a report that cannot be read (%1)")
                         .arg(QString::fromUtf8(e.what())));
    }
    if (AWorker.Process == nullptr)
      return;
  }
  frames.remove(0, start);
}

void TIsolatedRun::HandleFrame(TWorker& AWorker, const protocol::TFrame& AFrame) {
  if (AFrame.Kind == protocol::kHello) {
    Greeted(AWorker, AFrame);
  } else if (AFrame.Kind == protocol::kProblem) {
    const std::string* message = AFrame.Field("message");
    const QString problem =
        QString::fromStdString(message != nullptr ? *message : "a problem without a message");
    if (!FProblems.contains(problem))
      FProblems << problem;
  } else if (AFrame.Kind == protocol::kDone) {
    AWorker.Done = true;
    AWorker.Timer.start(kExitGraceMilliseconds);
  } else if (AFrame.Kind == protocol::kOutput) {
    HandleOutput(AWorker, AFrame);
  } else if (AFrame.Kind == protocol::kStarted || AFrame.Kind == protocol::kEnded) {
    HandleTestFrame(AWorker, AFrame);
  }
}

void TIsolatedRun::Greeted(TWorker& AWorker, const protocol::TFrame& AFrame) {
  const std::string* version = AFrame.Field("version");
  if (version == nullptr || *version != std::to_string(protocol::kVersion))
    throw std::invalid_argument("it speaks version " + (version ? *version : std::string("?")) +
                                " of the protocol, not " + std::to_string(protocol::kVersion));
  AWorker.Greeted = true;
  if (FFirstAnswer < 0) {
    FFirstAnswer = FRunClock.elapsed();
    FStartMilliseconds = std::max<double>(1, static_cast<double>(FFirstAnswer));
  }
  OpenSlots();
}

void TIsolatedRun::HandleOutput(TWorker& AWorker, const protocol::TFrame& AFrame) {
  const std::string* data = AFrame.Field("data");
  const std::string* stream = AFrame.Field("stream");
  if (data == nullptr || stream == nullptr)
    return;
  TTestEvent event;
  event.Kind = TTestEvent::TKind::Output;
  event.Stream = *stream == "stdout" ? TOutputStream::Stdout : TOutputStream::Stderr;
  event.Data = *data;
  if (AFrame.Field("index") != nullptr)
    event.Test = protocol::IndexOf(AFrame);
  HandleEvent(AWorker, event);
}

void TIsolatedRun::HandleTestFrame(TWorker& AWorker, const protocol::TFrame& AFrame) {
  TTestEvent event;
  event.Test = protocol::IndexOf(AFrame);
  if (AFrame.Kind == protocol::kStarted) {
    event.Kind = TTestEvent::TKind::Started;
  } else {
    event.Kind = TTestEvent::TKind::Ended;
    event.HasResult = true;
    event.Result = protocol::ResultOf(AFrame);
    event.Outcome = event.Result.Outcome;
  }
  HandleEvent(AWorker, event);
}

void TIsolatedRun::ReadProcessError(TWorker& AWorker) {
  if (AWorker.Process == nullptr)
    return;
  const QByteArray output = AWorker.Process->readAllStandardError();
  Output(output);
  (AWorker.TestRunning ? AWorker.CurrentErr : AWorker.OwnOutput).Add(output);
}

void TIsolatedRun::ReadCaptures(TWorker& AWorker) {
  // What the worker's tests wrote since it last emptied the files: the running test's output,
  // or what came after its last test.
  for (const std::unique_ptr<QTemporaryFile>* file : {&AWorker.Out, &AWorker.Err}) {
    if (*file == nullptr || !(*file)->seek(0))
      continue;
    const QByteArray output = (*file)->readAll();
    Output(output);
    if (!AWorker.TestRunning)
      AWorker.OwnOutput.Add(output);
    else
      (file == &AWorker.Out ? AWorker.CurrentOut : AWorker.CurrentErr).Add(output);
  }
}

void TIsolatedRun::Abort(TWorker& AWorker, const QString& AReason) {
  if (AWorker.Process == nullptr || !AWorker.AbortReason.isEmpty() || FStopping)
    return;
  AWorker.AbortReason = AReason;
  AWorker.Timer.stop();
  AWorker.Process->kill();
}

void TIsolatedRun::WorkerEnded(TWorker& AWorker, const QString& AHow, bool AStarted) {
  if (AWorker.Process == nullptr)
    return;
  AWorker.Ending = true;
  // What the worker wrote just before it ended is still in the pipes and files.
  if (AWorker.Source != nullptr) {
    ReadChild(AWorker);
    if (AWorker.Reader != nullptr && AWorker.AbortReason.isEmpty() && !FStopping)
      AWorker.Reader->Finish();
  } else {
    ReadFrames(AWorker);
    if (AWorker.Process == nullptr)
      return;
    ReadProcessError(AWorker);
    ReadCaptures(AWorker);
  }
  if (AWorker.Process == nullptr)
    return;
  Release(AWorker);
  if (AWorker.Unneeded && !FStopping) {
    // Its slot may serve the tests of another program that are left.
    if (FRunning && !FQueue.empty())
      StartWorker(AWorker.Slot);
    FinishIfDone();
    return;
  }
  if (FStopping) {
    if (AWorker.TestRunning)
      EndCurrent(AWorker, TTestOutcome::NotRun, "Stopped", "");
    AWorker.Assigned.clear();
    FinishIfDone();
    return;
  }
  if (!(AWorker.Source != nullptr ? JudgeChildEnd(AWorker, AHow, AStarted)
                                  : JudgeEnd(AWorker, AHow, AStarted))) {
    // Its program's tests have failed with it; the slot serves the other programs' that are
    // left, since no other slot may be open to run them.
    if (FRunning && !FStopping && !FQueue.empty())
      StartWorker(AWorker.Slot);
    FinishIfDone();
    return;
  }
  // What it was given and did not start goes back to the front of the queue, in its order.
  for (auto it = AWorker.Assigned.rbegin(); it != AWorker.Assigned.rend(); ++it) {
    FQueue.push_front(*it);
    Dequeued(*it, 1);
  }
  AWorker.Assigned.clear();
  if (FRunning && !FStopping && !FQueue.empty() &&
      !(FListener != nullptr && FListener->StopRequested()))
    StartWorker(AWorker.Slot);
  FinishIfDone();
}

bool TIsolatedRun::JudgeEnd(TWorker& AWorker, const QString& AHow, bool AStarted) {
  if (!AWorker.AbortReason.isEmpty() && AWorker.TestRunning) {
    const bool timedOut = AWorker.AbortReason.startsWith(QStringLiteral("Timed out"));
    EndCurrent(AWorker, TTestOutcome::Error, AWorker.AbortReason.toStdString(),
               timedOut ? "timeout" : "protocol");
  } else if (!AWorker.AbortReason.isEmpty() || !AWorker.Greeted) {
    FailRemaining(AWorker,
                  !AWorker.AbortReason.isEmpty() ? AWorker.AbortReason
                  : AStarted
                      ? QStringLiteral("The test worker ended before its first test: %1").arg(AHow)
                      : QStringLiteral("The test worker %1 could not be started: %2")
                            .arg(FWorker.Program, AHow));
    return false;
  } else if (AWorker.TestRunning) {
    TTestEvent crashed;
    crashed.Kind = TTestEvent::TKind::Crashed;
    crashed.Test = AWorker.Assigned.front();
    crashed.Message = AHow.toStdString();
    HandleEvent(AWorker, crashed);
  } else if (AWorker.Done) {
    const std::string ownOutput = AWorker.OwnOutput.Text();
    if (AHow != DescribeExit(0, QProcess::NormalExit))
      FProblems << QStringLiteral("The test worker ended badly after its last test: %1%2")
                       .arg(AHow, ownOutput.empty()
                                      ? QString()
                                      : QStringLiteral("\n\nLast output on stderr:\n") +
                                            QString::fromStdString(ownOutput));
  } else {
    FProblems << QStringLiteral("The test worker ended between two tests: %1").arg(AHow);
    if (AWorker.Ended == 0) {
      FailRemaining(AWorker, FProblems.back());
      return false;
    }
  }
  return true;
}

void TIsolatedRun::EndCurrent(TWorker& AWorker, TTestOutcome AOutcome, const std::string& AMessage,
                              const std::string& AClass) {
  const std::size_t index = AWorker.Assigned.front();
  AWorker.Assigned.pop_front();
  testing::TTestNode* test = FTests[index];
  testing::TTestResult result;
  result.Test = test;
  result.SuitePath = test->SuitePath();
  result.ClassName = test->ClassName();
  result.TestName = test->Name();
  result.Outcome = AOutcome;
  result.Message = AMessage;
  result.ExceptionClass = AClass;
  result.StandardOutput = AWorker.CurrentOut.Text();
  result.StandardError = AWorker.CurrentErr.Text();
  result.ElapsedSeconds = static_cast<double>(AWorker.TestClock.nsecsElapsed()) / 1e9;
  // What a child of another program reported of the test before it died is kept, after the
  // crash that ended it.
  if (!AWorker.Pending.Failures.empty()) {
    result.Failures = std::move(AWorker.Pending.Failures);
    result.Failures.push_back({AMessage, "", 0});
  }
  AWorker.Pending = {};
  AWorker.CurrentOut.Clear();
  AWorker.CurrentErr.Clear();
  AWorker.TestRunning = false;
  ++AWorker.Ended;
  AddResult(index, std::move(result));
}

void TIsolatedRun::FailRemaining(TWorker& AWorker, const QString& AReason) {
  // A worker that cannot run a single test says something about every worker of its program:
  // the tests of that program that no other worker holds fail with its reason. The others finish
  // what they hold.
  if (!FProblems.contains(AReason))
    FProblems << AReason;
  const std::string message = AReason.toStdString();
  const std::string output = AWorker.OwnOutput.Text() + AWorker.CurrentErr.Text();
  std::vector<std::size_t> remaining(AWorker.Assigned.begin(), AWorker.Assigned.end());
  const std::vector<std::size_t> queued = TakeFromQueue(AWorker.Source, FQueue.size(), false);
  remaining.insert(remaining.end(), queued.begin(), queued.end());
  AWorker.Assigned.clear();
  AWorker.TestRunning = false;
  for (const std::size_t index : remaining) {
    testing::TTestNode* test = FTests[index];
    if (FListener != nullptr)
      FListener->TestStarted(*test);
    testing::TTestResult result;
    result.Test = test;
    result.SuitePath = test->SuitePath();
    result.ClassName = test->ClassName();
    result.TestName = test->Name();
    result.Outcome = TTestOutcome::Error;
    result.Message = message;
    result.ExceptionClass = "worker";
    result.StandardError = output;
    AddResult(index, std::move(result));
  }
}

void TIsolatedRun::Release(TWorker& AWorker) {
  AWorker.Timer.stop();
  AWorker.KillTimer.stop();
  AWorker.Process->disconnect(this);
  // Deleted later: this may run inside one of the process's own signals.
  AWorker.Process->deleteLater();
  AWorker.Process = nullptr;
  AWorker.Out.reset();
  AWorker.Err.reset();
}

}  // namespace orvane::runner

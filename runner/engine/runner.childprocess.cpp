// TIsolatedRun's children, of every source alike: starting one with its command (its batch in
// its arguments, or tests fed on its standard input as they are handed out), reading its
// output through its source's reader, its time limits, and what its end means for the test it
// was running and those it held. What its events mean is in runner.childevents.cpp; the
// scheduling in runner.isolatedrun.cpp.
#include <QProcess>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "runner.isolatedrun.hpp"
#include "runner.isolatedrun.internal.hpp"

namespace orvane::runner {

using detail::Milliseconds;
using testing::TTestOutcome;

namespace {

// How many tests a child that takes its batch in its arguments gets at once: enough that its
// start is paid rarely, few enough that every slot gets a share of what is left (two, so that a
// slot whose share was quick takes some of another's). Towards the end the shares shrink, but
// never below an eighth of a slot's part of the whole run, so that a program slow to start is
// not started for every last few tests. One slot takes all it may.
std::size_t BatchSize(std::size_t AQueued, std::size_t ATotal, std::size_t ASlots,
                      std::size_t AMost) {
  const std::size_t parts = std::max<std::size_t>(ASlots, 1);
  const std::size_t share =
      parts == 1 ? AQueued : std::max(AQueued / (2 * parts), ATotal / (8 * parts));
  return std::clamp<std::size_t>(share, 1, std::max<std::size_t>(AMost, 1));
}

}  // namespace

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
  worker.Program.clear();
  worker.Reader.reset();
  worker.Batch.clear();
  worker.Pending = {};
  worker.Started = 0;
  ++FWorkersStarted;
}

void TIsolatedRun::StartWorker(int ASlot) {
  TWorker& worker = *FWorkers[static_cast<std::size_t>(ASlot)];
  ResetWorker(worker);
  if (!FQueue.empty())
    StartChild(worker, *FTestSources[FQueue.front()]);
}

std::vector<const testing::TTestNode*> TIsolatedRun::TakeBatch(TWorker& AWorker,
                                                               TTestSource& ASource) {
  const std::size_t shares = FEnoughWorkers ? FSlotsOpened : FWorkers.size();
  std::size_t queued = 0, total = 0;
  for (const std::size_t index : FQueue)
    queued += FTestSources[index] == &ASource;
  for (const TTestSource* source : FTestSources)
    total += source == &ASource;
  AWorker.Batch =
      TakeFromQueue(&ASource, BatchSize(queued, total, shares, ASource.MaxBatch()), true);
  std::vector<const testing::TTestNode*> batch;
  batch.reserve(AWorker.Batch.size());
  for (const std::size_t index : AWorker.Batch)
    batch.push_back(FTests[index]);
  // What one child cannot take goes back to the front of the queue, in its order.
  const std::size_t fit = std::clamp<std::size_t>(ASource.Fit(batch), 1, batch.size());
  for (std::size_t i = AWorker.Batch.size(); i-- > fit;) {
    FQueue.push_front(AWorker.Batch[i]);
    Dequeued(AWorker.Batch[i], 1);
  }
  AWorker.Batch.resize(fit);
  batch.resize(fit);
  AWorker.Assigned.assign(AWorker.Batch.begin(), AWorker.Batch.end());
  return batch;
}

void TIsolatedRun::StartChild(TWorker& AWorker, TTestSource& ASource) {
  AWorker.Source = &ASource;
  const bool fed = ASource.FedOnInput();
  // A child fed on its input gets its batch as it goes (HandOut).
  const std::vector<const testing::TTestNode*> batch =
      fed ? std::vector<const testing::TTestNode*>() : TakeBatch(AWorker, ASource);
  TWorker* w = &AWorker;
  AWorker.Reader = ASource.NewReader(batch, [this, w](const TTestEvent& AEvent) {
    TTestEvent event = AEvent;
    if (event.Test < w->Batch.size())
      event.Test = w->Batch[event.Test];
    else if (event.Test != TTestEvent::kRunningTest)
      event.Test = TTestEvent::kNoTest;
    HandleEvent(*w, event);
  });
  TChildCommand command = ASource.BatchCommand(batch);
  command.Environment.insert(QString::fromLatin1(kWorkerIndexVariable),
                             QString::number(AWorker.Slot));
  AWorker.Reader->Prepare(command);
  AWorker.Program = command.Program;
  AWorker.Process = new QProcess(this);
  QProcess* process = AWorker.Process;
  process->setProgram(command.Program);
  process->setArguments(command.Arguments);
  process->setProcessEnvironment(command.Environment);
  if (!fed)
    process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(command.ErrorApart ? QProcess::SeparateChannels
                                                    : QProcess::MergedChannels);
  ConnectChild(AWorker);
  if (FTimeout > 0)
    AWorker.Timer.start(Milliseconds(StartLimit()));
  process->start(fed ? QIODevice::ReadWrite : QIODevice::ReadOnly);
  if (process != AWorker.Process)
    return;  // it failed to start, and the run has gone on without it
  HandOut(AWorker);
}

void TIsolatedRun::ConnectChild(TWorker& AWorker) {
  TWorker* w = &AWorker;
  QProcess* process = AWorker.Process;
  // A child fed on its input says when it is ready; another is once it has started.
  if (!AWorker.Source->FedOnInput())
    connect(process, &QProcess::started, this, [this, w] { Greet(*w); });
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, w] { ReadChild(*w, TOutputStream::Stdout); });
  connect(process, &QProcess::readyReadStandardError, this,
          [this, w] { ReadChild(*w, TOutputStream::Stderr); });
  connect(process, &QProcess::finished, this,
          [this, w](int AExitCode, QProcess::ExitStatus AStatus) {
            WorkerEnded(*w, DescribeExit(AExitCode, AStatus), true);
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, w, process](QProcess::ProcessError AError) {
            // A child that never started sends no finished signal.
            if (AError == QProcess::FailedToStart && process == w->Process)
              WorkerEnded(*w, process->errorString(), false);
          });
}

void TIsolatedRun::ReadChild(TWorker& AWorker, TOutputStream AStream) {
  if (AWorker.Process == nullptr || AWorker.Reader == nullptr)
    return;
  // A child whose channels are merged has no standard error of its own to read.
  if (AStream == TOutputStream::Stderr &&
      AWorker.Process->processChannelMode() == QProcess::MergedChannels)
    return;
  const QByteArray data = AStream == TOutputStream::Stdout
                              ? AWorker.Process->readAllStandardOutput()
                              : AWorker.Process->readAllStandardError();
  // After a stop or an abort its reports are not heard (HandleEvent), and the rest of them
  // need not be read; what it writes on a channel of its own still is.
  const bool reports = AStream == TOutputStream::Stdout;
  if (data.isEmpty() || (reports && (FStopping || !AWorker.AbortReason.isEmpty())))
    return;
  try {
    AWorker.Reader->Feed(AStream,
                         std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  } catch (const std::exception& e) {
    Abort(AWorker, QStringLiteral("%1 wrote what cannot be read (%2)")
                       .arg(AWorker.Source->Name(), QString::fromUtf8(e.what())));
  }
}

void TIsolatedRun::FinishReader(TWorker& AWorker) {
  if (AWorker.Reader == nullptr)
    return;
  try {
    AWorker.Reader->Finish();
  } catch (const std::exception& e) {
    Abort(AWorker, QStringLiteral("%1 wrote what cannot be read (%2)")
                       .arg(AWorker.Source->Name(), QString::fromUtf8(e.what())));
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
  // What the child wrote just before it ended is still in its pipes (and its reader's files).
  for (const TOutputStream stream : {TOutputStream::Stdout, TOutputStream::Stderr}) {
    ReadChild(AWorker, stream);
    if (AWorker.Process == nullptr)
      return;
  }
  FinishReader(AWorker);
  if (AWorker.Process == nullptr)
    return;
  Release(AWorker);
  if (AWorker.Unneeded && !FStopping) {
    // Its slot may serve the tests of another source that are left.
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
  if (!JudgeEnd(AWorker, AHow, AStarted)) {
    // Its source's tests have failed with it; the slot serves the other sources' that are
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
    return true;
  }
  return AWorker.Source->FedOnInput() ? JudgeFedEnd(AWorker, AHow, AStarted)
                                      : JudgeBatchEnd(AWorker, AHow, AStarted);
}

bool TIsolatedRun::JudgeFedEnd(TWorker& AWorker, const QString& AHow, bool AStarted) {
  const QString name = AWorker.Source->Name();
  if (!AWorker.AbortReason.isEmpty() || !AWorker.Greeted) {
    FailRemaining(
        AWorker,
        !AWorker.AbortReason.isEmpty() ? AWorker.AbortReason
        : AStarted
            ? QStringLiteral("%1 ended before its first test: %2").arg(name, AHow)
            : QStringLiteral("%1 %2 could not be started: %3").arg(name, AWorker.Program, AHow));
    return false;
  }
  if (AWorker.TestRunning) {
    BlameCrash(AWorker, AHow);
  } else if (AWorker.Done) {
    // It ran its session to the end; only its exit may still have gone wrong.
    const std::string ownOutput = AWorker.OwnOutput.Text();
    if (AHow != DescribeExit(0, QProcess::NormalExit))
      FProblems << QStringLiteral("%1 ended badly after its last test: %2%3")
                       .arg(name, AHow,
                            ownOutput.empty() ? QString()
                                              : QStringLiteral("\n\nLast output on stderr:\n") +
                                                    QString::fromStdString(ownOutput));
  } else {
    FProblems << QStringLiteral("%1 ended between two tests: %2").arg(name, AHow);
    if (AWorker.Ended == 0) {
      FailRemaining(AWorker, FProblems.back());
      return false;
    }
  }
  return true;
}

bool TIsolatedRun::JudgeBatchEnd(TWorker& AWorker, const QString& AHow, bool AStarted) {
  const QString name = AWorker.Source->Name();
  if (!AStarted) {
    FailRemaining(AWorker, QStringLiteral("%1 could not be started: %2").arg(name, AHow));
    return false;
  }
  if (!AWorker.AbortReason.isEmpty()) {
    // Before its first test it says something about its program; after one, about itself:
    // what it held and did not start goes to another child.
    if (AWorker.Started == 0) {
      FailRemaining(AWorker, AWorker.AbortReason);
      return false;
    }
    if (!FProblems.contains(AWorker.AbortReason))
      FProblems << AWorker.AbortReason;
  } else if (AWorker.TestRunning) {
    BlameCrash(AWorker, AHow);
  } else if (AWorker.Started == 0 && !AWorker.Assigned.empty()) {
    // GoogleTest answers an unknown flag with its help and status 0: a child that ran none of
    // the tests it was given never passes them.
    FailRemaining(AWorker,
                  QStringLiteral("%1 listed tests but ran none of them (%2)").arg(name, AHow));
    return false;
  }
  return true;
}

void TIsolatedRun::BlameCrash(TWorker& AWorker, const QString& AHow) {
  // The test that started and did not end is the one the crash or exit belongs to.
  TTestEvent crashed;
  crashed.Kind = TTestEvent::TKind::Crashed;
  crashed.Test = AWorker.Assigned.front();
  crashed.Message = AHow.toStdString();
  HandleEvent(AWorker, crashed);
}

void TIsolatedRun::Release(TWorker& AWorker) {
  AWorker.Timer.stop();
  AWorker.KillTimer.stop();
  AWorker.Process->disconnect(this);
  // Deleted later: this may run inside one of the process's own signals.
  AWorker.Process->deleteLater();
  AWorker.Process = nullptr;
  AWorker.Reader.reset();  // and the files it read
}

}  // namespace orvane::runner

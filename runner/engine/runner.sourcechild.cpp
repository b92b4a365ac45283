// TIsolatedRun's events and the children of other programs: the one stream of events that
// every child's output becomes (the program's own worker's frames and another program's output
// alike), and the child of a source of tests (runner.testsource.hpp), started with its batch in
// its arguments, read through the source's reader, and judged when it ends.
#include <QProcess>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "runner.isolatedrun.hpp"
#include "runner.isolatedrun.internal.hpp"

namespace orvane::runner {

using detail::Milliseconds;
using testing::TTestOutcome;

namespace {

// How many tests a child of another program gets at once: enough that its start is paid
// rarely, few enough that every slot gets a share of what is left (two, so that a slot whose
// share was quick takes some of another's). Towards the end the shares shrink, but never below
// an eighth of a slot's part of the whole run, so that a program slow to start is not started
// for every last few tests. One slot takes all it may.
std::size_t BatchSize(std::size_t AQueued, std::size_t ATotal, std::size_t ASlots,
                      std::size_t AMost) {
  const std::size_t parts = std::max<std::size_t>(ASlots, 1);
  const std::size_t share =
      parts == 1 ? AQueued : std::max(AQueued / (2 * parts), ATotal / (8 * parts));
  return std::clamp<std::size_t>(share, 1, std::max<std::size_t>(AMost, 1));
}

}  // namespace

void TIsolatedRun::HandleEvent(TWorker& AWorker, const TTestEvent& AEvent) {
  // After a stop (--fail-fast's included) or an abort, what the child still says is not heard:
  // one read may hold the rest of a batch.
  if (FStopping || !AWorker.AbortReason.isEmpty())
    return;
  const bool current = AWorker.TestRunning && AEvent.Test == AWorker.Assigned.front();
  switch (AEvent.Kind) {
    case TTestEvent::TKind::Started:
      ChildStarted(AWorker, AEvent.Test);
      return;
    case TTestEvent::TKind::Output: {
      const QByteArray bytes =
          QByteArray::fromRawData(AEvent.Data.data(), static_cast<qsizetype>(AEvent.Data.size()));
      // Another program's own output (its banners and summaries) is not the tests'.
      if (current || AWorker.Source == nullptr)
        Output(bytes);
      if (!current)
        AWorker.OwnOutput.Add(bytes);
      else
        (AEvent.Stream == TOutputStream::Stdout ? AWorker.CurrentOut : AWorker.CurrentErr)
            .Add(bytes);
      return;
    }
    case TTestEvent::TKind::Failure:
      if (current)
        AWorker.Pending.Failures.push_back({AEvent.Message, AEvent.File, AEvent.Line});
      return;
    case TTestEvent::TKind::Skipped:
      if (current) {
        AWorker.Pending.Message = AEvent.Message;
        AWorker.Pending.File = AEvent.File;
        AWorker.Pending.Line = AEvent.Line;
      }
      return;
    case TTestEvent::TKind::Ended:
      ChildEnded(AWorker, AEvent);
      return;
    case TTestEvent::TKind::Crashed:
      if (AWorker.TestRunning)
        EndCurrent(AWorker, TTestOutcome::Error, AEvent.Message,
                   AEvent.Message.rfind("Crashed", 0) == 0 ? "crash" : "exit");
      return;
  }
}

void TIsolatedRun::ChildStarted(TWorker& AWorker, std::size_t AIndex) {
  // A child of another program runs its batch in its own order: the test it starts comes first.
  const auto held = std::find(AWorker.Assigned.begin(), AWorker.Assigned.end(), AIndex);
  if (held == AWorker.Assigned.end() || AWorker.TestRunning ||
      (AWorker.Source == nullptr && held != AWorker.Assigned.begin()))
    throw std::invalid_argument("a report out of order");
  std::rotate(AWorker.Assigned.begin(), held, held + 1);
  AWorker.TestRunning = true;
  ++AWorker.Started;
  AWorker.CurrentOut.Clear();
  AWorker.CurrentErr.Clear();
  AWorker.Pending = {};
  AWorker.TestClock.start();
  if (FTimeout > 0)
    AWorker.Timer.start(Milliseconds(FTimeout));
  if (FListener != nullptr)
    FListener->TestStarted(*FTests[AIndex]);
}

void TIsolatedRun::ChildEnded(TWorker& AWorker, const TTestEvent& AEvent) {
  if (!AWorker.TestRunning || AEvent.Test != AWorker.Assigned.front())
    throw std::invalid_argument("a report out of order");
  AWorker.Timer.stop();
  const std::size_t index = AEvent.Test;
  testing::TTestResult result = AEvent.HasResult ? AEvent.Result : std::move(AWorker.Pending);
  testing::TTestNode* test = FTests[index];
  result.Test = test;
  if (!AEvent.HasResult) {
    result.SuitePath = test->SuitePath();
    result.ClassName = test->ClassName();
    result.TestName = test->Name();
    result.Outcome = AEvent.Outcome;
    result.ElapsedSeconds = static_cast<double>(AWorker.TestClock.nsecsElapsed()) / 1e9;
    if (!result.Failures.empty()) {
      result.Message = result.Failures.front().Message;
      result.File = result.Failures.front().File;
      result.Line = result.Failures.front().Line;
    }
    // One failure is the message and place themselves; the list is for several.
    if (result.Failures.size() == 1)
      result.Failures.clear();
  }
  result.StandardOutput = AWorker.CurrentOut.Text();
  result.StandardError = AWorker.CurrentErr.Text();
  AWorker.CurrentOut.Clear();
  AWorker.CurrentErr.Clear();
  AWorker.Pending = {};
  AWorker.TestRunning = false;
  AWorker.Assigned.pop_front();
  ++AWorker.Ended;
  // A child of another program must start its next test, or end, within a test's time: one
  // that hangs between its tests or at its exit would hold the run for ever.
  if (AWorker.Source != nullptr && FTimeout > 0)
    AWorker.Timer.start(Milliseconds(FTimeout));
  AddResult(index, std::move(result));
  HandOut(AWorker);
  OpenSlots();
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
  AWorker.Source = &ASource;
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
  const std::vector<const testing::TTestNode*> batch = TakeBatch(AWorker, ASource);
  TWorker* w = &AWorker;
  AWorker.Reader = ASource.NewReader(batch, [this, w](const TTestEvent& AEvent) {
    TTestEvent event = AEvent;
    if (event.Test != TTestEvent::kNoTest)
      event.Test = event.Test < w->Batch.size() ? w->Batch[event.Test] : TTestEvent::kNoTest;
    HandleEvent(*w, event);
  });
  const TChildCommand command = ASource.BatchCommand(batch);
  AWorker.Process = new QProcess(this);
  QProcess* process = AWorker.Process;
  process->setProgram(command.Program);
  process->setArguments(command.Arguments);
  process->setProcessEnvironment(command.Environment);
  process->setStandardInputFile(QProcess::nullDevice());
  // One channel keeps the order in which the child wrote, so that what a test writes to its
  // standard error stays with that test.
  process->setProcessChannelMode(QProcess::MergedChannels);
  connect(process, &QProcess::started, this, [this, w] {
    w->Greeted = true;
    if (FFirstAnswer < 0) {
      FFirstAnswer = FRunClock.elapsed();
      FStartMilliseconds = std::max<double>(1, static_cast<double>(FFirstAnswer));
    }
    OpenSlots();
  });
  connect(process, &QProcess::readyReadStandardOutput, this, [this, w] { ReadChild(*w); });
  connect(process, &QProcess::finished, this,
          [this, w](int AExitCode, QProcess::ExitStatus AStatus) {
            WorkerEnded(*w, DescribeExit(AExitCode, AStatus), true);
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, w, process](QProcess::ProcessError AError) {
            if (AError == QProcess::FailedToStart && process == w->Process)
              WorkerEnded(*w, process->errorString(), false);
          });
  if (FTimeout > 0)
    AWorker.Timer.start(Milliseconds(StartLimit()));
  process->start(QIODevice::ReadOnly);
}

void TIsolatedRun::ReadChild(TWorker& AWorker) {
  if (AWorker.Process == nullptr || AWorker.Reader == nullptr)
    return;
  const QByteArray data = AWorker.Process->readAllStandardOutput();
  if (data.isEmpty() || FStopping || !AWorker.AbortReason.isEmpty())
    return;
  try {
    AWorker.Reader->Feed(TOutputStream::Stdout,
                         std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  } catch (const std::exception& e) {
    Abort(AWorker, QStringLiteral("%1 wrote what cannot be read (%2)")
                       .arg(AWorker.Source->Name(), QString::fromUtf8(e.what())));
  }
}

bool TIsolatedRun::JudgeChildEnd(TWorker& AWorker, const QString& AHow, bool AStarted) {
  const QString name = AWorker.Source->Name();
  if (!AWorker.AbortReason.isEmpty() && AWorker.TestRunning) {
    const bool timedOut = AWorker.AbortReason.startsWith(QStringLiteral("Timed out"));
    EndCurrent(AWorker, TTestOutcome::Error, AWorker.AbortReason.toStdString(),
               timedOut ? "timeout" : "protocol");
  } else if (!AStarted) {
    FailRemaining(AWorker, QStringLiteral("%1 could not be started: %2").arg(name, AHow));
    return false;
  } else if (!AWorker.AbortReason.isEmpty()) {
    // Before its first test it says something about its program; after one, about itself:
    // what it held and did not start goes to another child.
    if (AWorker.Started == 0) {
      FailRemaining(AWorker, AWorker.AbortReason);
      return false;
    }
    if (!FProblems.contains(AWorker.AbortReason))
      FProblems << AWorker.AbortReason;
  } else if (AWorker.TestRunning) {
    // The test that started and did not end is the one the crash or exit belongs to.
    TTestEvent crashed;
    crashed.Kind = TTestEvent::TKind::Crashed;
    crashed.Test = AWorker.Assigned.front();
    crashed.Message = AHow.toStdString();
    HandleEvent(AWorker, crashed);
  } else if (AWorker.Started == 0 && !AWorker.Assigned.empty()) {
    // GoogleTest answers an unknown flag with its help and status 0: a child that ran none of
    // the tests it was given never passes them.
    const QString problem =
        QStringLiteral("%1 listed tests but ran none of them (%2)").arg(name, AHow);
    FailRemaining(AWorker, problem);
    return false;
  }
  return true;
}

}  // namespace orvane::runner

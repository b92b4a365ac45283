// TIsolatedRun's events: the one stream that every child's output becomes through its source's
// reader (runner.testsource.hpp), whatever the source, and what each event does to the test
// the child is running, the tests it holds, and the run.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "runner.isolatedrun.hpp"
#include "runner.isolatedrun.internal.hpp"

namespace orvane::runner {

using detail::Milliseconds;
using testing::TTestOutcome;

void TIsolatedRun::HandleEvent(TWorker& AWorker, const TTestEvent& AEvent) {
  // After a stop (--fail-fast's included) or an abort, the child's reports are not heard: one
  // read may hold the rest of a batch. What it wrote outside them still belongs to the test it
  // was running.
  if ((FStopping || !AWorker.AbortReason.isEmpty()) &&
      !(AEvent.Kind == TTestEvent::TKind::Output && AEvent.Test == TTestEvent::kRunningTest))
    return;
  const bool current = AWorker.TestRunning && AEvent.Test == AWorker.Assigned.front();
  switch (AEvent.Kind) {
    case TTestEvent::TKind::Started:
      ChildStarted(AWorker, AEvent.Test);
      return;
    case TTestEvent::TKind::Output:
      ChildOutput(AWorker, AEvent);
      return;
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
    case TTestEvent::TKind::Ready:
      Greet(AWorker);
      return;
    case TTestEvent::TKind::Problem:
      if (const QString problem = QString::fromStdString(AEvent.Message);
          !FProblems.contains(problem))
        FProblems << problem;
      return;
    case TTestEvent::TKind::Done:
      AWorker.Done = true;
      AWorker.Timer.start(kExitGraceMilliseconds);
      return;
  }
}

void TIsolatedRun::ChildOutput(TWorker& AWorker, const TTestEvent& AEvent) {
  const bool current = AWorker.TestRunning && (AEvent.Test == TTestEvent::kRunningTest ||
                                               AEvent.Test == AWorker.Assigned.front());
  const QByteArray bytes =
      QByteArray::fromRawData(AEvent.Data.data(), static_cast<qsizetype>(AEvent.Data.size()));
  if (current || AWorker.Source->ShowsOwnOutput())
    Output(bytes);
  if (!current)
    AWorker.OwnOutput.Add(bytes);
  else
    (AEvent.Stream == TOutputStream::Stdout ? AWorker.CurrentOut : AWorker.CurrentErr).Add(bytes);
}

void TIsolatedRun::Greet(TWorker& AWorker) {
  AWorker.Greeted = true;
  if (FFirstAnswer < 0) {
    FFirstAnswer = FRunClock.elapsed();
    FStartMilliseconds = std::max<double>(1, static_cast<double>(FFirstAnswer));
  }
  OpenSlots();
}

void TIsolatedRun::ChildStarted(TWorker& AWorker, std::size_t AIndex) {
  // A child that takes its batch whole runs it in its own order: the test it starts comes
  // first. One fed on its input runs its tests in the order handed over.
  const auto held = std::find(AWorker.Assigned.begin(), AWorker.Assigned.end(), AIndex);
  if (held == AWorker.Assigned.end() || AWorker.TestRunning ||
      (AWorker.Source->FedOnInput() && held != AWorker.Assigned.begin()))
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
  // A child that took its batch whole must start its next test, or end, within a test's time:
  // one that hangs between its tests or at its exit would hold the run for ever. One fed on its
  // input waits for what it is handed.
  if (!AWorker.Source->FedOnInput() && FTimeout > 0)
    AWorker.Timer.start(Milliseconds(FTimeout));
  AddResult(index, std::move(result));
  HandOut(AWorker);
  OpenSlots();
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
  // What a child reported of the test before it died is kept, after the crash that ended it.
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
  // A child that cannot run a single test says something about every child of its source: the
  // tests of that source that no other child holds fail with its reason. The others finish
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

}  // namespace orvane::runner

// TIsolatedRun's scheduling: the shared queue of tests (the longest known first), the workers
// opened as the pace shows they pay for their start, the tests handed out a few at a time, the
// results gathered, and the end of a run in the order the tests were given. Starting, reading
// and burying each child is in runner.childprocess.cpp, what its events mean in
// runner.childevents.cpp.
#include "runner.isolatedrun.hpp"

#include <QEventLoop>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "runner.durations.hpp"
#include "runner.isolatedrun.internal.hpp"

namespace orvane::runner {

using detail::Milliseconds;
using detail::Seconds;

namespace {

// How many tests a child fed on its input holds at once, the one it runs included: a few when
// many are left, so that trivial tests cost no round trip each, and one towards the end, so
// that no child waits while another holds a backlog.
std::size_t WantedAhead(std::size_t AQueued, std::size_t AWorkers, std::size_t AMost) {
  return std::clamp<std::size_t>(AQueued / (4 * std::max<std::size_t>(AWorkers, 1)), 1,
                                 std::max<std::size_t>(AMost, 1));
}

}  // namespace

int TIsolatedRun::Jobs() const noexcept {
  if (FJobs > 0)
    return FJobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

TIsolatedRun::TIsolatedRun(TWorkerCommand AWorker, QObject* AParent)
    : QObject(AParent), FOwn(std::move(AWorker)) {
  FRampTimer.setSingleShot(true);
  connect(&FRampTimer, &QTimer::timeout, this, [this] { OpenSlots(); });
}

TIsolatedRun::~TIsolatedRun() {
  for (const auto& worker : FWorkers)
    if (worker->Process != nullptr) {
      worker->Process->disconnect(this);
      worker->Process->kill();
      worker->Process->waitForFinished(5000);
    }
}

double TIsolatedRun::StartLimit() const noexcept {
  // A loaded machine may take its time to start a program; a short limit is for tests only.
  return std::max(FTimeout, kStartLimitSeconds);
}

void TIsolatedRun::Output(const QByteArray& AOutput) const {
  if (FOutputHandler && !AOutput.isEmpty())
    FOutputHandler(AOutput);
}

void TIsolatedRun::Start(std::vector<testing::TTestNode*> ATests, testing::TTestListener* AListener,
                         std::vector<unsigned> AIterations) {
  if (FRunning)
    return;
  Reset(std::move(ATests), AListener, std::move(AIterations));
  OrderByDurations();

  if (FListener != nullptr)
    FListener->RunStarted(FTests.size());
  FWorkers.clear();
  if (FTests.empty()) {
    Finish();
    return;
  }
  CreateSlots();
  // The others follow once it is plain that they pay for their start (OpenSlots), so that a
  // run of quick tests is not slowed down by workers it would finish without.
  FSlotsOpened = 1;
  FEnoughWorkers = false;
  FFirstAnswer = -1;
  FRampTimer.stop();
  StartWorker(0);
}

void TIsolatedRun::Reset(std::vector<testing::TTestNode*> ATests, testing::TTestListener* AListener,
                         std::vector<unsigned> AIterations) {
  FTests = std::move(ATests);
  FIterations = std::move(AIterations);
  FIterations.resize(FIterations.empty() ? 0 : FTests.size(), 0);
  FListener = AListener;
  FResults = {};
  FResults.Results.reserve(FTests.size());
  FResultIndex.clear();
  FResultIndex.reserve(FTests.size());
  FProblems.clear();
  FWorkersStarted = 0;
  FStopping = false;
  FFinishing = false;
  FRunning = true;
  FRunClock.start();
  FQueue.clear();
  for (std::size_t i = 0; i < FTests.size(); ++i)
    FQueue.push_back(i);
  FKnownSeconds.assign(FTests.size(), -1.0);
  FQueuedKnownSeconds = 0;
  FQueuedUnknown = FTests.size();
  // Each test's source, by the source's node above it.
  std::unordered_map<const testing::TTestNode*, TTestSource*> roots;
  for (TTestSource* source : FSources)
    if (source != nullptr && source->Root() != nullptr)
      roots.emplace(source->Root(), source);
  FTestSources.assign(FTests.size(), &FOwn);
  if (roots.empty())
    return;
  for (std::size_t i = 0; i < FTests.size(); ++i)
    for (const testing::TTestNode* node = FTests[i]; node != nullptr; node = node->Parent())
      if (const auto found = roots.find(node); found != roots.end()) {
        FTestSources[i] = found->second;
        break;
      }
}

void TIsolatedRun::OrderByDurations() {
  // One worker gains nothing from another order, and a suite that must run serially may
  // depend on the one it was given.
  if (FDurationsFile.isEmpty() || Jobs() <= 1 || FTests.size() <= 1)
    return;
  const TDurations known = LoadDurations(FDurationsFile);
  if (known.empty())
    return;
  for (std::size_t i = 0; i < FTests.size(); ++i) {
    const auto found = known.find(FTests[i]->Path("/"));
    if (found != known.end()) {
      FKnownSeconds[i] = found->second;
      FQueuedKnownSeconds += found->second;
      --FQueuedUnknown;
    }
  }
  // Unknown tests count as the longest: a new test may be a slow one.
  std::stable_sort(FQueue.begin(), FQueue.end(), [this](std::size_t a, std::size_t b) {
    const double x = FKnownSeconds[a] < 0 ? 1e300 : FKnownSeconds[a];
    const double y = FKnownSeconds[b] < 0 ? 1e300 : FKnownSeconds[b];
    return x > y;
  });
}

void TIsolatedRun::CreateSlots() {
  const int jobs =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Jobs()), FTests.size()));
  for (int slot = 0; slot < jobs; ++slot) {
    FWorkers.push_back(std::make_unique<TWorker>(slot));
    TWorker* worker = FWorkers.back().get();
    connect(&worker->Timer, &QTimer::timeout, this, [this, worker] {
      if (worker->Done)
        Abort(*worker, QStringLiteral("The test worker did not end after its last test"));
      else if (worker->TestRunning)
        Abort(*worker, QStringLiteral("Timed out after %1 s").arg(Seconds(FTimeout)));
      else if (worker->Source != nullptr && !worker->Source->FedOnInput() && worker->Started > 0)
        Abort(*worker, QStringLiteral("%1 did not go on within %2 s after a test")
                           .arg(worker->Source->Name(), Seconds(FTimeout)));
      else
        Abort(
            *worker,
            QStringLiteral("The test worker did not start within %1 s").arg(Seconds(StartLimit())));
    });
    connect(&worker->KillTimer, &QTimer::timeout, this, [worker] {
      if (worker->Process != nullptr)
        worker->Process->kill();
    });
  }
}

void TIsolatedRun::OpenSlots() {
  if (!FRunning || FStopping || FQueue.empty() || FSlotsOpened >= FWorkers.size() ||
      FFirstAnswer < 0)
    return;
  // More workers pay when what is left would keep each for longer than twice the time the
  // first one took to start: the known durations of the tests left, and for the others the
  // pace so far. A test that has not ended in half a start says that the tests are slow, and
  // then every worker starts; the pace is taken over a start's time, the first results coming
  // with the start's own delays.
  const double now = static_cast<double>(FRunClock.elapsed());
  const double running = now - static_cast<double>(FFirstAnswer);
  const std::size_t done = FResults.Results.size();
  const double early = FStartMilliseconds / 2;
  const double known = FQueuedKnownSeconds * 1000;
  std::size_t more = 0;
  if (done == 0 && running >= early) {
    more = FWorkers.size();
  } else if (done > 0 && running >= FStartMilliseconds) {
    const double left =
        known + static_cast<double>(FQueuedUnknown) * running / static_cast<double>(done);
    more = left / static_cast<double>(FSlotsOpened) > 2 * FStartMilliseconds ? 2 : 0;
    FEnoughWorkers = more == 0;
  } else {
    more = known / static_cast<double>(FSlotsOpened) > 2 * FStartMilliseconds ? FWorkers.size() : 0;
    // Asked again when the pace can tell; restarted only when not waiting already, since
    // this runs after every result.
    if (!FRampTimer.isActive())
      FRampTimer.start(static_cast<int>((done == 0 ? early : FStartMilliseconds) - running) + 1);
  }
  // Each worker that answers asks again, so that two at a time soon make all of them.
  for (; more > 0 && !FQueue.empty() && FSlotsOpened < FWorkers.size(); --more)
    StartWorker(static_cast<int>(FSlotsOpened++));
}

const testing::TRunResults& TIsolatedRun::Run(std::vector<testing::TTestNode*> ATests,
                                              testing::TTestListener* AListener,
                                              std::vector<unsigned> AIterations) {
  QEventLoop loop;
  connect(this, &TIsolatedRun::Finished, &loop, &QEventLoop::quit);
  Start(std::move(ATests), AListener, std::move(AIterations));
  if (FRunning)
    loop.exec();
  return FResults;
}

void TIsolatedRun::Stop() {
  if (!FRunning || FStopping)
    return;
  FStopping = true;
  bool alive = false;
  for (const auto& worker : FWorkers) {
    worker->Timer.stop();
    if (worker->Process == nullptr)
      continue;
    alive = true;
    worker->Process->terminate();
    worker->KillTimer.start(kStopGraceMilliseconds);
  }
  if (!alive)
    Finish();
}

void TIsolatedRun::HandOut(TWorker& AWorker) {
  // A child that is not fed on its input took its whole batch in its arguments.
  if (AWorker.Process == nullptr || AWorker.Source == nullptr || !AWorker.Source->FedOnInput() ||
      AWorker.Ending || AWorker.InputClosed || FStopping)
    return;
  TTestSource& source = *AWorker.Source;
  // Shared among every slot unless the pace says that the open ones are all the run needs.
  const std::size_t wanted = WantedAhead(
      FQueue.size(), FEnoughWorkers ? FSlotsOpened : FWorkers.size(), source.MaxBatch());
  std::string commands;
  if (AWorker.Assigned.size() < wanted)
    for (const std::size_t index :
         TakeFromQueue(&source, wanted - AWorker.Assigned.size(), false)) {
      AWorker.Assigned.push_back(index);
      commands += source.HandOver(AWorker.Batch.size(), *FTests[index]);
      AWorker.Batch.push_back(index);
    }
  if (!commands.empty())
    AWorker.Process->write(commands.data(), static_cast<qint64>(commands.size()));
  if (!QueueHolds(&source))
    ReleaseIdle(&source);
}

std::vector<std::size_t> TIsolatedRun::TakeFromQueue(const TTestSource* ASource, std::size_t ACount,
                                                     bool ADistinct) {
  std::vector<std::size_t> taken;
  std::unordered_set<const testing::TTestNode*> nodes;
  for (auto it = FQueue.begin(); it != FQueue.end() && taken.size() < ACount;) {
    if (FTestSources[*it] != ASource || (ADistinct && !nodes.insert(FTests[*it]).second)) {
      ++it;
      continue;
    }
    taken.push_back(*it);
    Dequeued(*it, -1);
    it = FQueue.erase(it);
  }
  return taken;
}

bool TIsolatedRun::QueueHolds(const TTestSource* ASource) const {
  return std::any_of(FQueue.begin(), FQueue.end(),
                     [&](std::size_t AIndex) { return FTestSources[AIndex] == ASource; });
}

void TIsolatedRun::Dequeued(std::size_t AIndex, int ADirection) {
  if (FKnownSeconds[AIndex] < 0)
    FQueuedUnknown =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(FQueuedUnknown) + ADirection);
  else
    FQueuedKnownSeconds = std::max(0.0, FQueuedKnownSeconds + ADirection * FKnownSeconds[AIndex]);
}

void TIsolatedRun::ReleaseIdle(const TTestSource* ASource) {
  // No more of ASource's tests to hand out: a child of it that holds nothing ends its session
  // and exits, and one that has not run a test yet, having no session to end, is ended now
  // rather than waited for. Its slot then goes to the tests of other sources, if any are left.
  for (const auto& worker : FWorkers) {
    if (worker->Process == nullptr || worker->Source != ASource || worker->InputClosed ||
        !worker->Assigned.empty())
      continue;
    worker->InputClosed = true;
    if (worker->Ended == 0 && !worker->TestRunning) {
      worker->Unneeded = true;
      worker->Process->kill();
    } else {
      worker->Process->closeWriteChannel();
    }
  }
}

void TIsolatedRun::AddResult(std::size_t AIndex, testing::TTestResult AResult) {
  if (!FIterations.empty())
    AResult.Iteration = FIterations[AIndex];
  FResults.Results.push_back(std::move(AResult));
  FResultIndex.push_back(AIndex);
  if (FListener != nullptr) {
    FListener->TestEnded(FResults.Results.back());
    if (!FStopping && FListener->StopRequested())
      Stop();
  }
}

void TIsolatedRun::FinishIfDone() {
  if (!FRunning)
    return;
  for (const auto& worker : FWorkers)
    if (worker->Process != nullptr)
      return;
  Finish();
}

void TIsolatedRun::Finish() {
  if (FFinishing)
    return;
  FFinishing = true;
  FRunning = false;
  FRampTimer.stop();
  for (const auto& worker : FWorkers)
    worker->Timer.stop();
  OrderResults();
  FResults.ElapsedSeconds = static_cast<double>(FRunClock.nsecsElapsed()) / 1e9;
  if (!FDurationsFile.isEmpty())
    RecordDurations(FDurationsFile, FResults);
  if (FListener != nullptr)
    FListener->RunEnded(FResults);
  FListener = nullptr;
  Q_EMIT Finished();
}

void TIsolatedRun::OrderResults() {
  // Into the order the tests were given, whatever order they ended in.
  std::vector<std::size_t> order(FResults.Results.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return FResultIndex[a] < FResultIndex[b];
  });
  std::vector<testing::TTestResult> ordered;
  ordered.reserve(order.size());
  std::vector<std::size_t> index;
  index.reserve(order.size());
  for (const std::size_t i : order) {
    ordered.push_back(std::move(FResults.Results[i]));
    index.push_back(FResultIndex[i]);
  }
  FResults.Results = std::move(ordered);
  FResultIndex = std::move(index);
}

}  // namespace orvane::runner

#include "runner.isolatedrun.hpp"

#include <QDir>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "runner.durations.hpp"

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

// The end of a stream, at most ALimit bytes of it, and how much went before.
class TTail {
 public:
  explicit TTail(std::size_t ALimit) : FLimit(ALimit) {}

  void Add(const char* AData, std::size_t ASize) {
    FText.append(AData, ASize);
    // Trimmed now and then rather than on every write, to keep the copying small.
    if (FText.size() > 2 * FLimit) {
      FCut += FText.size() - FLimit;
      FText.erase(0, FText.size() - FLimit);
    }
  }
  void Add(const QByteArray& AData) {
    Add(AData.constData(), static_cast<std::size_t>(AData.size()));
  }

  // The tail, after "[... N bytes cut ...]" and a line feed when something was cut.
  std::string Text() const {
    const std::size_t keep = std::min(FText.size(), FLimit);
    const std::uint64_t cut = FCut + (FText.size() - keep);
    std::string text =
        cut == 0 ? std::string() : "[... " + std::to_string(cut) + " bytes cut ...]\n";
    text.append(FText, FText.size() - keep, keep);
    return text;
  }
  bool Empty() const noexcept { return FText.empty(); }
  void Clear() noexcept {
    FText.clear();
    FCut = 0;
  }

 private:
  std::size_t FLimit;
  std::string FText;
  std::uint64_t FCut = 0;
};

// How many tests a worker holds at once, the one it runs included: a few when many are left, so
// that trivial tests cost no round trip each, and one towards the end, so that no worker waits
// while another holds a backlog.
std::size_t WantedAhead(std::size_t AQueued, std::size_t AWorkers) {
  constexpr std::size_t kMostAhead = 32;
  return std::clamp<std::size_t>(AQueued / (4 * std::max<std::size_t>(AWorkers, 1)), 1, kMostAhead);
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

struct TIsolatedRun::TWorker {
  explicit TWorker(int ASlot) : Slot(ASlot) {
    Timer.setSingleShot(true);
    KillTimer.setSingleShot(true);
  }

  int Slot;
  QProcess* Process = nullptr;
  std::unique_ptr<QTemporaryFile> Out, Err;  // where its tests' output goes
  QByteArray Frames;                         // its reports not yet split into frames
  std::deque<std::size_t> Assigned;          // tests handed to it without a result; the first runs
  TTail CurrentOut{kOutputTailBytes}, CurrentErr{kOutputTailBytes};
  TTail OwnOutput{4096};  // what it wrote outside a test, for the problems
  std::size_t Ended = 0;  // tests it ended
  bool TestRunning = false;
  bool Greeted = false;
  bool Done = false;
  bool InputClosed = false;
  bool Ending = false;
  bool Unneeded = false;  // ended by the runner before its first test, for want of tests
  QString AbortReason;    // why the runner ended it, if it did
  QTimer Timer;
  QTimer KillTimer;
  QElapsedTimer TestClock;
};

TIsolatedRun::TIsolatedRun(TWorkerCommand AWorker, QObject* AParent)
    : QObject(AParent), FWorker(std::move(AWorker)) {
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
  // One worker gains nothing from another order, and a suite that must run serially may
  // depend on the one it was given.
  FKnownSeconds.assign(FTests.size(), -1.0);
  FQueuedKnownSeconds = 0;
  FQueuedUnknown = FTests.size();
  if (!FDurationsFile.isEmpty() && Jobs() > 1 && FTests.size() > 1) {
    const TDurations known = LoadDurations(FDurationsFile);
    if (!known.empty()) {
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
  }
  FEnvironment = WorkerEnvironment();

  if (FListener != nullptr)
    FListener->RunStarted(FTests.size());
  FWorkers.clear();
  if (FTests.empty()) {
    Finish();
    return;
  }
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
  // The others follow once it is plain that they pay for their start (OpenSlots), so that a
  // run of quick tests is not slowed down by workers it would finish without.
  FSlotsOpened = 1;
  FEnoughWorkers = false;
  FFirstAnswer = -1;
  FRampTimer.stop();
  StartWorker(0);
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

void TIsolatedRun::StartWorker(int ASlot) {
  TWorker& worker = *FWorkers[static_cast<std::size_t>(ASlot)];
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
  ++FWorkersStarted;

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

void TIsolatedRun::HandOut(TWorker& AWorker) {
  if (AWorker.Process == nullptr || AWorker.Ending || AWorker.InputClosed || FStopping)
    return;
  // Shared among every slot unless the pace says that the open ones are all the run needs.
  const std::size_t wanted =
      WantedAhead(FQueue.size(), FEnoughWorkers ? FSlotsOpened : FWorkers.size());
  std::string commands;
  while (AWorker.Assigned.size() < wanted && !FQueue.empty()) {
    const std::size_t index = FQueue.front();
    FQueue.pop_front();
    Dequeued(index, -1);
    AWorker.Assigned.push_back(index);
    commands += protocol::Encode(protocol::RunFrame(index, FTests[index]->Path("/")));
  }
  if (!commands.empty())
    AWorker.Process->write(commands.data(), static_cast<qint64>(commands.size()));
  if (FQueue.empty())
    ReleaseIdle();
}

void TIsolatedRun::Dequeued(std::size_t AIndex, int ADirection) {
  if (FKnownSeconds[AIndex] < 0)
    FQueuedUnknown =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(FQueuedUnknown) + ADirection);
  else
    FQueuedKnownSeconds = std::max(0.0, FQueuedKnownSeconds + ADirection * FKnownSeconds[AIndex]);
}

void TIsolatedRun::ReleaseIdle() {
  // Nothing more to hand out: a worker that holds nothing ends its session and exits, and one
  // that has not run a test yet, having no session to end, is ended now rather than waited for.
  for (const auto& worker : FWorkers) {
    if (worker->Process == nullptr || worker->InputClosed || !worker->Assigned.empty())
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
    return;
  }
  if (AFrame.Kind == protocol::kProblem) {
    const std::string* message = AFrame.Field("message");
    const QString problem =
        QString::fromStdString(message != nullptr ? *message : "a problem without a message");
    if (!FProblems.contains(problem))
      FProblems << problem;
    return;
  }
  if (AFrame.Kind == protocol::kDone) {
    AWorker.Done = true;
    AWorker.Timer.start(kExitGraceMilliseconds);
    return;
  }
  if (AFrame.Kind == protocol::kOutput) {
    const std::string* data = AFrame.Field("data");
    const std::string* stream = AFrame.Field("stream");
    if (data == nullptr || stream == nullptr)
      return;
    const QByteArray bytes =
        QByteArray::fromRawData(data->data(), static_cast<qsizetype>(data->size()));
    Output(bytes);
    if (AFrame.Field("index") == nullptr || !AWorker.TestRunning ||
        protocol::IndexOf(AFrame) != AWorker.Assigned.front())
      AWorker.OwnOutput.Add(bytes);
    else
      (*stream == "stdout" ? AWorker.CurrentOut : AWorker.CurrentErr).Add(bytes);
    return;
  }
  const bool started = AFrame.Kind == protocol::kStarted;
  if (!started && AFrame.Kind != protocol::kEnded)
    return;
  const std::size_t index = protocol::IndexOf(AFrame);
  if (AWorker.Assigned.empty() || index != AWorker.Assigned.front() ||
      AWorker.TestRunning == started)
    throw std::invalid_argument("a report out of order");
  if (started) {
    AWorker.TestRunning = true;
    AWorker.CurrentOut.Clear();
    AWorker.CurrentErr.Clear();
    AWorker.TestClock.start();
    if (FTimeout > 0)
      AWorker.Timer.start(Milliseconds(FTimeout));
    if (FListener != nullptr)
      FListener->TestStarted(*FTests[index]);
    return;
  }
  AWorker.Timer.stop();
  testing::TTestResult result = protocol::ResultOf(AFrame);
  result.Test = FTests[index];
  result.StandardOutput = AWorker.CurrentOut.Text();
  result.StandardError = AWorker.CurrentErr.Text();
  AWorker.CurrentOut.Clear();
  AWorker.CurrentErr.Clear();
  AWorker.TestRunning = false;
  AWorker.Assigned.pop_front();
  ++AWorker.Ended;
  AddResult(index, std::move(result));
  HandOut(AWorker);
  OpenSlots();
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
  ReadFrames(AWorker);
  if (AWorker.Process == nullptr)
    return;
  ReadProcessError(AWorker);
  ReadCaptures(AWorker);
  Release(AWorker);
  if (AWorker.Unneeded && !FStopping) {
    FinishIfDone();
    return;
  }
  const bool progressed = AWorker.Ended > 0;
  const std::string ownOutput = AWorker.OwnOutput.Text();

  if (FStopping) {
    if (AWorker.TestRunning)
      EndCurrent(AWorker, TTestOutcome::NotRun, "Stopped", "");
    AWorker.Assigned.clear();
    FinishIfDone();
    return;
  }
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
    FinishIfDone();
    return;
  } else if (AWorker.TestRunning) {
    EndCurrent(AWorker, TTestOutcome::Error, AHow.toStdString(),
               AHow.startsWith(QStringLiteral("Crashed")) ? "crash" : "exit");
  } else if (AWorker.Done) {
    if (AHow != DescribeExit(0, QProcess::NormalExit))
      FProblems << QStringLiteral("The test worker ended badly after its last test: %1%2")
                       .arg(AHow, ownOutput.empty()
                                      ? QString()
                                      : QStringLiteral("\n\nLast output on stderr:\n") +
                                            QString::fromStdString(ownOutput));
  } else {
    FProblems << QStringLiteral("The test worker ended between two tests: %1").arg(AHow);
    if (!progressed) {
      FailRemaining(AWorker, FProblems.back());
      FinishIfDone();
      return;
    }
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
  AWorker.CurrentOut.Clear();
  AWorker.CurrentErr.Clear();
  AWorker.TestRunning = false;
  ++AWorker.Ended;
  AddResult(index, std::move(result));
}

void TIsolatedRun::FailRemaining(TWorker& AWorker, const QString& AReason) {
  // A worker that cannot run a single test says something about every worker: the tests no
  // other worker holds fail with its reason. The others finish what they hold.
  if (!FProblems.contains(AReason))
    FProblems << AReason;
  const std::string message = AReason.toStdString();
  const std::string output = AWorker.OwnOutput.Text() + AWorker.CurrentErr.Text();
  std::vector<std::size_t> remaining(AWorker.Assigned.begin(), AWorker.Assigned.end());
  remaining.insert(remaining.end(), FQueue.begin(), FQueue.end());
  AWorker.Assigned.clear();
  AWorker.TestRunning = false;
  FQueue.clear();
  FQueuedKnownSeconds = 0;
  FQueuedUnknown = 0;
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
  FResults.ElapsedSeconds = static_cast<double>(FRunClock.nsecsElapsed()) / 1e9;

  if (!FDurationsFile.isEmpty() && !FResults.Results.empty()) {
    TDurations durations = LoadDurations(FDurationsFile);
    std::unordered_map<std::string, double> now;
    for (const testing::TTestResult& result : FResults.Results)
      if (result.Outcome != TTestOutcome::NotRun && result.Test != nullptr) {
        double& seconds = now[result.Test->Path("/")];
        seconds = std::max(seconds, result.ElapsedSeconds);
      }
    for (const auto& [path, seconds] : now)
      durations[path] = seconds;
    if (!now.empty())
      SaveDurations(FDurationsFile, durations);
  }

  if (FListener != nullptr)
    FListener->RunEnded(FResults);
  FListener = nullptr;
  Q_EMIT Finished();
}

}  // namespace orvane::runner

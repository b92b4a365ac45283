// What the test history costs: recording a run of 10,000 results into a history that already
// keeps 100 runs of each test; `--history` (reading and summarising) over that history; the
// first window over 10,000 tests with it, until its History column is filled; the size of the
// database after 1,000 runs of 1,000 tests; and 15 programs recording at once (as ctest -j 15
// starts them), counting the runs lost.
//
//   bench_history [google benchmark flags]
//
// The histories are made once, in a temporary folder, before the benchmarks run (about a minute).
#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "bench_trivialcase.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runner.guitestrunner.hpp"
#include "runner.history.report.hpp"
#include "runner.history.store.hpp"
#include "testing.registry.hpp"

namespace {

using orvane::runner::history::TOutcome;
using orvane::runner::history::TRunRecord;
using orvane::runner::history::TStore;

// FirstWindow registers a tenth as many suites, and TestPath puts ten tests in each, so keep this
// a multiple of ten.
constexpr int kTests = 10000;
constexpr int kKeptRuns = 100;
// The records and the window's report name share this, so the window asks under the name the runs
// were recorded with.
constexpr const char* kSource = "bench_history";

// Made at the first call and removed with its files when the program exits normally.
QTemporaryDir& Folder() {
  static QTemporaryDir folder;
  return folder;
}

// Test 1234 becomes "Suite0123/TTrivialCase/T4". The suite part must keep the format FirstWindow
// registers, or the recorded tests and the window's would differ.
std::string TestPath(int AIndex) {
  char path[64];
  std::snprintf(path, sizeof path, "Suite%04d/TTrivialCase/T%d", AIndex / 10, AIndex % 10);
  return path;
}

// The same arguments give the same record, so histories are repeatable. Runs start one minute
// apart: run 2 starts 120,000 ms after run 0. An application object must exist first, because
// applicationFilePath needs it.
TRunRecord Run(int ATests, int ARun) {
  TRunRecord record;
  record.Program = kSource;
  record.StartedUtcMs = 1'767'000'000'000 + ARun * 60'000LL;
  record.Results.reserve(static_cast<std::size_t>(ATests));
  for (int t = 0; t < ATests; ++t) {
    auto& result = record.Results.emplace_back();
    result.Source = kSource;
    result.Path = TestPath(t);
    result.Run.TimeUtcMs = record.StartedUtcMs;
    // 31 and 97 share no factor, so over any 97 runs in a row each test fails exactly once, and
    // the failures are spread over the tests. Test 0 fails in runs 0 and 97, test 1 in run 66.
    result.Run.Outcome = (t * 31 + ARun) % 97 == 0 ? TOutcome::Failed : TOutcome::Passed;
    if (result.Run.Outcome == TOutcome::Failed)
      result.Run.FirstFailure = "suite.cpp:12: Expected: 1 but was: 2";
    // Durations go from 0.0001 to 0.0013 seconds, shifting by one step with each test and run.
    result.Run.DurationSeconds = 0.0001 * (1 + (t + ARun) % 13);
    result.Executable = QCoreApplication::applicationFilePath();
  }
  return record;
}

// 100 runs of 10,000 tests, made once.
const QString& FullHistory() {
  // The static runs the lambda at the first call only. The store is destroyed as the lambda
  // returns, before a caller opens the file. Callers ask for the path ahead of their timed loops,
  // which keeps this long step out of the figures.
  static const QString file = [] {
    const QString path = Folder().filePath("full.sqlite");
    TStore store(path);
    for (int run = 0; run < kKeptRuns; ++run)
      if (!store.Record(Run(kTests, run)))
        std::fprintf(stderr, "%s\n", qPrintable(store.Warnings().join(' ')));
    return path;
  }();
  return file;
}

void BM_Record10000Results(benchmark::State& AState) {
  // Works on a copy, because the other benchmarks read the full history and must find it
  // unchanged.
  const QString path = Folder().filePath("record.sqlite");
  QFile::copy(FullHistory(), path);
  TStore store(path);
  // The kept runs are 0 to 99, so new ones go on from 100, with later start times.
  int run = kKeptRuns;
  for (auto _ : AState) {
    // Building 10,000 results is paused out, leaving only Record in the time.
    AState.PauseTiming();
    const TRunRecord record = Run(kTests, run++);
    AState.ResumeTiming();
    if (!store.Record(record))
      AState.SkipWithError("not recorded");
  }
  AState.counters["results"] = kTests;
}

void BM_HistoryTable(benchmark::State& AState) {
  TStore store(FullHistory());
  std::size_t bytes = 0;
  for (auto _ : AState) {
    const auto tests = store.Read(orvane::runner::history::kWindow + 1);
    const std::string table = orvane::runner::history::HistoryTable(tests.value());
    bytes = table.size();
    benchmark::DoNotOptimize(table.data());
  }
  AState.counters["table_bytes"] = static_cast<double>(bytes);
}

using orvane::bench::TTrivialCase;

// The same window with no history file: what the history adds is the difference.
void FirstWindow(benchmark::State& AState, bool AHistory) {
  // The registry is filled once and shared by all the windows, so registering is not timed, while
  // making and destroying a window is.
  orvane::testing::TTestRegistry registry;
  for (int i = 0; i < kTests / 10; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Suite%04d", i);
    orvane::testing::RegisterTest(registry, path, orvane::testing::TestCaseClass<TTrivialCase>());
  }
  const QString history = AHistory ? FullHistory() : QString();
  for (auto _ : AState) {
    orvane::runner::TGUITestRunner window(registry, Folder().filePath("window.conf"));
    window.SetReportName(kSource);
    // The spy must be there before SetHistoryFile, or a signal sent at once would be missed.
    QSignalSpy loaded(&window, &orvane::runner::TGUITestRunner::HistoryLoaded);
    window.SetHistoryFile(history);
    window.show();
    QCoreApplication::processEvents();
    // wait only sees signals that come after it starts. If the history was loaded during
    // processEvents, waiting without the isEmpty check would last the full ten seconds and then
    // report a failure.
    if (loaded.isEmpty() && !loaded.wait(10000))
      AState.SkipWithError("no history loaded");
    QCoreApplication::processEvents();  // the column painted
  }
}

void BM_FirstWindowWithHistory(benchmark::State& AState) {
  FirstWindow(AState, true);
}

void BM_FirstWindowWithoutHistory(benchmark::State& AState) {
  FirstWindow(AState, false);
}

void BM_DatabaseSizeAfter1000RunsOf1000Tests(benchmark::State& AState) {
  double bytes = 0;
  for (auto _ : AState) {
    const QString path = Folder().filePath("size.sqlite");
    // The empty suffix removes the database itself, the others SQLite's side files, so a
    // repetition starts from nothing.
    for (const char* suffix : {"", "-wal", "-shm"})
      QFile::remove(path + QLatin1String(suffix));
    TStore store(path);
    for (int run = 0; run < 1000; ++run)
      store.Record(Run(1000, run));
    // Read while the store is still open, when recent pages may be only in the write-ahead log; a
    // log that does not exist counts as 0.
    bytes = static_cast<double>(QFileInfo(path).size() + QFileInfo(path + "-wal").size());
  }
  AState.counters["bytes"] = bytes;
}

// 15 programs, each recording runs of 1,000 tests, at once; the runs missing afterwards.
void BM_FifteenWritersAtOnce(benchmark::State& AState) {
  double lost = 0;
  for (auto _ : AState) {
    const QString path = Folder().filePath("writers.sqlite");
    for (const char* suffix : {"", "-wal", "-shm"})
      QFile::remove(path + QLatin1String(suffix));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < 15; ++w) {
      auto& writer = writers.emplace_back(std::make_unique<QProcess>());
      // Starts this same program in the mode main handles first. start does not wait for the child
      // to end, so the writers overlap.
      writer->start(QCoreApplication::applicationFilePath(), {"--write-history", path});
    }
    for (auto& writer : writers)
      writer->waitForFinished(120000);
    // A read that gives no value counts as no runs, so all 150,000 results would show as lost.
    const auto tests = TStore(path).Read(1000);
    std::size_t runs = 0;
    for (const auto& test : tests.value_or(std::vector<orvane::runner::history::TTestRuns>{}))
      runs += test.Runs.size();
    // 15 writers, 10 runs, 1000 tests: the 10 and 1000 must match WriteHistory. One missing run
    // shows as 1000.
    lost = 15.0 * 10 * 1000 - static_cast<double>(runs);
  }
  AState.counters["lost_results"] = lost;
}

// The child's side. All writers together give a test 150 runs, well under the 1000 set here, so
// the keep limit is not mistaken for loss.
int WriteHistory(const QString& AFile) {
  TStore store(AFile);
  store.SetKeep(1000);
  for (int run = 0; run < 10; ++run)
    if (!store.Record(Run(1000, run)))
      return 1;
  return 0;
}

}  // namespace

// A fixed count, because each pass adds a run to the history being measured.
BENCHMARK(BM_Record10000Results)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HistoryTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstWindowWithHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstWindowWithoutHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatabaseSizeAfter1000RunsOf1000Tests)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FifteenWritersAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  // Comes before the window setup: a writer child needs no GUI and must not run the benchmarks,
  // which would start more children.
  if (argc == 3 && std::string(argv[1]) == "--write-history") {
    QCoreApplication application(argc, argv);
    return WriteHistory(QString::fromLocal8Bit(argv[2]));
  }
  // Must be set before QApplication is made, which picks its platform then; no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::ConsoleReporter reporter;
  return orvane::bench::RunBenchmarks(argc, argv, {"--benchmark_repetitions=3"}, reporter) ? 0 : 1;
}

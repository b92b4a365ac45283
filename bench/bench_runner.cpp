// What running tests in a worker process costs: 10,000 trivial tests isolated against the same
// tests in-process (headless), the start-up of a worker, and the program's own 17 tests run as
// CI runs them, orvanetestcase --run, as wall time including every process start.
//
//   bench_runner [google benchmark flags]
//
// Without flags it runs each benchmark with 5 repetitions and prints, after the usual report, a
// table of medians (wall time) with the extra cost of isolation per test. The program is its own
// worker for the trivial tests; orvanetestcase is the worker of the start-up benchmark.
#include <benchmark/benchmark.h>

#include "bench_main.hpp"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runner.isolatedrun.hpp"
#include "runner.worker.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"

namespace {

constexpr int kTrivialTests = 10000;

// Ten empty tests; the class is filed under a thousand paths.
class TTrivialCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(T0);
  ORVANE_TEST(T1);
  ORVANE_TEST(T2);
  ORVANE_TEST(T3);
  ORVANE_TEST(T4);
  ORVANE_TEST(T5);
  ORVANE_TEST(T6);
  ORVANE_TEST(T7);
  ORVANE_TEST(T8);
  ORVANE_TEST(T9);
};
void TTrivialCase::T0() {}
void TTrivialCase::T1() {}
void TTrivialCase::T2() {}
void TTrivialCase::T3() {}
void TTrivialCase::T4() {}
void TTrivialCase::T5() {}
void TTrivialCase::T6() {}
void TTrivialCase::T7() {}
void TTrivialCase::T8() {}
void TTrivialCase::T9() {}

void RegisterTrivialTests() {
  for (int i = 0; i < kTrivialTests / 10; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Trivial%04d", i);
    orvane::testing::RegisterTest(path, orvane::testing::TestCaseClass<TTrivialCase>());
  }
}

std::vector<orvane::testing::TTestNode*> TrivialTests(int ACount) {
  std::vector<orvane::testing::TTestNode*> tests;
  for (orvane::testing::TTestNode* test : orvane::testing::GetTestRegistry().Root().Tests())
    if (test->SuitePath().rfind("Trivial", 0) == 0 && static_cast<int>(tests.size()) < ACount)
      tests.push_back(test);
  return tests;
}

void Check(bool ACondition, benchmark::State& AState, const char* AWhat) {
  if (!ACondition)
    AState.SkipWithError(AWhat);
}

void InProcess(benchmark::State& AState) {
  const auto tests = TrivialTests(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    const orvane::testing::TRunResults results = orvane::testing::RunTests(tests);
    Check(results.Passed() && results.RunCount() == tests.size(), AState, "a test did not pass");
  }
}

void Isolated(benchmark::State& AState) {
  const auto tests = TrivialTests(static_cast<int>(AState.range(0)));
  orvane::runner::TIsolatedRun run(orvane::runner::TWorkerCommand::Self());
  for (auto _ : AState) {
    const orvane::testing::TRunResults& results = run.Run(tests);
    Check(results.Passed() && results.RunCount() == tests.size(), AState, "a test did not pass");
  }
}

// One of the program's own tests in a worker of orvanetestcase: the start-up of a worker.
void WorkerStart(benchmark::State& AState) {
  orvane::testing::TTestNode* test = orvane::testing::GetTestRegistry().Find(
      "TEventManager/TEventManagerTestCase/RunNonExistsEvent_ReturnFalse");
  if (test == nullptr) {
    AState.SkipWithError("the program's suites are not linked in");
    return;
  }
  orvane::runner::TIsolatedRun run(
      {QStringLiteral(ORVANE_PROGRAM), {QString::fromLatin1(orvane::runner::kWorkerOption)}});
  for (auto _ : AState)
    Check(run.Run({test}).Passed(), AState, "the test did not pass");
}

// orvanetestcase --run [extra], waited for.
void Program(benchmark::State& AState, QStringList AExtra) {
  const QStringList arguments = QStringList{QStringLiteral("--run")} + AExtra;
  for (auto _ : AState) {
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(ORVANE_PROGRAM), arguments);
    const bool ok = program.waitForFinished(60000) &&
                    program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    Check(ok, AState, "orvanetestcase --run failed");
  }
}

void RegisterAll() {
  for (auto* b : {benchmark::RegisterBenchmark("run/in_process", InProcess)->Arg(kTrivialTests),
                  benchmark::RegisterBenchmark("run/isolated", Isolated)->Arg(kTrivialTests),
                  benchmark::RegisterBenchmark("run/isolated", Isolated)->Arg(1),
                  benchmark::RegisterBenchmark("worker/start", WorkerStart),
                  benchmark::RegisterBenchmark("program/run_isolated_17", Program, QStringList{}),
                  benchmark::RegisterBenchmark("program/run_in_process_17", Program,
                                               QStringList{QStringLiteral("--in-process")})})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Passes every report on to the console and keeps the medians of wall time, in ms, by name.
class TMedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& run : AReports) {
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      // A single run (flags without repetitions) stands for its median.
      if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
          (run.run_type == Run::RT_Iteration && Medians.count(name) == 0))
        Medians[name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> Medians;
};

void PrintTable(const std::map<std::string, double>& AMedians) {
  auto at = [&](const std::string& AName) {
    auto found = AMedians.find(AName);
    return found == AMedians.end() ? 0.0 : found->second;
  };
  const std::string n = "/" + std::to_string(kTrivialTests);
  const double inProcess = at("run/in_process" + n), isolated = at("run/isolated" + n);
  const double one = at("run/isolated/1");
  std::printf("\nMedians, wall time\n\n");
  std::printf("%d trivial tests: in-process %.1f ms, isolated %.1f ms (%.1f ms with one test)\n",
              kTrivialTests, inProcess, isolated, one);
  std::printf("Extra cost of isolation per test: %.2f us (%.2f us with the worker's start)\n",
              (isolated - one - inProcess) * 1e3 / (kTrivialTests - 1),
              (isolated - inProcess) * 1e3 / kTrivialTests);
  std::printf("Start-up of an orvanetestcase worker, with one test: %.1f ms\n", at("worker/start"));
  std::printf("orvanetestcase --run, its 17 tests: isolated %.1f ms, in-process %.1f ms\n",
              at("program/run_isolated_17"), at("program/run_in_process_17"));
}

}  // namespace

int main(int argc, char** argv) {
  RegisterTrivialTests();
  if (orvane::runner::IsWorkerInvocation(argc, argv)) {
    QCoreApplication application(argc, argv);
    return orvane::runner::RunWorker(orvane::testing::GetTestRegistry());
  }
  QCoreApplication application(argc, argv);
  RegisterAll();
  TMedianCollector collector;
  if (!orvane::bench::RunBenchmarks(
          argc, argv, {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"},
          collector))
    return 1;
  PrintTable(collector.Medians);
  return 0;
}

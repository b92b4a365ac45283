// What running tests in worker processes costs and gains: 10,000 trivial tests isolated against
// the same tests in-process (headless), with one worker and with one per logical core; 300 tests
// that sleep 20 ms each with one worker and with 15; the start-up of a worker; and the
// program's own 17 tests run as CI runs them, orvanetestcase --run, as wall time including
// every process start.
//
//   bench_runner [google benchmark flags]
//
// Without flags it runs each benchmark with 5 repetitions, interleaved, and prints, after the
// usual report, a table of medians (wall time) with the extra CPU time of isolation per test
// (this process and its workers together, from getrusage). The program is its own worker for
// the trivial and the sleeping tests; orvanetestcase is the worker of the start-up benchmark.
#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "bench_trivialcase.hpp"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runner.externalsource.hpp"
#include "runner.isolatedrun.hpp"
#include "runner.worker.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"

namespace {

// Both test counts are divided by ten when the paths are registered, because each class brings ten
// tests, so they must stay multiples of ten.
constexpr int kTrivialTests = 10000;
constexpr int kSleepingTests = 300;
// The sleeping tests hardly use a core, so this count need not follow the number of cores: 300
// tests of 20 ms are 6,000 ms of sleep in one job and at best 400 ms in 15.
constexpr int kManyJobs = 15;

int Cores() {
  // The standard library answers 0 when it can't tell the number of cores. The result is also part
  // of benchmark names, so registration and the printed tables must both take it from here.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// The CPU time of this process and of the children it has waited for, in seconds.
double CpuSeconds() {
  double seconds = 0;
  // RUSAGE_CHILDREN covers only children that have ended and been waited for; a worker that is
  // still running adds nothing yet. Callers take the difference of two calls, which cancels what
  // was used before the first.
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    // User and system time are added together, whole seconds first and then the microseconds as a
    // fraction: 1 s and 250,000 us give 1.25.
    seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return seconds;
}

// Ten tests of 20 ms; the class is filed under thirty paths.
class TSleepingCase : public orvane::testing::TTestCase {
 public:
  // RegisterTrivialTests counts on exactly ten tests in this class: adding or removing one changes
  // how many tests kSleepingTests / 10 paths produce.
  ORVANE_TEST(S0);
  ORVANE_TEST(S1);
  ORVANE_TEST(S2);
  ORVANE_TEST(S3);
  ORVANE_TEST(S4);
  ORVANE_TEST(S5);
  ORVANE_TEST(S6);
  ORVANE_TEST(S7);
  ORVANE_TEST(S8);
  ORVANE_TEST(S9);

 private:
  // Sleeping takes wall time but almost no CPU time, so a run of these tests shows how well the
  // jobs overlap, not how fast the machine computes.
  static void Sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};
void TSleepingCase::S0() {
  Sleep();
}
void TSleepingCase::S1() {
  Sleep();
}
void TSleepingCase::S2() {
  Sleep();
}
void TSleepingCase::S3() {
  Sleep();
}
void TSleepingCase::S4() {
  Sleep();
}
void TSleepingCase::S5() {
  Sleep();
}
void TSleepingCase::S6() {
  Sleep();
}
void TSleepingCase::S7() {
  Sleep();
}
void TSleepingCase::S8() {
  Sleep();
}
void TSleepingCase::S9() {
  Sleep();
}

using orvane::bench::TTrivialCase;  // filed under a thousand paths

// Files one class under many paths instead of writing thousands of tests: 10,000 / 10 gives
// Trivial0000 to Trivial0999, each with the same ten tests. The prefixes must match those given to
// TestsUnder.
void RegisterTrivialTests() {
  for (int i = 0; i < kTrivialTests / 10; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Trivial%04d", i);
    orvane::testing::RegisterTest(path, orvane::testing::TestCaseClass<TTrivialCase>());
  }
  // 300 / 10 gives Sleeping00 to Sleeping29, which fits the two digits of the format.
  for (int i = 0; i < kSleepingTests / 10; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Sleeping%02d", i);
    orvane::testing::RegisterTest(path, orvane::testing::TestCaseClass<TSleepingCase>());
  }
}

// Answers at most ACount tests, in the order of the registry, and fewer when not enough are
// registered. Callers therefore compare their results with the size of this vector, not with the
// count they asked for.
std::vector<orvane::testing::TTestNode*> TestsUnder(const char* APrefix, int ACount) {
  std::vector<orvane::testing::TTestNode*> tests;
  // rfind with position 0 can only match at the very start, so this is a test for a prefix, not a
  // search anywhere in the path.
  for (orvane::testing::TTestNode* test : orvane::testing::GetTestRegistry().Root().Tests())
    if (test->SuitePath().rfind(APrefix, 0) == 0 && static_cast<int>(tests.size()) < ACount)
      tests.push_back(test);
  return tests;
}

std::vector<orvane::testing::TTestNode*> TrivialTests(int ACount) {
  return TestsUnder("Trivial", ACount);
}

// A failed check marks the benchmark's run as an error with AWhat as its message. It does not
// return from the calling function, so a caller that can't go on has to return by itself, as
// WorkerStart does.
void Check(bool ACondition, benchmark::State& AState, const char* AWhat) {
  if (!ACondition)
    AState.SkipWithError(AWhat);
}

// The CPU time per test, in microseconds, of the iterations so far.
void CountCpu(benchmark::State& AState, double ACpuSeconds, std::size_t ATests) {
  // The counter has no flags, so the library does not divide it and the division by iterations
  // happens here; call this after the loop, when the count is complete. 0.5 s of CPU over 10,000
  // tests and 5 iterations gives 10 us. TMedianCollector looks the counter up by this exact name.
  AState.counters["cpu_us_per_test"] =
      ACpuSeconds * 1e6 / static_cast<double>(ATests) / static_cast<double>(AState.iterations());
}

// The baseline for isolation: the same trivial tests through RunTests, without a worker. The tests
// are picked before the first CPU reading, so the search of the registry is in neither the wall
// time nor the CPU time.
void InProcess(benchmark::State& AState) {
  const auto tests = TrivialTests(static_cast<int>(AState.range(0)));
  const double cpu = CpuSeconds();
  for (auto _ : AState) {
    const orvane::testing::TRunResults results = orvane::testing::RunTests(tests);
    // Passed alone would not notice a run that left tests out, so the number of tests run is
    // compared as well.
    Check(results.Passed() && results.RunCount() == tests.size(), AState, "a test did not pass");
  }
  CountCpu(AState, CpuSeconds() - cpu, tests.size());
}

// range(0) tests of APrefix in workers, range(1) at once (0: one per logical core).
void IsolatedRun(benchmark::State& AState, const char* APrefix) {
  const auto tests = TestsUnder(APrefix, static_cast<int>(AState.range(0)));
  // The workers are started from this same program, and main sends such a start to RunWorker. That
  // works because main registers the same tests under the same paths before it looks at the
  // arguments.
  orvane::runner::TIsolatedRun run(orvane::runner::TWorkerCommand::Self());
  run.SetJobs(static_cast<int>(AState.range(1)));
  const double cpu = CpuSeconds();
  for (auto _ : AState) {
    const orvane::testing::TRunResults& results = run.Run(tests);
    Check(results.Passed() && results.RunCount() == tests.size(), AState, "a test did not pass");
  }
  // The second CPU reading is taken as soon as the loop ends, so it spans all iterations; CountCpu
  // then divides by their number.
  CountCpu(AState, CpuSeconds() - cpu, tests.size());
}

void Isolated(benchmark::State& AState) {
  IsolatedRun(AState, "Trivial");
}

void Sleeping(benchmark::State& AState) {
  IsolatedRun(AState, "Sleeping");
}

// One of the program's own tests in a worker of orvanetestcase: the start-up of a worker.
void WorkerStart(benchmark::State& AState) {
  // The test is found by its full path, so renaming the suite, the class or the test makes this
  // null, and the benchmark is then skipped with a message instead of running a null test.
  orvane::testing::TTestNode* test = orvane::testing::GetTestRegistry().Find(
      "TEventManager/TEventManagerTestCase/RunNonExistsEvent_ReturnFalse");
  if (test == nullptr) {
    AState.SkipWithError("the program's suites are not linked in");
    return;
  }
  // Unlike IsolatedRun, the command is spelled out here: the program named by ORVANE_PROGRAM with
  // the option that makes it act as a worker.
  orvane::runner::TIsolatedRun run(
      {QStringLiteral(ORVANE_PROGRAM), {QString::fromLatin1(orvane::runner::kWorkerOption)}});
  for (auto _ : AState)
    Check(run.Run({test}).Passed(), AState, "the test did not pass");
}

// orvanetestcase --run [extra], waited for.
void Program(benchmark::State& AState, QStringList AExtra) {
  // Without extra arguments this measures the plain --run; RegisterAll also registers it with
  // --in-process for comparison.
  const QStringList arguments = QStringList{QStringLiteral("--run")} + AExtra;
  for (auto _ : AState) {
    QProcess program;
    // The output goes to the null device, so neither a terminal nor a pipe back to this process
    // adds to the time.
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(ORVANE_PROGRAM), arguments);
    // The order matters: the exit status and code mean something only once the program has
    // finished, and the code only after a normal exit. A program that fails to start or takes over
    // 60,000 ms fails the first condition.
    const bool ok = program.waitForFinished(60000) &&
                    program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    Check(ok, AState, "orvanetestcase --run failed");
  }
}

#ifdef ORVANE_GTEST_MANY
// A GoogleTest program of 10,000 trivial tests: listed by the runner; listed and run by the
// program itself (its own JSON listing, and its own run in one process); run by the runner in
// range(0) jobs. The runner's own cost is its run less the program's two.
const QString kManyProgram = QStringLiteral(ORVANE_GTEST_MANY);

void GoogleTestListing(benchmark::State& AState) {
  for (auto _ : AState) {
    // Registry and source are new in each iteration, so each one makes a full listing. The
    // registry is declared first so that it outlives the source that refers to it.
    orvane::testing::TTestRegistry registry;
    orvane::runner::TExternalSource source(kManyProgram, registry);
    Check(source.Load(60) && source.Root()->CountTests() == 10000, AState, "the listing failed");
  }
}

// Runs the GoogleTest program directly, with no runner involved. The arguments decide whether it
// lists its tests or runs them; the two medians together are what PrintGoogleTest sets the runner
// against.
void GoogleTestOwn(benchmark::State& AState, QStringList AArguments) {
  for (auto _ : AState) {
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(kManyProgram, AArguments);
    Check(program.waitForFinished(60000) && program.exitCode() == 0, AState, "the program failed");
  }
}

void GoogleTestBenchOwn(benchmark::State& AState, QStringList AArguments) {
  for (auto _ : AState) {
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(ORVANE_GTEST_BENCH), AArguments);
    // The limit is twice that of GoogleTestOwn, 120,000 ms instead of 60,000.
    Check(program.waitForFinished(120000) && program.exitCode() == 0, AState, "the program failed");
  }
}

// Loads the listing once, before the loop, so the measured time is that of the run alone;
// GoogleTestListing measures the listing by itself.
void GoogleTestRun(benchmark::State& AState) {
  orvane::testing::TTestRegistry registry;
  orvane::runner::TExternalSource source(kManyProgram, registry);
  if (!source.Load(60)) {
    AState.SkipWithError("the listing failed");
    return;
  }
  const std::vector<orvane::testing::TTestNode*> tests = source.Root()->Tests();
  // The worker command is empty because the tests come from the external source. The run holds a
  // pointer to that source, and the test nodes belong to its tree, so the source is declared first
  // and destroyed last.
  orvane::runner::TIsolatedRun run({});
  run.SetSources({&source});
  run.SetJobs(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    const orvane::testing::TRunResults& results = run.Run(tests);
    Check(results.Passed() && results.RunCount() == tests.size(), AState, "a test did not pass");
  }
}

// The tests of the bench program whose path holds AFilter, run by the runner in range(0) jobs;
// with ACrash, the 500th test of the batch suite crashes.
void GoogleTestSuite(benchmark::State& AState, const char* AFilter, bool ACrash) {
  orvane::testing::TTestRegistry registry;
  orvane::runner::TExternalSource source(QStringLiteral(ORVANE_GTEST_BENCH), registry);
  if (!source.Load(60)) {
    AState.SkipWithError("the listing failed");
    return;
  }
  std::vector<orvane::testing::TTestNode*> tests;
  // The filters have a slash at both ends, so they match a whole level of the path: "/Batch/"
  // would not pick up a level named "Batches".
  for (orvane::testing::TTestNode* test : source.Root()->Tests())
    if (test->Path("/").find(AFilter) != std::string::npos)
      tests.push_back(test);
  // Child processes inherit the environment of this one, so the variable is set before the run
  // starts them, but after the listing, which is not meant to see it.
  if (ACrash)
    qputenv("ORVANE_BENCH_CRASH", "1");
  orvane::runner::TIsolatedRun run({});
  run.SetSources({&source});
  run.SetJobs(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    const orvane::testing::TRunResults& results = run.Run(tests);
    // A crash must count as exactly one error and no failure, and the result count must still
    // equal the number of tests, so tests lost after the crash would be noticed.
    Check(results.RunCount() == tests.size() && results.ErrorCount() == (ACrash ? 1u : 0u) &&
              results.FailureCount() == 0,
          AState, "a result is missing or wrong");
  }
  // All benchmarks share this process and may run interleaved, so a variable left behind would
  // reach the children of the next one. Removing it when it was never set does nothing.
  qunsetenv("ORVANE_BENCH_CRASH");
}

// Real time is used because the work happens in child processes, whose CPU time is not in the CPU
// time the library measures for this one. The names and arguments form the keys that
// PrintGoogleTest looks up, so change them in both places.
void RegisterGoogleTest() {
  for (auto* b :
       {benchmark::RegisterBenchmark("gtest/sleeping", GoogleTestSuite, "/Sleeping/", false)
            ->Arg(1)
            ->Arg(kManyJobs),
        benchmark::RegisterBenchmark("gtest/busy", GoogleTestSuite, "/Busy/", false)
            ->Arg(kManyJobs),
        benchmark::RegisterBenchmark("gtest/busy_own", GoogleTestBenchOwn,
                                     QStringList{QStringLiteral("--gtest_filter=Bench/Busy.*")}),
        benchmark::RegisterBenchmark("gtest/batch", GoogleTestSuite, "/Batch/", false)->Arg(1),
        benchmark::RegisterBenchmark("gtest/batch_crash", GoogleTestSuite, "/Batch/", true)
            ->Arg(1)})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  // One fixed file in the temporary directory receives the JSON listing, and each iteration writes
  // it anew.
  const QString json = QDir::temp().filePath(QStringLiteral("orvane-bench-listing.json"));
  for (auto* b :
       {benchmark::RegisterBenchmark("gtest/listing", GoogleTestListing),
        benchmark::RegisterBenchmark("gtest/own_listing", GoogleTestOwn,
                                     QStringList{QStringLiteral("--gtest_list_tests"),
                                                 QStringLiteral("--gtest_output=json:") + json}),
        benchmark::RegisterBenchmark("gtest/own_run", GoogleTestOwn, QStringList{}),
        benchmark::RegisterBenchmark("gtest/run", GoogleTestRun)->Arg(Cores())})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void PrintGoogleTest(const std::map<std::string, double>& AMedians) {
  // A benchmark left out by a filter has no median and reads as 0; the ratios below check their
  // divisor, so they print as 0 instead of dividing by it.
  auto at = [&](const std::string& AName) {
    auto found = AMedians.find(AName);
    return found == AMedians.end() ? 0.0 : found->second;
  };
  // The runner both lists and runs, so its share is taken against the sum of the program's two: 20
  // ms and 30 ms against a run of 100 ms print as 2.00x.
  const double listing = at("gtest/own_listing"), own = at("gtest/own_run");
  const double run = at("gtest/run/" + std::to_string(Cores()));
  std::printf(
      "GoogleTest, 10,000 trivial tests: listed by the runner in %.1f ms; the program's own "
      "listing %.1f ms and run %.1f ms; the runner's run with %d jobs %.1f ms (%.2fx of the "
      "program's two)\n",
      at("gtest/listing"), listing, own, Cores(), run,
      listing + own > 0 ? run / (listing + own) : 0.0);
  const std::string many = std::to_string(kManyJobs);
  // The ratio is many jobs over one, so smaller is better; perfect overlap in 15 jobs would give
  // 400 / 6,000, or 0.067.
  const double sleepOne = at("gtest/sleeping/1"), sleepMany = at("gtest/sleeping/" + many);
  std::printf("GoogleTest, 300 tests of 20 ms: %.1f ms with 1 job, %.1f ms with %s (%.3fx)\n",
              sleepOne, sleepMany, many.c_str(), sleepOne > 0 ? sleepMany / sleepOne : 0.0);
  // Here the divisor is the program's own run without the runner: 3,000 ms of its own against 300
  // ms with jobs prints as 0.100x. Below 1, the jobs gain more than the runner costs.
  const double busy = at("gtest/busy/" + many), busyOwn = at("gtest/busy_own");
  std::printf(
      "GoogleTest, 10,000 tests of 300 us: %.1f ms with %s jobs, the program's own run "
      "%.1f ms (%.3fx)\n",
      busy, many.c_str(), busyOwn, busyOwn > 0 ? busy / busyOwn : 0.0);
  const double batch = at("gtest/batch/1"), crash = at("gtest/batch_crash/1");
  std::printf(
      "GoogleTest, 1,000 tests in one job: %.1f ms, %.1f ms with a crash at the 500th "
      "(%.2fx), every other test reported\n",
      batch, crash, batch > 0 ? crash / batch : 0.0);
}
#endif

void RegisterAll() {
#ifdef ORVANE_GTEST_MANY
  RegisterGoogleTest();
#endif
  // Each name with its arguments is a key that PrintTable reads, such as run/isolated/10000/1, so
  // the two must change together. The case with one test and one job is there to be subtracted: it
  // stands for the fixed cost of an isolated run.
  for (auto* b :
       {benchmark::RegisterBenchmark("run/in_process", InProcess)->Arg(kTrivialTests),
        benchmark::RegisterBenchmark("run/isolated", Isolated)->Args({kTrivialTests, 1}),
        benchmark::RegisterBenchmark("run/isolated", Isolated)->Args({kTrivialTests, Cores()}),
        benchmark::RegisterBenchmark("run/isolated", Isolated)->Args({1, 1}),
        benchmark::RegisterBenchmark("run/sleeping", Sleeping)->Args({kSleepingTests, 1}),
        benchmark::RegisterBenchmark("run/sleeping", Sleeping)->Args({kSleepingTests, kManyJobs}),
        benchmark::RegisterBenchmark("worker/start", WorkerStart),
        benchmark::RegisterBenchmark("program/run_isolated_17", Program, QStringList{}),
        benchmark::RegisterBenchmark("program/run_in_process_17", Program,
                                     QStringList{QStringLiteral("--in-process")})})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Passes every report on to the console and keeps the medians of wall time, in ms, by name.
class TMedianCollector : public benchmark::ConsoleReporter {
 public:
  // The library calls this many times, once for each batch of finished runs, so the maps fill up
  // over the whole program and are complete only after RunBenchmarks returns.
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    ReportCounters(AReports);
    for (const Run& run : AReports) {
      // The key is made of the function name and arguments only. The full name would also carry
      // parts such as real_time, and the lookups in the tables would miss it.
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      // A single run (flags without repetitions) stands for its median.
      if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
          (run.run_type == Run::RT_Iteration && Medians.count(name) == 0))
        Medians[name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> Medians;
  std::map<std::string, double> CpuPerTest;  // microseconds, the median's

  // Follows the same rule as the medians, for the CPU counter. Benchmarks that never call
  // CountCpu, such as worker/start, have no such counter and get no entry.
  void ReportCounters(const std::vector<Run>& AReports) {
    for (const Run& run : AReports) {
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      const auto found = run.counters.find("cpu_us_per_test");
      if (found != run.counters.end() &&
          ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
           (run.run_type == Run::RT_Iteration && CpuPerTest.count(name) == 0)))
        CpuPerTest[name] = found->second;
    }
  }
};

void PrintTable(const TMedianCollector& ACollector) {
  const std::map<std::string, double>& AMedians = ACollector.Medians;
  // A missing median reads as 0 here too, so after a filtered run the lines still print, and
  // figures built on absent benchmarks say nothing.
  auto at = [&](const std::string& AName) {
    auto found = AMedians.find(AName);
    return found == AMedians.end() ? 0.0 : found->second;
  };
  auto cpu = [&](const std::string& AName) {
    auto found = ACollector.CpuPerTest.find(AName);
    return found == ACollector.CpuPerTest.end() ? 0.0 : found->second;
  };
  const std::string n = "/" + std::to_string(kTrivialTests);
  const std::string cores = std::to_string(Cores());
  const double inProcess = at("run/in_process" + n), isolated = at("run/isolated" + n + "/1");
  const double parallel = at("run/isolated" + n + "/" + cores);
  const double one = at("run/isolated/1/1");
  std::printf("\nMedians, wall time\n\n");
  std::printf(
      "%d trivial tests: in-process %.1f ms, isolated %.1f ms with 1 job, %.1f ms with "
      "%s jobs (%.2fx of 1 job); %.1f ms with one test\n",
      kTrivialTests, inProcess, isolated, parallel, cores.c_str(),
      isolated > 0 ? parallel / isolated : 0.0, one);
  // The first figure takes away the one-test run, which holds the start-up and one test, so 9,999
  // tests remain to divide by. With 560 ms isolated, 50 ms for one test and 10 ms in-process, it
  // is 500 ms / 9,999, about 50 us; the second keeps the start-up: 550 ms / 10,000 = 55 us.
  std::printf(
      "Extra wall time of isolation per test, 1 job: %.2f us (%.2f us with the worker's "
      "start)\n",
      (isolated - one - inProcess) * 1e3 / (kTrivialTests - 1),
      (isolated - inProcess) * 1e3 / kTrivialTests);
  // These values are already per test, so the extra of isolation is a plain difference: 30 us
  // isolated less 2 us in-process is 28 us.
  const double inProcessCpu = cpu("run/in_process" + n);
  std::printf(
      "CPU time per test (this process and its workers): in-process %.2f us, isolated "
      "%.2f us with 1 job, %.2f us with %s jobs; isolation's extra %.2f us and %.2f us\n",
      inProcessCpu, cpu("run/isolated" + n + "/1"), cpu("run/isolated" + n + "/" + cores),
      cores.c_str(), cpu("run/isolated" + n + "/1") - inProcessCpu,
      cpu("run/isolated" + n + "/" + cores) - inProcessCpu);
  const std::string sleeping = "run/sleeping/" + std::to_string(kSleepingTests);
  const double serial = at(sleeping + "/1"), wide = at(sleeping + "/" + std::to_string(kManyJobs));
  std::printf("%d tests of 20 ms: %.1f ms with 1 job, %.1f ms with %d jobs (%.3fx of 1 job)\n",
              kSleepingTests, serial, wide, kManyJobs, serial > 0 ? wide / serial : 0.0);
  std::printf("Start-up of an orvanetestcase worker, with one test: %.1f ms\n", at("worker/start"));
  std::printf("orvanetestcase --run, its 17 tests: isolated %.1f ms, in-process %.1f ms\n",
              at("program/run_isolated_17"), at("program/run_in_process_17"));
#ifdef ORVANE_GTEST_MANY
  PrintGoogleTest(AMedians);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // This has to come before the check for a worker: a worker is a new process with an empty
  // registry of its own and can only run tests registered there.
  RegisterTrivialTests();
  // A worker leaves here, before any benchmark is registered or any benchmark flag is parsed, and
  // its exit code is what RunWorker answers.
  if (orvane::runner::IsWorkerInvocation(argc, argv)) {
    QCoreApplication application(argc, argv);
    return orvane::runner::RunWorker(orvane::testing::GetTestRegistry());
  }
  QCoreApplication application(argc, argv);
  RegisterAll();
  TMedianCollector collector;
  // The defaults apply only to a start without arguments. With just a filter given there are no
  // repetitions and no medians, which is why the collector also accepts single runs.
  if (!orvane::bench::RunBenchmarks(
          argc, argv,
          {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
           orvane::bench::kInterleave},
          collector))
    return 1;
  PrintTable(collector);
  return 0;
}

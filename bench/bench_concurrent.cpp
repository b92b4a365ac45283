// Event runs from many threads at once: TConcurrentEventManager against the peers a program
// with threads would use, on 1, 2, 4, 8 and 15 threads, each pinned to its own core (the
// benchmark threads pin themselves: thread i takes the i-th core this process may use, so run
// it without taskset, or with a taskset of at least 16 cores).
//
//   bench_concurrent [google benchmark flags]
//
// Without flags it runs every benchmark with 5 interleaved repetitions and prints, after the
// usual report, every benchmark's median (wall-clock ns per operation over all its threads)
// and the table of throughputs and ratios. Other bench_concurrent_*.cpp files of the folder are
// linked in and add their own rows (see bench_concurrent.hpp). --benchmark_out=FILE
// --benchmark_out_format=json writes what scripts/bench-plot draws.
//
// Peers: Boost.Signals2 (its default, thread-safe), TEventManager behind a std::mutex (what a
// program does without this library's help), a std::shared_mutex over a map of vectors of
// std::function (held while the callbacks run), and an atomically swapped std::shared_ptr
// snapshot per identifier. Every callback is the same cheap out-of-line body.
//
// Rows: run (one identifier, 8 subscribers, every thread running it), among (1,000 identifiers
// of 8 subscribers, each thread its own random sequence), churn (8 running threads while one
// more subscribes and unsubscribes on their identifier as fast as it can, with the churner's
// pairs per second), churn_floor (the same 8 runs of 8 calls while one line that every run
// reads is written every N ns: the least any writer that must publish costs the runs), pair
// (one Subscribe and Unsubscribe at 8 subscribers while 8 threads run the identifier).
#include "bench_concurrent.hpp"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_main.hpp"
#include "orvane.concurrentevent.hpp"
#include "orvane.event.hpp"

using namespace orvane;
using namespace orvane::bench::concurrent;

namespace {

constexpr LongWord kIds = 1000;
constexpr int kSubscribers = 8;
constexpr LongWord kOneId = 7;
constexpr int kChurnRunners = 8;
// The floor's writer's periods, ns: none, and one write in 2 us, 1 us and 500 ns.
constexpr int kFloorPeriods[] = {0, 2000, 1000, 500};

// The one callback body, out of line so that every contestant pays one real call.
__attribute__((noinline)) void Body(TAnyValue* AData) {
  benchmark::DoNotOptimize(AData);
}
void Callback(TAnyValue* AData) {
  Body(AData);
}

TAny<LongInt> gBox(1);

struct TOurs {
  TConcurrentEventManager Manager;
  TSubscription Subscribe(LongWord AId) { return Manager.Subscribe(AId, Callback); }
  void Unsubscribe(TSubscription AHandle) { Manager.Unsubscribe(AHandle); }
  void Run(LongWord AId) { Manager.Run(AId, &gBox); }
};

// TEventManager as it is, only ever on one thread: the single-threaded figure.
struct TSingle {
  TEventManager Manager;
  TSubscription Subscribe(LongWord AId) { return Manager.Subscribe(AId, Callback); }
  void Run(LongWord AId) { Manager.Run(AId, &gBox); }
};

struct TMutexWrapped {
  std::mutex Lock;
  TEventManager Manager;
  TSubscription Subscribe(LongWord AId) {
    std::lock_guard<std::mutex> guard(Lock);
    return Manager.Subscribe(AId, Callback);
  }
  void Run(LongWord AId) {
    std::lock_guard<std::mutex> guard(Lock);
    Manager.Run(AId, &gBox);
  }
};

struct TSignals2 {
  using TSignal = boost::signals2::signal<void(TAnyValue*)>;
  std::unordered_map<LongWord, std::unique_ptr<TSignal>> Signals;
  TSignals2() {
    for (LongWord id = 0; id < kIds; ++id)
      Signals.emplace(id, std::make_unique<TSignal>());
  }
  boost::signals2::connection Subscribe(LongWord AId) {
    return Signals.find(AId)->second->connect(Callback);
  }
  void Unsubscribe(const boost::signals2::connection& AConnection) { AConnection.disconnect(); }
  void Run(LongWord AId) { (*Signals.find(AId)->second)(&gBox); }
};

struct TSharedMutexVector {
  std::shared_mutex Lock;
  std::unordered_map<LongWord, std::vector<std::function<void(TAnyValue*)>>> Map;
  int Subscribe(LongWord AId) {
    std::unique_lock<std::shared_mutex> guard(Lock);
    Map[AId].emplace_back(Callback);
    return 0;
  }
  void Run(LongWord AId) {
    std::shared_lock<std::shared_mutex> guard(Lock);
    const auto found = Map.find(AId);
    if (found != Map.end())
      for (const auto& callback : found->second)
        callback(&gBox);
  }
};

struct TAtomicSnapshot {
  using TList = std::vector<std::function<void(TAnyValue*)>>;
  std::unordered_map<LongWord, std::unique_ptr<std::atomic<std::shared_ptr<const TList>>>> Map;
  TAtomicSnapshot() {
    for (LongWord id = 0; id < kIds; ++id)
      Map.emplace(id, std::make_unique<std::atomic<std::shared_ptr<const TList>>>(
                          std::make_shared<const TList>()));
  }
  int Subscribe(LongWord AId) {
    auto& slot = *Map.find(AId)->second;
    auto copy = std::make_shared<TList>(*slot.load());
    copy->emplace_back(Callback);
    slot.store(std::move(copy));
    return 0;
  }
  void Run(LongWord AId) {
    const std::shared_ptr<const TList> list = Map.find(AId)->second->load();
    for (const auto& callback : *list)
      callback(&gBox);
  }
};

// Each contestant once for the whole program, with kSubscribers on each of kIds identifiers,
// made on first use (thread-safely: the benchmark threads may ask together).
template <typename T>
T& Contestant() {
  static T* const contestant = [] {
    auto* made = new T;
    for (LongWord id = 0; id < kIds; ++id)
      for (int i = 0; i < kSubscribers; ++i)
        made->Subscribe(id);
    return made;
  }();
  return *contestant;
}

template <typename T>
void RunOne(benchmark::State& AState) {
  PinToCore(AState.thread_index());
  T& contestant = Contestant<T>();
  for (auto _ : AState)
    contestant.Run(kOneId);
  AState.SetItemsProcessed(AState.iterations());
}

template <typename T>
void RunAmong(benchmark::State& AState) {
  PinToCore(AState.thread_index());
  T& contestant = Contestant<T>();
  std::mt19937 random(static_cast<unsigned>(AState.thread_index()) * 7919u + 1u);
  std::vector<LongWord> sequence(4096);
  for (LongWord& id : sequence)
    id = static_cast<LongWord>(random() % kIds);
  std::size_t i = 0;
  for (auto _ : AState)
    contestant.Run(sequence[i++ & (sequence.size() - 1)]);
  AState.SetItemsProcessed(AState.iterations());
}

// Subscribes and unsubscribes on AId of AContestant on its own core until AStop; APairs answers
// how many pairs a second it made.
template <typename T>
std::thread StartChurn(T& AContestant, LongWord AId, int ACore, std::atomic<bool>& AStop,
                       double& APairs) {
  return std::thread([&AContestant, AId, ACore, &AStop, &APairs] {
    PinToCore(ACore);
    const auto start = std::chrono::steady_clock::now();
    long pairs = 0;
    for (; !AStop.load(std::memory_order_relaxed); ++pairs)
      AContestant.Unsubscribe(AContestant.Subscribe(AId));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    APairs = static_cast<double>(pairs) / took.count();
  });
}

// The run row's contestant, its runs on kChurnRunners threads, while one more thread churns.
template <typename T>
void RunChurned(benchmark::State& AState) {
  PinToCore(AState.thread_index());
  T& contestant = Contestant<T>();
  static std::atomic<bool> stop;
  static std::thread churner;
  static double pairs = 0;
  if (AState.thread_index() == 0) {
    stop.store(false);
    churner = StartChurn(contestant, kOneId, kChurnRunners, stop, pairs);
  }
  for (auto _ : AState)
    contestant.Run(kOneId);
  AState.SetItemsProcessed(AState.iterations());
  if (AState.thread_index() == 0) {
    stop.store(true);
    churner.join();
    AState.counters["churner_pairs_per_s"] = pairs;  // the other threads add 0
  }
}

// The floor of the churn row: runs of the same 8 out-of-line calls, each first reading one line
// that a writer on its own core writes every range(0) ns (0: no writer). A Subscribe or an
// Unsubscribe must change at least one line that every later run reads, so no writer making
// writes at that pace can cost the runs less.
struct alignas(64) TFloorLine {
  std::atomic<std::uint64_t> Version{0};
};
TFloorLine gFloorLine;

void RunFloor(benchmark::State& AState) {
  PinToCore(AState.thread_index());
  const std::chrono::nanoseconds period(AState.range(0));
  static std::atomic<bool> stop;
  static std::thread writer;
  if (AState.thread_index() == 0 && period.count() > 0) {
    stop.store(false);
    writer = std::thread([period] {
      PinToCore(kChurnRunners);
      for (auto next = std::chrono::steady_clock::now(); !stop.load(std::memory_order_relaxed);) {
        gFloorLine.Version.fetch_add(1, std::memory_order_release);
        for (next += period; std::chrono::steady_clock::now() < next;) {
        }
      }
    });
  }
  void (*const calls[kSubscribers])(TAnyValue*) = {Callback, Callback, Callback, Callback,
                                                   Callback, Callback, Callback, Callback};
  for (auto _ : AState) {
    benchmark::DoNotOptimize(gFloorLine.Version.load(std::memory_order_acquire));
    for (auto* call : calls)
      call(&gBox);
  }
  AState.SetItemsProcessed(AState.iterations());
  if (AState.thread_index() == 0 && writer.joinable()) {
    stop.store(true);
    writer.join();
  }
}

// One Subscribe and Unsubscribe on an identifier of 8 subscribers while kChurnRunners threads
// run it, on cores of their own.
template <typename T>
void PairWhileRunning(benchmark::State& AState) {
  PinToCore(0);
  T contestant;
  for (int i = 0; i < kSubscribers; ++i)
    contestant.Subscribe(kOneId);
  std::atomic<bool> stop{false};
  std::vector<std::thread> runners;
  for (int t = 1; t <= kChurnRunners; ++t)
    runners.emplace_back([&, t] {
      PinToCore(t);
      while (!stop.load(std::memory_order_relaxed))
        contestant.Run(kOneId);
    });
  for (auto _ : AState)
    contestant.Unsubscribe(contestant.Subscribe(kOneId));
  stop.store(true);
  for (std::thread& runner : runners)
    runner.join();
}

const char* const kPeers[] = {"ours", "signals2", "mutex_manager", "shared_mutex", "atomic_sp"};

std::string Name(const std::string& ARow, const std::string& APeer, int AThreads) {
  return ARow + "/" + APeer + "/real_time/threads:" + std::to_string(AThreads);
}

template <typename T>
void RegisterScaling(const std::string& APeer) {
  for (int threads : kThreadCounts) {
    benchmark::RegisterBenchmark(("run/" + APeer).c_str(), RunOne<T>)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("among/" + APeer).c_str(), RunAmong<T>)
        ->Threads(threads)
        ->UseRealTime();
  }
}

void RegisterAll() {
  benchmark::RegisterBenchmark("run/single_manager", RunOne<TSingle>)->Threads(1)->UseRealTime();
  benchmark::RegisterBenchmark("among/single_manager", RunAmong<TSingle>)
      ->Threads(1)
      ->UseRealTime();
  RegisterScaling<TOurs>("ours");
  RegisterScaling<TSignals2>("signals2");
  RegisterScaling<TMutexWrapped>("mutex_manager");
  RegisterScaling<TSharedMutexVector>("shared_mutex");
  RegisterScaling<TAtomicSnapshot>("atomic_sp");
  benchmark::RegisterBenchmark("churn/ours", RunChurned<TOurs>)
      ->Threads(kChurnRunners)
      ->UseRealTime();
  benchmark::RegisterBenchmark("churn/signals2", RunChurned<TSignals2>)
      ->Threads(kChurnRunners)
      ->UseRealTime();
  for (int period : kFloorPeriods)
    benchmark::RegisterBenchmark("churn_floor", RunFloor)
        ->Arg(period)
        ->Threads(kChurnRunners)
        ->UseRealTime();
  // CPU time of the calling thread: on a shared machine its wall time is mostly the time its
  // core spends on other processes (measured at 10x the CPU time, steadily, under load 16).
  benchmark::RegisterBenchmark("pair/ours", PairWhileRunning<TOurs>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pair/signals2", PairWhileRunning<TSignals2>)
      ->Unit(benchmark::kMicrosecond);
}

void PrintScaling(const TMedians& AMedians, const std::string& ARow) {
  auto ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
  std::printf("\n%s: total runs per second (millions), and ours against the others\n",
              ARow.c_str());
  std::printf("%7s", "threads");
  for (const char* peer : kPeers)
    std::printf(" %13s", peer);
  std::printf(" %9s %9s %9s\n", "ours/1thr", "ours/s2", "ours/mtx");
  const double ours1 = MillionsPerSecond(MedianOf(AMedians, Name(ARow, "ours", 1)));
  for (int threads : kThreadCounts) {
    std::printf("%7d", threads);
    for (const char* peer : kPeers)
      std::printf(" %13.2f", MillionsPerSecond(MedianOf(AMedians, Name(ARow, peer, threads))));
    const double ours = MillionsPerSecond(MedianOf(AMedians, Name(ARow, "ours", threads)));
    std::printf(
        " %9.2f %9.2f %9.2f\n", ratio(ours, ours1),
        ratio(ours, MillionsPerSecond(MedianOf(AMedians, Name(ARow, "signals2", threads)))),
        ratio(ours, MillionsPerSecond(MedianOf(AMedians, Name(ARow, "mutex_manager", threads)))));
  }
  const double single = MedianOf(AMedians, Name(ARow, "single_manager", 1));
  const double oursNs = MedianOf(AMedians, Name(ARow, "ours", 1));
  std::printf("1 thread: ours %.2f ns, TEventManager::Run %.2f ns, ratio %.2f\n", oursNs, single,
              ratio(oursNs, single));
}

const TSummarySection kEventRows("1 events", [](const TMedians& AMedians) {
  auto ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
  PrintScaling(AMedians, "run");
  PrintScaling(AMedians, "among");
  std::printf("\nRuns on %d threads while one more subscribes and unsubscribes (Mops/s)\n",
              kChurnRunners);
  for (const char* peer : {"ours", "signals2"}) {
    const double churned = MillionsPerSecond(MedianOf(AMedians, Name("churn", peer, 8)));
    const double quiet = MillionsPerSecond(MedianOf(AMedians, Name("run", peer, 8)));
    const double pairs = MedianOf(AMedians, Name("churn", peer, 8) + "#churner_pairs_per_s");
    std::printf(
        "%-9s churned %9.2f, without %9.2f, ratio %.2f; churner %.0f k pairs/s (a write "
        "each %.0f ns)\n",
        peer, churned, quiet, ratio(churned, quiet), pairs / 1e3, ratio(0.5e9, pairs));
  }
  auto floorAt = [&](int APeriod) {
    return MillionsPerSecond(
        MedianOf(AMedians, Name("churn_floor", std::to_string(APeriod), kChurnRunners)));
  };
  std::printf("floor: one line that every run reads, written every N ns; ratio to no writes\n");
  for (int period : kFloorPeriods)
    if (period > 0)
      std::printf("  %5d ns: %9.2f Mops/s, ratio %.2f\n", period, floorAt(period),
                  ratio(floorAt(period), floorAt(0)));
  std::printf("\nOne Subscribe + Unsubscribe at 8 subscribers while %d threads run (CPU): ",
              kChurnRunners);
  std::printf("ours %.3f us, signals2 %.3f us\n", MedianOf(AMedians, "pair/ours") / 1e3,
              MedianOf(AMedians, "pair/signals2") / 1e3);
});

// Passes every report on to the console and keeps the medians of wall-clock time, in
// nanoseconds, by name.
class TMedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& run : AReports) {
      // A median where there are repetitions, the single run's figure otherwise.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
        const double toNs = run.time_unit == benchmark::kMicrosecond   ? 1e3
                            : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                       : 1.0;
        Medians[run.run_name.str()] = (run.run_name.time_type.empty() ? run.GetAdjustedCPUTime()
                                                                      : run.GetAdjustedRealTime()) *
                                      toNs;
        // Counters beside, as NAME#COUNTER.
        for (const auto& [counter, value] : run.counters)
          Medians[run.run_name.str() + "#" + counter] = value.value;
      }
    }
  }
  TMedians Medians;
};

void PrintMedians(const TMedians& AMedians) {
  std::printf(
      "\nMedians, ns per operation: wall-clock over all threads for real_time rows (Mops/s = "
      "total), CPU otherwise\n\n");
  std::printf("%-56s %12s %10s\n", "benchmark", "ns/op", "Mops/s");
  for (const auto& [name, ns] : AMedians)
    if (name.find('#') == std::string::npos)  // a counter, printed by its section
      std::printf("%-56s %12.2f %10.2f\n", name.c_str(), ns, MillionsPerSecond(ns));
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  TMedianCollector collector;
  if (!orvane::bench::RunBenchmarks(
          argc, argv,
          {"--benchmark_repetitions=5", orvane::bench::kInterleave,
           "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1"},
          collector))
    return 1;
  PrintMedians(collector.Medians);
  TSummarySection::PrintAll(collector.Medians);
  return 0;
}

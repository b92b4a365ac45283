// The hash table against the standard library and abseil, in one process.
//
//   build/bench/bench_containers            (a RelWithDebInfo or Release build; make bench)
//
// Every case runs with repetitions, interleaved at random across all cases; the program ends
// with a table of the medians: ns per element, the ratio to std::unordered_map, the ratio to
// the better of std::unordered_map and absl::flat_hash_map, and for inserts the page faults per
// inserted key (getrusage). Then the bytes each table holds per stored entry. Keys are 32-bit,
// values 8-byte pointers; "seq" keys are 0..N-1 (misses N..2N-1), "random" keys are distinct
// draws of a fixed generator (misses are other draws), probed in the order they went in;
// "shuffled" are the random keys probed in a shuffled order through SearchDefault(key, nullptr),
// for the table made as the action manager's interface describes it. Ordinary Google Benchmark
// flags
// (--benchmark_filter=...) still apply.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include "bench_main.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "container.hashtable.hpp"
#include "orvane.action.hpp"

namespace {

using namespace orvane;

LongWord HashID(LongWord Key) {
  return Key;
}

// The general form, hashing through the function pointer given at construction (a function of
// the caller's own; the default function; HashActionID by name, as the action manager's
// interface describes its tables), and the form the managers use, whose hash is inlined by its
// type.
using TTable = THashTable<LongWord, void*, TCompareFunctorLongWord>;
using TByNameTable = THashTable<TActionID, void*, TActionManager::TActionIDCompareFunctor>;
using TInlineTable = THashTable<LongWord, void*, TCompareFunctorLongWord, TInlineHash<HashInteger>>;
using TStdMap = std::unordered_map<std::uint32_t, void*>;
using TAbslMap = absl::flat_hash_map<std::uint32_t, void*>;

constexpr int Repetitions = 7;
constexpr int LargeRepetitions = 5;  // for 1e7, where one repetition takes seconds
const std::vector<std::size_t> Sizes = {1000, 100000, 1000000, 10000000};
constexpr std::size_t Large = 10000000;

// N distinct keys, and N more that are none of them.
struct TKeys {
  std::vector<std::uint32_t> Present;
  std::vector<std::uint32_t> Absent;
};

const TKeys& KeysFor(std::size_t N, bool ARandom) {
  static std::map<std::pair<std::size_t, bool>, TKeys> cache;
  auto found = cache.find({N, ARandom});
  if (found != cache.end())
    return found->second;
  TKeys keys;
  if (ARandom) {
    std::mt19937 random(static_cast<std::uint32_t>(N));
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(2 * N);
    while (keys.Present.size() < N)
      if (std::uint32_t k = random(); seen.insert(k).second)
        keys.Present.push_back(k);
    while (keys.Absent.size() < N)
      if (std::uint32_t k = random(); seen.insert(k).second)
        keys.Absent.push_back(k);
  } else {
    for (std::size_t i = 0; i < N; ++i) {
      keys.Present.push_back(static_cast<std::uint32_t>(i));
      keys.Absent.push_back(static_cast<std::uint32_t>(N + i));
    }
  }
  return cache.emplace(std::make_pair(N, ARandom), std::move(keys)).first->second;
}

void* ValueFor(std::uint32_t Key) {
  return reinterpret_cast<void*>(std::uintptr_t{Key} + 1);
}

// The tables behind one small interface, so that every case runs the same code.
struct TOrvaneOps {
  using Map = TTable;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(HashID); }
  static void Insert(Map& M, std::uint32_t K) { static_cast<void>(M.Insert(K, ValueFor(K))); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.Find(K) != nullptr; }
  static void Remove(Map& M, std::uint32_t K) { M.Remove(K); }
};

struct TOrvaneDefaultOps : TOrvaneOps {
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
};

struct TOrvaneByNameOps {
  using Map = TByNameTable;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(HashActionID); }
  static void Insert(Map& M, std::uint32_t K) { static_cast<void>(M.Insert(K, ValueFor(K))); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.Find(K) != nullptr; }
  static void* SearchDefault(const Map& M, std::uint32_t K) { return M.SearchDefault(K, nullptr); }
  static void Remove(Map& M, std::uint32_t K) { M.Remove(K); }
};

struct TOrvaneInlineOps {
  using Map = TInlineTable;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
  static void Insert(Map& M, std::uint32_t K) { static_cast<void>(M.Insert(K, ValueFor(K))); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.Find(K) != nullptr; }
  static void Remove(Map& M, std::uint32_t K) { M.Remove(K); }
};

struct TStdOps {
  using Map = TStdMap;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
  static void Insert(Map& M, std::uint32_t K) { M.insert_or_assign(K, ValueFor(K)); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.find(K) != M.end(); }
  static void* SearchDefault(const Map& M, std::uint32_t K) {
    const auto found = M.find(K);
    return found == M.end() ? nullptr : found->second;
  }
  static void Remove(Map& M, std::uint32_t K) { M.erase(K); }
};

struct TAbslOps {
  using Map = TAbslMap;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
  static void Insert(Map& M, std::uint32_t K) { M.insert_or_assign(K, ValueFor(K)); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.find(K) != M.end(); }
  static void* SearchDefault(const Map& M, std::uint32_t K) {
    const auto found = M.find(K);
    return found == M.end() ? nullptr : found->second;
  }
  static void Remove(Map& M, std::uint32_t K) { M.erase(K); }
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

template <typename Ops>
std::unique_ptr<typename Ops::Map> Filled(const std::vector<std::uint32_t>& AKeys) {
  auto map = Ops::Make();
  for (auto k : AKeys)
    Ops::Insert(*map, k);
  return map;
}

// One filled table per contestant and key set up to 1e6, kept for the whole run and shared by
// the search cases of every repetition. A 1e7 table is built for its case alone: kept, the
// gigabytes of them would leave the inserts of the run short of huge pages.
template <typename Ops>
std::shared_ptr<const typename Ops::Map> FilledFor(std::size_t N, bool ARandom) {
  if (N >= Large)
    return Filled<Ops>(KeysFor(N, ARandom).Present);
  static std::map<std::pair<std::size_t, bool>, std::shared_ptr<const typename Ops::Map>> cache;
  auto& slot = cache[{N, ARandom}];
  if (!slot)
    slot = Filled<Ops>(KeysFor(N, ARandom).Present);
  return slot;
}

// Construction and insertion are timed, and their page faults counted; the destruction of the
// filled table is not.
template <typename Ops>
void BenchInsert(benchmark::State& AState, std::size_t N, bool ARandom) {
  const auto& keys = KeysFor(N, ARandom).Present;
  long faults = 0;
  for (auto _ : AState) {
    const long faults_before = MinorFaults();
    const auto start = TClock::now();
    auto map = Ops::Make();
    for (auto k : keys)
      Ops::Insert(*map, k);
    AState.SetIterationTime(Seconds(start));
    faults += MinorFaults() - faults_before;
    benchmark::DoNotOptimize(map.get());
  }
  AState.counters["faults"] = benchmark::Counter(
      static_cast<double>(faults) / static_cast<double>(N), benchmark::Counter::kAvgIterations);
}

template <typename Ops>
void BenchSearch(benchmark::State& AState, std::size_t N, bool ARandom, bool AHit) {
  const auto& keys = KeysFor(N, ARandom);
  const auto filled = FilledFor<Ops>(N, ARandom);
  const auto& map = *filled;
  const auto& probes = AHit ? keys.Present : keys.Absent;
  for (auto _ : AState) {
    const auto start = TClock::now();
    std::size_t found = 0;
    for (auto k : probes)
      found += Ops::Contains(map, k);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(found);
    if (found != (AHit ? N : 0))
      AState.SkipWithError("wrong search result");
  }
}

// A program's lookups: random keys probed in an order of their own rather than the order they
// went in (which walks the records in the order they were made), through SearchDefault with a
// null default, as a program asks a table of pointers. The answers are summed, so that the value
// is read as well.
template <typename Ops>
void BenchSearchShuffled(benchmark::State& AState, std::size_t N, bool AHit) {
  const auto& keys = KeysFor(N, true);
  const auto filled = FilledFor<Ops>(N, true);
  const auto& map = *filled;
  std::vector<std::uint32_t> probes = AHit ? keys.Present : keys.Absent;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(static_cast<std::uint32_t>(N) + 7));
  for (auto _ : AState) {
    const auto start = TClock::now();
    std::uintptr_t sum = 0;
    for (auto k : probes)
      sum += reinterpret_cast<std::uintptr_t>(Ops::SearchDefault(map, k));
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(sum);
    if ((sum == 0) == AHit)
      AState.SkipWithError("wrong search result");
  }
}

// Only the removals are timed; each round starts from a freshly filled table.
template <typename Ops>
void BenchRemove(benchmark::State& AState, std::size_t N) {
  const auto& keys = KeysFor(N, true).Present;
  for (auto _ : AState) {
    auto map = Filled<Ops>(keys);
    const auto start = TClock::now();
    for (auto k : keys)
      Ops::Remove(*map, k);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(map.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Bytes held per stored entry, bucket array included: the standard and abseil tables through a
// counting allocator, ours through its own account. Requested bytes; allocator headers are not
// counted for any of them.

std::size_t gCountedBytes = 0;

template <typename T>
struct TCountingAllocator {
  using value_type = T;
  TCountingAllocator() = default;
  template <typename U>
  TCountingAllocator(const TCountingAllocator<U>&) noexcept {}
  T* allocate(std::size_t N) {
    gCountedBytes += N * sizeof(T);
    return std::allocator<T>().allocate(N);
  }
  void deallocate(T* P, std::size_t N) noexcept {
    gCountedBytes -= N * sizeof(T);
    std::allocator<T>().deallocate(P, N);
  }
  template <typename U>
  bool operator==(const TCountingAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename Map>
double BytesPerEntry(std::size_t N) {
  const auto& keys = KeysFor(N, true).Present;
  gCountedBytes = 0;
  double bytes = 0;
  {
    Map map;
    for (auto k : keys)
      map.insert_or_assign(k, ValueFor(k));
    bytes = static_cast<double>(gCountedBytes);
  }
  return bytes / static_cast<double>(N);
}

double OrvaneBytesPerEntry(std::size_t N) {
  const auto map = Filled<TOrvaneOps>(KeysFor(N, true).Present);
  return static_cast<double>(map->MemoryUsage()) / static_cast<double>(N);
}

// ---------------------------------------------------------------------------------------------
// Registration, collection of the medians, and the closing table.

const std::vector<std::string> Operations = {
    "insert seq",        "insert random",      "find hit seq",
    "find miss seq",     "find hit random",    "find miss random",
    "find hit shuffled", "find miss shuffled", "remove random"};
const std::vector<std::string> Containers = {
    "THashTable",        "THashTable default", "THashTable HashActionID",
    "THashTable inline", "std::unordered_map", "absl::flat_hash_map"};

// Which operations run at 1e7, where each repetition takes seconds.
bool RunsAtLarge(const std::string& AOperation) {
  return (AOperation.rfind("find", 0) == 0 && AOperation.find("shuffled") == std::string::npos) ||
         AOperation == "insert random";
}

void Register(const std::string& AName, int ARepetitions,
              std::function<void(benchmark::State&)> ABody) {
  benchmark::RegisterBenchmark(AName.c_str(), [ABody](benchmark::State& AState) { ABody(AState); })
      ->UseManualTime()
      ->Repetitions(ARepetitions)
      ->ReportAggregatesOnly(true)
      ->MinTime(0.05)
      ->Unit(benchmark::kMicrosecond);
}

template <typename Ops>
void RegisterCase(const std::string& AOperation, const std::string& AContainer, std::size_t N) {
  const std::string name = AOperation + "/" + AContainer + "/" + std::to_string(N);
  const int repetitions = N >= Large ? LargeRepetitions : Repetitions;
  const bool random = AOperation.find("random") != std::string::npos;
  const bool hit = AOperation.find("hit") != std::string::npos;
  if (AOperation.find("shuffled") != std::string::npos) {
    if constexpr (requires(const typename Ops::Map& M) { Ops::SearchDefault(M, 0u); }) {
      Register(name, repetitions,
               [N, hit](benchmark::State& s) { BenchSearchShuffled<Ops>(s, N, hit); });
    }
  } else if (AOperation.rfind("insert", 0) == 0) {
    Register(name, repetitions,
             [N, random](benchmark::State& s) { BenchInsert<Ops>(s, N, random); });
  } else if (AOperation.rfind("find", 0) == 0) {
    Register(name, repetitions,
             [N, random, hit](benchmark::State& s) { BenchSearch<Ops>(s, N, random, hit); });
  } else {
    Register(name, repetitions, [N](benchmark::State& s) { BenchRemove<Ops>(s, N); });
  }
}

void RegisterTables() {
  for (std::size_t n : Sizes) {
    for (const auto& op : Operations) {
      if (n >= Large && !RunsAtLarge(op))
        continue;
      RegisterCase<TOrvaneOps>(op, Containers[0], n);
      RegisterCase<TOrvaneDefaultOps>(op, Containers[1], n);
      RegisterCase<TOrvaneByNameOps>(op, Containers[2], n);
      RegisterCase<TOrvaneInlineOps>(op, Containers[3], n);
      RegisterCase<TStdOps>(op, Containers[4], n);
      RegisterCase<TAbslOps>(op, Containers[5], n);
    }
  }
}

struct TMedian {
  double Microseconds = 0;
  double Faults = -1;  // per inserted key; -1 where not counted
};

// Passes everything to the console and keeps the medians.
class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    for (const auto& run : AReports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        TMedian& median = FMedians[run.run_name.function_name];
        median.Microseconds = run.GetAdjustedRealTime();
        const auto faults = run.counters.find("faults");
        if (faults != run.counters.end())
          median.Faults = faults->second.value;
      }
    }
    ConsoleReporter::ReportRuns(AReports);
  }
  const std::map<std::string, TMedian>& Medians() const { return FMedians; }

 private:
  std::map<std::string, TMedian> FMedians;
};

void PrintSummary(const std::map<std::string, TMedian>& AMedians) {
  std::printf(
      "\nMedians of %d repetitions (%d at N=1e7), interleaved: ns per element; ratio to "
      "std::unordered_map and to the better of std::unordered_map and absl::flat_hash_map of "
      "the same run; page faults per inserted key\n\n",
      Repetitions, LargeRepetitions);
  std::printf("%-17s %-23s %9s %9s %8s %8s %8s\n", "operation", "container", "N", "ns/elem", "/std",
              "/best", "faults");
  auto find = [&](const std::string& AName) -> const TMedian* {
    const auto found = AMedians.find(AName);
    return found == AMedians.end() ? nullptr : &found->second;
  };
  for (const auto& op : Operations) {
    for (std::size_t n : Sizes) {
      const std::string suffix = "/" + std::to_string(n);
      const TMedian* std_map = find(op + "/std::unordered_map" + suffix);
      const TMedian* absl_map = find(op + "/absl::flat_hash_map" + suffix);
      double best = 0;
      if (std_map && absl_map)
        best = std::min(std_map->Microseconds, absl_map->Microseconds);
      for (const auto& c : Containers) {
        const TMedian* median = find(op + "/" + c + suffix);
        if (!median)
          continue;
        const double ns = median->Microseconds * 1000.0 / static_cast<double>(n);
        std::printf("%-17s %-23s %9zu %9.2f", op.c_str(), c.c_str(), n, ns);
        if (std_map && std_map->Microseconds > 0)
          std::printf(" %8.2f", median->Microseconds / std_map->Microseconds);
        else
          std::printf(" %8s", "-");
        if (best > 0)
          std::printf(" %8.2f", median->Microseconds / best);
        else
          std::printf(" %8s", "-");
        if (median->Faults >= 0)
          std::printf(" %8.4f", median->Faults);
        std::printf("\n");
      }
    }
  }
  std::printf(
      "\nBytes held per stored entry (4-byte keys, 8-byte values; bucket array and entry records "
      "included; allocator headers not counted)\n\n");
  std::printf("%-20s", "table");
  for (std::size_t n : Sizes)
    std::printf(" %10s", ("N=" + std::to_string(n)).c_str());
  std::printf("\n");
  using TCountingStd =
      std::unordered_map<std::uint32_t, void*, std::hash<std::uint32_t>,
                         std::equal_to<std::uint32_t>,
                         TCountingAllocator<std::pair<const std::uint32_t, void*>>>;
  using TCountingAbsl =
      absl::flat_hash_map<std::uint32_t, void*,
                          absl::container_internal::hash_default_hash<std::uint32_t>,
                          absl::container_internal::hash_default_eq<std::uint32_t>,
                          TCountingAllocator<std::pair<const std::uint32_t, void*>>>;
  std::printf("%-20s", "THashTable");
  for (std::size_t n : Sizes)
    std::printf(" %10.1f", OrvaneBytesPerEntry(n));
  std::printf("\n%-20s", "std::unordered_map");
  for (std::size_t n : Sizes)
    std::printf(" %10.1f", BytesPerEntry<TCountingStd>(n));
  std::printf("\n%-20s", "absl::flat_hash_map");
  for (std::size_t n : Sizes)
    std::printf(" %10.1f", BytesPerEntry<TCountingAbsl>(n));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  RegisterTables();
  TMedianReporter reporter;
  if (!orvane::bench::RunBenchmarks(argc, argv, {orvane::bench::kInterleave}, reporter))
    return 1;
  PrintSummary(reporter.Medians());
  return 0;
}

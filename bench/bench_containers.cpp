// The hash table against the standard library and abseil, in one process.
//
//   build-ht/bench/bench_containers            (a RelWithDebInfo or Release build)
//
// Every case runs with repetitions; the program ends with a table of the medians, the ratio of
// each to std::unordered_map, and the bytes each table holds per stored entry. Ordinary
// Google Benchmark flags (--benchmark_filter=...) still apply.
#include <benchmark/benchmark.h>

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

namespace {

using namespace orvane;

LongWord HashID(LongWord Key) {
  return Key;
}

using TTable = THashTable<LongWord, void*, TCompareFunctorLongWord>;
using TStdMap = std::unordered_map<std::uint32_t, void*>;
using TAbslMap = absl::flat_hash_map<std::uint32_t, void*>;

constexpr int Repetitions = 7;
const std::vector<std::size_t> Sizes = {1000, 100000, 1000000};

// N distinct random keys, and N more that are none of them.
struct TKeys {
  std::vector<std::uint32_t> Present;
  std::vector<std::uint32_t> Absent;
};

const TKeys& KeysFor(std::size_t N) {
  static std::map<std::size_t, TKeys> cache;
  auto found = cache.find(N);
  if (found != cache.end())
    return found->second;
  std::mt19937 random(static_cast<std::uint32_t>(N));
  std::unordered_set<std::uint32_t> seen;
  TKeys keys;
  while (keys.Present.size() < N)
    if (std::uint32_t k = random(); seen.insert(k).second)
      keys.Present.push_back(k);
  while (keys.Absent.size() < N)
    if (std::uint32_t k = random(); seen.insert(k).second)
      keys.Absent.push_back(k);
  return cache.emplace(N, std::move(keys)).first->second;
}

void* ValueFor(std::uint32_t Key) {
  return reinterpret_cast<void*>(std::uintptr_t{Key} + 1);
}

// The three tables behind one small interface, so that every case runs the same code.
struct TOrvaneOps {
  using Map = TTable;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(HashID); }
  static void Insert(Map& M, std::uint32_t K) { M.Insert(K, ValueFor(K)); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.Find(K) != nullptr; }
  static void Remove(Map& M, std::uint32_t K) { M.Remove(K); }
};

struct TStdOps {
  using Map = TStdMap;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
  static void Insert(Map& M, std::uint32_t K) { M.insert_or_assign(K, ValueFor(K)); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.find(K) != M.end(); }
  static void Remove(Map& M, std::uint32_t K) { M.erase(K); }
};

struct TAbslOps {
  using Map = TAbslMap;
  static std::unique_ptr<Map> Make() { return std::make_unique<Map>(); }
  static void Insert(Map& M, std::uint32_t K) { M.insert_or_assign(K, ValueFor(K)); }
  static bool Contains(const Map& M, std::uint32_t K) { return M.find(K) != M.end(); }
  static void Remove(Map& M, std::uint32_t K) { M.erase(K); }
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

template <typename Ops>
std::unique_ptr<typename Ops::Map> Filled(const std::vector<std::uint32_t>& AKeys) {
  auto map = Ops::Make();
  for (auto k : AKeys)
    Ops::Insert(*map, k);
  return map;
}

// Construction and insertion are timed; the destruction of the filled table is not.
template <typename Ops>
void BenchInsert(benchmark::State& AState, std::size_t N) {
  const auto& keys = KeysFor(N).Present;
  for (auto _ : AState) {
    const auto start = TClock::now();
    auto map = Ops::Make();
    for (auto k : keys)
      Ops::Insert(*map, k);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(map.get());
  }
}

template <typename Ops>
void BenchSearch(benchmark::State& AState, std::size_t N, bool AHit) {
  const auto& keys = KeysFor(N);
  const auto map = Filled<Ops>(keys.Present);
  const auto& probes = AHit ? keys.Present : keys.Absent;
  for (auto _ : AState) {
    const auto start = TClock::now();
    std::size_t found = 0;
    for (auto k : probes)
      found += Ops::Contains(*map, k);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(found);
    if (found != (AHit ? N : 0))
      AState.SkipWithError("wrong search result");
  }
}

// Only the removals are timed; each round starts from a freshly filled table.
template <typename Ops>
void BenchRemove(benchmark::State& AState, std::size_t N) {
  const auto& keys = KeysFor(N).Present;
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
  const auto& keys = KeysFor(N).Present;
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
  const auto map = Filled<TOrvaneOps>(KeysFor(N).Present);
  return static_cast<double>(map->MemoryUsage()) / static_cast<double>(N);
}

// ---------------------------------------------------------------------------------------------
// Registration, collection of the medians, and the closing table.

struct TCase {
  std::string Operation;
  std::string Container;
  std::size_t N;
};

std::map<std::string, TCase>& Cases() {
  static std::map<std::string, TCase> cases;
  return cases;
}

void Register(const std::string& AOperation, const std::string& AContainer, std::size_t N,
              std::function<void(benchmark::State&)> ABody) {
  const std::string name = AOperation + "/" + AContainer + "/" + std::to_string(N);
  Cases()[name] = TCase{AOperation, AContainer, N};
  benchmark::RegisterBenchmark(name.c_str(), [ABody](benchmark::State& AState) { ABody(AState); })
      ->UseManualTime()
      ->Repetitions(Repetitions)
      ->ReportAggregatesOnly(true)
      ->MinTime(0.05)
      ->Unit(benchmark::kMicrosecond);
}

// Interleaved by size and operation, so that the three tables of one row run close together
// in time on a noisy machine.
template <typename Ops>
void RegisterTableCase(const std::string& AOperation, const std::string& AContainer,
                       std::size_t N) {
  if (AOperation == "insert") {
    Register(AOperation, AContainer, N, [N](benchmark::State& s) { BenchInsert<Ops>(s, N); });
  } else if (AOperation == "search hit") {
    Register(AOperation, AContainer, N, [N](benchmark::State& s) { BenchSearch<Ops>(s, N, true); });
  } else if (AOperation == "search miss") {
    Register(AOperation, AContainer, N,
             [N](benchmark::State& s) { BenchSearch<Ops>(s, N, false); });
  } else {
    Register(AOperation, AContainer, N, [N](benchmark::State& s) { BenchRemove<Ops>(s, N); });
  }
}

void RegisterTables() {
  for (std::size_t n : Sizes) {
    for (const char* op : {"insert", "search hit", "search miss", "remove"}) {
      RegisterTableCase<TOrvaneOps>(op, "THashTable", n);
      RegisterTableCase<TStdOps>(op, "std::unordered_map", n);
      RegisterTableCase<TAbslOps>(op, "absl::flat_hash_map", n);
    }
  }
}

// Passes everything to the console and keeps the medians.
class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    for (const auto& run : AReports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        FMedians[run.run_name.function_name] = run.GetAdjustedRealTime();  // microseconds
    }
    ConsoleReporter::ReportRuns(AReports);
  }
  const std::map<std::string, double>& Medians() const { return FMedians; }

 private:
  std::map<std::string, double> FMedians;
};

void PrintSummary(const std::map<std::string, double>& AMedians) {
  const std::vector<std::string> operations = {"insert", "search hit", "search miss", "remove"};
  const std::vector<std::string> containers = {"THashTable", "std::unordered_map",
                                               "absl::flat_hash_map"};
  std::printf(
      "\nMedians of %d repetitions: ns per element, and the ratio to std::unordered_map of the "
      "same run\n\n",
      Repetitions);
  std::printf("%-15s %-20s %10s %10s %10s\n", "operation", "container", "N", "ns/elem", "ratio");
  for (const auto& op : operations) {
    for (std::size_t n : Sizes) {
      const std::string base = op + "/std::unordered_map/" + std::to_string(n);
      const auto base_found = AMedians.find(base);
      for (const auto& c : containers) {
        const auto found = AMedians.find(op + "/" + c + "/" + std::to_string(n));
        if (found == AMedians.end())
          continue;
        const double ns = found->second * 1000.0 / static_cast<double>(n);
        if (base_found != AMedians.end() && base_found->second > 0) {
          std::printf("%-15s %-20s %10zu %10.2f %10.2f\n", op.c_str(), c.c_str(), n, ns,
                      found->second / base_found->second);
        } else {
          std::printf("%-15s %-20s %10zu %10.2f %10s\n", op.c_str(), c.c_str(), n, ns, "-");
        }
      }
    }
  }
  std::printf(
      "\nBytes held per stored entry (bucket array and entry records included; "
      "allocator headers not counted)\n\n");
  std::printf("%-20s %10s %10s %10s\n", "table", "N=1000", "N=100000", "N=1000000");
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
  // Interleave the repetitions of all contestants by default, so that a noisy moment of the
  // shared machine spreads over every table instead of tilting one ratio.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (argc == 1)
    args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Medians());
  return 0;
}

// The list against std::list, in one process.
//
//   build/bench/bench_list            (a RelWithDebInfo or Release build)
//
// Every case runs with repetitions, interleaved; the program ends with a table of the medians
// and the ratio of each to std::list; for the sorts also the share of neighbouring entries
// that are neighbours in memory (the lists are built in order, or scattered). Ordinary Google
// Benchmark flags (--benchmark_filter=...) still apply.
#include <benchmark/benchmark.h>

#include "bench_main.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container.list.hpp"

namespace {

using namespace orvane;

using TOrvaneList = TList<LongInt, TCompareFunctorInteger>;
using TStdList = std::list<LongInt>;

constexpr int Repetitions = 7;
// The bytes that an entry of either list of LongInt asks the allocator for: two links and the
// value, padded.
constexpr std::size_t kEntryBytes = 24;
static_assert(sizeof(std::_List_node<LongInt>) == kEntryBytes);
const std::vector<std::size_t> Sizes = {1000, 100000, 1000000};

std::vector<LongInt> RandomValues(std::size_t N) {
  std::mt19937 random(static_cast<std::uint32_t>(N) + 17);
  std::vector<LongInt> values(N);
  for (auto& v : values)
    v = static_cast<LongInt>(random());
  return values;
}

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

void BenchListAppendOrvane(benchmark::State& AState, std::size_t N) {
  const auto values = RandomValues(N);
  for (auto _ : AState) {
    auto list = std::make_unique<TOrvaneList>();
    const auto start = TClock::now();
    for (auto v : values)
      list->Append(v);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(list.get());
  }
}

void BenchListAppendStd(benchmark::State& AState, std::size_t N) {
  const auto values = RandomValues(N);
  for (auto _ : AState) {
    auto list = std::make_unique<TStdList>();
    const auto start = TClock::now();
    for (auto v : values)
      list->push_back(v);
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(list.get());
  }
}

template <typename List>
std::unique_ptr<List> FilledList(const std::vector<LongInt>& AValues) {
  auto list = std::make_unique<List>();
  for (auto v : AValues) {
    if constexpr (std::is_same_v<List, TStdList>) {
      list->push_back(v);
    } else {
      list->Append(v);
    }
  }
  return list;
}

template <typename List>
void BenchListRange(benchmark::State& AState, std::size_t N) {
  const auto list = FilledList<List>(RandomValues(N));
  for (auto _ : AState) {
    const auto start = TClock::now();
    std::int64_t sum = 0;
    for (LongInt v : *list)
      sum += v;
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(sum);
  }
}

// The for-each protocol: GetEnumerator, then MoveNext / GetCurrent.
void BenchListEnumerator(benchmark::State& AState, std::size_t N) {
  const auto list = FilledList<TOrvaneList>(RandomValues(N));
  for (auto _ : AState) {
    const auto start = TClock::now();
    std::int64_t sum = 0;
    for (auto it = list->GetEnumerator(); it.MoveNext();)
      sum += it.GetCurrent();
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(sum);
  }
}

// The share of neighbouring entries that are also neighbours in memory, by the addresses of
// their values: near 1 for a list built from fresh memory, near 0 for a scattered one.
std::map<std::string, double>& Adjacency() {
  static std::map<std::string, double> adjacency;
  return adjacency;
}

template <typename List>
double AdjacentShare(const List& AList) {
  std::size_t adjacent = 0;
  std::size_t pairs = 0;
  const LongInt* last = nullptr;
  for (const LongInt& value : AList) {
    if (last != nullptr) {
      const auto step =
          reinterpret_cast<std::uintptr_t>(&value) - reinterpret_cast<std::uintptr_t>(last);
      adjacent += step <= 64;
      ++pairs;
    }
    last = &value;
  }
  return pairs == 0 ? 1.0 : static_cast<double>(adjacent) / static_cast<double>(pairs);
}

// A list of the values whose entries lie in the order of the list (fresh memory, allocated one
// after another) or scattered: blocks of an entry's size are allocated, freed in a shuffled
// order, and taken again by the list's entries, which the allocator hands out last freed first.
template <typename List>
std::unique_ptr<List> ListInLayout(const std::vector<LongInt>& AValues, bool AScattered) {
  malloc_trim(0);  // gives back what earlier lists freed, so that fresh memory is in order
  std::vector<void*> blocks;
  if (AScattered) {
    blocks.resize(AValues.size());
    for (auto& block : blocks)
      block = ::operator new(kEntryBytes);
    std::shuffle(blocks.begin(), blocks.end(),
                 std::mt19937(static_cast<std::uint32_t>(AValues.size())));
    for (void* block : blocks)
      ::operator delete(block);
  }
  return FilledList<List>(AValues);
}

template <typename List>
void BenchListSort(benchmark::State& AState, const std::string& AName, std::size_t N,
                   bool AScattered) {
  const auto values = RandomValues(N);
  bool first = true;
  for (auto _ : AState) {
    auto list = ListInLayout<List>(values, AScattered);
    if (first)
      Adjacency()[AName] = AdjacentShare(*list);
    first = false;
    const auto start = TClock::now();
    if constexpr (std::is_same_v<List, TStdList>) {
      list->sort();
    } else {
      list->Sort();
    }
    AState.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(list.get());
  }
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

void RegisterLists() {
  for (std::size_t n : Sizes) {
    Register("list append", "TList", n, [n](benchmark::State& s) { BenchListAppendOrvane(s, n); });
    Register("list append", "std::list", n, [n](benchmark::State& s) { BenchListAppendStd(s, n); });
    Register("list range-for", "TList", n,
             [n](benchmark::State& s) { BenchListRange<TOrvaneList>(s, n); });
    Register("list range-for", "std::list", n,
             [n](benchmark::State& s) { BenchListRange<TStdList>(s, n); });
    Register("list for-each", "TList", n, [n](benchmark::State& s) { BenchListEnumerator(s, n); });
    for (const bool scattered : {false, true}) {
      const std::string op = scattered ? "sort scattered" : "sort in order";
      Register(op, "TList", n, [=](benchmark::State& s) {
        BenchListSort<TOrvaneList>(s, op + "/TList/" + std::to_string(n), n, scattered);
      });
      Register(op, "std::list", n, [=](benchmark::State& s) {
        BenchListSort<TStdList>(s, op + "/std::list/" + std::to_string(n), n, scattered);
      });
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
  const std::vector<std::string> operations = {"list append", "list range-for", "list for-each",
                                               "sort in order", "sort scattered"};
  const std::vector<std::string> containers = {"TList", "std::list"};
  std::printf(
      "\nMedians of %d repetitions: ns per element, and the ratio to std::list of the same "
      "run\n\n",
      Repetitions);
  std::printf("%-15s %-20s %10s %10s %10s %10s\n", "operation", "container", "N", "ns/elem",
              "ratio", "adjacent");
  for (const auto& op : operations) {
    for (std::size_t n : Sizes) {
      // The for-each protocol has no standard twin; it is set against std::list's range-for.
      const std::string base_op = op == "list for-each" ? "list range-for" : op;
      const std::string base = base_op + "/std::list/" + std::to_string(n);
      const auto base_found = AMedians.find(base);
      for (const auto& c : containers) {
        const auto found = AMedians.find(op + "/" + c + "/" + std::to_string(n));
        if (found == AMedians.end())
          continue;
        const double ns = found->second * 1000.0 / static_cast<double>(n);
        std::printf("%-15s %-20s %10zu %10.2f", op.c_str(), c.c_str(), n, ns);
        if (base_found != AMedians.end() && base_found->second > 0) {
          std::printf(" %10.2f", found->second / base_found->second);
        } else {
          std::printf(" %10s", "-");
        }
        const auto adjacency = Adjacency().find(found->first);
        if (adjacency != Adjacency().end())
          std::printf(" %10.2f", adjacency->second);
        std::printf("\n");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterLists();
  TMedianReporter reporter;
  if (!orvane::bench::RunBenchmarks(argc, argv, {orvane::bench::kInterleave}, reporter))
    return 1;
  PrintSummary(reporter.Medians());
  return 0;
}

// The list against std::list, in one process.
//
//   build/bench/bench_list            (a RelWithDebInfo or Release build)
//
// Every case runs with repetitions, interleaved; the program ends with a table of the medians
// and the ratio of each to std::list. Ordinary Google Benchmark flags (--benchmark_filter=...)
// still apply.
#include <benchmark/benchmark.h>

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

template <typename List>
void BenchListSort(benchmark::State& AState, std::size_t N) {
  const auto values = RandomValues(N);
  for (auto _ : AState) {
    auto list = FilledList<List>(values);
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
    Register("list sort", "TList", n,
             [n](benchmark::State& s) { BenchListSort<TOrvaneList>(s, n); });
    Register("list sort", "std::list", n,
             [n](benchmark::State& s) { BenchListSort<TStdList>(s, n); });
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
                                               "list sort"};
  const std::vector<std::string> containers = {"TList", "std::list"};
  std::printf(
      "\nMedians of %d repetitions: ns per element, and the ratio to std::list of the same "
      "run\n\n",
      Repetitions);
  std::printf("%-15s %-20s %10s %10s %10s\n", "operation", "container", "N", "ns/elem", "ratio");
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
        if (base_found != AMedians.end() && base_found->second > 0) {
          std::printf("%-15s %-20s %10zu %10.2f %10.2f\n", op.c_str(), c.c_str(), n, ns,
                      found->second / base_found->second);
        } else {
          std::printf("%-15s %-20s %10zu %10.2f %10s\n", op.c_str(), c.c_str(), n, ns, "-");
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterLists();
  // Interleave the repetitions of all contestants by default, so that a noisy moment of the
  // shared machine spreads over every list instead of tilting one ratio.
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

// Event runs from many threads at once: TConcurrentEventManager against the peers a program
// with threads would use, on 1, 2, 4, 8 and 15 threads, each pinned to its own core.
//
//   bench_concurrent [google benchmark flags]
//
// Without flags it runs every benchmark with 5 interleaved repetitions and prints, after the
// usual report, every benchmark's median (wall-clock ns per operation over all its threads)
// and the table of throughputs and ratios. Other bench_concurrent_*.cpp files of the folder are
// linked in and add their own rows (see bench_concurrent.hpp).
#include "bench_concurrent.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_main.hpp"

using namespace orvane::bench::concurrent;

namespace {

// Passes every report on to the console and keeps the medians of wall-clock time, in
// nanoseconds, by name.
class TMedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& run : AReports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const double toNs = run.time_unit == benchmark::kMicrosecond   ? 1e3
                            : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                       : 1.0;
        Medians[run.run_name.str()] = run.GetAdjustedRealTime() * toNs;
      }
    }
  }
  TMedians Medians;
};

void PrintMedians(const TMedians& AMedians) {
  std::printf("\nMedians, wall-clock ns per operation over all threads; Mops/s = total\n\n");
  std::printf("%-56s %12s %10s\n", "benchmark", "ns/op", "Mops/s");
  for (const auto& [name, ns] : AMedians)
    std::printf("%-56s %12.2f %10.2f\n", name.c_str(), ns, MillionsPerSecond(ns));
}

}  // namespace

int main(int argc, char** argv) {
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

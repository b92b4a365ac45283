// What every file of bench_concurrent shares: pinning a benchmark thread to its own core, and
// adding rows to the summary table that main prints after the run.
//
// The program is built from bench_concurrent.cpp and every other bench_concurrent_*.cpp of
// this folder. A file registers its benchmarks as usual (BENCHMARK or RegisterBenchmark), and
// its own summary rows with one static object:
//
//   static const orvane::bench::concurrent::TSummarySection kQueueRows(
//       "Queue", [](const orvane::bench::concurrent::TMedians& AMedians) { ... printf ... });
//
// The table first lists every benchmark run with its median, so a file's rows appear there even
// without a section; its section then prints the ratios it knows. Sections print in the order
// of their names.
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace orvane::bench::concurrent {

// Median wall-clock nanoseconds per operation of every benchmark run, by name ("run/ours/
// threads:8"). With UseRealTime and Threads(n), a benchmark's time per operation is the wall
// time over the operations of all its threads: 1e9 / median is the total throughput.
using TMedians = std::map<std::string, double>;

// The thread counts every scaling row uses: each thread on its own core.
inline constexpr int kThreadCounts[] = {1, 2, 4, 8, 15};

// Pins the calling thread to core AIndex modulo the cores this process may use (benchmark
// threads call it with state.thread_index(), so that n threads take n distinct cores). Answers
// false when the system refused, and the thread then runs where the scheduler puts it.
inline bool PinToCore(int AIndex) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
    return false;
  const int count = CPU_COUNT(&allowed);
  if (count == 0)
    return false;
  int wanted = AIndex % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed))
      continue;
    if (wanted-- == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
  }
  return false;
}

// Median of name in AMedians, 0 when it did not run (a filter left it out).
inline double MedianOf(const TMedians& AMedians, const std::string& AName) {
  const auto found = AMedians.find(AName);
  return found == AMedians.end() ? 0.0 : found->second;
}

// Runs per second, in millions, from a median of nanoseconds per run; 0 for a row not run.
inline double MillionsPerSecond(double ANanoseconds) {
  return ANanoseconds > 0 ? 1e3 / ANanoseconds : 0.0;
}

// A part of the summary table: registered before main by a static object, printed by main
// after every benchmark ran.
class TSummarySection {
 public:
  using TPrint = std::function<void(const TMedians&)>;
  TSummarySection(std::string AName, TPrint APrint) {
    Sections().emplace(std::move(AName), std::move(APrint));
  }
  static void PrintAll(const TMedians& AMedians) {
    for (const auto& [name, print] : Sections())
      print(AMedians);
  }

 private:
  static std::multimap<std::string, TPrint>& Sections() {
    static std::multimap<std::string, TPrint> sections;
    return sections;
  }
};

}  // namespace orvane::bench::concurrent

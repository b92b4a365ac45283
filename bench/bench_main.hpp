// The part of main that every benchmark program shares: the flags a bare start gets, and the
// run through a reporter that keeps the medians for the program's own summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace orvane::bench {

// Runs the registered benchmarks with AReporter. ADefaults are added only when the program is
// started without arguments, so that any flag given by hand replaces all of them. Answers
// false when an argument was not understood (the library has said which).
inline bool RunBenchmarks(int argc, char** argv, std::initializer_list<const char*> ADefaults,
                          benchmark::BenchmarkReporter& AReporter) {
  std::vector<std::string> defaults(ADefaults.begin(), ADefaults.end());
  std::vector<char*> args(argv, argv + argc);
  if (argc == 1)
    for (std::string& flag : defaults)
      args.push_back(flag.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return false;
  benchmark::RunSpecifiedBenchmarks(&AReporter);
  benchmark::Shutdown();
  return true;
}

// Repeats interleaved across all contestants, so that a noisy moment of the shared machine
// spreads over every one instead of tilting one ratio.
inline constexpr const char* kInterleave = "--benchmark_enable_random_interleaving=true";

}  // namespace orvane::bench

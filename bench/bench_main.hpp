// The part of main that every benchmark program shares: the flags a bare start gets, and the
// run through a reporter that keeps the medians for the program's own summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

namespace orvane::bench {

// Whether any of ANames would run under the --benchmark_filter given (a leading '-' negates).
inline bool AnySelected(const std::vector<std::string>& ANames) {
  std::string filter = benchmark::GetBenchmarkFilter();
  const bool negated = !filter.empty() && filter[0] == '-';
  if (negated)
    filter.erase(0, 1);
  if (filter.empty() || filter == "all" || filter == ".")
    return !negated;
  const std::regex pattern(filter, std::regex::extended);
  return std::any_of(ANames.begin(), ANames.end(), [&](const std::string& AName) {
    return std::regex_search(AName, pattern) != negated;
  });
}

// Runs benchmarks with AReporter, in phases: each phase registers its benchmarks (and may change
// the process first, as a benchmark of allocation may need), and they run before the next phase
// replaces them. A phase answers the names it registered, so that a filter that selects none of
// them skips it, or nothing, to run whatever the filter selects. ADefaults are added only when the
// program is started without arguments, so that any flag given by hand replaces all of them.
// Answers false when an argument was not understood (the library has said which).
inline bool RunBenchmarks(
    int argc, char** argv, std::initializer_list<const char*> ADefaults,
    benchmark::BenchmarkReporter& AReporter,
    std::initializer_list<std::function<std::vector<std::string>()>> APhases = {}) {
  std::vector<std::string> defaults(ADefaults.begin(), ADefaults.end());
  std::vector<char*> args(argv, argv + argc);
  if (argc == 1)
    for (std::string& flag : defaults)
      args.push_back(flag.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return false;
  if (APhases.size() == 0) {
    benchmark::RunSpecifiedBenchmarks(&AReporter);
  } else {
    for (const auto& phase : APhases) {
      benchmark::ClearRegisteredBenchmarks();
      const std::vector<std::string> names = phase();
      if (names.empty() || AnySelected(names))
        benchmark::RunSpecifiedBenchmarks(&AReporter);
    }
  }
  benchmark::Shutdown();
  return true;
}

// Repeats interleaved across all contestants, so that a noisy moment of the shared machine
// spreads over every one instead of tilting one ratio.
inline constexpr const char* kInterleave = "--benchmark_enable_random_interleaving=true";

}  // namespace orvane::bench

// What a test's history tells, as pure functions of its runs (the oldest first).
//
// The window is the last kWindow runs. Rates are over the runs of the window that ran to an
// outcome (a skipped run counts for nothing, and is passed over when a run is compared with the
// one before it).
// - fail rate: the share of those runs that failed or erred (a pass after a retry is a pass);
// - flaky rate: the share that were flaky: passed after a retry, or, on the same executable
//   content as the run before them, passed where it had not or did not pass where it had;
// - median and 90th percentile (nearest rank) of their durations;
// - slowed down: the last run took more than twice the median of the (up to) kWindow runs
//   before it, and at least kSlowdownFloorSeconds more, so that a test of microseconds is not
//   flagged for the noise of its timer.
// Labels: New (the last run is the first recorded), Failing (the last two runs failed or
// erred), Fixed (the last run passed, the one before it did not), Flaky (a flaky run in the
// window).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runner.history.records.hpp"

namespace orvane::runner::history {

inline constexpr std::size_t kWindow = 20;
inline constexpr double kSlowdownFloorSeconds = 0.001;

enum TLabel : unsigned { kNew = 1u << 0, kFailing = 1u << 1, kFixed = 1u << 2, kFlaky = 1u << 3 };

// One of the last outcomes, as the window and the table draw it.
struct TMark {
  TOutcome Outcome = TOutcome::Passed;
  bool Flaky = false;    // a flaky run, by either rule
  bool Retried = false;  // it took more than one attempt
  double DurationSeconds = 0;
};

struct TSummary {
  std::vector<TMark> Last;   // the window, the oldest first
  std::size_t Counted = 0;   // runs of the window that the rates are over
  std::size_t Recorded = 0;  // every run given
  double FailRate = 0;
  double FlakyRate = 0;
  double MedianSeconds = 0;
  double P90Seconds = 0;
  bool SlowedDown = false;
  unsigned Labels = 0;  // TLabel bits

  bool Has(TLabel ALabel) const noexcept { return (Labels & ALabel) != 0; }
  // The last run that ran to an outcome failed or erred.
  bool LastBad() const noexcept;
};

// Which of ARuns are flaky, one flag per run.
std::vector<bool> FlakyRuns(std::span<const TRun> ARuns);
// The median of the values (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> AValues);
// The nearest-rank percentile APercent (0 to 100) of the values; 0 for none.
double Percentile(std::vector<double> AValues, double APercent);

TSummary Summarize(std::span<const TRun> ARuns, std::size_t AWindow = kWindow);

// Labels as words, in a fixed order: "new", "failing", "fixed", "flaky", and "slower".
std::vector<const char*> LabelNames(const TSummary& ASummary);

// Whether a flaky run is among the last AWindow runs: the selection of --flaky.
bool HasFlakyRun(std::span<const TRun> ARuns, std::size_t AWindow = kWindow);
// Whether the last run failed or erred: the selection of --failed.
bool LastRunBad(std::span<const TRun> ARuns);

}  // namespace orvane::runner::history

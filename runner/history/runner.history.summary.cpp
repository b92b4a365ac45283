/*
 * Turns one test's recorded runs, the oldest first, into the figures and labels shown for it.
 * Summarize does most of the work: it flags flaky runs over the whole history, walks the window
 * for marks, rates and durations, then has two helpers scan back from the newest run for slowdown
 * and for failing or fixed. HasFlakyRun and LastRunBad answer narrower questions without building
 * a summary. No state is kept between calls.
 */
#include "runner.history.summary.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::runner::history {

const char* OutcomeName(TOutcome AOutcome) noexcept {
  switch (AOutcome) {
    case TOutcome::Passed:
      return "passed";
    case TOutcome::Failed:
      return "failed";
    case TOutcome::Error:
      return "error";
    case TOutcome::Skipped:
      return "skipped";
  }
  return "unknown";
}

namespace {

bool Counts(const TRun& ARun) noexcept {
  return ARun.Outcome != TOutcome::Skipped;
}

}  // namespace

// Compares each counted run with the counted one before it: passed, skipped, failed on one
// Executable flags the third run against the first. An Executable of 0 never matches, which leaves
// only the retry rule.
std::vector<bool> FlakyRuns(std::span<const TRun> ARuns) {
  std::vector<bool> flaky(ARuns.size(), false);
  const TRun* previous = nullptr;
  for (std::size_t i = 0; i < ARuns.size(); ++i) {
    const TRun& run = ARuns[i];
    if (!Counts(run))
      continue;
    // A change across builds is a change of the code, not of luck.
    const bool flipped = previous != nullptr && run.Executable != 0 &&
                         previous->Executable == run.Executable &&
                         IsBad(previous->Outcome) != IsBad(run.Outcome);
    flaky[i] = run.PassedAfterRetry() || flipped;
    previous = &run;
  }
  return flaky;
}

double Median(std::vector<double> AValues) {
  if (AValues.empty())
    return 0;
  const std::size_t middle = AValues.size() / 2;
  // A full sort is not needed: this puts the element of rank `middle` in place with nothing larger
  // before it. For {4, 1, 3, 2} that is 3, the largest before it is 2, and the median is 2.5.
  std::nth_element(AValues.begin(), AValues.begin() + static_cast<std::ptrdiff_t>(middle),
                   AValues.end());
  const double upper = AValues[middle];
  if (AValues.size() % 2 == 1)
    return upper;
  const double lower =
      *std::max_element(AValues.begin(), AValues.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

double Percentile(std::vector<double> AValues, double APercent) {
  if (AValues.empty())
    return 0;
  std::sort(AValues.begin(), AValues.end());
  // For 5 values and 90 percent, 4.5 rounds up to rank 5, which is index 4, the largest. Rank 0,
  // from 0 percent, is taken as the first value.
  const double rank = std::ceil(APercent / 100.0 * static_cast<double>(AValues.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return AValues[std::min(index, AValues.size() - 1)];
}

bool TSummary::LastBad() const noexcept {
  for (auto it = Last.rbegin(); it != Last.rend(); ++it)
    if (it->Outcome != TOutcome::Skipped)
      return IsBad(it->Outcome);
  return false;
}

namespace {

// The last two runs that ran to an outcome: Failing and Fixed look only at them.
unsigned TransitionLabels(std::span<const TRun> ARuns) {
  const TRun* last = nullptr;
  const TRun* before = nullptr;
  // Walks back from the newest run and fills `last`, then `before`; with fewer than two counted
  // runs there is no label.
  for (auto it = ARuns.rbegin(); it != ARuns.rend() && before == nullptr; ++it) {
    if (!Counts(*it))
      continue;
    (last == nullptr ? last : before) = &*it;
  }
  if (last == nullptr || before == nullptr)
    return 0;
  if (IsBad(last->Outcome) && IsBad(before->Outcome))
    return kFailing;
  if (!IsBad(last->Outcome) && IsBad(before->Outcome))
    return kFixed;
  return 0;
}

bool SlowedDown(std::span<const TRun> ARuns, std::size_t AWindow) {
  std::vector<double> before;
  const TRun* last = nullptr;
  // The newest counted run is held apart, so that it does not shift the median it is measured
  // against.
  for (auto it = ARuns.rbegin(); it != ARuns.rend() && before.size() < AWindow; ++it) {
    if (!Counts(*it))
      continue;
    if (last == nullptr)
      last = &*it;
    else
      before.push_back(it->DurationSeconds);
  }
  if (last == nullptr || before.empty())
    return false;
  const double median = Median(std::move(before));
  // Both must hold: 0.0010 s against a median of 0.0004 s is over twice, but only 0.0006 s more,
  // so it is not flagged; 0.025 s against 0.010 s is.
  return last->DurationSeconds > 2 * median &&
         last->DurationSeconds - median >= kSlowdownFloorSeconds;
}

}  // namespace

TSummary Summarize(std::span<const TRun> ARuns, std::size_t AWindow) {
  TSummary summary;
  summary.Recorded = ARuns.size();
  if (ARuns.empty())
    return summary;
  // Flagged over the whole history and not the window alone, as the window's first run may have
  // flipped against one before it.
  const std::vector<bool> flaky = FlakyRuns(ARuns);
  const std::size_t first = ARuns.size() > AWindow ? ARuns.size() - AWindow : 0;
  std::size_t bad = 0, flakyCount = 0;
  std::vector<double> durations;
  for (std::size_t i = first; i < ARuns.size(); ++i) {
    const TRun& run = ARuns[i];
    // Skipped runs get a mark too, so Last can hold more entries than Counted.
    summary.Last.push_back({run.Outcome, flaky[i], run.Attempts > 1, run.DurationSeconds});
    if (!Counts(run))
      continue;
    ++summary.Counted;
    bad += IsBad(run.Outcome);
    flakyCount += flaky[i];
    durations.push_back(run.DurationSeconds);
  }
  if (summary.Counted > 0) {
    summary.FailRate = static_cast<double>(bad) / static_cast<double>(summary.Counted);
    summary.FlakyRate = static_cast<double>(flakyCount) / static_cast<double>(summary.Counted);
  }
  summary.MedianSeconds = Median(durations);
  summary.P90Seconds = Percentile(std::move(durations), 90);
  summary.SlowedDown = SlowedDown(ARuns, AWindow);
  summary.Labels = TransitionLabels(ARuns);
  if (ARuns.size() == 1)
    summary.Labels |= kNew;
  if (flakyCount > 0)
    summary.Labels |= kFlaky;
  return summary;
}

std::vector<const char*> LabelNames(const TSummary& ASummary) {
  std::vector<const char*> names;
  for (const auto& [label, name] : {std::pair{kNew, "new"}, std::pair{kFailing, "failing"},
                                    std::pair{kFixed, "fixed"}, std::pair{kFlaky, "flaky"}})
    if (ASummary.Has(label))
      names.push_back(name);
  if (ASummary.SlowedDown)
    names.push_back("slower");
  return names;
}

// Agrees with the kFlaky label of Summarize for the same window, since a skipped run is never
// flagged.
bool HasFlakyRun(std::span<const TRun> ARuns, std::size_t AWindow) {
  const std::vector<bool> flaky = FlakyRuns(ARuns);
  const std::size_t first = ARuns.size() > AWindow ? ARuns.size() - AWindow : 0;
  return std::find(flaky.begin() + static_cast<std::ptrdiff_t>(first), flaky.end(), true) !=
         flaky.end();
}

// Judges the newest run as it stands; unlike TSummary::LastBad, it does not look past a skipped
// one.
bool LastRunBad(std::span<const TRun> ARuns) {
  return !ARuns.empty() && IsBad(ARuns.back().Outcome);
}

}  // namespace orvane::runner::history

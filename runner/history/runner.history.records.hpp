// What the test history keeps: one record per run of one test, in the words the classification,
// the reports and the window share. A test is known by its source (the runner's name for where
// its tests come from, such as the program that registered them) and its path in that source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace orvane::runner::history {

// The numbers are what the database stores: never change or reuse one.
enum class TOutcome : std::uint8_t { Passed = 1, Failed = 2, Error = 3, Skipped = 4 };

// "passed", "failed", "error", "skipped".
const char* OutcomeName(TOutcome AOutcome) noexcept;
// A failure or an error: the outcomes a run is not allowed to end with.
constexpr bool IsBad(TOutcome AOutcome) noexcept {
  return AOutcome == TOutcome::Failed || AOutcome == TOutcome::Error;
}

// One run of one test as the history gives it back.
struct TRun {
  std::int64_t TimeUtcMs = 0;  // when it ended, milliseconds since 1970 (UTC)
  TOutcome Outcome = TOutcome::Passed;
  unsigned Attempts = 1;  // more than 1: it was run again after failing (a pass then is flaky)
  unsigned Iteration = 0;
  double DurationSeconds = 0;   // of the last attempt
  std::int64_t Executable = 0;  // the same number for the same executable content; 0 unknown
  std::optional<int> ExitCode;  // of a worker that exited during the test
  std::optional<int> Signal;    // of a worker that crashed during the test
  std::string FirstFailure;     // the first line of the first failure; empty for a pass

  // Passed, but only after one or more failed attempts.
  bool PassedAfterRetry() const noexcept { return Outcome == TOutcome::Passed && Attempts > 1; }
};

// One test with its runs, the oldest first.
struct TTestRuns {
  std::string Source;
  std::string Path;
  std::vector<TRun> Runs;
};

// One result to record.
struct TResultRecord {
  std::string Source;
  std::string Path;
  TRun Run;  // Run.Executable is ignored: the store finds it from Executable below
  // The file whose content identifies the build that ran the test; empty when not known.
  QString Executable;
};

// One run of the runner, recorded as one transaction.
struct TRunRecord {
  std::int64_t StartedUtcMs = 0;
  std::string Program;  // the runner program that ran it
  std::vector<TResultRecord> Results;
};

}  // namespace orvane::runner::history

// What `--history` and `--history-json` print: one line (one object) per test, with its last
// outcomes, rates, durations and labels (runner.history.summary.hpp).
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "runner.history.records.hpp"
#include "runner.history.summary.hpp"

namespace orvane::runner::history {

// One character per outcome: '.' passed, 'F' failed, 'E' error, 's' skipped, '*' passed after
// a retry.
char MarkCharacter(const TMark& AMark) noexcept;
// "850 us", "12.3 ms", "4.56 s".
std::string FormatSeconds(double ASeconds);

// A table with a legend line and a heading; the tests in the order given. A test is named by its
// path, after "source: " when the tests come from more than one source.
std::string HistoryTable(const std::vector<TTestRuns>& ATests, std::size_t AWindow = kWindow);
// {"file": ..., "window": 20, "tests": [{"source", "path", "runs", "last": ["passed",
// "flaky", ...], "fail_rate", "flaky_rate", "median_seconds", "p90_seconds", "slowed_down",
// "labels": [...], "last_failure"}]}, where "flaky" in "last" is a pass after a retry.
QByteArray HistoryJson(const std::vector<TTestRuns>& ATests, const QString& AFile,
                       std::size_t AWindow = kWindow);

}  // namespace orvane::runner::history

// The command line's use of the test history (runner.history.store.hpp): the options, the
// --history and --history-json reports, the --flaky and --failed selections, the retries of
// failed tests, the quarantine, and the record of every run.
//
//   --history [PATTERN]   the history of the tests whose path passes PATTERN (as --filter), as
//                         a table; --history-json the same as JSON
//   --flaky [N]           with --run or --list: the tests with a flaky run among their last N
//                         (default 20)
//   --failed              with --run or --list: the tests whose last run failed or erred
//   --history-keep N      each test keeps its last N runs (default 100)
//   --retries N           with --run: a test that failed or erred runs again, up to N times;
//                         a pass then is FLAKY, which fails the run only with
//                         --retries-fail-flaky
//   --quarantine FILE     with --run: the tests the file names (ORVANE_QUARANTINE by default)
//                         run and are reported, but their failures do not fail the run
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "runner.history.quarantine.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"

class QCommandLineParser;

namespace orvane::runner {

struct THistoryOptions {
  bool Show = false;  // --history or --history-json
  bool Json = false;
  QString Pattern;
  std::optional<unsigned> Flaky;  // --flaky [N]
  bool Failed = false;
  unsigned Keep = 100;
  unsigned Retries = 0;
  bool RetriesFailFlaky = false;
  QString QuarantineFile;  // --quarantine, or ORVANE_QUARANTINE
  QString File;            // the database: ORVANE_HISTORY_FILE, or the default; empty: none
};

// The options as --help lists them (parsing is TakeHistoryOptions').
void AddHistoryOptions(QCommandLineParser& AParser);
// Takes the history options, whose values may be left out, out of AArguments before the rest
// is parsed; answers what is wrong, or nothing.
QString TakeHistoryOptions(QStringList& AArguments, const QProcessEnvironment& AEnvironment,
                           THistoryOptions& AOptions);
// What is wrong with the options beside the mode (ARun: --run; AList: --list), or nothing.
QString CheckHistoryOptions(const QStringList& AArguments, const THistoryOptions& AOptions,
                            bool ARun, bool AList);

// --history and --history-json over the program's own tests and those of the test executables
// named (by file): answers the exit status.
int ShowHistory(const THistoryOptions& AOptions, const QString& AProgram,
                const QStringList& AExecutables, std::ostream& AOut, std::ostream& AErr);
// Narrows ATests to --flaky or --failed; false when the history cannot be read.
bool SelectByHistory(const THistoryOptions& AOptions, const QString& AProgram,
                     std::vector<testing::TTestNode*>& ATests, std::ostream& AErr);

// Runs tests and answers their results in the order given (a worker run, or in-process).
using TRunTests =
    std::function<testing::TRunResults(const std::vector<testing::TTestNode*>&,
                                       const std::vector<unsigned>&, testing::TTestListener&)>;
// Runs each failed or erred test of AResults again, up to ARetries times, until it passes; a
// retried result carries its attempts and the text of each failed one.
void RetryFailed(unsigned ARetries, const TRunTests& ARun, testing::TTestListener& AText,
                 std::ostream& AReport, testing::TRunResults& AResults);

// Marks the quarantined results with their reasons.
void ApplyQuarantine(const std::vector<history::TQuarantineEntry>& AEntries,
                     testing::TRunResults& AResults);
// Where a test comes from: its source's name and the executable whose content identifies the
// build; nothing for the program's own tests (the program's name and file).
struct TTestOrigin {
  std::string Source;
  QString Executable;
};
using TOriginOf = std::function<std::optional<TTestOrigin>(const testing::TTestNode*)>;
// Records the run (warnings on AErr, never a failure of the run).
void RecordRun(const THistoryOptions& AOptions, const QString& AProgram,
               const testing::TRunResults& AResults, std::int64_t AStartedUtcMs, std::ostream& AErr,
               const TOriginOf& AOriginOf = {});
// The exit status of a run: quarantined failures and flaky passes (unless
// --retries-fail-flaky) fail nothing. Names the quarantined tests on AReport.
int RunExitStatus(const THistoryOptions& AOptions, const testing::TRunResults& AResults,
                  bool AProblems, std::ostream& AReport);

}  // namespace orvane::runner

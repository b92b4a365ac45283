/*
 * Carries test history through one run of the command line. Options are pulled out of the
 * arguments first and checked against the mode; they then steer either a printed report or a run
 * narrowed by past outcomes. After a run, failed results are replaced in place by their retries,
 * matched against the quarantine patterns, turned into history records and reduced to an exit
 * status. The result list is the shared state: quarantine marks must be set after the retries,
 * since a retry overwrites the whole result, and before the exit status, which reads them.
 */
#include "runner.historyrun.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>

#include "runner.filter.hpp"
#include "runner.history.report.hpp"
#include "runner.history.store.hpp"
#include "runner.history.summary.hpp"

namespace orvane::runner {

namespace {

// For text that is printed: it goes out in the local encoding. Sources, paths and the recorded
// program name use toStdString, which is UTF-8, so the two must not be swapped where strings are
// compared or stored.
std::string Text(const QString& AText) {
  return AText.toLocal8Bit().toStdString();
}

// Accepts the text only when all of it is a plain decimal number within the bounds, both included.
// from_chars takes no sign or leading space for an unsigned value and reports overflow, and the
// end check refuses a tail: with bounds 1 and 100, "20" gives 20, while "", "+5", "20x" and "101"
// give nothing.
std::optional<unsigned> Count(const QString& AText, unsigned ALeast, unsigned AMost) {
  const std::string text = AText.toStdString();
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < ALeast ||
      value > AMost)
    return std::nullopt;
  return value;
}

// The path that quarantine patterns are matched against, built from the result's own names, so it
// works without a test node. Suite "a/b", class "C" and test "T" give "a/b/C/T"; without a suite
// there is no leading slash, just "C/T".
std::string PathOf(const testing::TTestResult& AResult) {
  return (AResult.SuitePath.empty() ? "" : AResult.SuitePath + "/") + AResult.ClassName + "/" +
         AResult.TestName;
}

// The one test of failure that retries, records and the exit status share. Skipped and NotRun are
// not bad, nor is a test that passed on a later attempt, so flaky passes need their own check.
bool Bad(const testing::TTestResult& AResult) noexcept {
  return AResult.Outcome == testing::TTestOutcome::Failed ||
         AResult.Outcome == testing::TTestOutcome::Error;
}

void Warn(const QString& AProgram, const QStringList& AWarnings, std::ostream& AErr) {
  for (const QString& warning : AWarnings)
    AErr << Text(AProgram) << ": warning: " << Text(warning) << "\n";
  AErr.flush();
}

}  // namespace

void AddHistoryOptions(QCommandLineParser& AParser) {
  // For the options that show a value name in the help. QCommandLineParser has no notion of a
  // value that may be left out, so the brackets in "[N]" and "[PATTERN]" are only text for the
  // reader.
  const auto add = [&AParser](const char* AName, const char* AText, const char* AValue) {
    AParser.addOption(QCommandLineOption(QString::fromLatin1(AName), QString::fromUtf8(AText),
                                         QString::fromLatin1(AValue)));
  };
  add("history",
      "Prints each test's last 20 outcomes, fail and flaky rates, median and p90 "
      "duration and labels (of the tests whose path passes PATTERN, when given).",
      "[PATTERN]");
  add("history-json", "The same as --history, as JSON.", "[PATTERN]");
  add("flaky",
      "With --run or --list: the tests with a flaky run among their last N runs "
      "(default 20).",
      "[N]");
  // Built without a value name, which makes it a switch to QCommandLineParser.
  AParser.addOption(QCommandLineOption(
      QStringLiteral("failed"),
      QStringLiteral("With --run or --list: the tests whose last run failed or erred.")));
  add("history-keep", "How many runs of each test the history keeps (default 100).", "N");
  add("retries",
      "With --run: runs a failed or erred test again, up to N times, in a new worker; "
      "a pass then is reported FLAKY.",
      "N");
  AParser.addOption(QCommandLineOption(
      QStringLiteral("retries-fail-flaky"),
      QStringLiteral("With --retries: a flaky pass fails the run (exit status 1).")));
  add("quarantine",
      "With --run: the tests FILE names (PATTERN # reason, a line each) run and are "
      "reported, but their failures do not fail the run (default: "
      "ORVANE_QUARANTINE).",
      "FILE");
}

namespace {

// An option word of the command line, `--name` or `--name=value`, and the words after it, which
// its value may take.
class TOptionWord {
 public:
  // Both references must outlive the object, and AIndex is the caller's loop counter: when a value
  // is taken from the next word the counter moves on, so the loop does not see that word again.
  // One dash or two give the same name, and only the first '=' splits: "--quarantine=a=b" has the
  // name "quarantine" and the value "a=b".
  TOptionWord(const QStringList& AArguments, qsizetype& AIndex)
      : FArguments(AArguments), FIndex(AIndex) {
    const QString& argument = AArguments[AIndex];
    FName = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    if (const qsizetype equals = FName.indexOf(QLatin1Char('=')); equals >= 0) {
      FInline = FName.mid(equals + 1);
      FName.truncate(equals);
    }
  }

  bool Is(const char* AName) const { return FName == QLatin1String(AName); }
  // A switch: the option without a value of its own.
  bool IsSwitch(const char* AName) const { return Is(AName) && !FInline; }

  // A value that may be left out is the next word unless that is an option or a file (a test
  // executable to run); AAccepts says which words it can be.
  std::optional<QString> Optional(const std::function<bool(const QString&)>& AAccepts) {
    // A value after '=' is returned even when it is empty, and AAccepts is not asked:
    // "--flaky=abc" reaches Count and becomes an error instead of being passed over.
    if (FInline)
      return FInline;
    // The index is tested first, so the last word of the line is never read past. The file check
    // looks relative to the working directory: in "--history prog", prog is a pattern unless a
    // file of that name is there, in which case it stays an argument.
    if (FIndex + 1 < FArguments.size() && !FArguments[FIndex + 1].startsWith(QLatin1Char('-')) &&
        !QFileInfo(FArguments[FIndex + 1]).isFile() && AAccepts(FArguments[FIndex + 1]))
      return FArguments[++FIndex];
    return std::nullopt;
  }

  // Unlike Optional, this takes the next word whatever it looks like: "--retries --list" hands
  // "--list" to Count, which refuses it, and the user is told what was found in place of a number.
  std::optional<QString> Required() {
    if (FInline)
      return FInline;
    if (FIndex + 1 < FArguments.size())
      return FArguments[++FIndex];
    return std::nullopt;
  }

  QString Needs(const char* AWhat, const QString& AGiven) const {
    return QStringLiteral("--%1 needs %2, not '%3'.")
        .arg(FName, QString::fromLatin1(AWhat), AGiven);
  }

 private:
  const QStringList& FArguments;
  qsizetype& FIndex;
  QString FName;
  std::optional<QString> FInline;
};

// --history-keep N and --retries N.
QString TakeCount(TOptionWord& AWord, THistoryOptions& AOptions) {
  const std::optional<QString> text = AWord.Required();
  const bool keep = AWord.Is("history-keep");
  const std::optional<unsigned> n =
      text ? Count(*text, keep ? 1 : 0, keep ? 1000000 : 100) : std::nullopt;
  if (!n)
    return AWord.Needs(keep ? "a number of runs from 1 to 1000000" : "a number from 0 to 100",
                       text.value_or(QString()));
  (keep ? AOptions.Keep : AOptions.Retries) = *n;
  return {};
}

// Takes the word into AOptions when it is a history option (false when it is none); an error in
// its value goes to AError.
bool TakeHistoryOption(TOptionWord& AWord, THistoryOptions& AOptions, QString& AError) {
  if (AWord.Is("history") || AWord.Is("history-json")) {
    AOptions.Show = true;
    AOptions.Json = AOptions.Json || AWord.Is("history-json");
    // When the option is repeated without a pattern, the earlier pattern stays: "--history=abc
    // --history-json" shows abc as JSON.
    AOptions.Pattern =
        AWord.Optional([](const QString&) { return true; }).value_or(AOptions.Pattern);
  } else if (AWord.Is("flaky")) {
    // Only a number is taken as the count, so that `--flaky program` runs the program's.
    const std::optional<QString> text = AWord.Optional(
        [](const QString& ANext) { return !ANext.isEmpty() && ANext.front().isDigit(); });
    // Without a number the default window is used. Flaky can therefore only be empty after this
    // line when there was a text that Count refused, which is what makes reading *text in the
    // error below valid.
    AOptions.Flaky = text ? Count(*text, 1, 1000000) : std::optional<unsigned>(history::kWindow);
    if (!AOptions.Flaky)
      AError = AWord.Needs("a number of runs, 1 or more", *text);
  } else if (AWord.IsSwitch("failed")) {
    AOptions.Failed = true;
  } else if (AWord.IsSwitch("retries-fail-flaky")) {
    AOptions.RetriesFailFlaky = true;
  } else if (AWord.Is("history-keep") || AWord.Is("retries")) {
    AError = TakeCount(AWord, AOptions);
  } else if (AWord.Is("quarantine")) {
    const std::optional<QString> file = AWord.Required();
    if (!file || file->isEmpty())
      AError = AWord.Needs("a file", file.value_or(QString()));
    else
      AOptions.QuarantineFile = *file;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// AArguments is replaced only at the end, so on an error it is still as given, though AOptions may
// already hold the options read before it. Words that are not history options keep their order:
// "prog --history abc --x" becomes "prog --x" with the pattern "abc".
QString TakeHistoryOptions(QStringList& AArguments, const QProcessEnvironment& AEnvironment,
                           THistoryOptions& AOptions) {
  QStringList rest;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& argument = AArguments[i];
    // The first word is the program's name and is kept even if it begins with a dash. From "--"
    // on, everything is copied untouched, so history options after it are not taken.
    if (i == 0 || argument == QLatin1String("--") || !argument.startsWith(QLatin1Char('-'))) {
      rest << argument;
      if (argument == QLatin1String("--") && i > 0) {
        rest << AArguments.mid(i + 1);
        break;
      }
      continue;
    }
    // The word may advance i past its value. When it is not a history option nothing was consumed,
    // so adding the argument alone to the rest loses nothing.
    TOptionWord word(AArguments, i);
    QString error;
    if (!TakeHistoryOption(word, AOptions, error))
      rest << argument;
    else if (!error.isEmpty())
      return error;
  }
  // The option wins over the environment, which is read only when no file was named. This also
  // means that a filled QuarantineFile does not prove that --quarantine was given.
  if (AOptions.QuarantineFile.isEmpty())
    AOptions.QuarantineFile = AEnvironment.value(QString::fromLatin1(history::kQuarantineVariable));
  AOptions.File = history::HistoryFile(AEnvironment);
  AArguments = rest;
  return {};
}

QString CheckHistoryOptions(const QStringList& AArguments, const THistoryOptions& AOptions,
                            bool ARun, bool AList) {
  // Looks at the words themselves because AOptions cannot tell: "--retries 0" equals the default,
  // and a quarantine file may come from the environment, which must not demand --run. The list
  // must hold at least the program's name, and must be the one from before TakeHistoryOptions
  // removed these words.
  const auto given = [&AArguments](const char* AName) {
    const QRegularExpression option(QStringLiteral("^--?%1(=.*)?$").arg(QLatin1String(AName)));
    return std::any_of(AArguments.begin() + 1, AArguments.end(), [&](const QString& AArgument) {
      return option.match(AArgument).hasMatch();
    });
  };
  if (AOptions.Show && (ARun || AList))
    return QStringLiteral("--history excludes --run and --list.");
  if ((AOptions.Flaky || AOptions.Failed) && !ARun && !AList)
    return QStringLiteral("%1 needs --run or --list.").arg(AOptions.Flaky ? "--flaky" : "--failed");
  for (const char* name : {"retries", "retries-fail-flaky", "quarantine"})
    if (given(name) && !ARun)
      return QStringLiteral("--%1 needs --run.").arg(QLatin1String(name));
  // Also refuses "--retries 0 --retries-fail-flaky", since without a second attempt no pass could
  // follow a failure.
  if (AOptions.RetriesFailFlaky && AOptions.Retries == 0)
    return QStringLiteral("--retries-fail-flaky needs --retries.");
  return {};
}

int ShowHistory(const THistoryOptions& AOptions, const QString& AProgram,
                const QStringList& AExecutables, std::ostream& AOut, std::ostream& AErr) {
  history::TStore store(AOptions.File);
  // Tests are filed by source: the program's name for its own tests, the bare file name for those
  // of an executable. "build/unit_tests" is therefore looked up as "unit_tests", and the set drops
  // names given twice.
  std::set<std::string> sources{AProgram.toStdString()};
  for (const QString& executable : AExecutables)
    sources.insert(QFileInfo(executable).fileName().toStdString());
  const std::optional<std::vector<history::TTestRuns>> tests =
      store.Read(history::kWindow + 1, [&](const std::string& ASource, const std::string& APath) {
        return sources.contains(ASource) &&
               (AOptions.Pattern.isEmpty() || MatchesFilter(APath, AOptions.Pattern));
      });
  // Printed before the result is looked at, so that a failed read still shows its warnings ahead
  // of the exit status 1.
  Warn(AProgram, store.Warnings(), AErr);
  if (!tests)
    return 1;
  // JSON comes before the cases without data, so its reader gets a document even when there are no
  // tests, never one of the sentences meant for people.
  if (AOptions.Json) {
    const QByteArray json = history::HistoryJson(*tests, AOptions.File);
    AOut.write(json.constData(), json.size());
  } else if (AOptions.File.isEmpty()) {
    AOut << "No history: ORVANE_HISTORY_FILE is empty.\n";
  } else if (tests->empty()) {
    AOut << "No history of " << Text(AProgram)
         << (AOptions.Pattern.isEmpty() ? "" : " matching " + Text(AOptions.Pattern)) << " in "
         << Text(AOptions.File) << " yet.\n";
  } else {
    AOut << history::HistoryTable(*tests);
  }
  AOut.flush();
  return 0;
}

// Narrows by the recorded runs and keeps the order of what remains. The pointers are only dropped
// from the list, not deleted. An empty selection still answers true, with a note on AErr; false is
// for a history that could not be read.
bool SelectByHistory(const THistoryOptions& AOptions, const QString& AProgram,
                     std::vector<testing::TTestNode*>& ATests, std::ostream& AErr) {
  if (!AOptions.Flaky && !AOptions.Failed)
    return true;
  // The selection's own paths: a test executable's tests are filed under its file's name.
  history::TStore store(AOptions.File);
  std::set<std::string> paths;
  for (const testing::TTestNode* test : ATests)
    paths.insert(test->Path("/"));
  // With --failed alone the last run is enough, so the window is 1 and two runs are read. With
  // "--flaky 5" six are read, while HasFlakyRun is still given 5.
  const std::size_t window = AOptions.Flaky.value_or(1);
  const std::optional<std::vector<history::TTestRuns>> tests = store.Read(
      window + 1,
      [&](const std::string&, const std::string& APath) { return paths.contains(APath); });
  Warn(AProgram, store.Warnings(), AErr);
  if (!tests)
    return false;
  std::set<std::string> chosen;
  // With both options a test needs to meet only one of them. A test without recorded runs does not
  // appear here, so it is not chosen.
  for (const history::TTestRuns& test : *tests)
    if ((AOptions.Flaky && history::HasFlakyRun(test.Runs, *AOptions.Flaky)) ||
        (AOptions.Failed && history::LastRunBad(test.Runs)))
      chosen.insert(test.Path);
  std::erase_if(
      ATests, [&](const testing::TTestNode* ATest) { return !chosen.contains(ATest->Path("/")); });
  if (ATests.empty())
    AErr << Text(AProgram) << ": no test "
         << (AOptions.Flaky ? "has a flaky run among its last " + std::to_string(*AOptions.Flaky)
                            : std::string("failed in its last run"))
         << " (" << Text(AOptions.File) << "): nothing to run.\n";
  return true;
}

namespace {

// The text a failed attempt leaves in the report of the attempt that follows it.
std::string AttemptText(const testing::TTestResult& AResult) {
  std::string text;
  for (const testing::TFailureRecord& failure : AResult.Failures)
    text += (failure.File.empty() ? "" : failure.Location() + ": ") + failure.Message + "\n";
  if (AResult.Failures.empty())
    text += (AResult.File.empty() ? "" : AResult.Location() + ": ") + AResult.Message + "\n";
  if (!AResult.StandardOutput.empty())
    text += AResult.StandardOutput;
  return text;
}

// Passes a retry's results on to the text report as the attempts they are.
class TAttemptListener : public testing::TTestListener {
 public:
  TAttemptListener(testing::TTestListener& AText, unsigned AAttempt)
      : FText(AText), FAttempt(AAttempt) {}
  void RunStarted(std::size_t ACount) override { FText.RunStarted(ACount); }
  void TestStarted(const testing::TTestNode& ATest) override { FText.TestStarted(ATest); }
  // The result arrives const and numbered by its own run, so a copy is given the attempt number.
  // RetryFailed sets the same number on the result it stores.
  void TestEnded(const testing::TTestResult& AResult) override {
    testing::TTestResult attempt = AResult;
    attempt.Attempts = FAttempt;
    FText.TestEnded(attempt);
  }

 private:
  testing::TTestListener& FText;
  unsigned FAttempt;
};

}  // namespace

void RetryFailed(unsigned ARetries, const TRunTests& ARun, testing::TTestListener& AText,
                 std::ostream& AReport, testing::TRunResults& AResults) {
  // The first run counts as attempt 1, so two retries make attempts 2 and 3, and zero retries skip
  // the loop.
  for (unsigned attempt = 2; attempt <= ARetries + 1; ++attempt) {
    std::vector<std::size_t> failed;
    std::vector<testing::TTestNode*> tests;
    std::vector<unsigned> iterations;
    for (std::size_t i = 0; i < AResults.Results.size(); ++i) {
      const testing::TTestResult& result = AResults.Results[i];
      // Only results that took part in the attempt just before are picked. If a stop kept a test
      // from its second attempt, it still has Attempts 1 and is not picked for the third, which
      // looks for 2.
      if (Bad(result) && result.Test != nullptr && result.Attempts == attempt - 1) {
        // The three lists run in parallel: failed holds the place in AResults, while tests and
        // iterations are what ARun is handed.
        failed.push_back(i);
        tests.push_back(const_cast<testing::TTestNode*>(result.Test));
        iterations.push_back(result.Iteration);
      }
    }
    if (failed.empty())
      return;
    AReport << "Running " << failed.size() << (failed.size() == 1 ? " test" : " tests")
            << " again (attempt " << attempt << " of " << ARetries + 1 << ")\n";
    TAttemptListener listener(AText, attempt);
    testing::TRunResults again = ARun(tests, iterations, listener);
    // The results come in the order given, without the tests a stop kept from running.
    std::size_t next = 0;
    for (testing::TTestResult& result : again.Results) {
      // Walks both lists forward together. If A, B and C failed and only A and C came back, B is
      // stepped over and keeps its earlier result. The iteration is compared too, because a
      // repeated test appears several times under the same node.
      while (next < failed.size() && (AResults.Results[failed[next]].Test != result.Test ||
                                      AResults.Results[failed[next]].Iteration != result.Iteration))
        ++next;
      if (next == failed.size())
        break;
      // A reference into AResults, so the retry lands in the place of the result it replaces and
      // the order of the report holds. The step of next keeps one failure from being matched
      // twice.
      testing::TTestResult& earlier = AResults.Results[failed[next++]];
      if (result.Outcome == testing::TTestOutcome::NotRun)
        continue;
      // The history of attempts moves over before the earlier result is overwritten. Fail, fail,
      // pass ends as a passed result with Attempts 3 and two texts in FailedAttempts, the oldest
      // first.
      result.FailedAttempts = std::move(earlier.FailedAttempts);
      result.FailedAttempts.push_back(AttemptText(earlier));
      result.Attempts = attempt;
      earlier = std::move(result);
    }
  }
}

void ApplyQuarantine(const std::vector<history::TQuarantineEntry>& AEntries,
                     testing::TRunResults& AResults) {
  for (testing::TTestResult& result : AResults.Results) {
    const std::string path = PathOf(result);
    // The first entry that matches gives the reason, so the order of the entries decides when
    // patterns overlap. The reason is also the mark: RunExitStatus takes an empty one as not
    // quarantined.
    for (const history::TQuarantineEntry& entry : AEntries)
      if (MatchesFilter(path, QString::fromStdString(entry.Pattern))) {
        result.Quarantine = entry.Reason;
        break;
      }
  }
}

namespace {

// Reads the number right after a prefix that must open the message; rfind from position 0 compares
// only there. Text after the number is allowed, unlike in Count: "Crashed: signal 11 (x)" gives
// 11, and a prefix without digits after it gives nothing.
std::optional<int> NumberAfter(const std::string& AMessage, const char* APrefix) {
  if (AMessage.rfind(APrefix, 0) != 0)
    return std::nullopt;
  int value = 0;
  const char* begin = AMessage.data() + std::strlen(APrefix);
  const auto [end, error] = std::from_chars(begin, AMessage.data() + AMessage.size(), value);
  return error == std::errc() && end != begin ? std::optional<int>(value) : std::nullopt;
}

history::TResultRecord RecordOf(const testing::TTestResult& AResult, const std::string& ASource,
                                const QString& AExecutable, std::int64_t ATimeMs) {
  using testing::TTestOutcome;
  history::TResultRecord record;
  record.Source = ASource;
  record.Path = AResult.Test != nullptr ? AResult.Test->Path("/") : PathOf(AResult);
  record.Executable = AExecutable;
  history::TRun& run = record.Run;
  run.TimeUtcMs = ATimeMs;
  // Whatever is not passed, failed or an error is stored as skipped. RecordRun leaves NotRun
  // results out beforehand, or they would be recorded as skips.
  run.Outcome = AResult.Outcome == TTestOutcome::Passed   ? history::TOutcome::Passed
                : AResult.Outcome == TTestOutcome::Failed ? history::TOutcome::Failed
                : AResult.Outcome == TTestOutcome::Error  ? history::TOutcome::Error
                                                          : history::TOutcome::Skipped;
  // A stored run has at least one attempt, even if the result's counter was left at 0.
  run.Attempts = std::max(AResult.Attempts, 1u);
  run.Iteration = AResult.Iteration;
  run.DurationSeconds = AResult.ElapsedSeconds;
  // What the isolated run says of a worker that died during the test.
  run.Signal = NumberAfter(AResult.Message, "Crashed: signal ");
  run.ExitCode = NumberAfter(AResult.Message, "Exited with status ");
  // The first failure of a flaky pass is the one worth keeping.
  const std::string failure = Bad(AResult)                     ? AttemptText(AResult)
                              : AResult.FailedAttempts.empty() ? std::string()
                                                               : AResult.FailedAttempts.front();
  // Keeps the first line only. Without a line break find answers npos, and substr then takes the
  // whole text.
  run.FirstFailure = failure.substr(0, failure.find('\n'));
  return record;
}

}  // namespace

void RecordRun(const THistoryOptions& AOptions, const QString& AProgram,
               const testing::TRunResults& AResults, std::int64_t AStartedUtcMs, std::ostream& AErr,
               const TOriginOf& AOriginOf) {
  history::TStore store(AOptions.File);
  // A store that is not enabled ends this here, before any record is built.
  if (!store.Enabled())
    return;
  store.SetKeep(AOptions.Keep);
  history::TRunRecord run;
  run.StartedUtcMs = AStartedUtcMs;
  run.Program = AProgram.toStdString();
  // The workers are this program: its content is the build that ran every test.
  const QString executable = QCoreApplication::applicationFilePath();
  // Taken once, so all results of this run carry the same time, that of the recording; the start
  // of the run is kept apart in StartedUtcMs.
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  for (const testing::TTestResult& result : AResults.Results)
    if (result.Outcome != testing::TTestOutcome::NotRun && result.Test != nullptr) {
      // An empty AOriginOf, the default, or one that answers nothing files the test under this
      // program's name and file.
      const std::optional<TTestOrigin> origin = AOriginOf ? AOriginOf(result.Test) : std::nullopt;
      run.Results.push_back(origin ? RecordOf(result, origin->Source, origin->Executable, now)
                                   : RecordOf(result, run.Program, executable, now));
    }
  // A run in which no test was carried out leaves no record.
  if (!run.Results.empty())
    store.Record(run);
  Warn(AProgram, store.Warnings(), AErr);
}

int RunExitStatus(const THistoryOptions& AOptions, const testing::TRunResults& AResults,
                  bool AProblems, std::ostream& AReport) {
  // Problems of the run itself fail it whatever the tests did; no quarantine entry can undo that.
  bool failed = AProblems;
  std::vector<const testing::TTestResult*> quarantined;
  for (const testing::TTestResult& result : AResults.Results) {
    // Comes before the failure check, so a quarantined test counts neither as failed nor, with
    // --retries-fail-flaky, as a flaky pass. Those that passed are listed as well, with their
    // outcome. The pointers stay valid because AResults is not changed here.
    if (!result.Quarantine.empty())
      quarantined.push_back(&result);
    else if (Bad(result) || (AOptions.RetriesFailFlaky && result.Flaky()))
      failed = true;
  }
  if (!quarantined.empty()) {
    AReport << "Quarantined (their failures do not fail the run):\n";
    for (const testing::TTestResult* result : quarantined)
      AReport << "  " << (result->Flaky() ? "flaky" : testing::OutcomeName(result->Outcome)) << "  "
              << PathOf(*result) << "  # " << result->Quarantine << "\n";
  }
  AReport.flush();
  return failed ? 1 : 0;
}

}  // namespace orvane::runner

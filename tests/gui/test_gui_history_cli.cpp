// The test history through the command line of historytestcase: retries that turn a failure into
// a flaky pass, a test that fails every attempt, quarantine, the XML report of a flaky pass
// validated and read back, and --history, --flaky, --failed over what the runs recorded.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "junit_check.hpp"
#include "program_run.hpp"

namespace {

using orvane::testsupport::RunProgram;
using orvane::testsupport::TProgramOutput;

// Starts the history program as a child and judges it by exit status, output and the files it
// leaves. Run points it at a history, a counter and a quarantine list through environment
// variables, so the runs of one test build on each other while separate tests share nothing.
// Status 0 is a run that passes, 1 one with a failure that counts, 2 a usage error. The counter
// goes on from run to run, so a test sets it before it needs the flaky case to fail again.
constexpr const char* kFlaky = "History/THistoryCase/PassesThirdTime";
constexpr const char* kFails = "History/THistoryCase/AlwaysFails";
constexpr const char* kPasses = "History/THistoryCase/AlwaysPasses";

class HistoryCommandLine : public ::testing::Test {
 protected:
  // The environment is put together anew for each call, so a change to FQuarantine takes effect
  // with the next run.
  TProgramOutput Run(QStringList AArguments) const {
    return RunProgram(ORVANE_HISTORY_PROGRAM, AArguments,
                      {{"ORVANE_HISTORY_FILE", FDir.filePath("history.sqlite")},
                       {"ORVANE_FLAKY_COUNTER", FDir.filePath("counter")},
                       {"ORVANE_QUARANTINE", FQuarantine}});
  }
  // A file that cannot be opened reads as empty, so a report that was never written shows up as a
  // failed check in the caller.
  QByteArray Read(const QString& AName) const {
    QFile file(FDir.filePath(AName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Replaces the old content, and closes the file on return, so the next program started sees all
  // of it. The assertion leaves only this helper; the calling test goes on.
  void Write(const QString& AName, const QByteArray& AText) const {
    QFile file(FDir.filePath(AName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AText);
  }

  QTemporaryDir FDir;
  // Empty means no quarantine, which is the state each test starts in.
  QString FQuarantine;
};

TEST_F(HistoryCommandLine, APassAfterFailuresIsFlakyAndPassesTheRun) {
  // Two retries allow three attempts. The counter goes 1, 2, 3, and the case passes once it is
  // greater than 2, so the third attempt passes.
  const TProgramOutput run =
      Run({"--run", "--exact", kFlaky, "--retries", "2", "--xml", FDir.filePath("r.xml")});
  EXPECT_EQ(run.Status, 0) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains(QStringLiteral("FAILED  ") + kFlaky)) << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains(QStringLiteral("FLAKY   ") + kFlaky + " (attempt 3)"))
      << run.Out.toStdString();
  // Three attempts count as one test run, and the two failures before the pass are not in the
  // totals.
  EXPECT_TRUE(run.Out.contains("1 run, 0 failures, 0 errors, 1 flaky")) << run.Out.toStdString();
  EXPECT_EQ(Read("counter"), "3");

  const QByteArray xml = Read("r.xml");
  EXPECT_TRUE(orvane::junitcheck::IsValidJUnit(xml));
  const orvane::junitcheck::TReadReport back = orvane::junitcheck::ReadJUnit(xml);
  ASSERT_TRUE(back.Problem.isEmpty()) << back.Problem.toStdString();
  ASSERT_EQ(back.Cases.size(), 1u);
  EXPECT_EQ(back.Cases[0].Outcome, "passed");
  // The case is reported as passed, so its earlier failures survive only in its output. The total
  // of 3 is the first attempt and both retries.
  EXPECT_TRUE(back.Cases[0].SystemOut.contains("Attempt 1 of 3 failed:"))
      << back.Cases[0].SystemOut.toStdString();
  EXPECT_TRUE(back.Cases[0].SystemOut.contains("Attempt 2 of 3 failed:"));
  EXPECT_TRUE(back.Cases[0].SystemOut.contains("Expected: greater than 2 but was: 2"));
  ASSERT_EQ(back.Properties.size(), 1u);
  const auto flaky = std::find(back.Properties[0].begin(), back.Properties[0].end(),
                               std::pair<QString, QString>{"flaky", "PassesThirdTime"});
  EXPECT_NE(flaky, back.Properties[0].end());

  // With --retries-fail-flaky the same pass fails the run.
  Write("counter", "0");
  // Without the reset to 0 the counter would go on to 4 and the case would pass at once, with
  // nothing flaky to fail the run.
  EXPECT_EQ(Run({"--run", "--exact", kFlaky, "--retries", "2", "--retries-fail-flaky"}).Status, 1);
  // Too few retries: the last attempt's failure stands.
  Write("counter", "0");
  // One retry gives two attempts, at counter 1 and 2; neither is greater than 2.
  const TProgramOutput short_ = Run({"--run", "--exact", kFlaky, "--retries", "1"});
  EXPECT_EQ(short_.Status, 1);
  EXPECT_TRUE(short_.Out.contains(QStringLiteral("FAILED  ") + kFlaky + " (attempt 2)"));
}

TEST_F(HistoryCommandLine, ATestThatAlwaysFailsFailsEveryAttempt) {
  // The filter takes both AlwaysFails and AlwaysPasses, which shows that only the failing one is
  // retried.
  const TProgramOutput run = Run({"--run", "--filter", "Always", "--retries", "3", "--in-process"});
  EXPECT_EQ(run.Status, 1);
  // Four lines: the first attempt and three retries. The summary below still counts one failure.
  EXPECT_EQ(run.Out.count(QStringLiteral("FAILED  ") + kFails), 4) << run.Out.toStdString();
  EXPECT_EQ(run.Out.count(QStringLiteral("passed  ") + kPasses), 1);  // never run again
  EXPECT_TRUE(run.Out.contains("2 run, 1 failure, 0 errors in")) << run.Out.toStdString();
}

TEST_F(HistoryCommandLine, QuarantinedFailuresDoNotFailTheRun) {
  // A line holds a path pattern and, after the #, the reason; a line that starts with # is a
  // comment. The star stands for THistoryCase here.
  Write("quarantine", "# known\nHistory/*/AlwaysFails # tracked elsewhere\n");
  FQuarantine = FDir.filePath("quarantine");
  const TProgramOutput run = Run({"--run", "--filter", "Always", "--xml", FDir.filePath("q.xml")});
  EXPECT_EQ(run.Status, 0) << run.Out.toStdString() << run.Err.toStdString();
  // The match is case-sensitive: a quarantined failure is printed as "failed" with its reason, one
  // that counts as "FAILED".
  EXPECT_TRUE(run.Out.contains(QStringLiteral("failed  ") + kFails + "  # tracked elsewhere"))
      << run.Out.toStdString();
  EXPECT_TRUE(orvane::junitcheck::IsValidJUnit(Read("q.xml")));
  EXPECT_TRUE(Read("q.xml").contains("quarantined")) << Read("q.xml").toStdString();
  // The option wins over the variable, and a bad file is a usage error naming its line.
  Write("bad", "History/*\n");
  // FQuarantine still names the good list here, so the usage error can come only from the file
  // given as the option.
  const TProgramOutput bad = Run({"--run", "--quarantine", FDir.filePath("bad")});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_TRUE(bad.Err.contains("bad:1: no reason")) << bad.Err.toStdString();
  // Without the quarantine the failure counts again.
  FQuarantine.clear();
  EXPECT_EQ(Run({"--run", "--filter", "Always"}).Status, 1);
}

TEST_F(HistoryCommandLine, TheHistoryTellsWhatRan) {
  // Two failing runs in a row are what the table shows further down as "2", "FF" and "100%".
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Run({"--run", "--filter", "Always"}).Status, 1);
  // Starting from 1, the attempts see 2 and 3: a failure, then a pass, so a single retry is enough
  // for a flaky run.
  Write("counter", "1");
  ASSERT_EQ(Run({"--run", "--exact", kFlaky, "--retries", "1"}).Status, 0);

  const TProgramOutput table = Run({"--history"});
  EXPECT_EQ(table.Status, 0) << table.Err.toStdString();
  EXPECT_TRUE(
      table.Out.contains(QRegularExpression(QStringLiteral("AlwaysFails +2  FF +100%.*failing"))))
      << table.Out.toStdString();
  // The flaky run is one run marked with a star, not a failure and a pass.
  EXPECT_TRUE(
      table.Out.contains(QRegularExpression(QStringLiteral("PassesThirdTime +1  \\* .*new flaky"))))
      << table.Out.toStdString();
  // The text after --history selects by path: "Passes" is part of AlwaysPasses but not of
  // AlwaysFails.
  const TProgramOutput one = Run({"--history", "Passes"});
  EXPECT_FALSE(one.Out.contains("AlwaysFails"));
  EXPECT_TRUE(one.Out.contains("AlwaysPasses"));

  const QJsonArray tests =
      QJsonDocument::fromJson(Run({"--history-json"}).RawOut).object()["tests"].toArray();
  // Asserted, not just expected, because the entries are indexed below.
  ASSERT_EQ(tests.size(), 3);
  EXPECT_EQ(tests[0].toObject()["path"].toString(), kFails);
  EXPECT_TRUE(tests[0].toObject()["last_failure"].toString().endsWith(": Expected: 1 but was: 2"))
      << tests[0].toObject()["last_failure"].toString().toStdString();

  EXPECT_EQ(Run({"--list", "--failed"}).Out, QString(kFails) + "\n");
  EXPECT_EQ(Run({"--list", "--flaky"}).Out, QString(kFlaky) + "\n");
  // Given together, the two options add up: a test is listed if either applies. The flaky one
  // comes first here, though the JSON above begins with AlwaysFails.
  EXPECT_EQ(Run({"--list", "--flaky", "--failed"}).Out,
            QString(kFlaky) + "\n" + kFails + "\n");  // registry order
  // A filter narrows the selection instead: the one flaky test has no "Always" in its path, so
  // nothing is left.
  EXPECT_EQ(Run({"--list", "--flaky", "--filter", "Always"}).Out, "");

  // --history-keep 1: each test recorded from now on keeps one run.
  ASSERT_EQ(Run({"--run", "--filter", "Always", "--history-keep", "1"}).Status, 1);
  // This was the third run of AlwaysFails; with one kept, the table shows "1" and a single F.
  EXPECT_TRUE(
      Run({"--history", "AlwaysFails"}).Out.contains(QRegularExpression("AlwaysFails +1  F ")));
}

TEST_F(HistoryCommandLine, AnEmptyHistoryFileRecordsNothing) {
  // Calls RunProgram directly, as Run would name a history file.
  const TProgramOutput run = RunProgram(ORVANE_HISTORY_PROGRAM, {"--run", "--exact", kPasses},
                                        {{"ORVANE_HISTORY_FILE", ""}});
  EXPECT_EQ(run.Status, 0);
  EXPECT_TRUE(QDir(FDir.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(RunProgram(ORVANE_HISTORY_PROGRAM, {"--history"}, {{"ORVANE_HISTORY_FILE", ""}})
                  .Out.contains("No history"));
}

TEST_F(HistoryCommandLine, OptionsOutOfPlaceAreUsageErrors) {
  // Each list breaks one rule, such as two modes at once, a selection without --list, a run's
  // option given to a listing, or a number that is unreadable or too small.
  for (const QStringList& arguments :
       {QStringList{"--history", "--run"}, QStringList{"--flaky"}, QStringList{"--failed"},
        QStringList{"--list", "--retries", "2"}, QStringList{"--run", "--retries", "x"},
        QStringList{"--run", "--retries-fail-flaky"}, QStringList{"--run", "--history-keep", "0"},
        QStringList{"--list", "--flaky", "0"}, QStringList{"--list", "--quarantine", "q"}}) {
    const TProgramOutput run = Run(arguments);
    EXPECT_EQ(run.Status, 2) << arguments.join(' ').toStdString() << ": " << run.Err.toStdString();
  }
}

}  // namespace

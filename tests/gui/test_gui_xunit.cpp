// Checks, skips, suite fixtures and data-driven tests through the command line of a program of
// the user's kind, in the worker process and in-process alike: --list, --filter and --exact
// over data-driven nodes, the failure lines of the text report, and the exit status.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <string>

#include "junit_check.hpp"
#include "program_run.hpp"
#include "runner.commandline.hpp"
#include "testing.registry.hpp"
#include "xunit_suites.hpp"

namespace orvane::runner {
namespace {

using TOutput = testsupport::TProgramOutput;

// The path comes from a macro that must expand to a string literal, since QStringLiteral accepts
// nothing else.
TOutput Start(const QStringList& AArguments) {
  return testsupport::RunProgram(QStringLiteral(ORVANE_XUNIT_PROGRAM), AArguments);
}

// Empty parts are dropped, so the newline that ends the output adds no entry: "a\nb\n" gives two
// lines, not three.
QStringList Lines(const QString& AText) {
  return AText.split('\n', Qt::SkipEmptyParts);
}

// The result lines of a run's text report ("[1/3] passed  path"), without the counter, sorted:
// several workers print them in the order the tests end.
QStringList ResultLines(const QString& AText) {
  QStringList results;
  // The optional spaces allow for a counter padded to the width of the total, as in "[ 1/10] ".
  // The anchor at the start keeps indented failure text from being taken for a result line.
  static const QRegularExpression counter(QStringLiteral("^\\[ *\\d+/\\d+\\] "));
  for (const QString& line : Lines(AText))
    if (counter.match(line).hasMatch())
      results << line.mid(counter.match(line).capturedLength());
  // The lists that the tests compare with must therefore be written in this same sorted order.
  results.sort();
  return results;
}

// For messages that may arrive on either stream, and for showing everything the program wrote when
// an expectation fails.
QString Text(const TOutput& AOutput) {
  return AOutput.Out + AOutput.Err;
}

// Every scenario runs in-process, in one worker and in several (a suite fixture then once in
// each worker that runs a test of its class).
const QStringList kModes[] = {{QStringLiteral("--in-process")},
                              {QStringLiteral("--jobs"), QStringLiteral("1")},
                              {QStringLiteral("--jobs"), QStringLiteral("3")}};

// The expected paths come from a registry filled in this process by the same function that the
// program calls, so adding or moving a suite changes both sides together.
TEST(XUnitCommandLine, ListsEveryDataDrivenNodeInRegistryOrder) {
  testing::TTestRegistry registry;
  xunit::RegisterXUnitSuites(registry);
  QStringList expected;
  for (const testing::TTestNode* test : registry.Root().Tests())
    expected << QString::fromStdString(test->Path("/"));
  const TOutput output = Start({"--list"});
  ASSERT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
  EXPECT_EQ(Lines(output.Out), expected);
  // Comparing the two lists alone would still succeed if both named the nodes wrongly in the same
  // way. These literals pin the form: a number counted from 1, then the quoted value, so "a,b" as
  // second value is node 2.
  EXPECT_TRUE(expected.contains(QStringLiteral("XUnit/TParsesCase/Parses/2 (\"a,b\")")));
  EXPECT_TRUE(expected.contains(QStringLiteral("XUnit/TParsesCase/Parses/3 (\"a b\")")));
}

TEST(XUnitCommandLine, FilterAndExactSelectADataDrivenNode) {
  struct TRow {
    QStringList Selection;
    QStringList Results;
  };
  // The first row shows that a plain filter may match inside a path, the second that an exact path
  // includes the value in its brackets, and the third that a pattern with stars takes all three
  // values.
  const TRow rows[] = {
      {{"--filter", "Parses/2"}, {"passed  XUnit/TParsesCase/Parses/2 (\"a,b\")"}},
      {{"--exact", "XUnit/TParsesCase/Parses/3 (\"a b\")"},
       {"passed  XUnit/TParsesCase/Parses/3 (\"a b\")"}},
      {{"--filter", "*/Parses/*"},
       {"passed  XUnit/TParsesCase/Parses/1 (\"a\")",
        "passed  XUnit/TParsesCase/Parses/2 (\"a,b\")",
        "passed  XUnit/TParsesCase/Parses/3 (\"a b\")"}},
  };
  for (const QStringList& mode : kModes) {
    for (const TRow& row : rows) {
      SCOPED_TRACE((mode + row.Selection).join(' ').toStdString());
      // Each of the three modes is combined with each of the three rows, which makes nine runs of
      // the program.
      const TOutput output = Start(QStringList{"--run"} + mode + row.Selection);
      EXPECT_EQ(output.Status, kExitPassed) << Text(output).toStdString();
      EXPECT_EQ(ResultLines(output.Out), row.Results) << Text(output).toStdString();
    }
  }
  // Only a whole path is an exact selection.
  const TOutput partial = Start({"--run", "--exact", "XUnit/TParsesCase/Parses/2"});
  // The path lacks its ending ("a,b"), so it names no node. That has to be a usage error: a run of
  // no tests that ended as passed would hide a mistyped path.
  EXPECT_EQ(partial.Status, kExitUsage) << Text(partial).toStdString();
}

// The count itself is checked inside the suite, whose tests compare it with 1 in their own
// process. A missing or repeated set-up thus shows up here as a result line that is not "passed".
TEST(XUnitCommandLine, ASuiteFixtureIsSetUpOncePerProcessForAllItsTests) {
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const TOutput output = Start(QStringList{"--run", "--filter", "TFixtureSuiteCase"} + mode);
    EXPECT_EQ(output.Status, kExitPassed) << Text(output).toStdString();
    EXPECT_EQ(ResultLines(output.Out), (QStringList{"passed  XUnit/TFixtureSuiteCase/First",
                                                    "passed  XUnit/TFixtureSuiteCase/Second",
                                                    "passed  XUnit/TFixtureSuiteCase/Third"}))
        << Text(output).toStdString();
  }
}

TEST(XUnitCommandLine, ChecksAreReportedEachOnItsOwnLineWithTheirPlace) {
  // The four lines must follow one another directly. "[^\n]*" admits any directory before the file
  // name yet cannot run on into the next line, so two failures joined on one line would not match.
  const QRegularExpression expected(
      QStringLiteral("\\] FAILED  XUnit/TChecksCase/ChecksTwice\n"
                     "[^\n]*xunit_suites\\.cpp:(\\d+): first: Expected: 1 but was: 2\n"
                     "[^\n]*xunit_suites\\.cpp:(\\d+): second: Expected: true but was: false\n"
                     "[^\n]*xunit_suites\\.cpp:(\\d+): third: Expected: \"a\" but was: \"b\"\n"));
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const TOutput output = Start(QStringList{"--run", "--filter", "TChecksCase"} + mode);
    EXPECT_EQ(output.Status, kExitFailed) << Text(output).toStdString();
    const QRegularExpressionMatch match = expected.match(output.Out);
    // Stops here without a match, because the captures below would be empty and would all convert
    // to 0.
    ASSERT_TRUE(match.hasMatch()) << output.Out.toStdString();
    // Only the order of the places is checked, so xunit_suites.cpp can be edited without touching
    // this test. They are compared as numbers because as text "99" would come after "100".
    EXPECT_LT(match.captured(1).toInt(), match.captured(2).toInt());
    EXPECT_LT(match.captured(2).toInt(), match.captured(3).toInt());
  }
}

TEST(XUnitCommandLine, ASkipIsReportedWithItsReasonAndPasses) {
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const TOutput output = Start(QStringList{"--run", "--filter", "TSkipsCase"} + mode);
    EXPECT_EQ(output.Status, kExitPassed) << Text(output).toStdString();
    // The outcome is padded to eight columns, which ResultLines leaves in place: "SKIPPED" is
    // followed by one space, "passed" by two and "ERROR" by three.
    EXPECT_EQ(ResultLines(output.Out), QStringList{"SKIPPED XUnit/TSkipsCase/SkipsHere"});
    // The reason stands on an indented line of its own without a counter, so ResultLines drops it
    // and the raw output is searched instead.
    EXPECT_TRUE(output.Out.contains(QStringLiteral("\n      not on this machine\n")))
        << output.Out.toStdString();
  }
}

TEST(XUnitCommandLine, AFailedSetUpSuiteMakesEveryTestOfItsClassAnErrorAndRunsNone) {
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const TOutput output = Start(QStringList{"--run", "--filter", "TBrokenFixtureCase"} + mode);
    EXPECT_EQ(output.Status, kExitFailed) << Text(output).toStdString();
    EXPECT_EQ(ResultLines(output.Out), (QStringList{"ERROR   XUnit/TBrokenFixtureCase/One",
                                                    "ERROR   XUnit/TBrokenFixtureCase/Two"}))
        << Text(output).toStdString();
    // The single exception from the set-up has to be repeated for each of the two tests, so that
    // either one explains itself when read alone.
    EXPECT_EQ(output.Out.count(QStringLiteral("std::runtime_error: no database")), 2)
        << output.Out.toStdString();
    // Both streams are searched because the test bodies would write this text to stderr, where a
    // look at the standard output alone could miss it.
    EXPECT_FALSE(Text(output).contains(QString::fromUtf8(xunit::kBrokenRan)));
  }
}

// The test has already passed when the tear-down throws, so its own line stays "passed". Only the
// exit status and the message can reveal the failure.
TEST(XUnitCommandLine, AFailedTearDownSuiteFailsTheRunAndSaysWhy) {
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const TOutput output = Start(QStringList{"--run", "--filter", "TBrokenTearDownCase"} + mode);
    EXPECT_EQ(output.Status, kExitFailed) << Text(output).toStdString();
    EXPECT_TRUE(ResultLines(output.Out).contains("passed  XUnit/TBrokenTearDownCase/Passes"))
        << output.Out.toStdString();
    EXPECT_TRUE(Text(output).contains(QStringLiteral("TearDownSuite")))
        << Text(output).toStdString();
    EXPECT_TRUE(Text(output).contains(QStringLiteral("cannot drop the table")))
        << Text(output).toStdString();
  }
}

TEST(XUnitCommandLine, TheReportOfSkipsAndSeveralFailedChecksIsValidAndReadsBack) {
  for (const QStringList& mode : kModes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    // No filter is given, so the report covers every suite at once, and the failing ones among
    // them make kExitFailed the right status. The report is read from standard output, hence the
    // "-".
    const TOutput output = Start(QStringList{"--run", "--xml", "-"} + mode);
    ASSERT_EQ(output.Status, kExitFailed) << Text(output).toStdString();
    const QByteArray xml = output.Out.toUtf8();
    EXPECT_TRUE(junitcheck::IsValidJUnit(xml));
    const junitcheck::TReadReport report = junitcheck::ReadJUnit(xml);
    ASSERT_TRUE(report.Problem.isEmpty()) << report.Problem.toStdString();
    EXPECT_EQ(report.Stated, report.Counted);
    // The cases are looked up by name because their order may vary with several workers. The
    // pointers refer into report.Cases and stay null if a case is absent, which the assertions
    // below catch before they are used.
    const junitcheck::TReadCase* checks = nullptr;
    const junitcheck::TReadCase* skip = nullptr;
    for (const junitcheck::TReadCase& read : report.Cases) {
      if (read.Name == QLatin1String("ChecksTwice"))
        checks = &read;
      if (read.Name == QLatin1String("SkipsHere"))
        skip = &read;
    }
    ASSERT_NE(checks, nullptr);
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(checks->Outcome, QLatin1String("failure"));
    // Every failed check on a line of its own, with its place.
    static const QRegularExpression place(QStringLiteral("xunit_suites\\.cpp:\\d+: "));
    // One place for each of "first", "second" and "third": the failures must be kept together in
    // the text of one case.
    EXPECT_EQ(checks->Text.count(place), 3) << checks->Text.toStdString();
    EXPECT_EQ(skip->Outcome, QLatin1String("skipped"));
    EXPECT_EQ(skip->Message, QLatin1String("not on this machine"));
  }
}

}  // namespace
}  // namespace orvane::runner

// The command line, in programs started without a display: --list in registry order, --run with
// its text report, filters, --xml read back, the exit statuses, and one-line usage errors.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

#include "hostile_suites.hpp"
#include "junit_check.hpp"
#include "program_run.hpp"
#include "runner.commandline.hpp"
#include "testing.registry.hpp"

namespace orvane::runner {
namespace {

using testsupport::TEnvironment;
using TOutput = testsupport::TProgramOutput;

// AProgram is a path the build defines as a narrow string, so it is decoded with the local 8-bit
// encoding. RunProgram takes the display, shard and report variables away first, so what a test
// sees of them is what it passes in AEnvironment.
TOutput Start(const char* AProgram, const QStringList& AArguments,
              const TEnvironment& AEnvironment = {}) {
  return testsupport::RunProgram(QString::fromLocal8Bit(AProgram), AArguments, AEnvironment);
}

// The usual subject of these tests: the program built from the hostile suites, which prefixes its
// usage errors with "hostiletestcase: ".
TOutput Hostile(const QStringList& AArguments, const TEnvironment& AEnvironment = {}) {
  return Start(ORVANE_HOSTILE_PROGRAM, AArguments, AEnvironment);
}

// Empty parts are dropped, so the line break at the end adds no entry and last() is the last line
// with text. Blank separator lines vanish too, which the counts of lines below rely on.
QStringList Lines(const QString& AText) {
  return AText.split('\n', Qt::SkipEmptyParts);
}

// Registers the same suites in the test's own process, so expected listings follow the registry
// when a hostile test is added. Totals written as numbers below, such as "10 run" and "13 run", do
// not follow and must be changed by hand. The paths are copied out before the registry goes.
QStringList HostilePaths() {
  testing::TTestRegistry registry;
  hostile::RegisterHostileSuites(registry);
  QStringList paths;
  for (const testing::TTestNode* test : registry.Root().Tests())
    paths << QString::fromStdString(test->Path("/"));
  return paths;
}

// Compares the whole list, so an extra line on standard output fails the test as surely as a
// missing or misplaced path does.
TEST(CommandLine, ListPrintsEveryPathInRegistryOrder) {
  const TOutput output = Hostile({"--list"});
  EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
  EXPECT_EQ(Lines(output.Out), HostilePaths());
  EXPECT_TRUE(output.Err.isEmpty()) << output.Err.toStdString();
}

TEST(CommandLine, TheProgramListsAndPassesItsSeventeenTests) {
  const TOutput list = Start(ORVANE_PROGRAM, {"--list"});
  ASSERT_EQ(list.Status, kExitPassed) << list.Err.toStdString();
  const QStringList paths = Lines(list.Out);
  // Stops the test here on a wrong count, because first() and last() below need a list that is not
  // empty.
  ASSERT_EQ(paths.size(), 17);
  EXPECT_TRUE(paths.first().startsWith("TActionManager/TActionManagerTestCase/"));
  EXPECT_TRUE(paths.last().startsWith("TEventManager/TEventManagerTestCase/"));

  const TOutput run = Start(ORVANE_PROGRAM, {"--run"});
  EXPECT_EQ(run.Status, kExitPassed) << run.Out.toStdString() << run.Err.toStdString();
  // The summary ends with the elapsed time, which differs from run to run, so only the text up to
  // it is compared.
  EXPECT_TRUE(Lines(run.Out).last().startsWith("17 run, 0 failures, 0 errors in "))
      << run.Out.toStdString();
}

// One selection and the paths it should list, in registry order whatever the order of the filters.
// Filters holds bare patterns in the first test that uses it and complete option pairs in the
// second.
struct TFilterRow {
  QStringList Filters;
  QStringList Expected;
};

TEST(CommandLine, FiltersTakeSubstringsOrWildcardsOverTheWholePath) {
  const TFilterRow rows[] = {
      {{"Passes"},
       {"Hostile/THostileCase/Passes", "Hostile/THostileCase/PassesAfterTheCrash",
        "Hostile/THostileCase/PassesLast", "Slow/TSlowCase/Passes"}},
      {{"*/Passes"}, {"Hostile/THostileCase/Passes", "Slow/TSlowCase/Passes"}},
      {{"Slow/*"}, {"Slow/TSlowCase/Sleeps", "Slow/TSlowCase/Passes"}},
      {{"H*C*/*Last"}, {"Hostile/THostileCase/PassesLast"}},
      {{"Aborts", "Slow/TSlowCase/Sleeps"},
       {"Hostile/THostileCase/Aborts", "Slow/TSlowCase/Sleeps"}},
      {{"*"}, HostilePaths()},
  };
  for (const TFilterRow& row : rows) {
    SCOPED_TRACE(row.Filters.join(" ").toStdString());
    // Each pattern goes in with a --filter of its own, and a test is selected when at least one of
    // them matches. That is how "Aborts" and "Slow/TSlowCase/Sleeps" together list two tests.
    QStringList arguments{"--list"};
    for (const QString& filter : row.Filters)
      arguments << "--filter" << filter;
    const TOutput output = Hostile(arguments);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Out), row.Expected);
  }
}

TEST(CommandLine, ExactSelectsOnePathAndAddsToFilters) {
  // The second row names the Slow test first and still expects the Hostile one first: selection
  // decides which tests are listed, not their order. The third row mixes both options and expects
  // the union.
  const TFilterRow rows[] = {
      // A substring filter would take PassesAfterTheCrash and PassesLast too.
      {{"--exact", "Hostile/THostileCase/Passes"}, {"Hostile/THostileCase/Passes"}},
      {{"--exact", "Slow/TSlowCase/Passes", "--exact", "Hostile/THostileCase/Passes"},
       {"Hostile/THostileCase/Passes", "Slow/TSlowCase/Passes"}},
      {{"--exact", "Slow/TSlowCase/Passes", "--filter", "*Last"},
       {"Hostile/THostileCase/PassesLast", "Slow/TSlowCase/Passes"}},
  };
  for (const TFilterRow& row : rows) {
    SCOPED_TRACE(row.Filters.join(" ").toStdString());
    // The rows already contain --exact and --filter, so they are appended as they stand.
    const TOutput output = Hostile(QStringList{"--list"} + row.Filters);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Out), row.Expected);
  }
}

// Calls MatchesFilter directly, without starting a program, for cases that the hostile paths
// cannot show, such as an empty path or an empty pattern.
TEST(CommandLine, MatchesFilterIsCaseSensitiveAndAWildcardIsAnchored) {
  struct TRow {
    const char* Path;
    const char* Pattern;
    bool Matches;
  };
  const TRow rows[] = {
      {"A/TCase/Run", "Case", true}, {"A/TCase/Run", "case", false},
      {"A/TCase/Run", "A/*", true},  {"A/TCase/Run", "*/Ru", false},
      {"A/TCase/Run", "*Run", true}, {"A/TCase/Run", "A*C*R*", true},
      {"A/TCase/Run", "**", true},   {"A/TCase/Run", "B/*", false},
      {"A/TCase/Run", "", true},     {"", "*", true},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(MatchesFilter(row.Path, row.Pattern), row.Matches)
        << row.Path << " ~ " << row.Pattern;
}

// Runs all ten Hostile tests, the fatal ones included, in the default mode. Four pass, two fail,
// and four are errors: two signals, an early exit and a timeout. That the tests after a crash
// still pass shows that the run outlives it.
TEST(CommandLine, RunReportsEachOutcomeAndAnswersOneWhenATestFails) {
  QTemporaryDir dir;
  const QString xmlPath = dir.filePath("report.xml");
  // The timeout is what ends the hanging test. Its value reappears in the expected text "Timed out
  // after 2 s", so the two must change together.
  const TOutput output =
      Hostile({"--run", "--filter", "Hostile/*", "--timeout", "2", "--xml", xmlPath});
  EXPECT_EQ(output.Status, kExitFailed) << output.Err.toStdString();
  const QStringList lines = Lines(output.Out);
  // Without a line of output last() would have nothing to return, so the test ends here in that
  // case.
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith("10 run, 2 failures, 4 errors in "))
      << output.Out.toStdString();
  for (const char* expected :
       {"passed  Hostile/THostileCase/PassesAfterTheCrash", "ERROR   Hostile/THostileCase/Aborts",
        "Crashed: signal 11 (Segmentation fault)", "Crashed: signal 6 (Aborted)",
        "Exited with status 3", "Timed out after 2 s", "passed  Hostile/THostileCase/PassesLast"})
    EXPECT_TRUE(output.Out.contains(expected)) << expected << "\n" << output.Out.toStdString();
  // A failure names the place of its assertion.
  EXPECT_TRUE(output.Out.contains(QRegularExpression("hostile_suites\\.cpp:[0-9]+: ")))
      << output.Out.toStdString();
  // The tests' own output went to stderr, not into the report.
  EXPECT_TRUE(output.Err.contains(hostile::kLastWords));
  // The flood that WritesALot produces is made of x's, so a run of sixteen in the report would
  // mean that captured output had leaked into it.
  EXPECT_FALSE(output.Out.contains("xxxxxxxxxxxxxxxx"));

  QFile file(xmlPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(junitcheck::IsValidJUnit(file.readAll()));
  // The schema check has read the file to its end. The stream reader takes the same open file and
  // would find nothing without going back to the start.
  file.seek(0);
  QXmlStreamReader xml(&file);
  // Holds the attributes of the root element by name. They stay text, which is why the counts
  // below are compared with "10", "2" and "4" rather than with numbers.
  std::map<QString, QString> totals;
  std::vector<QString> names;
  // The loop also ends on malformed XML, since atEnd() is true after an error. What was gathered
  // is therefore judged only after hasError() has been checked.
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement)
      continue;
    if (xml.name() == u"testsuites")
      for (const auto& attribute : xml.attributes())
        totals[attribute.name().toString()] = attribute.value().toString();
    if (xml.name() == u"testcase")
      names.push_back(xml.attributes().value("name").toString());
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // A program's report carries its own name, not orvanetestcase's.
  EXPECT_EQ(totals["name"], QFileInfo(ORVANE_HOSTILE_PROGRAM).fileName());
  EXPECT_EQ(totals["tests"], "10");
  EXPECT_EQ(totals["failures"], "2");
  EXPECT_EQ(totals["errors"], "4");
  ASSERT_EQ(names.size(), 10u);
  // First and last name together check that the report keeps the registry order, with PassesLast
  // still at the end after the crashes and the timeout before it.
  EXPECT_EQ(names.front(), "Passes");
  EXPECT_EQ(names.back(), "PassesLast");
}

// Both modes have to agree on the exit status and the summary. The selections contain no crashing,
// exiting or hanging test, because with --in-process such a test would take the program itself
// down.
TEST(CommandLine, RunOfPassingTestsAnswersZeroInEitherMode) {
  for (const QStringList& mode : {QStringList{}, QStringList{"--in-process"}}) {
    SCOPED_TRACE(mode.join(" ").toStdString());
    const TOutput output = Hostile(QStringList{"--run", "--filter", "Passes"} + mode);
    EXPECT_EQ(output.Status, kExitPassed) << output.Out.toStdString() << output.Err.toStdString();
    EXPECT_TRUE(Lines(output.Out).last().startsWith("4 run, 0 failures, 0 errors"))
        << output.Out.toStdString();
  }
  const TOutput failing = Hostile({"--run", "--in-process", "--filter", "*/Fails"});
  EXPECT_EQ(failing.Status, kExitFailed);
}

// With "-" as the report file the two outputs swap places: the XML has standard output to itself,
// so that it can be piped into a consumer, and the text report moves to standard error.
TEST(CommandLine, XmlToStandardOutputIsThatAloneAndTheTextGoesToStandardError) {
  const TOutput output = Hostile({"--run", "--filter", "*Awkward*", "--xml", "-"});
  EXPECT_EQ(output.Status, kExitFailed);
  // Out was decoded from UTF-8, so encoding it again gives the schema check the document in the
  // form it was written in.
  EXPECT_TRUE(junitcheck::IsValidJUnit(output.Out.toUtf8()));
  QXmlStreamReader xml(output.Out);
  QString message;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"failure")
      message = xml.attributes().value("message").toString();
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << output.Out.toStdString();
  // An XML parser turns a literal line break or tab inside an attribute into a space. Finding \n,
  // \r\n, \r and \t here shows that they were written as character references. The percent signs
  // must also come through as they are, with "%25" not decoded.
  EXPECT_TRUE(message.startsWith("first line\nsecond line\r\nthird\r% %25 %zz = a=b\t"))
      << message.toStdString();
  EXPECT_TRUE(output.Err.contains("1 run, 1 failure, 0 errors")) << output.Err.toStdString();
}

// Arguments that must be refused, and a part of the message that has to explain why.
struct TUsageRow {
  QStringList Arguments;
  const char* Says;
};

TEST(CommandLine, AUsageErrorIsOneLineOnStandardErrorAndStatusTwo) {
  // Covers unknown options, selections that match nothing, bad values, options without the mode
  // they need, options that exclude each other, and arguments that are not usable test programs.
  // The --exact row with "Pass" shows that a mere prefix of a path selects nothing.
  const TUsageRow rows[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"--run", "--filter", "NoSuchTest"}, "no test matches NoSuchTest"},
      {{"--list", "--filter", "no*such"}, "no test matches no*such"},
      {{"--run", "--xml", "/nonexistent/folder/report.xml"}, "cannot write the XML report"},
      {{"--run", "--timeout", "soon"}, "--timeout needs a number"},
      {{"--run", "--timeout", "-1"}, "--timeout needs a number"},
      {{"--xml", "report.xml"}, "--xml needs --run"},
      {{"--list", "--xml", "report.xml"}, "--xml needs --run"},
      {{"--filter", "Passes"}, "--filter needs --run or --list"},
      {{"--exact", "Hostile/THostileCase/Passes"}, "--exact needs --run or --list"},
      {{"--run", "--exact", "Hostile/THostileCase/Pass"},
       "no test matches Hostile/THostileCase/Pass"},
      {{"--run", "--list"}, "exclude each other"},
      // Arguments are test executables: one that is not there, or none of the three.
      {{"--run", "stray"}, "cannot read stray"},
      {{"--list", "/bin/sh"}, "/bin/sh is not a GoogleTest, Catch2 or doctest program"},
  };
  for (const TUsageRow& row : rows) {
    SCOPED_TRACE(row.Arguments.join(" ").toStdString());
    const TOutput output = Hostile(row.Arguments);
    EXPECT_EQ(output.Status, kExitUsage);
    // The message opens with the program's own name, so its source is clear in a log that mixes
    // several programs.
    EXPECT_TRUE(output.Err.startsWith("hostiletestcase: ")) << output.Err.toStdString();
    EXPECT_TRUE(output.Err.contains(row.Says)) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Err).size(), 1) << output.Err.toStdString();
    // A run's text report would go to standard output. Its absence shows that even the row with
    // the unwritable report path is refused before a result is printed.
    EXPECT_TRUE(output.Out.isEmpty()) << output.Out.toStdString();
  }
}

TEST(CommandLine, HelpAndVersionAnswerZero) {
  const TOutput help = Hostile({"--help"});
  EXPECT_EQ(help.Status, kExitPassed);
  for (const char* option : {"--run", "--list", "--filter", "--xml", "--in-process", "--timeout"})
    EXPECT_TRUE(help.Out.contains(option)) << option;
  // Qt's own options, such as -platform, are accepted by the parser but are not listed in the
  // help.
  EXPECT_FALSE(help.Out.contains("platform"));
  const TOutput version = Start(ORVANE_PROGRAM, {"--version"});
  EXPECT_EQ(version.Status, kExitPassed);
  EXPECT_TRUE(version.Out.startsWith("orvanetestcase ")) << version.Out.toStdString();
}

// Without options the program wants its window, and RunProgram has removed DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM. The program has to answer with its own message and point to
// --run.
TEST(CommandLine, WithoutOptionsOrADisplayTheProgramNamesRun) {
  const TOutput output = Start(ORVANE_PROGRAM, {});
  EXPECT_EQ(output.Status, 1);
  EXPECT_TRUE(output.Err.startsWith("orvanetestcase: there is no display"))
      << output.Err.toStdString();
  EXPECT_TRUE(output.Err.contains("--run")) << output.Err.toStdString();
}

// Arguments after the program name, and the mode the parser should settle on.
struct TParseRow {
  QStringList Arguments;
  TCommandLine::TMode Mode;
};

// Builds TCommandLine in the test's process, so the window mode can be checked without opening a
// window.
TEST(CommandLine, TheWindowKeepsQtsOwnOptionsAndTakesTheRunOptions) {
  using TMode = TCommandLine::TMode;
  // In "-platform offscreen" the second word is the value of a Qt option; it must not be taken for
  // a test executable or change the mode. The last row shows that --run still wins when Qt options
  // stand beside it.
  const TParseRow rows[] = {
      {{}, TMode::Window},
      {{"-platform", "offscreen"}, TMode::Window},
      {{"--platform", "offscreen", "-reverse"}, TMode::Window},
      {{"--in-process", "--timeout", "3"}, TMode::Window},
      {{"-h"}, TMode::Help},
      {{"--run", "-platform", "offscreen"}, TMode::Run},
  };
  for (const TParseRow& row : rows) {
    SCOPED_TRACE(row.Arguments.join(" ").toStdString());
    const TCommandLine line(QStringList{"orvanetestcase"} + row.Arguments);
    EXPECT_EQ(line.Mode(), row.Mode) << line.Error().toStdString();
  }
  const TCommandLine line(QStringList{"orvanetestcase", "--in-process", "--timeout", "2.5"});
  EXPECT_TRUE(line.InProcess());
  ASSERT_TRUE(line.TimeoutSeconds().has_value());
  // 2.5 has an exact binary form, so comparing the doubles for equality holds.
  EXPECT_EQ(*line.TimeoutSeconds(), 2.5);
}

// The tests of the hostile program that end quickly, however they end.
const QStringList kQuickFilters = {"--filter", "*Pass*",   "--filter", "*Fail*",   "--filter",
                                   "*Abort*",  "--filter", "*Exit*",   "--filter", "*Null*",
                                   "--filter", "*Writes*", "--filter", "Workers/*"};

// The expected side of kQuickFilters, found the other way round: every hostile path except those
// with "Sleeps". The two must describe the same set. A new hostile test whose name fits none of
// the filters would be counted here but not run, and the tests that compare the sizes would fail.
QStringList QuickPaths() {
  QStringList paths;
  for (const QString& path : HostilePaths())
    if (!path.contains("Sleeps"))
      paths << path;
  return paths;
}

TEST(CommandLine, TheShardsOfASelectionCoverItWithNoTestTwice) {
  const QStringList all = HostilePaths();
  // The last count exceeds the number of tests, so the highest shards come out empty and must
  // still be answered with success.
  for (int count : {1, 2, 3, 5, static_cast<int>(all.size()) + 3}) {
    SCOPED_TRACE(count);
    QStringList seen;
    for (int index = 0; index < count; ++index) {
      const TOutput output = Hostile({"--list", "--shard-count", QString::number(count),
                                      "--shard-index", QString::number(index)});
      ASSERT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
      const QStringList shard = Lines(output.Out);
      // Round robin over the registry order: every count-th test from the index on.
      QStringList expected;
      // For three shards, index 1 expects the tests at positions 1, 4, 7 and so on. When the index
      // is past the last test the loop does not run and an empty shard is expected.
      for (qsizetype i = index; i < all.size(); i += count)
        expected << all[i];
      EXPECT_EQ(shard, expected) << index;
      seen += shard;
    }
    // The size, the sorted comparison and the absence of duplicates together show that each test
    // landed in exactly one shard. removeDuplicates() changes the list and returns how many
    // entries it took out, so it comes last.
    EXPECT_EQ(seen.size(), all.size());
    seen.sort();
    QStringList sorted = all;
    sorted.sort();
    EXPECT_EQ(seen, sorted);
    EXPECT_EQ(seen.removeDuplicates(), 0);
  }
  // A shard of a filtered selection is taken after the filter.
  const TOutput filtered =
      Hostile({"--list", "--filter", "Passes", "--shard-count", "2", "--shard-index", "1"});
  // "Passes" selects four tests, and shard 1 of 2 takes the second and the fourth of those.
  // Sharding before filtering would count positions over the whole registry instead.
  EXPECT_EQ(Lines(filtered.Out),
            (QStringList{"Hostile/THostileCase/PassesAfterTheCrash", "Slow/TSlowCase/Passes"}));
}

TEST(CommandLine, TheEnvironmentShardsAsTheOptionsDoAndTheStatusFileIsCreated) {
  QTemporaryDir dir;
  const QString status = dir.filePath("shard-status");
  // The listing for shard 2 of 3 chosen by options is the reference for every row below.
  const TOutput options = Hostile({"--list", "--shard-count", "3", "--shard-index", "2"});
  ASSERT_EQ(options.Status, kExitPassed);
  const TEnvironment rows[] = {
      {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
      {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}, {"TEST_SHARD_STATUS_FILE", status}},
      // The options come before the environment.
      {{"GTEST_TOTAL_SHARDS", "7"}, {"GTEST_SHARD_INDEX", "0"}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // Only the third row adds options. Its variables ask for shard 0 of 7, so the listing matches
    // the reference only if the options win.
    const QStringList arguments =
        i == 2 ? QStringList{"--list", "--shard-count", "3", "--shard-index", "2"}
               : QStringList{"--list"};
    const TOutput output = Hostile(arguments, rows[i]);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Out), Lines(options.Out));
  }
  // The second row alone names this file, and a mere --list is enough to create it.
  EXPECT_TRUE(QFileInfo::exists(status));

  // A run of one shard, the report at XML_OUTPUT_FILE.
  const QString xmlPath = dir.filePath("shard.xml");
  const TOutput run = Hostile(
      {"--run", "--filter", "Passes"},
      {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}, {"XML_OUTPUT_FILE", xmlPath}});
  EXPECT_EQ(run.Status, kExitPassed) << run.Err.toStdString();
  // Shard 0 of 2 over the four "Passes" tests takes the first and the third, Passes and
  // PassesLast. That is why the report is searched for PassesLast.
  EXPECT_TRUE(Lines(run.Out).last().startsWith("2 run, 0 failures")) << run.Out.toStdString();
  QFile xml(xmlPath);
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  EXPECT_TRUE(xml.readAll().contains("PassesLast"));
}

TEST(CommandLine, AShardWithoutTestsPassesAndSaysSo) {
  // One shard more than there are tests, so the round robin leaves nothing for the last index. An
  // empty shard must pass, unlike a filter without a match, which is a usage error; otherwise a CI
  // job with too many shards would fail.
  const int count = static_cast<int>(HostilePaths().size()) + 1;
  const TOutput output = Hostile({"--run", "--shard-count", QString::number(count), "--shard-index",
                                  QString::number(count - 1)});
  EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
  EXPECT_TRUE(output.Out.contains(
      QStringLiteral("Shard %1 of %2 has no tests: nothing to run.").arg(count - 1).arg(count)))
      << output.Out.toStdString();
}

// A report with what changes from run to run taken out: times, the jobs property, and the
// worker and process that the Workers tests print into their captured output.
QString Comparable(QString AReport) {
  // AReport is a copy, so the caller's text stays as it was. Each pattern removes or levels one
  // thing that varies between runs; anything else that differs still shows up in the comparison.
  AReport.replace(QRegularExpression("worker [0-9]+ pid [0-9]+"), "worker pid");
  AReport.replace(QRegularExpression(" time=\"[^\"]*\""), "");
  // Turns "4 run, 0 failures, 0 errors in 0.5 s" into "4 run, 0 failures, 0 errors". The line
  // break is part of the pattern, so it is put back.
  AReport.replace(QRegularExpression(" in [0-9.]+ s\n"), "\n");
  // The counter of a line says when the test ended.
  AReport.replace(
      QRegularExpression("^\\[ *[0-9]+/[0-9]+\\] ", QRegularExpression::MultilineOption), "");
  AReport.replace(QRegularExpression("<property name=\"jobs\" value=\"[0-9]+\"/>"), "");
  return AReport;
}

// Runs the quick selection with one worker and with eight. The hanging test is left out, so no
// --timeout is needed.
TEST(CommandLine, TheReportIsTheSameForOneJobAndForEight) {
  QTemporaryDir dir;
  std::map<int, TOutput> outputs;
  std::map<int, QString> xml;
  for (int jobs : {1, 8}) {
    SCOPED_TRACE(jobs);
    const QString path = dir.filePath(QStringLiteral("report-%1.xml").arg(jobs));
    outputs[jobs] = Hostile(QStringList{"--run", "--jobs", QString::number(jobs), "--xml", path} +
                            kQuickFilters);
    EXPECT_EQ(outputs[jobs].Status, kExitFailed) << outputs[jobs].Err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    xml[jobs] = Comparable(QString::fromUtf8(file.readAll()));
  }
  // Two empty reports would be equal as well, so one of them is checked to have content.
  EXPECT_FALSE(xml[1].isEmpty());
  // Compared as text, order included: the report lists the tests in the same order however the
  // workers finished them.
  EXPECT_EQ(xml[1], xml[8]);
  // The lines come as the tests end; as a set, and the summary, they are the same.
  QStringList serial = Lines(Comparable(outputs[1].Out)),
              parallel = Lines(Comparable(outputs[8].Out));
  // The summaries are compared before sorting, while last() still is the summary line.
  EXPECT_EQ(serial.last(), parallel.last());
  // Three errors rather than the four of a full Hostile run, because the test that times out is
  // not in the selection.
  EXPECT_TRUE(serial.last().startsWith(
      QStringLiteral("%1 run, 2 failures, 3 errors").arg(QuickPaths().size())))
      << serial.last().toStdString();
  serial.sort();
  parallel.sort();
  EXPECT_EQ(serial, parallel);
}

// The test paths in the order the XML report lists them.
QStringList ReportOrder(const QString& AXml) {
  // The results are compared with each other or counted, not matched against registry paths, so
  // classname and name only need to identify a test together.
  QXmlStreamReader xml(AXml);
  QStringList names;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"testcase")
      names << xml.attributes().value("classname").toString() + "/" +
                   xml.attributes().value("name").toString();
  return names;
}

TEST(CommandLine, ASeedReplaysItsOrder) {
  // Sends the XML to standard output, where ReportOrder reads it. The line that names the seed
  // therefore appears on standard error.
  const auto run = [](const QStringList& AExtra) {
    return Hostile(QStringList{"--run", "--xml", "-", "--shuffle"} + AExtra + kQuickFilters);
  };
  // The second run uses three workers, so equal orders also show that the shuffle depends on the
  // seed and not on how the work was divided.
  const TOutput first = run({"--seed", "42"}), again = run({"--seed", "42", "-j", "3"});
  const TOutput other = run({"--seed", "43"});
  ASSERT_EQ(first.Status, kExitFailed) << first.Err.toStdString();
  EXPECT_TRUE(first.Err.contains("Shuffled with seed 42 ")) << first.Err.toStdString();
  const QStringList order = ReportOrder(first.Out);
  // Checks that the whole selection is in the report before orders are compared; two equally short
  // lists would otherwise agree.
  ASSERT_EQ(order.size(), QuickPaths().size()) << first.Out.toStdString();
  EXPECT_EQ(ReportOrder(again.Out), order);
  EXPECT_NE(ReportOrder(other.Out), order);
  // The same tests as without --shuffle, in another order.
  QStringList registry =
      ReportOrder(Hostile(QStringList{"--run", "--xml", "-"} + kQuickFilters).Out);
  EXPECT_NE(order, registry);
  QStringList sorted = order;
  sorted.sort();
  registry.sort();
  EXPECT_EQ(sorted, registry);
  // Without a seed the program picks one and prints it; that seed replays the order too.
  const TOutput fresh = run({});
  const QRegularExpressionMatch seed =
      QRegularExpression("Shuffled with seed ([0-9]+) ").match(fresh.Err);
  ASSERT_TRUE(seed.hasMatch()) << fresh.Err.toStdString();
  // The seed is passed on as the text that was printed, with no conversion in between, so no digit
  // of a large value can be lost.
  EXPECT_EQ(ReportOrder(run({"--seed", seed.captured(1)}).Out), ReportOrder(fresh.Out));
}

// The flaky test counts its runs in a file and fails on the third. Two tests in each of three
// iterations give the expected "6 run, 1 failure", and the remaining seven iterations must not
// start.
TEST(CommandLine, UntilFailStopsAtTheIterationThatFails) {
  for (const QStringList& mode : {QStringList{}, QStringList{"--in-process"}}) {
    SCOPED_TRACE(mode.join(" ").toStdString());
    // A new folder for each mode gives the counter a fresh start. With a shared file the second
    // mode would continue from three.
    QTemporaryDir dir;
    const TOutput output = Hostile(
        QStringList{"--run", "--until-fail", "10", "--exact", "Flaky/TFlakyCase/FailsOnItsThirdRun",
                    "--exact", "Hostile/THostileCase/Passes"} +
            mode,
        {{hostile::kCounterVariable, dir.filePath("runs")}});
    EXPECT_EQ(output.Status, kExitFailed) << output.Err.toStdString();
    const QStringList lines = Lines(output.Out);
    EXPECT_TRUE(lines.last().startsWith("6 run, 1 failure, 0 errors")) << output.Out.toStdString();
    EXPECT_TRUE(output.Out.contains("FAILED  Flaky/TFlakyCase/FailsOnItsThirdRun (iteration 3)"))
        << output.Out.toStdString();
    EXPECT_FALSE(output.Out.contains("(iteration 4)")) << output.Out.toStdString();
    QFile counter(dir.filePath("runs"));
    ASSERT_TRUE(counter.open(QIODevice::ReadOnly));
    // The file is written by the test itself, so it proves independently of the report that there
    // was no fourth run.
    EXPECT_EQ(counter.readAll().trimmed(), "3");
  }
  // A selection that never fails runs all its iterations and passes.
  const TOutput passing =
      Hostile({"--run", "--until-fail", "4", "--exact", "Slow/TSlowCase/Passes"});
  EXPECT_EQ(passing.Status, kExitPassed);
  EXPECT_TRUE(Lines(passing.Out).last().startsWith("4 run, 0 failures"))
      << passing.Out.toStdString();
}

TEST(CommandLine, RepeatRunsEachTestNTimesAndNamesTheIteration) {
  for (const QStringList& mode : {QStringList{"-j", "4"}, QStringList{"--in-process"}}) {
    SCOPED_TRACE(mode.join(" ").toStdString());
    const TOutput output = Hostile(
        QStringList{"--run", "--repeat", "3", "--filter", "*/Passes", "--durations", "2"} + mode);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    for (const char* test : {"Hostile/THostileCase/Passes", "Slow/TSlowCase/Passes"})
      for (int iteration = 1; iteration <= 3; ++iteration)
        EXPECT_TRUE(output.Out.contains(
            QStringLiteral("passed  %1 (iteration %2)\n").arg(test).arg(iteration)))
            << test << " " << iteration << "\n"
            << output.Out.toStdString();
    EXPECT_TRUE(output.Out.contains("6 run, 0 failures, 0 errors")) << output.Out.toStdString();
    // The slowest two, after the summary.
    const QStringList lines = Lines(output.Out);
    // The heading and its two entries are taken from the end by index, which needs at least three
    // lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3], "Slowest 2 tests:");
    EXPECT_TRUE(QRegularExpression(
                    "^  [0-9]+\\.[0-9]{3} s  (Hostile|Slow)/.*/Passes \\(iteration [1-3]\\)$")
                    .match(lines.last())
                    .hasMatch())
        << lines.last().toStdString();
  }
}

// In registry order the selection is Passes, Fails, PassesLast and the Slow Passes, so two tests
// remain after the failure. A single worker is used because a second one might already have
// started PassesLast by then.
TEST(CommandLine, FailFastStartsNoTestAfterTheFirstFailure) {
  for (const QStringList& mode : {QStringList{"-j", "1"}, QStringList{"--in-process"}}) {
    SCOPED_TRACE(mode.join(" ").toStdString());
    const TOutput output = Hostile(
        QStringList{"--run", "--fail-fast", "--xml", "-", "--exact", "Hostile/THostileCase/Passes",
                    "--exact", "Hostile/THostileCase/Fails", "--exact",
                    "Hostile/THostileCase/PassesLast", "--exact", "Slow/TSlowCase/Passes"} +
        mode);
    EXPECT_EQ(output.Status, kExitFailed);
    EXPECT_TRUE(output.Err.contains("FAILED  Hostile/THostileCase/Fails"))
        << output.Err.toStdString();
    EXPECT_FALSE(output.Err.contains("passed  Hostile/THostileCase/PassesLast"))
        << output.Err.toStdString();
    EXPECT_TRUE(output.Err.contains("2 tests not run after the first failure (--fail-fast)"))
        << output.Err.toStdString();
    // The tests that were not run still count in the total: four, not two.
    EXPECT_TRUE(output.Err.contains("4 run, 1 failure, 0 errors")) << output.Err.toStdString();
    // The report still lists every test, those that did not run as skipped.
    EXPECT_EQ(ReportOrder(output.Out).size(), 4);
    EXPECT_EQ(output.Out.count("<skipped"), 2) << output.Out.toStdString();
  }
}

TEST(CommandLine, BadValuesOfTheRunOptionsAreUsageErrors) {
  // A usage error that may come from the options or from the environment. The message has to name
  // the one the bad value came from, so the same mistake has a row for each.
  struct TRow {
    QStringList Arguments;
    TEnvironment Environment;
    const char* Says;
  };
  // Boundary values are chosen on purpose. Shard indexes start at 0, so index 3 of 3 is already
  // out of range, and 18446744073709551616 is 2^64, one more than the largest seed.
  const TRow rows[] = {
      {{"--run", "--jobs", "-1"}, {}, "--jobs needs a number of workers from 0 to 4096, not '-1'"},
      {{"--run", "--jobs", "x"}, {}, "--jobs needs a number of workers from 0 to 4096, not 'x'"},
      {{"--run", "-j", "2.5"}, {}, "--jobs needs a number of workers from 0 to 4096, not '2.5'"},
      {{"--run", "--shard-count", "3", "--shard-index", "3"},
       {},
       "--shard-index 3 is not below --shard-count 3"},
      {{"--run", "--shard-count", "0", "--shard-index", "0"},
       {},
       "--shard-count needs a number of shards, 1 or more, not '0'"},
      {{"--list", "--shard-count", "2"}, {}, "--shard-count and --shard-index go together"},
      {{"--run", "--shard-count", "2", "--shard-index", "one"},
       {},
       "--shard-index needs a whole number, 0 or more, not 'one'"},
      {{"--run"},
       {{"GTEST_TOTAL_SHARDS", "x"}, {"GTEST_SHARD_INDEX", "0"}},
       "GTEST_TOTAL_SHARDS needs a number of shards, 1 or more, not 'x'"},
      {{"--list"},
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "-1"}},
       "TEST_SHARD_INDEX needs a whole number, 0 or more, not '-1'"},
      {{"--run"},
       {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}},
       "GTEST_SHARD_INDEX 2 is not below GTEST_TOTAL_SHARDS 2"},
      {{"--run"}, {{"TEST_SHARD_INDEX", "0"}}, "TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS"},
      {{"--run", "--repeat", "0"}, {}, "--repeat needs a whole number, 1 or more, not '0'"},
      {{"--run", "--until-fail", "0"}, {}, "--until-fail needs a whole number, 1 or more, not '0'"},
      {{"--run", "--until-fail", "many"},
       {},
       "--until-fail needs a whole number, 1 or more, not 'many'"},
      {{"--run", "--shuffle", "--seed", "x"},
       {},
       "--seed needs a whole number from 0 to 18446744073709551615, not 'x'"},
      {{"--run", "--shuffle", "--seed", "18446744073709551616"},
       {},
       "--seed needs a whole number from 0 to 18446744073709551615, not '18446744073709551616'"},
      {{"--run", "--seed", "1"}, {}, "--seed needs --shuffle"},
      {{"--run", "--durations", "-3"}, {}, "--durations needs a whole number, 0 or more, not '-3'"},
      {{"--run", "--repeat", "2", "--until-fail", "2"}, {}, "--repeat and --until-fail exclude"},
      {{"--list", "--repeat", "2"}, {}, "--repeat needs --run"},
      {{"--fail-fast"}, {}, "--fail-fast needs --run"},
      {{"--run"},
       {{"TEST_SHARD_STATUS_FILE", "/nonexistent/folder/status"}},
       "cannot create TEST_SHARD_STATUS_FILE"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Arguments.join(" ").toStdString());
    const TOutput output = Hostile(row.Arguments, row.Environment);
    EXPECT_EQ(output.Status, kExitUsage) << output.Out.toStdString();
    EXPECT_TRUE(output.Err.startsWith("hostiletestcase: ")) << output.Err.toStdString();
    // Says is only the start or a part of the message in some rows, so it is searched for; the
    // line count below still limits the message to one line.
    EXPECT_TRUE(output.Err.contains(row.Says)) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Err).size(), 1) << output.Err.toStdString();
    EXPECT_TRUE(output.Out.isEmpty()) << output.Out.toStdString();
  }
}

TEST(CommandLine, TheRunOptionsAreRead) {
  // An empty environment is passed, so shard or report variables set for the test itself cannot
  // change what is parsed.
  const TCommandLine line(
      QStringList{"orvanetestcase", "--run", "-j", "3", "--shuffle", "--seed",
                  "18446744073709551615", "--until-fail", "7", "--fail-fast", "--durations", "5"},
      QProcessEnvironment());
  ASSERT_EQ(line.Mode(), TCommandLine::TMode::Run) << line.Error().toStdString();
  EXPECT_EQ(line.Jobs(), 3);
  EXPECT_TRUE(line.Shuffle());
  // The largest unsigned 64-bit value. It would not survive a detour through a signed integer or a
  // double.
  EXPECT_EQ(line.Seed(), 18446744073709551615ull);
  EXPECT_EQ(line.UntilFail(), 7u);
  // Zero stands for an option that was not given. It cannot be mistaken for a value, since
  // --repeat 0 is refused; ShardCount() follows the same rule.
  EXPECT_EQ(line.Repeat(), 0u);
  EXPECT_TRUE(line.FailFast());
  EXPECT_EQ(line.Durations(), 5u);
  EXPECT_EQ(line.ShardCount(), 0u);
  // The window takes --jobs as it takes --timeout.
  const TCommandLine window(QStringList{"orvanetestcase", "--jobs", "0"}, QProcessEnvironment());
  EXPECT_EQ(window.Mode(), TCommandLine::TMode::Window);
  // Zero is a valid number of jobs, the lower end of the accepted 0 to 4096, and has to be kept as
  // given.
  EXPECT_EQ(window.Jobs(), 0);
  // The environment's report path and durations file, and the options' over the environment's.
  QProcessEnvironment environment;
  environment.insert("XML_OUTPUT_FILE", "/tmp/from-env.xml");
  environment.insert("ORVANE_DURATIONS_FILE", "/tmp/d.durations");
  environment.insert("GTEST_TOTAL_SHARDS", "4");
  environment.insert("GTEST_SHARD_INDEX", "1");
  const TCommandLine fromEnvironment(QStringList{"orvanetestcase", "--run"}, environment);
  EXPECT_EQ(fromEnvironment.XmlFile(), "/tmp/from-env.xml");
  EXPECT_EQ(fromEnvironment.DurationsFile(), "/tmp/d.durations");
  EXPECT_EQ(fromEnvironment.ShardCount(), 4u);
  EXPECT_EQ(fromEnvironment.ShardIndex(), 1u);
  // Uses the same environment again, so each value that differs from fromEnvironment comes from an
  // option.
  const TCommandLine overridden(QStringList{"orvanetestcase", "--run", "--xml", "mine.xml",
                                            "--shard-count", "2", "--shard-index", "0"},
                                environment);
  EXPECT_EQ(overridden.XmlFile(), "mine.xml");
  EXPECT_EQ(overridden.ShardCount(), 2u);
  EXPECT_EQ(overridden.ShardIndex(), 0u);
  const TCommandLine byDefault(QStringList{"orvanetestcase", "--run"}, QProcessEnvironment());
  // The folder before this ending depends on the user and the system, so only the last two parts
  // of the path are checked.
  EXPECT_TRUE(byDefault.DurationsFile().endsWith("orvane/orvanetestcase.durations"))
      << byDefault.DurationsFile().toStdString();
}

// The ten Hostile tests and three Workers tests share six workers, so crashes, a timeout and two
// floods of output happen side by side. The failures and errors must be those of the Hostile tests
// alone.
TEST(CommandLine, NoisyCrashingAndHangingTestsOnSeveralWorkers) {
  const TOutput output = Hostile(
      {"--run", "--filter", "Hostile/*", "--filter", "Workers/*", "-j", "6", "--timeout", "2"});
  EXPECT_EQ(output.Status, kExitFailed);
  EXPECT_TRUE(Lines(output.Out).last().startsWith("13 run, 2 failures, 4 errors"))
      << output.Out.toStdString();
  // Every test's output still reaches stderr, each stream whole.
  for (const char* written : {hostile::kLastWords, hostile::kToStdout, hostile::kToStderr})
    EXPECT_TRUE(output.Err.contains(written)) << written;
  // WritesALot writes 1 << 20 bytes to each stream. A line of 1023 x's and its line break is 1024
  // bytes, which makes 1024 lines per stream and 2 * 1024 in all. Output of another test mixed
  // into a line would break its run of x's and lower the count.
  EXPECT_GE(output.Err.count(QString(1023, 'x')), 2 * 1024);
  EXPECT_FALSE(output.Out.contains("xxxxxxxx"));
}

}  // namespace
}  // namespace orvane::runner

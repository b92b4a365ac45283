// The command line, in programs started without a display: --list in registry order, --run with
// its text report, filters, --xml read back, the exit statuses, and one-line usage errors.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

#include "hostile_suites.hpp"
#include "runner.commandline.hpp"
#include "testing.registry.hpp"

namespace orvane::runner {
namespace {

struct TOutput {
  int Status = -1;
  QString Out;
  QString Err;
};

// Runs AProgram as CI would, with no display of any kind.
TOutput Start(const char* AProgram, const QStringList& AArguments) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
        "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"})
    environment.remove(name);
  // No durations kept between the tests' runs, and none in the user's own folder.
  environment.insert("ORVANE_DURATIONS_FILE", "");
  program.setProcessEnvironment(environment);
  program.start(QString::fromLocal8Bit(AProgram), AArguments);
  TOutput output;
  if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
    return output;
  output.Status = program.exitCode();
  output.Out = QString::fromUtf8(program.readAllStandardOutput());
  output.Err = QString::fromUtf8(program.readAllStandardError());
  return output;
}

TOutput Hostile(const QStringList& AArguments) {
  return Start(ORVANE_HOSTILE_PROGRAM, AArguments);
}

QStringList Lines(const QString& AText) {
  return AText.split('\n', Qt::SkipEmptyParts);
}

QStringList HostilePaths() {
  testing::TTestRegistry registry;
  hostile::RegisterHostileSuites(registry);
  QStringList paths;
  for (const testing::TTestNode* test : registry.Root().Tests())
    paths << QString::fromStdString(test->Path("/"));
  return paths;
}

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
  ASSERT_EQ(paths.size(), 17);
  EXPECT_TRUE(paths.first().startsWith("TActionManager/TActionManagerTestCase/"));
  EXPECT_TRUE(paths.last().startsWith("TEventManager/TEventManagerTestCase/"));

  const TOutput run = Start(ORVANE_PROGRAM, {"--run"});
  EXPECT_EQ(run.Status, kExitPassed) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_TRUE(Lines(run.Out).last().startsWith("17 run, 0 failures, 0 errors in "))
      << run.Out.toStdString();
}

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
    QStringList arguments{"--list"};
    for (const QString& filter : row.Filters)
      arguments << "--filter" << filter;
    const TOutput output = Hostile(arguments);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Out), row.Expected);
  }
}

TEST(CommandLine, ExactSelectsOnePathAndAddsToFilters) {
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
    const TOutput output = Hostile(QStringList{"--list"} + row.Filters);
    EXPECT_EQ(output.Status, kExitPassed) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Out), row.Expected);
  }
}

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

TEST(CommandLine, RunReportsEachOutcomeAndAnswersOneWhenATestFails) {
  QTemporaryDir dir;
  const QString xmlPath = dir.filePath("report.xml");
  const TOutput output =
      Hostile({"--run", "--filter", "Hostile/*", "--timeout", "2", "--xml", xmlPath});
  EXPECT_EQ(output.Status, kExitFailed) << output.Err.toStdString();
  const QStringList lines = Lines(output.Out);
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
  EXPECT_FALSE(output.Out.contains("xxxxxxxxxxxxxxxx"));

  QFile file(xmlPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::map<QString, QString> totals;
  std::vector<QString> names;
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
  EXPECT_EQ(names.front(), "Passes");
  EXPECT_EQ(names.back(), "PassesLast");
}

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

TEST(CommandLine, XmlToStandardOutputIsThatAloneAndTheTextGoesToStandardError) {
  const TOutput output = Hostile({"--run", "--filter", "*Awkward*", "--xml", "-"});
  EXPECT_EQ(output.Status, kExitFailed);
  QXmlStreamReader xml(output.Out);
  QString message;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"failure")
      message = xml.attributes().value("message").toString();
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << output.Out.toStdString();
  EXPECT_TRUE(message.startsWith("first line\nsecond line\r\nthird\r% %25 %zz = a=b\t"))
      << message.toStdString();
  EXPECT_TRUE(output.Err.contains("1 run, 1 failure, 0 errors")) << output.Err.toStdString();
}

struct TUsageRow {
  QStringList Arguments;
  const char* Says;
};

TEST(CommandLine, AUsageErrorIsOneLineOnStandardErrorAndStatusTwo) {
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
      {{"--run", "stray"}, "Unexpected argument 'stray'"},
  };
  for (const TUsageRow& row : rows) {
    SCOPED_TRACE(row.Arguments.join(" ").toStdString());
    const TOutput output = Hostile(row.Arguments);
    EXPECT_EQ(output.Status, kExitUsage);
    EXPECT_TRUE(output.Err.startsWith("hostiletestcase: ")) << output.Err.toStdString();
    EXPECT_TRUE(output.Err.contains(row.Says)) << output.Err.toStdString();
    EXPECT_EQ(Lines(output.Err).size(), 1) << output.Err.toStdString();
    EXPECT_TRUE(output.Out.isEmpty()) << output.Out.toStdString();
  }
}

TEST(CommandLine, HelpAndVersionAnswerZero) {
  const TOutput help = Hostile({"--help"});
  EXPECT_EQ(help.Status, kExitPassed);
  for (const char* option : {"--run", "--list", "--filter", "--xml", "--in-process", "--timeout"})
    EXPECT_TRUE(help.Out.contains(option)) << option;
  EXPECT_FALSE(help.Out.contains("platform"));
  const TOutput version = Start(ORVANE_PROGRAM, {"--version"});
  EXPECT_EQ(version.Status, kExitPassed);
  EXPECT_TRUE(version.Out.startsWith("orvanetestcase ")) << version.Out.toStdString();
}

TEST(CommandLine, WithoutOptionsOrADisplayTheProgramNamesRun) {
  const TOutput output = Start(ORVANE_PROGRAM, {});
  EXPECT_EQ(output.Status, 1);
  EXPECT_TRUE(output.Err.startsWith("orvanetestcase: there is no display"))
      << output.Err.toStdString();
  EXPECT_TRUE(output.Err.contains("--run")) << output.Err.toStdString();
}

struct TParseRow {
  QStringList Arguments;
  TCommandLine::TMode Mode;
};

TEST(CommandLine, TheWindowKeepsQtsOwnOptionsAndTakesTheRunOptions) {
  using TMode = TCommandLine::TMode;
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
  EXPECT_EQ(*line.TimeoutSeconds(), 2.5);
}

}  // namespace
}  // namespace orvane::runner

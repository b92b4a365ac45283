// The JUnit reports of real programs, as CI gets them: hostiletestcase and orvanetestcase run
// headless with --xml, each report valid under the strict schema and read back by junitparser
// with the counts and the outcome of every test that the run's text report gives; and the
// --xml-locations option.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>
#include <vector>

#include "junit_check.hpp"
#include "program_run.hpp"

namespace orvane {
namespace {

struct TOutput : testsupport::TProgramOutput {
  QByteArray Xml;
};

// Runs AProgram as CI would; the report is read from AXmlPath when given.
TOutput Start(const char* AProgram, const QStringList& AArguments, const QString& AXmlPath = {}) {
  TOutput output{testsupport::RunProgram(QString::fromLocal8Bit(AProgram), AArguments), {}};
  if (AXmlPath == QLatin1String("-")) {
    output.Xml = output.RawOut;
  } else if (!AXmlPath.isEmpty()) {
    QFile file(AXmlPath);
    if (file.open(QIODevice::ReadOnly))
      output.Xml = file.readAll();
  }
  return output;
}

// What the text report says of each test, "[ 3/10] FAILED  Suite/Class/Test", in its order.
struct TTextLine {
  QString Path;
  QString Outcome;  // as junitparser names it
  bool operator==(const TTextLine&) const = default;
};

// The text report prints each test as it ends, which with several workers is not the report's
// order; the two are compared as sets of lines.
std::vector<TTextLine> Sorted(std::vector<TTextLine> ALines) {
  std::sort(ALines.begin(), ALines.end(), [](const TTextLine& A, const TTextLine& B) {
    return std::tie(A.Path, A.Outcome) < std::tie(B.Path, B.Outcome);
  });
  return ALines;
}

// Not anchored at the line's start: with the report on standard output, the text report shares
// standard error with the tests' own output, which need not end in a line feed.
std::vector<TTextLine> TextOutcomes(const QString& AText) {
  static const QRegularExpression line(
      QStringLiteral("\\[ *\\d+/\\d+\\] (passed |FAILED |ERROR  |SKIPPED|not run) (.+)$"),
      QRegularExpression::MultilineOption);
  std::vector<TTextLine> lines;
  for (auto match = line.globalMatch(AText); match.hasNext();) {
    const QRegularExpressionMatch m = match.next();
    const QString word = m.captured(1).trimmed();
    const QString outcome = word == "passed"   ? "passed"
                            : word == "FAILED" ? "failure"
                            : word == "ERROR"  ? "error"
                                               : "skipped";
    lines.push_back({m.captured(2), outcome});
  }
  return lines;
}

std::vector<TTextLine> ReportOutcomes(const junitcheck::TReadReport& ARead) {
  std::vector<TTextLine> lines;
  for (const junitcheck::TReadCase& c : ARead.Cases)
    lines.push_back({c.Suite + "/" + c.ClassName + "/" + c.Name, c.Outcome});
  return lines;
}

// "10 run, 2 failures, 4 errors in ..." as counts.
junitcheck::TCounts TextCounts(const QString& AText, const std::vector<TTextLine>& ALines) {
  static const QRegularExpression summary(
      QStringLiteral("(\\d+) run, (\\d+) failures?, (\\d+) errors? in "),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = summary.match(AText);
  junitcheck::TCounts counts{-1, -1, -1, 0};
  if (m.hasMatch())
    counts = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), 0};
  for (const TTextLine& line : ALines)
    counts.Skipped += line.Outcome == "skipped";
  return counts;
}

struct TRunRow {
  const char* Program;
  QStringList Arguments;
  int Status;
  int Tests;
};

TEST(JUnitReport, EveryProgramsReportIsValidAndReadsBackAsItsRun) {
  QTemporaryDir dir;
  const QString file = dir.filePath("report.xml");
  const TRunRow rows[] = {
      {ORVANE_HOSTILE_PROGRAM, {"--run", "--filter", "Hostile/*", "--timeout", "2"}, 1, 10},
      {ORVANE_HOSTILE_PROGRAM,
       {"--run", "--in-process", "--filter", "Passes", "--filter", "*/Fails", "--filter",
        "*Awkward*"},
       1,
       6},
      {ORVANE_HOSTILE_PROGRAM, {"--run", "--filter", "Slow/TSlowCase/Passes"}, 0, 1},
      {ORVANE_PROGRAM, {"--run"}, 0, 17},
  };
  for (const TRunRow& row : rows)
    for (const QString& target : {file, QStringLiteral("-")}) {
      SCOPED_TRACE((row.Arguments.join(" ") + " --xml " + target).toStdString());
      const TOutput output =
          Start(row.Program, row.Arguments + QStringList{"--xml", target}, target);
      EXPECT_EQ(output.Status, row.Status) << output.Err.toStdString();
      EXPECT_TRUE(junitcheck::IsValidJUnit(output.Xml));
      const junitcheck::TReadReport read = junitcheck::ReadJUnit(output.Xml);
      ASSERT_TRUE(read.Problem.isEmpty()) << read.Problem.toStdString();
      // With the report on standard output, the text report is on standard error.
      const QString& text = target == "-" ? output.Err : output.Out;
      const std::vector<TTextLine> lines = TextOutcomes(text);
      EXPECT_EQ(static_cast<int>(lines.size()), row.Tests) << text.toStdString();
      EXPECT_EQ(Sorted(ReportOutcomes(read)), Sorted(lines));
      EXPECT_EQ(read.Counted, TextCounts(text, lines));
      EXPECT_EQ(read.Stated, read.Counted);
    }
}

TEST(JUnitReport, AFailuresPlaceIsInItsTextAndInAttributesOnlyWithXmlLocations) {
  QTemporaryDir dir;
  const QString file = dir.filePath("report.xml");
  const QStringList run{"--run",    "--in-process", "--filter", "Passes",
                        "--filter", "*/Fails",      "--xml",    file};
  static const QRegularExpression place(QStringLiteral("hostile_suites\\.cpp:[0-9]+: Expected"));

  const TOutput plain = Start(ORVANE_HOSTILE_PROGRAM, run, file);
  ASSERT_EQ(plain.Status, 1) << plain.Err.toStdString();
  EXPECT_TRUE(junitcheck::IsValidJUnit(plain.Xml));
  EXPECT_FALSE(plain.Xml.contains(" file=\"")) << plain.Xml.toStdString();
  EXPECT_FALSE(plain.Xml.contains(" line=\"")) << plain.Xml.toStdString();

  const TOutput located = Start(ORVANE_HOSTILE_PROGRAM, run + QStringList{"--xml-locations"}, file);
  ASSERT_EQ(located.Status, 1) << located.Err.toStdString();
  static const QRegularExpression attributes(
      QStringLiteral("<testcase classname=\"THostileCase\" name=\"Fails\" time=\"[0-9.]+\" "
                     "file=\"[^\"]*hostile_suites\\.cpp\" line=\"[0-9]+\">"));
  EXPECT_TRUE(QString::fromUtf8(located.Xml).contains(attributes)) << located.Xml.toStdString();
  EXPECT_EQ(located.Xml.count(" file=\""), 1) << located.Xml.toStdString();
  // Outside the strict schema, and otherwise read as without the option.
  EXPECT_FALSE(junitcheck::IsValidJUnit(located.Xml));
  for (const TOutput* output : {&plain, &located}) {
    const junitcheck::TReadReport read = junitcheck::ReadJUnit(output->Xml);
    ASSERT_TRUE(read.Problem.isEmpty()) << read.Problem.toStdString();
    EXPECT_EQ(read.Counted, (junitcheck::TCounts{5, 1, 0, 0}));
    int failures = 0;
    for (const junitcheck::TReadCase& c : read.Cases)
      if (c.Outcome == "failure") {
        ++failures;
        EXPECT_TRUE(c.Text.contains(place)) << c.Text.toStdString();
      }
    EXPECT_EQ(failures, 1);
  }
}

TEST(JUnitReport, XmlLocationsWithoutXmlIsAUsageError) {
  for (const QStringList& arguments :
       {QStringList{"--run", "--xml-locations"}, QStringList{"--list", "--xml-locations"}}) {
    SCOPED_TRACE(arguments.join(" ").toStdString());
    const TOutput output = Start(ORVANE_HOSTILE_PROGRAM, arguments);
    EXPECT_EQ(output.Status, 2);
    EXPECT_TRUE(output.Err.contains("--xml-locations needs --xml")) << output.Err.toStdString();
    EXPECT_EQ(output.Err.count('\n'), 1) << output.Err.toStdString();
  }
}

}  // namespace
}  // namespace orvane

// The XML report: exact output for known runs, valid under the strict schema and read back by a
// real consumer (junitparser) as the run was, well-formed whatever a message holds, the options,
// and times written with a '.' under a locale that writes a ','.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "junit_check.hpp"
#include "testing.xml.hpp"

namespace orvane::testing {
namespace {

// Sets what the cases share. File, Line, Iteration, Failures and the captured output keep their
// defaults, so the callers fill those in afterwards by index into Results.
TTestResult Result(const char* ASuite, const char* AClass, const char* ATest, TTestOutcome AOutcome,
                   double ASeconds, std::string AMessage = {}, std::string AClassName = {}) {
  TTestResult result;
  result.SuitePath = ASuite;
  result.ClassName = AClass;
  result.TestName = ATest;
  result.Outcome = AOutcome;
  result.ElapsedSeconds = ASeconds;
  result.Message = std::move(AMessage);
  result.ExceptionClass = std::move(AClassName);
  return result;
}

// A failure knows the place of its assertion; an error knows none.
TRunResults KnownRun() {
  // The run's own time, 1.875, differs from the sum of its tests, 0.000125 + 0.5 + 1.25 =
  // 1.750125. A total taken from the tests instead of from ElapsedSeconds would therefore show up
  // in the golden report and in the check of the testsuites time.
  TRunResults run;
  run.Results = {
      Result("TActionManager", "TActionManagerTestCase", "RunNonExistsAction_ReturnFalse",
             TTestOutcome::Passed, 0.000125),
      Result("TActionManager", "TActionManagerTestCase", "RunAction_Once_ReturnTrue",
             TTestOutcome::Failed, 0.5, "Expected: 2 but was: 1",
             "orvane::testing::EAssertionFailed"),
      Result("TEventManager", "TEventManagerTestCase", "RunEvent_ReturnTrue", TTestOutcome::Error,
             1.25, "bad <box> & \"quotes\"", "std::bad_cast"),
  };
  // Index 1 is the failed test, so keep the order of the list: the tests below also address these
  // results by position.
  run.Results[1].File = "tests/actions.cpp";
  run.Results[1].Line = 42;
  run.ElapsedSeconds = 1.875;
  return run;
}

TFailureRecord Failure(std::string AMessage, std::string AFile, std::uint_least32_t ALine) {
  return {std::move(AMessage), std::move(AFile), ALine};
}

// Every kind of result the report knows: several failed checks, a skip, a test that did not
// run, repetitions, captured output, and the run's properties.
TRunResults FullRun() {
  TRunResults run;
  // Two suites in a fixed order, three results under Checks and two under Output. The tests below
  // rely on these positions, for example 3 and 4 for the two runs of Flaky.
  run.Results = {
      Result("Checks", "TChecksCase", "ThreeChecksFail", TTestOutcome::Failed, 0.25,
             "first: 1 != 2", "orvane::testing::EAssertionFailed"),
      Result("Checks", "TChecksCase", "SkipsItself", TTestOutcome::Skipped, 0.001,
             "needs a network"),
      Result("Checks", "TChecksCase", "Stopped", TTestOutcome::NotRun, 0),
      Result("Output", "TOutputCase", "Flaky", TTestOutcome::Passed, 0.5),
      Result("Output", "TOutputCase", "Flaky", TTestOutcome::Error, 0.75,
             "Crashed: signal 11 (Segmentation fault)", "crash"),
  };
  run.Results[0].File = "tests/checks.cpp";
  run.Results[0].Line = 10;
  // The first record repeats the result's own message and place. The expected text holds that line
  // once, so a writer that added the message to the list would be caught.
  run.Results[0].Failures = {Failure("first: 1 != 2", "tests/checks.cpp", 10),
                             Failure("second <&> \"quoted\"", "tests/checks.cpp", 11),
                             Failure("third, place unknown", "", 0)};
  run.Results[3].Iteration = 1;
  // Mixes a bare line feed with a CR LF pair, so that a reader's line-end handling would change
  // the text if the carriage return were written raw.
  run.Results[3].StandardOutput = "line one\nline two\r\n";
  run.Results[4].Iteration = 2;
  run.Results[4].StandardOutput = "started\n";
  // Holds a raw escape byte, which XML 1.0 forbids, so the report has to show it as the visible
  // text \x1B.
  run.Results[4].StandardError = "[... 1024 bytes cut]\nlast words\x1b[0m\n";
  run.ElapsedSeconds = 1.5;
  run.Properties = {{"seed", "12345"}, {"jobs", "8"}, {"shard", "1/3"}};
  return run;
}

// Reads without the Text flag, so the comparison covers the exact bytes, line ends included.
// ASSERT_TRUE can't be used in a function that returns a value, so a missing file is recorded as a
// failure and an empty array is returned, which then fails the comparison as well.
QByteArray Golden(const char* AName) {
  const QString path = QStringLiteral(ORVANE_XML_DATA "/") + QString::fromLatin1(AName);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// ORVANE_UPDATE_GOLDEN=1 writes the golden files anew from the writer, for a deliberate change
// of the format; review the difference before committing it.
void UpdateGolden(const char* AName, const QByteArray& AXml) {
  // True for an unset variable as well as an empty one, so an ordinary run leaves the golden files
  // alone.
  if (qEnvironmentVariableIsEmpty("ORVANE_UPDATE_GOLDEN"))
    return;
  QFile file(QStringLiteral(ORVANE_XML_DATA "/") + QString::fromLatin1(AName));
  // A fatal failure here ends this helper and not the calling test, which goes on to its
  // comparisons. WriteOnly truncates the old file first, so no tail of a longer report can remain.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(AXml) == AXml.size());
}

TEST(XmlReport, MatchesTheGoldenReportsOfKnownRuns) {
  // Both updates come before the comparisons, so that an update run compares with what it has just
  // written. The file is closed when the helper returns, which flushes it before Golden opens it.
  UpdateGolden("report.golden.xml", XmlReport(KnownRun()));
  UpdateGolden("report-full.golden.xml", XmlReport(FullRun(), "suite_tests"));
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden("report.golden.xml").toStdString());
  EXPECT_EQ(XmlReport(FullRun(), "suite_tests").toStdString(),
            Golden("report-full.golden.xml").toStdString());
}

TEST(XmlReport, IsValidUnderTheStrictSchemaAndReadsBackAsTheRun) {
  // The default-constructed run covers the report with no results and no properties beside the two
  // filled ones.
  for (const TRunResults& run : {KnownRun(), FullRun(), TRunResults{}}) {
    // Adds the run's count to a failure message, which tells which pass of the loop failed.
    SCOPED_TRACE(run.RunCount());
    EXPECT_TRUE(junitcheck::ReadsBackAs(XmlReport(run), run));
  }
}

// The schema must be able to say no: the report as it used to be written, with a skipped count
// on testsuites and a place on testcase, is what Jenkins' xUnit plugin dropped.
TEST(XmlReport, TheSchemaRejectsWhatTheStrictConsumerRejects) {
  const QByteArray valid = XmlReport(KnownRun());
  // The starting point has to be valid, or a rejection below would prove nothing about the edit
  // that was made.
  ASSERT_TRUE(junitcheck::IsValidJUnit(valid));
  struct TRow {
    const char* From;
    const char* To;
  };
  // Each row makes one edit to the valid report: it adds an attribute the schema doesn't know,
  // drops a required one, spoils a value or adds a second outcome. The time 5e-1 equals 0.5 as a
  // number, yet it must be refused because the schema doesn't accept an exponent.
  const TRow rows[] = {
      {"<testsuites name=\"orvanetestcase\"", "<testsuites skipped=\"0\" name=\"orvanetestcase\""},
      {"name=\"RunAction_Once_ReturnTrue\"", "name=\"RunAction_Once_ReturnTrue\" line=\"42\""},
      {"name=\"RunAction_Once_ReturnTrue\"", "name=\"RunAction_Once_ReturnTrue\" file=\"a.cpp\""},
      {" failures=\"1\" errors=\"0\" skipped", " errors=\"0\" skipped"},
      {"<testsuite name=\"TEventManager\"", "<testsuite"},
      {"time=\"0.500000\"", "time=\"5e-1\""},
      {"tests=\"3\"", "tests=\"three\""},
      {"</failure>", "</failure><error/>"},
  };
  for (const TRow& row : rows) {
    QByteArray broken = valid;
    // If the writer's format changes so that the text is gone, the test stops here; indexOf would
    // otherwise give -1 as the position to replace at.
    ASSERT_TRUE(broken.contains(row.From)) << row.From;
    // Replaces the first occurrence alone. For tests="3" that is the total on testsuites, since
    // the two suites hold 2 and 1 tests.
    broken.replace(broken.indexOf(row.From), static_cast<qsizetype>(std::strlen(row.From)), row.To);
    EXPECT_FALSE(junitcheck::IsValidJUnit(broken)) << row.To;
  }
}

TEST(XmlReport, PutsEveryFailureWithItsPlaceInTheText) {
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(XmlReport(FullRun()));
  ASSERT_TRUE(read.Problem.isEmpty()) << read.Problem.toStdString();
  // Fatal, because the lines below index into Cases and would read past the end of a shorter list.
  ASSERT_EQ(read.Cases.size(), 5u);
  EXPECT_EQ(read.Cases[0].Message, "first: 1 != 2");
  EXPECT_EQ(read.Cases[0].Text,
            "tests/checks.cpp:10: first: 1 != 2\n"
            "tests/checks.cpp:11: second <&> \"quoted\"\n"
            "third, place unknown");
  // One failed assertion alone: its place and message.
  const junitcheck::TReadReport known = junitcheck::ReadJUnit(XmlReport(KnownRun()));
  ASSERT_EQ(known.Cases.size(), 3u);
  EXPECT_EQ(known.Cases[1].Text, "tests/actions.cpp:42: Expected: 2 but was: 1");
  // An error knows no place.
  EXPECT_EQ(known.Cases[2].Text, "bad <box> & \"quotes\"");

  // Failed checks, then an exception: the checks, then the error.
  TRunResults errorAfterChecks;
  // The result carries the place of its first failed check, but its message belongs to the
  // exception. The expected text therefore has places on the two checks and a bare "boom" at the
  // end.
  errorAfterChecks.Results = {
      Result("S", "C", "T", TTestOutcome::Error, 0, "boom", "std::bad_alloc")};
  errorAfterChecks.Results[0].File = "a.cpp";
  errorAfterChecks.Results[0].Line = 3;
  errorAfterChecks.Results[0].Failures = {Failure("check 1", "a.cpp", 3),
                                          Failure("check 2", "a.cpp", 4)};
  const junitcheck::TReadReport error = junitcheck::ReadJUnit(XmlReport(errorAfterChecks));
  ASSERT_EQ(error.Cases.size(), 1u);
  EXPECT_EQ(error.Cases[0].Outcome, "error");
  EXPECT_EQ(error.Cases[0].Message, "boom");
  EXPECT_EQ(error.Cases[0].Text, "a.cpp:3: check 1\na.cpp:4: check 2\nboom");
  EXPECT_TRUE(junitcheck::ReadsBackAs(XmlReport(errorAfterChecks), errorAfterChecks));
}

TEST(XmlReport, SkippedAndNotRunTestsAreSkippedWithTheirReason) {
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(XmlReport(FullRun()));
  ASSERT_EQ(read.Cases.size(), 5u);
  EXPECT_EQ(read.Cases[1].Outcome, "skipped");
  EXPECT_EQ(read.Cases[1].Message, "needs a network");
  EXPECT_EQ(read.Cases[2].Outcome, "skipped");
  // The result has no message of its own, so the writer supplies this reason.
  EXPECT_EQ(read.Cases[2].Message, "not run");
  // Counts both the test that skipped itself and the one that was not run.
  EXPECT_EQ(read.Counted.Skipped, 2);
}

TEST(XmlReport, NamesTheIterationOfARepeatedTest) {
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(XmlReport(FullRun()));
  ASSERT_EQ(read.Cases.size(), 5u);
  EXPECT_EQ(read.Cases[0].Name, "ThreeChecksFail");
  EXPECT_EQ(read.Cases[3].Name, "Flaky (iteration 1)");
  EXPECT_EQ(read.Cases[4].Name, "Flaky (iteration 2)");
  // Copied by value, since the run it comes from is a temporary that is gone after this statement.
  TTestResult third = FullRun().Results[3];
  third.Iteration = 3;
  EXPECT_EQ(XmlTestCaseName(third), "Flaky (iteration 3)");
  // Zero marks a test that was not repeated, so the name gets no suffix.
  third.Iteration = 0;
  EXPECT_EQ(XmlTestCaseName(third), "Flaky");
}

TEST(XmlReport, GivesEachTestItsCapturedOutput) {
  const QByteArray xml = XmlReport(FullRun());
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(xml);
  ASSERT_EQ(read.Cases.size(), 5u);
  EXPECT_EQ(read.Cases[3].SystemOut, "line one\nline two\r\n");
  EXPECT_TRUE(read.Cases[3].SystemErr.isEmpty());
  EXPECT_EQ(read.Cases[4].SystemOut, "started\n");
  // The escape byte comes back as four visible characters, while the line feeds stay as they were.
  EXPECT_EQ(read.Cases[4].SystemErr, "[... 1024 bytes cut]\nlast words\\x1B[0m\n");
  // The crash's message stays its one line; what the test wrote is not in it.
  EXPECT_EQ(read.Cases[4].Message, "Crashed: signal 11 (Segmentation fault)");
  // A test that wrote nothing has no output elements at all.
  EXPECT_EQ(xml.count("<system-out>"), 2);
  // Of the five results, the two runs of Flaky have standard output and the second alone has
  // standard error.
  EXPECT_EQ(xml.count("<system-err>"), 1);
}

TEST(XmlReport, PutsTheRunsPropertiesOnEverySuite) {
  // A vector of pairs compares in order, so the report must keep the properties in the order the
  // run gives them.
  const std::vector<std::pair<QString, QString>> expected = {
      {"seed", "12345"}, {"jobs", "8"}, {"shard", "1/3"}};
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(XmlReport(FullRun()));
  ASSERT_EQ(read.Suites.size(), 2u);
  for (const auto& properties : read.Properties)
    EXPECT_EQ(properties, expected);
  // A run without properties writes no properties element, which the schema would reject empty.
  EXPECT_FALSE(XmlReport(KnownRun()).contains("properties"));

  // An empty shard still carries them, in one empty suite named after the report.
  TRunResults empty;
  // The properties alone bring about the suite element: a run with neither results nor properties
  // writes no suite, as the test of the empty run shows.
  empty.Properties = {{"shard", "2/3"}};
  const QByteArray xml = XmlReport(empty, "suite_tests");
  EXPECT_TRUE(junitcheck::ReadsBackAs(xml, empty));
  const junitcheck::TReadReport emptyRead = junitcheck::ReadJUnit(xml);
  ASSERT_EQ(emptyRead.Suites.size(), 1u);
  EXPECT_EQ(emptyRead.Suites[0], "suite_tests");
  EXPECT_EQ(emptyRead.Properties[0], (std::vector<std::pair<QString, QString>>{{"shard", "2/3"}}));
}

TEST(XmlReport, CutsALongMessageAttributeAndKeepsTheTextWhole) {
  TRunResults run;
  // 234 characters over the limit, so the attribute holds the first kXmlMessageLimit characters
  // and a note that counts the 234 left out.
  const std::string message(kXmlMessageLimit + 234, 'm');
  run.Results = {Result("S", "C", "Long", TTestOutcome::Error, 0, message, "E")};
  const junitcheck::TReadReport read = junitcheck::ReadJUnit(XmlReport(run));
  ASSERT_EQ(read.Cases.size(), 1u);
  EXPECT_EQ(read.Cases[0].Message, QString::fromStdString(std::string(kXmlMessageLimit, 'm')) +
                                       " [234 more characters in the text]");
  EXPECT_EQ(read.Cases[0].Text, QString::fromStdString(message));
  EXPECT_TRUE(junitcheck::ReadsBackAs(XmlReport(run), run));
  // At the limit, nothing is cut.
  run.Results[0].Message.resize(kXmlMessageLimit);
  EXPECT_EQ(junitcheck::ReadJUnit(XmlReport(run)).Cases[0].Message.size(),
            static_cast<qsizetype>(kXmlMessageLimit));
}

// What a CI server reads back: the counts of each element and the attributes of each case.
struct TParsed {
  QString Error;
  // Check for a missing attribute with count before reading it with [], because [] on a map
  // inserts an empty value for an unknown key.
  std::map<QString, QString> Totals;  // attributes of <testsuites>
  std::vector<std::map<QString, QString>> Suites;
  std::vector<std::map<QString, QString>> Cases;  // testcase attributes + "outcome", "text"
};

// A small reader independent of junitcheck. It takes the start tags in document order and ignores
// elements it has no branch for, such as system-out. On malformed input it returns what it read so
// far with Error set.
TParsed Parse(const QByteArray& AXml) {
  TParsed parsed;
  QXmlStreamReader reader(AXml);
  // Reads the attributes of the element the reader stands on, so call it before anything moves the
  // reader on.
  auto attributes = [&reader] {
    std::map<QString, QString> map;
    for (const QXmlStreamAttribute& a : reader.attributes())
      map[a.name().toString()] = a.value().toString();
    return map;
  };
  // atEnd also turns true after a parse error, so malformed input ends the loop too.
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement)
      continue;
    const QString name = reader.name().toString();
    if (name == "testsuites") {
      parsed.Totals = attributes();
    } else if (name == "testsuite") {
      parsed.Suites.push_back(attributes());
    } else if (name == "testcase") {
      parsed.Cases.push_back(attributes());
    } else if (name == "failure" || name == "error") {
      // The enclosing testcase was pushed when its start tag was read, so the last case is the one
      // this outcome belongs to.
      auto& current = parsed.Cases.back();
      // The prefix gives keys such as "failure.message" or "error.type", which keeps them apart
      // from the attributes of the testcase in the same map.
      for (const auto& [key, value] : attributes())
        current[name + "." + key] = value;
      current["outcome"] = name;
      // Moves the reader to the end tag, so it has to come after the attributes are taken. A child
      // element inside the outcome would be a parse error here.
      current["text"] = reader.readElementText();
    }
  }
  if (reader.hasError())
    parsed.Error = reader.errorString();
  return parsed;
}

TEST(XmlReport, ParsesWithCountsThatMatchTheRun) {
  TParsed parsed = Parse(XmlReport(KnownRun()));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  // The strict schema rejects a skipped count on testsuites, so the attribute must be absent and
  // not merely zero.
  EXPECT_EQ(parsed.Totals.count("skipped"), 0u);
  EXPECT_EQ(parsed.Totals["tests"], "3");
  EXPECT_EQ(parsed.Totals["failures"], "1");
  EXPECT_EQ(parsed.Totals["errors"], "1");
  ASSERT_EQ(parsed.Suites.size(), 2u);
  EXPECT_EQ(parsed.Suites[0]["name"], "TActionManager");
  EXPECT_EQ(parsed.Suites[0]["tests"], "2");
  EXPECT_EQ(parsed.Suites[1]["errors"], "1");
  ASSERT_EQ(parsed.Cases.size(), 3u);
  // The reader has resolved the entities, so this compares with the message as the run held it.
  EXPECT_EQ(parsed.Cases[2]["error.message"], "bad <box> & \"quotes\"");
  EXPECT_EQ(parsed.Cases[2]["error.type"], "std::bad_cast");
  EXPECT_EQ(parsed.Cases[1]["failure.message"], "Expected: 2 but was: 1");
}

TEST(XmlReport, GivesTheFileAndLineAttributesOnlyWhenAsked) {
  TRunResults run = KnownRun();
  run.Results.push_back(Result("T", "C", "Odd", TTestOutcome::Failed, 0, "m", "E"));
  // Characters that need escaping in an attribute, together with a byte XML forbids, now in a path
  // instead of a message.
  run.Results.back().File = "dir with <space> & \"quote\"/\x1b.cpp";
  // The largest 32-bit unsigned value; passing through a signed 32-bit type would print it as -1.
  run.Results.back().Line = 4294967295u;

  TParsed plain = Parse(XmlReport(run));
  ASSERT_TRUE(plain.Error.isEmpty()) << plain.Error.toStdString();
  ASSERT_EQ(plain.Cases.size(), 4u);
  for (const auto& testCase : plain.Cases) {
    EXPECT_EQ(testCase.count("file"), 0u) << testCase.at("name").toStdString();
    EXPECT_EQ(testCase.count("line"), 0u) << testCase.at("name").toStdString();
  }
  // The place is in the text even without the option, with the forbidden byte made visible there
  // as well.
  EXPECT_EQ(plain.Cases[3]["text"], "dir with <space> & \"quote\"/\\x1B.cpp:4294967295: m");

  const TXmlReportOptions locations{.Locations = true};
  const QByteArray xml = XmlReport(run, "orvanetestcase", locations);
  TParsed parsed = Parse(xml);
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  ASSERT_EQ(parsed.Cases.size(), 4u);
  EXPECT_EQ(parsed.Cases[1]["file"], "tests/actions.cpp");
  EXPECT_EQ(parsed.Cases[1]["line"], "42");
  EXPECT_EQ(parsed.Cases[3]["file"], "dir with <space> & \"quote\"/\\x1B.cpp");
  EXPECT_EQ(parsed.Cases[3]["line"], "4294967295");
  // The passed test and the error have no File set, so they get neither attribute even with the
  // option on.
  for (int passedOrError : {0, 2}) {
    EXPECT_EQ(parsed.Cases[passedOrError].count("file"), 0u) << passedOrError;
    EXPECT_EQ(parsed.Cases[passedOrError].count("line"), 0u) << passedOrError;
  }
  // The text keeps the place as well, and junitparser reads the rest as without the option.
  EXPECT_EQ(parsed.Cases[1]["text"], "tests/actions.cpp:42: Expected: 2 but was: 1");
  EXPECT_TRUE(junitcheck::ReadsBackAs(xml, run, locations));
  // Outside the strict schema, as documented.
  EXPECT_FALSE(junitcheck::IsValidJUnit(xml));
}

TEST(XmlReport, AnEmptyRunIsAWellFormedReportWithZeroCounts) {
  const QByteArray xml = XmlReport(TRunResults{});
  EXPECT_TRUE(junitcheck::IsValidJUnit(xml));
  TParsed parsed = Parse(xml);
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  EXPECT_EQ(parsed.Totals["tests"], "0");
  EXPECT_TRUE(parsed.Suites.empty());
}

struct TSafeRow {
  // A std::string and not a char pointer, so that a row can hold a zero byte.
  std::string Input;
  QString Expected;
};

TEST(XmlSafeText, ReplacesWhatXmlForbidsVisiblyAndKeepsTheRest) {
  // The first row passes its length, since construction from the literal alone would stop at the
  // zero byte. Tab, line feed, carriage return and 0x7F are legal in XML 1.0 and stay. U+FFFE and
  // U+FFFF are well-encoded UTF-8 but forbidden, so they are spelled out. The byte 0xFF can't
  // occur in UTF-8 and becomes U+FFFD.
  const TSafeRow rows[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"esc\x1b[31m", "esc\\x1B[31m"},
      {"\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0B\\x0C\\x1F"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", QString::fromUtf8("café € 😀")},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF"},
      {"bad \xff byte", QString::fromUtf8("bad \xef\xbf\xbd byte")},
  };
  for (const TSafeRow& row : rows)
    EXPECT_EQ(XmlSafeText(row.Input), row.Expected) << row.Input;
}

TEST(XmlReport, StaysWellFormedWhateverAMessageHolds) {
  std::string nasty;
  // Adds the 32 control characters from 0x00 to 0x1F in order, the zero byte included.
  for (int c = 0; c < 0x20; ++c)
    nasty += static_cast<char>(c);
  // Adds text that would end a CDATA section or the element if it were written raw, an entity that
  // must not be decoded twice, a forbidden character and a byte that isn't UTF-8.
  nasty += "]]> <![CDATA[ &amp; \xef\xbf\xbe \xff </failure>";
  TRunResults run;
  run.Results = {Result("Path\x1b", "Class\x01", "Test\x02", TTestOutcome::Failed, 0.1, nasty,
                        std::string("E\0x", 3))};
  run.Results[0].StandardOutput = nasty;
  run.Results[0].StandardError = std::string("err\0\r\n", 5);
  // A property's name goes through the escaping as well as its value.
  run.Properties = {{"na\x01me", nasty}};
  EXPECT_TRUE(junitcheck::ReadsBackAs(XmlReport(run), run));
  TParsed parsed = Parse(XmlReport(run));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  ASSERT_EQ(parsed.Cases.size(), 1u);
  const QString message = parsed.Cases[0]["failure.message"];
  EXPECT_TRUE(message.startsWith("\\x00\\x01\\x02")) << message.toStdString();
  EXPECT_TRUE(message.contains("\\x1B")) << message.toStdString();
  // Tab and line feed are neighbours in the loop above. A parser turns either one into a space
  // when it stands raw in an attribute, so finding them here shows that they were written as
  // character references.
  EXPECT_TRUE(message.contains("\t\n")) << message.toStdString();
  EXPECT_TRUE(message.contains("]]> <![CDATA[ &amp; \\uFFFE")) << message.toStdString();
  // A reader turns a raw carriage return into a line feed (XML line-end handling); the writer
  // escapes it in the attribute and in the element text, so both read back exactly.
  EXPECT_TRUE(message.contains("\r")) << message.toStdString();
  // Equal because this result has no file to put in front and its message is short enough not to
  // be cut.
  EXPECT_EQ(parsed.Cases[0]["text"], message);
  EXPECT_EQ(parsed.Cases[0]["failure.type"], "E\\x00x");
  EXPECT_EQ(parsed.Cases[0]["classname"], "Class\\x01");
  EXPECT_EQ(parsed.Suites[0]["name"], "Path\\x1B");
}

TEST(XmlSeconds, WritesSixDecimalsWithAPoint) {
  EXPECT_EQ(XmlSeconds(0.5), "0.500000");
  // Rounds to the nearest sixth decimal: 0.0000004 falls to zero, while 12.3456789 goes up to
  // 12.345679. A negative time is written as zero.
  EXPECT_EQ(XmlSeconds(0.0000004), "0.000000");
  EXPECT_EQ(XmlSeconds(12.3456789), "12.345679");
  EXPECT_EQ(XmlSeconds(-1), "0.000000");
}

// A numpunct that writes ',' as C++ streams do under a German locale.
class TCommaNumpunct : public std::numpunct<char> {
 protected:
  // Streams ask the locale's numpunct for the decimal point. Nothing else is overridden, so digits
  // stay ungrouped as in the classic locale.
  char do_decimal_point() const override { return ','; }
};

// Restores the C and C++ global locales and Qt's default locale at the end of a test.
class LocaleTest : public ::testing::Test {
 protected:
  // Runs after a skip or a fatal assertion too, so later tests in the same process don't inherit
  // the comma. The three settings are reset separately because the tests change them separately.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    QLocale::setDefault(QLocale::c());
  }
};

TEST_F(LocaleTest, TimesKeepAPointUnderAGermanCLocale) {
  const char* german = nullptr;
  // Systems spell the locale's name differently. A failed setlocale returns null and changes
  // nothing, and the first success has already switched the locale.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
    if (std::setlocale(LC_ALL, name) != nullptr) {
      german = name;
      break;
    }
  if (german == nullptr)
    GTEST_SKIP() << "no German locale on this machine";
  char printed[16];
  // Proves that the C library now prints 0,5; without that, a point in the report would say
  // nothing about the writer.
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5") << "the locale " << german << " does not write a comma";
  // Qt's default locale doesn't follow setlocale, so it is switched by its own call.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

  TParsed parsed = Parse(XmlReport(KnownRun()));
  EXPECT_EQ(parsed.Cases[1]["time"], "0.500000");
  EXPECT_EQ(parsed.Totals["time"], "1.875000");
  // Compares the whole report, so that a comma in any of the times would fail and not just in the
  // two checked above.
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden("report.golden.xml").toStdString());
}

TEST_F(LocaleTest, TimesKeepAPointUnderACommaCppLocale) {
  // The new locale takes ownership of the facet and deletes it with the last locale that uses it,
  // so there is no delete here.
  std::locale::global(std::locale(std::locale::classic(), new TCommaNumpunct));
  // A stream takes the global locale when it is constructed, so it must be created after the
  // switch.
  std::ostringstream check;
  check << 0.5;
  // Confirms that the comma is in force for new streams before the report is compared with the
  // golden one.
  ASSERT_EQ(check.str(), "0,5");
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden("report.golden.xml").toStdString());
}

}  // namespace
}  // namespace orvane::testing

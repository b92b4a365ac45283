// The XML report: exact output for a known run, well-formed whatever a message holds, counts
// that match, and times written with a '.' under a locale that writes a ','.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>

#include <clocale>
#include <cstdio>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "testing.xml.hpp"

namespace orvane::testing {
namespace {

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
  run.Results[1].File = "tests/actions.cpp";
  run.Results[1].Line = 42;
  run.ElapsedSeconds = 1.875;
  return run;
}

QByteArray Golden() {
  QFile file(QStringLiteral(ORVANE_XML_GOLDEN));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << ORVANE_XML_GOLDEN;
  return file.readAll();
}

TEST(XmlReport, MatchesTheGoldenReportOfAKnownRun) {
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden().toStdString());
}

// What a CI server reads back: the counts of each element and the attributes of each case.
struct TParsed {
  QString Error;
  std::map<QString, QString> Totals;  // attributes of <testsuites>
  std::vector<std::map<QString, QString>> Suites;
  std::vector<std::map<QString, QString>> Cases;  // testcase attributes + "outcome", "text"
};

TParsed Parse(const QByteArray& AXml) {
  TParsed parsed;
  QXmlStreamReader reader(AXml);
  auto attributes = [&reader] {
    std::map<QString, QString> map;
    for (const QXmlStreamAttribute& a : reader.attributes())
      map[a.name().toString()] = a.value().toString();
    return map;
  };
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
      auto& current = parsed.Cases.back();
      for (const auto& [key, value] : attributes())
        current[name + "." + key] = value;
      current["outcome"] = name;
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
  EXPECT_EQ(parsed.Totals["tests"], "3");
  EXPECT_EQ(parsed.Totals["failures"], "1");
  EXPECT_EQ(parsed.Totals["errors"], "1");
  ASSERT_EQ(parsed.Suites.size(), 2u);
  EXPECT_EQ(parsed.Suites[0]["name"], "TActionManager");
  EXPECT_EQ(parsed.Suites[0]["tests"], "2");
  EXPECT_EQ(parsed.Suites[1]["errors"], "1");
  ASSERT_EQ(parsed.Cases.size(), 3u);
  EXPECT_EQ(parsed.Cases[2]["error.message"], "bad <box> & \"quotes\"");
  EXPECT_EQ(parsed.Cases[2]["error.type"], "std::bad_cast");
  EXPECT_EQ(parsed.Cases[1]["failure.message"], "Expected: 2 but was: 1");
}

TEST(XmlReport, GivesTheFileAndLineOfAFailureAndNoneWhereTheyAreNotKnown) {
  TRunResults run = KnownRun();
  run.Results.push_back(Result("T", "C", "Odd", TTestOutcome::Failed, 0, "m", "E"));
  run.Results.back().File = "dir with <space> & \"quote\"/\x1b.cpp";
  run.Results.back().Line = 4294967295u;
  TParsed parsed = Parse(XmlReport(run));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  ASSERT_EQ(parsed.Cases.size(), 4u);
  EXPECT_EQ(parsed.Cases[1]["file"], "tests/actions.cpp");
  EXPECT_EQ(parsed.Cases[1]["line"], "42");
  EXPECT_EQ(parsed.Cases[3]["file"], "dir with <space> & \"quote\"/\\x1B.cpp");
  EXPECT_EQ(parsed.Cases[3]["line"], "4294967295");
  for (int passedOrError : {0, 2}) {
    EXPECT_EQ(parsed.Cases[passedOrError].count("file"), 0u) << passedOrError;
    EXPECT_EQ(parsed.Cases[passedOrError].count("line"), 0u) << passedOrError;
  }
}

TEST(XmlReport, AnEmptyRunIsAWellFormedReportWithZeroCounts) {
  TParsed parsed = Parse(XmlReport(TRunResults{}));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  EXPECT_EQ(parsed.Totals["tests"], "0");
  EXPECT_TRUE(parsed.Suites.empty());
}

struct TSafeRow {
  std::string Input;
  QString Expected;
};

TEST(XmlSafeText, ReplacesWhatXmlForbidsVisiblyAndKeepsTheRest) {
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
  for (int c = 0; c < 0x20; ++c)
    nasty += static_cast<char>(c);
  nasty += "]]> <![CDATA[ &amp; \xef\xbf\xbe \xff </failure>";
  TRunResults run;
  run.Results = {Result("Path\x1b", "Class\x01", "Test\x02", TTestOutcome::Failed, 0.1, nasty,
                        std::string("E\0x", 3))};
  TParsed parsed = Parse(XmlReport(run));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  ASSERT_EQ(parsed.Cases.size(), 1u);
  const QString message = parsed.Cases[0]["failure.message"];
  EXPECT_TRUE(message.startsWith("\\x00\\x01\\x02")) << message.toStdString();
  EXPECT_TRUE(message.contains("\\x1B")) << message.toStdString();
  EXPECT_TRUE(message.contains("\t\n")) << message.toStdString();
  EXPECT_TRUE(message.contains("]]> <![CDATA[ &amp; \\uFFFE")) << message.toStdString();
  // A reader turns a raw carriage return into a line feed (XML line-end handling); the writer
  // escapes it in the attribute and in the element text, so both read back exactly.
  EXPECT_TRUE(message.contains("\r")) << message.toStdString();
  EXPECT_EQ(parsed.Cases[0]["text"], message);
  EXPECT_EQ(parsed.Cases[0]["failure.type"], "E\\x00x");
  EXPECT_EQ(parsed.Cases[0]["classname"], "Class\\x01");
  EXPECT_EQ(parsed.Suites[0]["name"], "Path\\x1B");
}

TEST(XmlSeconds, WritesSixDecimalsWithAPoint) {
  EXPECT_EQ(XmlSeconds(0.5), "0.500000");
  EXPECT_EQ(XmlSeconds(0.0000004), "0.000000");
  EXPECT_EQ(XmlSeconds(12.3456789), "12.345679");
  EXPECT_EQ(XmlSeconds(-1), "0.000000");
}

// A numpunct that writes ',' as C++ streams do under a German locale.
class TCommaNumpunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
};

// Restores the C and C++ global locales and Qt's default locale at the end of a test.
class LocaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    QLocale::setDefault(QLocale::c());
  }
};

TEST_F(LocaleTest, TimesKeepAPointUnderAGermanCLocale) {
  const char* german = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
    if (std::setlocale(LC_ALL, name) != nullptr) {
      german = name;
      break;
    }
  if (german == nullptr)
    GTEST_SKIP() << "no German locale on this machine";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5") << "the locale " << german << " does not write a comma";
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

  TParsed parsed = Parse(XmlReport(KnownRun()));
  EXPECT_EQ(parsed.Cases[1]["time"], "0.500000");
  EXPECT_EQ(parsed.Totals["time"], "1.875000");
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden().toStdString());
}

TEST_F(LocaleTest, TimesKeepAPointUnderACommaCppLocale) {
  std::locale::global(std::locale(std::locale::classic(), new TCommaNumpunct));
  std::ostringstream check;
  check << 0.5;
  ASSERT_EQ(check.str(), "0,5");
  EXPECT_EQ(XmlReport(KnownRun()).toStdString(), Golden().toStdString());
}

}  // namespace
}  // namespace orvane::testing

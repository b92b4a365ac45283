#include "testing.xml.hpp"

#include <QStringList>
#include <QXmlStreamWriter>

#include <cmath>
#include <map>
#include <vector>

namespace orvane::testing {

// Works on UTF-16 units after decoding; malformed UTF-8 has by then become U+FFFD, which XML
// permits.
QString XmlSafeText(std::string_view AText) {
  const QString decoded = QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
  QString safe;
  safe.reserve(decoded.size());
  for (qsizetype i = 0; i < decoded.size(); ++i) {
    const QChar c = decoded.at(i);
    const char16_t u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
      safe += c;
      safe += decoded.at(++i);
    } else if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u < 0xD800) ||
               (u >= 0xE000 && u <= 0xFFFD)) {
      safe += c;
    } else {
      // Visible and unambiguous in a CI log: ESC becomes \x1B, U+FFFE becomes \uFFFE.
      const QString hex = QString::number(u, 16).toUpper();
      // Padding keeps the digit count fixed, so 0x1 becomes \x01.
      safe += u < 0x100 ? QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'))
                        : QStringLiteral("\\u") + hex.rightJustified(4, QLatin1Char('0'));
    }
  }
  return safe;
}

QString XmlSeconds(double ASeconds) {
  // NaN, infinity and negative times have no sensible place in a duration attribute, so they are
  // written as 0.000000.
  if (!std::isfinite(ASeconds) || ASeconds < 0)
    ASeconds = 0;
  // QString::number never uses the locale, unlike printf and std::to_string.
  return QString::number(ASeconds, 'f', 6);
}

// The iteration number keeps repeats of one test apart in the report.
QString XmlTestCaseName(const TTestResult& AResult) {
  QString name = XmlSafeText(AResult.TestName);
  if (AResult.Iteration > 0)
    name += QStringLiteral(" (iteration %1)").arg(AResult.Iteration);
  return name;
}

// Builds the full text of a failure, one entry per record, each with its place in front when that
// is known. Without records, the result's own place and message make up the text.
QString XmlFailureText(const TTestResult& AResult) {
  auto line = [](const std::string& ALocation, const std::string& AMessage) {
    return XmlSafeText(ALocation.empty() ? AMessage : ALocation + ": " + AMessage);
  };
  if (AResult.Failures.empty())
    return line(AResult.Location(), AResult.Message);
  QStringList lines;
  bool listed = false;
  for (const TFailureRecord& failure : AResult.Failures) {
    lines << line(failure.Location(), failure.Message);
    // Matching is by message text alone; the result's message is appended below if no record
    // carries it.
    listed = listed || failure.Message == AResult.Message;
  }
  // An exception after failed checks ends the test as an error; it comes last, without a place
  // (an exception does not know where it was thrown).
  if (!listed)
    lines << XmlSafeText(AResult.Message);
  return lines.join(QLatin1Char('\n'));
}

namespace {

// The totals and members of one testsuite element. The result pointers are borrowed from the
// TRunResults being reported.
struct TSuiteGroup {
  QString Name;
  std::vector<const TTestResult*> Results;
  std::size_t Failures = 0;
  std::size_t Errors = 0;
  std::size_t Skipped = 0;
  double Seconds = 0;
};

// A test that never ran is reported as skipped, in the counts as well as in its element, so that
// it does not read as a pass.
bool IsSkipped(TTestOutcome AOutcome) {
  return AOutcome == TTestOutcome::NotRun || AOutcome == TTestOutcome::Skipped;
}

// The message attribute is what a CI page shows in a line; the element's text keeps it whole.
QString ShortMessage(const std::string& AMessage) {
  QString message = XmlSafeText(AMessage);
  // Escaping comes first, so the limit applies to the text as written. The note about the cut is
  // added on top of the limit.
  const auto limit = static_cast<qsizetype>(kXmlMessageLimit);
  if (message.size() > limit) {
    // Taken before truncating, while the full size is still known: a message 30 units over the
    // limit ends with "[30 more characters in the text]".
    const qsizetype cut = message.size() - limit;
    message.truncate(limit);
    message += QStringLiteral(" [%1 more characters in the text]").arg(cut);
  }
  return message;
}

// Element text as it reads back: a carriage return would come back as a line feed (XML
// normalises line ends), so it is written as a character reference, as in attributes.
void WriteText(QXmlStreamWriter& AWriter, const QString& AText) {
  // For "a\rb" the loop finds the return at 1, writes "a" and the reference, and moves start to 2;
  // the last call writes "b". Text without a return goes straight to that last call.
  qsizetype start = 0;
  for (qsizetype cr = AText.indexOf(QLatin1Char('\r')); cr >= 0;
       cr = AText.indexOf(QLatin1Char('\r'), start)) {
    AWriter.writeCharacters(AText.mid(start, cr - start));
    AWriter.writeEntityReference(QStringLiteral("#13"));
    start = cr + 1;
  }
  AWriter.writeCharacters(AText.mid(start));
}

// Empty text writes no element at all, so tests without captured output add nothing.
void WriteTextElement(QXmlStreamWriter& AWriter, const char* AName, const std::string& AText) {
  if (AText.empty())
    return;
  AWriter.writeStartElement(AName);
  WriteText(AWriter, XmlSafeText(AText));
  AWriter.writeEndElement();
}

void WriteSuiteStart(QXmlStreamWriter& AWriter, const QString& AName, std::size_t ATests,
                     std::size_t AFailures, std::size_t AErrors, std::size_t ASkipped,
                     double ASeconds, const TRunResults& AResults,
                     const std::vector<const TTestResult*>& ASuiteResults = {}) {
  AWriter.writeStartElement("testsuite");
  AWriter.writeAttribute("name", AName);
  AWriter.writeAttribute("tests", QString::number(ATests));
  AWriter.writeAttribute("failures", QString::number(AFailures));
  AWriter.writeAttribute("errors", QString::number(AErrors));
  AWriter.writeAttribute("skipped", QString::number(ASkipped));
  AWriter.writeAttribute("time", XmlSeconds(ASeconds));
  // The strict schema has no properties on a testcase: a flaky pass and a quarantined test are
  // named among their suite's.
  std::vector<std::pair<std::string, QString>> own;
  for (const TTestResult* result : ASuiteResults) {
    if (result->Flaky())
      own.emplace_back("flaky", XmlTestCaseName(*result));
    if (!result->Quarantine.empty())
      own.emplace_back("quarantined", XmlTestCaseName(*result) + QStringLiteral(": ") +
                                          XmlSafeText(result->Quarantine));
  }
  if (AResults.Properties.empty() && own.empty())
    return;
  AWriter.writeStartElement("properties");
  for (const auto& [name, value] : AResults.Properties) {
    AWriter.writeEmptyElement("property");
    AWriter.writeAttribute("name", XmlSafeText(name));
    AWriter.writeAttribute("value", XmlSafeText(value));
  }
  for (const auto& [name, value] : own) {
    AWriter.writeEmptyElement("property");
    AWriter.writeAttribute("name", QString::fromStdString(name));
    AWriter.writeAttribute("value", value);
  }
  AWriter.writeEndElement();
}

void WriteTestCase(QXmlStreamWriter& AWriter, const TTestResult& AResult,
                   const TXmlReportOptions& AOptions) {
  AWriter.writeStartElement("testcase");
  AWriter.writeAttribute("classname", XmlSafeText(AResult.ClassName));
  AWriter.writeAttribute("name", XmlTestCaseName(AResult));
  AWriter.writeAttribute("time", XmlSeconds(AResult.ElapsedSeconds));
  if (AOptions.Locations && !AResult.File.empty()) {
    AWriter.writeAttribute("file", XmlSafeText(AResult.File));
    AWriter.writeAttribute("line", QString::number(AResult.Line));
  }
  if (AResult.Outcome == TTestOutcome::Failed || AResult.Outcome == TTestOutcome::Error) {
    AWriter.writeStartElement(AResult.Outcome == TTestOutcome::Failed ? "failure" : "error");
    AWriter.writeAttribute("message", ShortMessage(AResult.Message));
    AWriter.writeAttribute("type", XmlSafeText(AResult.ExceptionClass));
    WriteText(AWriter, XmlFailureText(AResult));
    AWriter.writeEndElement();
  } else if (IsSkipped(AResult.Outcome)) {
    AWriter.writeEmptyElement("skipped");
    AWriter.writeAttribute("message", AResult.Message.empty()
                                          ? QString::fromLatin1(OutcomeName(AResult.Outcome))
                                          : ShortMessage(AResult.Message));
  }
  // Each failed attempt of a retried test, before what its last attempt wrote.
  std::string output;
  for (std::size_t i = 0; i < AResult.FailedAttempts.size(); ++i)
    output += "Attempt " + std::to_string(i + 1) + " of " + std::to_string(AResult.Attempts) +
              " failed:\n" + AResult.FailedAttempts[i] + "\n";
  output += AResult.StandardOutput;
  WriteTextElement(AWriter, "system-out", output);
  WriteTextElement(AWriter, "system-err", AResult.StandardError);
  AWriter.writeEndElement();
}

}  // namespace

QByteArray XmlReport(const TRunResults& AResults, const QString& AName,
                     const TXmlReportOptions& AOptions) {
  // A suite is one class under one path; results keep the order their suite first ran in.
  std::vector<TSuiteGroup> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  for (const TTestResult& result : AResults.Results) {
    auto key = std::make_pair(result.SuitePath, result.ClassName);
    auto found = index.find(key);
    if (found == index.end()) {
      found = index.emplace(key, groups.size()).first;
      groups.push_back({XmlSafeText(result.SuitePath), {}, 0, 0, 0, 0});
    }
    TSuiteGroup& group = groups[found->second];
    group.Results.push_back(&result);
    group.Failures += result.Outcome == TTestOutcome::Failed;
    group.Errors += result.Outcome == TTestOutcome::Error;
    group.Skipped += IsSkipped(result.Outcome);
    group.Seconds += result.ElapsedSeconds;
  }

  const QString name = XmlSafeText(AName.toStdString());
  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement("testsuites");
  // Only what the strict schema allows here: no skipped count (each testsuite has its own).
  writer.writeAttribute("name", name);
  writer.writeAttribute("tests", QString::number(AResults.RunCount()));
  writer.writeAttribute("failures", QString::number(AResults.FailureCount()));
  writer.writeAttribute("errors", QString::number(AResults.ErrorCount()));
  writer.writeAttribute("time", XmlSeconds(AResults.ElapsedSeconds));
  if (groups.empty() && !AResults.Properties.empty()) {
    // An empty shard still says which shard it was and with which seed.
    WriteSuiteStart(writer, name, 0, 0, 0, 0, 0, AResults);
    writer.writeEndElement();
  }
  for (const TSuiteGroup& group : groups) {
    WriteSuiteStart(writer, group.Name, group.Results.size(), group.Failures, group.Errors,
                    group.Skipped, group.Seconds, AResults, group.Results);
    for (const TTestResult* result : group.Results)
      WriteTestCase(writer, *result, AOptions);
    writer.writeEndElement();
  }
  writer.writeEndElement();
  writer.writeEndDocument();
  return xml;
}

}  // namespace orvane::testing

#include "testing.xml.hpp"

#include <QXmlStreamWriter>

#include <cmath>
#include <map>
#include <vector>

namespace orvane::testing {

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
      safe += u < 0x100 ? QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'))
                        : QStringLiteral("\\u") + hex.rightJustified(4, QLatin1Char('0'));
    }
  }
  return safe;
}

QString XmlSeconds(double ASeconds) {
  if (!std::isfinite(ASeconds) || ASeconds < 0)
    ASeconds = 0;
  // QString::number never uses the locale, unlike printf and std::to_string.
  return QString::number(ASeconds, 'f', 6);
}

namespace {

struct TSuiteGroup {
  QString Name;
  std::vector<const TTestResult*> Results;
  std::size_t Failures = 0;
  std::size_t Errors = 0;
  std::size_t Skipped = 0;
  double Seconds = 0;
};

void WriteCounts(QXmlStreamWriter& AWriter, std::size_t ATests, std::size_t AFailures,
                 std::size_t AErrors, std::size_t ASkipped, double ASeconds) {
  AWriter.writeAttribute("tests", QString::number(ATests));
  AWriter.writeAttribute("failures", QString::number(AFailures));
  AWriter.writeAttribute("errors", QString::number(AErrors));
  AWriter.writeAttribute("skipped", QString::number(ASkipped));
  AWriter.writeAttribute("time", XmlSeconds(ASeconds));
}

// Element text as it reads back: a carriage return would come back as a line feed (XML
// normalises line ends), so it is written as a character reference, as in attributes.
void WriteText(QXmlStreamWriter& AWriter, const QString& AText) {
  qsizetype start = 0;
  for (qsizetype cr = AText.indexOf(QLatin1Char('\r')); cr >= 0;
       cr = AText.indexOf(QLatin1Char('\r'), start)) {
    AWriter.writeCharacters(AText.mid(start, cr - start));
    AWriter.writeEntityReference(QStringLiteral("#13"));
    start = cr + 1;
  }
  AWriter.writeCharacters(AText.mid(start));
}

}  // namespace

QByteArray XmlReport(const TRunResults& AResults, const QString& AName) {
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
    group.Skipped +=
        result.Outcome == TTestOutcome::NotRun || result.Outcome == TTestOutcome::Skipped;
    group.Seconds += result.ElapsedSeconds;
  }

  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement("testsuites");
  writer.writeAttribute("name", XmlSafeText(AName.toStdString()));
  std::size_t skipped = 0;
  for (const TSuiteGroup& group : groups)
    skipped += group.Skipped;
  WriteCounts(writer, AResults.RunCount(), AResults.FailureCount(), AResults.ErrorCount(), skipped,
              AResults.ElapsedSeconds);
  for (const TSuiteGroup& group : groups) {
    writer.writeStartElement("testsuite");
    writer.writeAttribute("name", group.Name);
    WriteCounts(writer, group.Results.size(), group.Failures, group.Errors, group.Skipped,
                group.Seconds);
    for (const TTestResult* result : group.Results) {
      writer.writeStartElement("testcase");
      writer.writeAttribute("classname", XmlSafeText(result->ClassName));
      writer.writeAttribute("name", XmlSafeText(result->TestName));
      // Where a failure happened, as GitLab and others read it; left out when not known.
      if (!result->File.empty()) {
        writer.writeAttribute("file", XmlSafeText(result->File));
        writer.writeAttribute("line", QString::number(result->Line));
      }
      writer.writeAttribute("time", XmlSeconds(result->ElapsedSeconds));
      if (result->Outcome == TTestOutcome::Failed || result->Outcome == TTestOutcome::Error) {
        writer.writeStartElement(result->Outcome == TTestOutcome::Failed ? "failure" : "error");
        const QString message = XmlSafeText(result->Message);
        writer.writeAttribute("message", message);
        writer.writeAttribute("type", XmlSafeText(result->ExceptionClass));
        WriteText(writer, message);
        writer.writeEndElement();
      } else if (result->Outcome == TTestOutcome::NotRun ||
                 result->Outcome == TTestOutcome::Skipped) {
        // A test stopped while it ran says so.
        writer.writeEmptyElement("skipped");
        if (!result->Message.empty())
          writer.writeAttribute("message", XmlSafeText(result->Message));
      }
      writer.writeEndElement();
    }
    writer.writeEndElement();
  }
  writer.writeEndElement();
  writer.writeEndDocument();
  return xml;
}

}  // namespace orvane::testing

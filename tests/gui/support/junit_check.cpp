/*
 * Checks a JUnit report with two outside tools and compares what comes back with the run it was
 * written from. The bytes go into a temporary file, xmllint holds that file against the schema,
 * and a Python script over junitparser prints it back as JSON, which becomes a TReadReport.
 * ReadsBackAs joins the two: validity first, unless locations were asked for, then the totals,
 * then the cases one by one in report order. It stops at the first difference and returns it as a
 * GoogleTest failure that names both values. A tool that was not configured counts as a failure,
 * not as a skip.
 */
#include "junit_check.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace orvane::junitcheck {

namespace {

// AXml in a file of its own, for the tools that read files.
class TReportFile {
 public:
  // The file closes when the constructor ends, so a tool started afterwards finds it complete. The
  // flush brings out a write error that buffering would hide, and a short write leaves FWritten
  // false too.
  explicit TReportFile(const QByteArray& AXml) {
    QFile file(Path());
    FWritten = FDir.isValid() && file.open(QIODevice::WriteOnly) &&
               file.write(AXml) == AXml.size() && file.flush();
  }
  bool Written() const { return FWritten; }
  QString Path() const { return FDir.filePath(QStringLiteral("report.xml")); }

 private:
  // Deletes the directory and the report in it on destruction, so the TReportFile must outlive the
  // tool that reads its Path().
  QTemporaryDir FDir;
  bool FWritten = false;
};

// The defaults describe a tool that gave no usable answer: not finished, status -1, both outputs
// empty.
struct TToolRun {
  bool Finished = false;
  int Status = -1;
  QByteArray Out;
  QByteArray Err;
};

// Waits up to 60 seconds. A program that cannot start, runs too long or crashes gives the default
// TToolRun, without the output it may have written; one that exits by itself counts as Finished
// whatever its status, so callers test both.
TToolRun RunTool(const QString& AProgram, const QStringList& AArguments) {
  QProcess process;
  process.start(AProgram, AArguments);
  TToolRun run;
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
    return run;
  run.Finished = true;
  run.Status = process.exitCode();
  run.Out = process.readAllStandardOutput();
  run.Err = process.readAllStandardError();
  return run;
}

// A count that is missing or not an integer becomes -1, which no real count equals, so a gap in
// the JSON shows up as a mismatch instead of passing for 0.
TCounts Counts(const QJsonObject& AObject) {
  return {AObject["tests"].toInt(-1), AObject["failures"].toInt(-1), AObject["errors"].toInt(-1),
          AObject["skipped"].toInt(-1)};
}

std::string Show(const TCounts& ACounts) {
  return std::to_string(ACounts.Tests) + " tests, " + std::to_string(ACounts.Failures) +
         " failures, " + std::to_string(ACounts.Errors) + " errors, " +
         std::to_string(ACounts.Skipped) + " skipped";
}

}  // namespace

::testing::AssertionResult IsValidJUnit(const QByteArray& AXml) {
  const QString xmllint = QStringLiteral(ORVANE_XMLLINT);
  if (xmllint.isEmpty())
    return ::testing::AssertionFailure()
           << "xmllint was not found when the tests were configured (Debian libxml2-utils; "
              "scripts/install-deps installs it)";
  TReportFile file(AXml);
  if (!file.Written())
    return ::testing::AssertionFailure() << "cannot write the report to a temporary file";
  // --noout keeps the document itself out of the output, and --nonet stops xmllint from fetching
  // anything over the network.
  const TToolRun run = RunTool(xmllint, {"--noout", "--nonet", "--schema",
                                         QStringLiteral(ORVANE_JUNIT_SCHEMA), file.Path()});
  if (run.Finished && run.Status == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "xmllint --schema " << ORVANE_JUNIT_SCHEMA << " answered " << run.Status << ":\n"
         << run.Err.toStdString() << "\nthe report:\n"
         << AXml.toStdString();
}

// An empty Problem is the only sign of success: callers look at it before the other fields, which
// stay at their defaults when it is set.
TReadReport ReadJUnit(const QByteArray& AXml) {
  TReadReport report;
  const QString python = QStringLiteral(ORVANE_JUNIT_PYTHON);
  if (python.isEmpty()) {
    report.Problem = QStringLiteral(
        "no python3 with junitparser was found when the tests were configured (Debian "
        "python3-junitparser; scripts/install-deps installs it)");
    return report;
  }
  TReportFile file(AXml);
  if (!file.Written()) {
    report.Problem = QStringLiteral("cannot write the report to a temporary file");
    return report;
  }
  const TToolRun run = RunTool(python, {QStringLiteral(ORVANE_JUNIT_READBACK), file.Path()});
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(run.Out, &parseError);
  if (!run.Finished || run.Status != 0 || !document.isObject()) {
    // The last two texts go in through one arg call, so a "%3" inside the tool's stderr stays as
    // it is instead of being taken for a placeholder.
    report.Problem = QStringLiteral("junitparser could not read the report (status %1): %2%3")
                         .arg(run.Status)
                         .arg(QString::fromUtf8(run.Err), parseError.errorString());
    return report;
  }
  const QJsonObject root = document.object();
  report.Stated = Counts(root["stated"].toObject());
  report.Counted = Counts(root["counted"].toObject());
  for (const QJsonValue& suite : root["suites"].toArray()) {
    report.Suites.push_back(suite["name"].toString());
    // Pairs in a vector keep the order of the properties and any repeated name. One list is pushed
    // per suite, even an empty one, so Properties[i] belongs to Suites[i].
    std::vector<std::pair<QString, QString>> properties;
    for (const QJsonValue& property : suite["properties"].toArray())
      properties.emplace_back(property[0].toString(), property[1].toString());
    report.Properties.push_back(std::move(properties));
  }
  for (const QJsonValue& value : root["cases"].toArray()) {
    const QJsonObject c = value.toObject();
    report.Cases.push_back({c["suite"].toString(), c["classname"].toString(), c["name"].toString(),
                            c["outcome"].toString(), c["message"].toString(), c["type"].toString(),
                            c["text"].toString(), c["system_out"].toString(),
                            c["system_err"].toString()});
  }
  return report;
}

// JUnit has no outcome for a test that did not run, so NotRun shares "skipped" with Skipped.
QString ExpectedOutcome(testing::TTestOutcome AOutcome) {
  switch (AOutcome) {
    case testing::TTestOutcome::Passed:
      return QStringLiteral("passed");
    case testing::TTestOutcome::Failed:
      return QStringLiteral("failure");
    case testing::TTestOutcome::Error:
      return QStringLiteral("error");
    case testing::TTestOutcome::Skipped:
    case testing::TTestOutcome::NotRun:
      return QStringLiteral("skipped");
  }
  return {};
}

::testing::AssertionResult ReadsBackAs(const QByteArray& AXml, const testing::TRunResults& ARun,
                                       const testing::TXmlReportOptions& AOptions) {
  // The file and line attributes are outside the strict schema by design.
  if (!AOptions.Locations) {
    ::testing::AssertionResult valid = IsValidJUnit(AXml);
    if (!valid)
      return valid;
  }
  const TReadReport read = ReadJUnit(AXml);
  if (!read.Problem.isEmpty())
    return ::testing::AssertionFailure() << read.Problem.toStdString();
  // A test that did not run is a skipped case too.
  TCounts expected{static_cast<int>(ARun.RunCount()), static_cast<int>(ARun.FailureCount()),
                   static_cast<int>(ARun.ErrorCount()), 0};
  for (const testing::TTestResult& result : ARun.Results)
    expected.Skipped += ExpectedOutcome(result.Outcome) == QLatin1String("skipped");
  // Counted and Stated are compared separately, since a report can hold the right cases under
  // wrong count attributes, or the reverse.
  if (read.Counted != expected || read.Stated != expected)
    return ::testing::AssertionFailure()
           << "the run has " << Show(expected) << "; junitparser counted " << Show(read.Counted)
           << " and read " << Show(read.Stated) << " in the suites' counts";
  // The report groups the cases by suite; each group keeps the order of the results.
  std::map<std::pair<QString, QString>, std::vector<const testing::TTestResult*>> bySuite;
  // The map sorts its keys, so this list remembers the order of first appearance. Results from
  // suites B, A, B give the order B, A, and the cases are expected as both of B's, then A's.
  std::vector<std::pair<QString, QString>> order;
  for (const testing::TTestResult& result : ARun.Results) {
    // Keys are in the escaped form that the report carries, so they compare directly with the
    // names read back.
    const auto key = std::make_pair(testing::XmlSafeText(result.SuitePath),
                                    testing::XmlSafeText(result.ClassName));
    // The lookup creates an empty group for a new key, so this test has to come before the
    // push_back below.
    if (bySuite[key].empty())
      order.push_back(key);
    bySuite[key].push_back(&result);
  }
  std::size_t at = 0;
  for (const auto& key : order)
    for (const testing::TTestResult* result : bySuite[key]) {
      if (at >= read.Cases.size())
        return ::testing::AssertionFailure()
               << "junitparser read only " << read.Cases.size() << " cases";
      // The increment comes before any call of differs, which captures the index by reference and
      // so numbers the cases from 1.
      const TReadCase& c = read.Cases[at++];
      const QString name = testing::XmlTestCaseName(*result);
      const QString outcome = ExpectedOutcome(result->Outcome);
      auto differs = [&](const char* AWhat, const QString& ARead, const QString& AExpected) {
        return ::testing::AssertionFailure()
               << "case " << at << " (" << name.toStdString() << "): " << AWhat << " reads '"
               << ARead.toStdString() << "', the run says '" << AExpected.toStdString() << "'";
      };
      if (c.Suite != key.first)
        return differs("suite", c.Suite, key.first);
      if (c.ClassName != key.second)
        return differs("classname", c.ClassName, key.second);
      if (c.Name != name)
        return differs("name", c.Name, name);
      if (c.Outcome != outcome)
        return differs("outcome", c.Outcome, outcome);
      const bool problem = result->Outcome == testing::TTestOutcome::Failed ||
                           result->Outcome == testing::TTestOutcome::Error;
      // A message of more than 1000 is cut in the attribute and not compared here; the text check
      // below still covers it whole.
      if (problem && result->Message.size() <= testing::kXmlMessageLimit &&
          c.Message != testing::XmlSafeText(result->Message))
        return differs("message", c.Message, testing::XmlSafeText(result->Message));
      if (problem && c.Text != testing::XmlFailureText(*result))
        return differs("text", c.Text, testing::XmlFailureText(*result));
      if (problem && c.Type != testing::XmlSafeText(result->ExceptionClass))
        return differs("type", c.Type, testing::XmlSafeText(result->ExceptionClass));
      // Captured output is compared whatever the outcome, unlike message, text and type, which are
      // compared just for failures and errors.
      if (c.SystemOut != testing::XmlSafeText(result->StandardOutput))
        return differs("system-out", c.SystemOut, testing::XmlSafeText(result->StandardOutput));
      if (c.SystemErr != testing::XmlSafeText(result->StandardError))
        return differs("system-err", c.SystemErr, testing::XmlSafeText(result->StandardError));
    }
  // The loop catches a report with too few cases; this catches one with cases left over.
  if (at != read.Cases.size())
    return ::testing::AssertionFailure()
           << "junitparser read " << read.Cases.size() << " cases, the run has " << at;
  return ::testing::AssertionSuccess();
}

}  // namespace orvane::junitcheck

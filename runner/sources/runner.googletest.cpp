// GoogleTest: the JSON listing and the filter.
#include "runner.googletest.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace orvane::runner::frameworks::googletest {

// Gets the tests of a GoogleTest program and turns a chosen batch of them back into command lines.
// ListTests runs the program with ListArguments, which sends the listing to a file, and hands the
// file's contents to ParseListing. SelectionRuns later joins the suite and name of the listed
// tests into filters. Listing errors come back as a TListing::Failure with a message, and the
// functions share no state.
QStringList ListArguments(const QString& AJsonFile) {
  return {QStringLiteral("--gtest_list_tests"), QStringLiteral("--gtest_output=json:") + AJsonFile};
}

// rfind with position 0 can match only at the very start, so "DISABLED_A" counts and
// "MyDISABLED_A" does not; the second search catches a name behind a prefix, as in
// "Inst/DISABLED_A".
bool IsDisabled(std::string_view ASuite, std::string_view AName) {
  const auto disabled = [](std::string_view AText) {
    return AText.rfind("DISABLED_", 0) == 0 || AText.find("/DISABLED_") != std::string_view::npos;
  };
  return disabled(ASuite) || disabled(AName);
}

namespace {

std::string Text(const QJsonObject& AObject, const char* AKey) {
  return AObject.value(QLatin1String(AKey)).toString().toStdString();
}

}  // namespace

TListing ParseListing(std::string_view AJson) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(AJson.data(), static_cast<qsizetype>(AJson.size())), &error);
  if (error.error != QJsonParseError::NoError)
    return TListing::Failure("unreadable GoogleTest listing: " + error.errorString().toStdString() +
                             " at byte " + std::to_string(error.offset));
  const QJsonValue suites = document.object().value(QLatin1String("testsuites"));
  // object() of a document that holds an array is an empty object, so the lookup before this check
  // is harmless.
  if (!document.isObject() || !suites.isArray())
    return TListing::Failure("the GoogleTest listing has no \"testsuites\"");
  TListing listing;
  for (const QJsonValue suiteValue : suites.toArray()) {
    const QJsonObject suite = suiteValue.toObject();
    const std::string suiteName = Text(suite, "name");
    const QJsonValue tests = suite.value(QLatin1String("testsuite"));
    // One malformed suite or test fails the whole listing, so a partial list is not returned; an
    // empty "testsuite" array is accepted and adds nothing.
    if (suiteName.empty() || !tests.isArray())
      return TListing::Failure("the GoogleTest listing has a test suite without name or tests");
    for (const QJsonValue testValue : tests.toArray()) {
      const QJsonObject test = testValue.toObject();
      TListedTest listed;
      listed.Suite = suiteName;
      listed.Name = Text(test, "name");
      if (listed.Name.empty())
        return TListing::Failure("the GoogleTest listing has a test without a name in " +
                                 suiteName);
      // An absent key reads as an empty string, and an absent line as 0, so these fields are
      // optional, unlike the name.
      listed.TypeParam = Text(test, "type_param");
      listed.ValueParam = Text(test, "value_param");
      listed.File = Text(test, "file");
      listed.Line = test.value(QLatin1String("line")).toInt();
      listed.Disabled = IsDisabled(listed.Suite, listed.Name);
      listing.Tests.push_back(std::move(listed));
    }
  }
  return listing;
}

TListing ListTests(const QString& AProgram, double ASeconds) {
  // Its destructor removes the folder, so it must live until the listing has been read.
  QTemporaryDir folder;
  if (!folder.isValid())
    return TListing::Failure("cannot make a temporary folder: " +
                             folder.errorString().toStdString());
  const QString json = folder.filePath(QStringLiteral("listing.json"));
  const TProbeResult result = ProbeProgram(AProgram, ListArguments(json), ASeconds);
  if (std::string error = ListingProcessError(result, AProgram); !error.empty())
    return TListing::Failure(std::move(error));
  QFile file(json);
  if (!file.open(QIODevice::ReadOnly))
    return TListing::Failure(AProgram.toStdString() + " wrote no GoogleTest listing (exit code " +
                             std::to_string(result.ExitCode) + ")");
  return ParseListing(file.readAll().toStdString());
}

std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       bool AAlsoRunDisabled, std::size_t AMaxArgumentBytes) {
  std::vector<QStringList> runs;
  std::string filter;
  const auto flush = [&] {
    // An empty batch therefore gives no runs at all.
    if (filter.empty())
      return;
    QStringList argv = {QStringLiteral("--gtest_color=no"),
                        QStringLiteral("--gtest_filter=") + QString::fromStdString(filter)};
    if (AAlsoRunDisabled)
      argv << QStringLiteral("--gtest_also_run_disabled_tests");
    runs.push_back(std::move(argv));
    filter.clear();
  };
  for (const TListedTest& test : ABatch) {
    const std::string full = test.Suite + "." + test.Name;
    // The 1 is the ':' between names. With a limit of 10, "A.b" and "A.c" make 7 bytes; adding
    // "A.d" would make 11, so it starts a new run. A single name over the limit still gets its own
    // run.
    if (!filter.empty() && filter.size() + 1 + full.size() > AMaxArgumentBytes)
      flush();
    filter += (filter.empty() ? "" : ":") + full;
  }
  // The loop flushes only when a name does not fit, so the last filter is still pending here.
  flush();
  return runs;
}

}  // namespace orvane::runner::frameworks::googletest

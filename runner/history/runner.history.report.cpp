/*
 * Renders test histories as a text table or as JSON. Both take each test's runs through Summarize
 * with the caller's window and lay out the resulting counts, marks, rates, durations and labels,
 * so the two draw on the same figures. The table rounds them for reading, while the JSON holds the
 * rates as fractions and the durations in seconds. Tests come out in the order they came in.
 */
#include "runner.history.report.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace orvane::runner::history {

char MarkCharacter(const TMark& AMark) noexcept {
  switch (AMark.Outcome) {
    case TOutcome::Passed:
      return AMark.Retried ? '*' : '.';
    case TOutcome::Failed:
      return 'F';
    case TOutcome::Error:
      return 'E';
    case TOutcome::Skipped:
      return 's';
  }
  return '?';
}

std::string FormatSeconds(double ASeconds) {
  char text[32];
  // The unit is chosen before rounding: 0.00085 gives 850 us, 0.0123 gives 12.3 ms, and 0.99996 is
  // still below 1 and gives 1000.0 ms.
  if (ASeconds < 1e-3)
    std::snprintf(text, sizeof text, "%.0f us", ASeconds * 1e6);
  else if (ASeconds < 1)
    std::snprintf(text, sizeof text, "%.1f ms", ASeconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", ASeconds);
  return text;
}

namespace {

std::string Percent(double ARate) {
  char text[16];
  // Rounded to whole percents, so 0.004 shows as 0% and 0.996 as 100%.
  std::snprintf(text, sizeof text, "%.0f%%", ARate * 100);
  return text;
}

bool SeveralSources(const std::vector<TTestRuns>& ATests) {
  // Comparing with the first test is enough: if none differs from it, all share one source.
  return std::any_of(ATests.begin(), ATests.end(),
                     [&](const TTestRuns& ATest) { return ATest.Source != ATests.front().Source; });
}

void Pad(std::string& ALine, std::string_view AText, std::size_t AWidth, bool ARight) {
  // Text wider than the column is not cut; without the comparison the unsigned subtraction would
  // wrap to a huge fill.
  const std::size_t fill = AWidth > AText.size() ? AWidth - AText.size() : 0;
  if (ARight)
    ALine.append(fill, ' ');
  ALine += AText;
  if (!ARight)
    ALine.append(fill, ' ');
}

}  // namespace

std::string HistoryTable(const std::vector<TTestRuns>& ATests, std::size_t AWindow) {
  const bool sources = !ATests.empty() && SeveralSources(ATests);
  std::vector<std::string> names;
  std::size_t width = 4;
  for (const TTestRuns& test : ATests) {
    names.push_back(sources ? test.Source + ": " + test.Path : test.Path);
    width = std::max(width, names.back().size());
  }
  const std::string lastHeading = "last " + std::to_string(AWindow);
  // The column must hold both the marks and its heading: a window of 20 needs 20 against 7 for
  // 'last 20', a window of 3 takes the 6 of 'last 3'.
  const std::size_t marks = std::max(AWindow, lastHeading.size());
  std::string out =
      "Outcomes, oldest first: . passed  F failed  E error  s skipped  * passed after a retry\n";
  std::string heading;
  Pad(heading, "test", width, false);
  // The widths must match those the rows are padded to below, the two blanks included. The list
  // needs one tuple type throughout, hence c_str and the cast to int.
  for (const auto& [title, columnWidth, right] :
       {std::tuple{"runs", 6, true}, std::tuple{"", 2, false},
        std::tuple{lastHeading.c_str(), static_cast<int>(marks), false},
        std::tuple{"fail", 6, true}, std::tuple{"flaky", 7, true}, std::tuple{"median", 10, true},
        std::tuple{"p90", 10, true}, std::tuple{"", 2, false}, std::tuple{"labels", 0, false}})
    Pad(heading, title, static_cast<std::size_t>(columnWidth), right);
  out += heading + "\n";
  for (std::size_t i = 0; i < ATests.size(); ++i) {
    const TSummary summary = Summarize(ATests[i].Runs, AWindow);
    std::string line;
    Pad(line, names[i], width, false);
    Pad(line, std::to_string(summary.Recorded), 6, true);
    line += "  ";
    std::string row;
    for (const TMark& mark : summary.Last)
      row += MarkCharacter(mark);
    Pad(line, row, marks, false);
    Pad(line, Percent(summary.FailRate), 6, true);
    Pad(line, Percent(summary.FlakyRate), 7, true);
    Pad(line, FormatSeconds(summary.MedianSeconds), 10, true);
    Pad(line, FormatSeconds(summary.P90Seconds), 10, true);
    std::string labels;
    for (const char* label : LabelNames(summary))
      labels += (labels.empty() ? "" : " ") + std::string(label);
    if (!labels.empty())
      line += "  " + labels;
    out += line + "\n";
  }
  return out;
}

QByteArray HistoryJson(const std::vector<TTestRuns>& ATests, const QString& AFile,
                       std::size_t AWindow) {
  QJsonArray tests;
  for (const TTestRuns& test : ATests) {
    const TSummary summary = Summarize(test.Runs, AWindow);
    QJsonArray last, labels;
    // A pass after a retry is told by its mark '*', since its outcome alone would read as passed.
    for (const TMark& mark : summary.Last)
      last.append(
          QString::fromLatin1(MarkCharacter(mark) == '*' ? "flaky" : OutcomeName(mark.Outcome)));
    for (const char* label : LabelNames(summary))
      labels.append(QString::fromLatin1(label));
    QJsonObject object{{"source", QString::fromStdString(test.Source)},
                       {"path", QString::fromStdString(test.Path)},
                       {"runs", static_cast<qint64>(summary.Recorded)},
                       {"last", last},
                       {"fail_rate", summary.FailRate},
                       {"flaky_rate", summary.FlakyRate},
                       {"median_seconds", summary.MedianSeconds},
                       {"p90_seconds", summary.P90Seconds},
                       {"slowed_down", summary.SlowedDown},
                       {"labels", labels}};
    // Each test needs at least one run, as back on an empty vector is undefined. Runs go from
    // oldest to newest, so only the latest run's failure is reported.
    const TRun& newest = test.Runs.back();
    if (!newest.FirstFailure.empty())
      object.insert(QStringLiteral("last_failure"), QString::fromStdString(newest.FirstFailure));
    tests.append(object);
  }
  const QJsonObject root{
      {"file", AFile}, {"window", static_cast<qint64>(AWindow)}, {"tests", tests}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace orvane::runner::history

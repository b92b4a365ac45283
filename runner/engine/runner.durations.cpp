/*
 * Keeps a text record of seconds per test path and merges a run's results into it. RecordDurations
 * loads the whole record, overwrites the entries of the tests that ran and saves everything back,
 * so a line the loader skipped is gone after the next save. Loading and saving share one line
 * format, and a change to either must be made in both.
 */
#include "runner.durations.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "runner.protocol.hpp"
#include "runner.settings.hpp"

namespace orvane::runner {

TDurations LoadDurations(const QString& APath) {
  TDurations durations;
  QFile file(APath);
  if (APath.isEmpty() || !file.open(QIODevice::ReadOnly))
    return durations;
  const QByteArray content = file.readAll();
  std::string_view text(content.constData(), static_cast<std::size_t>(content.size()));
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final newline the rest is taken whole, since npos + 1 wraps to 0 and the loop
    // would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      continue;
    double seconds = 0;
    const auto [at, error] = std::from_chars(line.data(), line.data() + space, seconds);
    // from_chars accepts inf and nan, and stops early at 1.5x, hence the checks; a negative time
    // would mean unknown to OrderByDurations.
    if (error != std::errc() || at != line.data() + space || !std::isfinite(seconds) || seconds < 0)
      continue;
    try {
      durations[protocol::Unescape(line.substr(space + 1))] = seconds;
    } catch (const std::invalid_argument&) {
    }
  }
  return durations;
}

bool SaveDurations(const QString& APath, const TDurations& ADurations) {
  if (APath.isEmpty())
    return false;
  QDir().mkpath(QFileInfo(APath).absolutePath());
  // Sorted, so that the file of one record is always the same.
  std::vector<std::pair<std::string, double>> entries(ADurations.begin(), ADurations.end());
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& [path, seconds] : entries) {
    char buffer[64];
    // Without a precision this gives the shortest text that reads back as the same double, so
    // repeated saves do not drift.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (error != std::errc())
      continue;
    text.append(buffer, end);
    text += ' ';
    text += protocol::Escape(path);
    text += '\n';
  }
  // Until commit the old file stays in place, so a failed write loses nothing of it.
  QSaveFile file(APath);
  return file.open(QIODevice::WriteOnly) &&
         file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size()) &&
         file.commit();
}

QString DefaultDurationsFile(const QString& AProgram) {
  QString settings = TRunnerSettings::DefaultFile(AProgram);
  if (settings.isEmpty())
    return {};
  if (settings.endsWith(QStringLiteral(".conf")))
    settings.chop(5);
  return settings + QStringLiteral(".durations");
}

void RecordDurations(const QString& APath, const testing::TRunResults& AResults) {
  if (AResults.Results.empty())
    return;
  TDurations durations = LoadDurations(APath);
  std::unordered_map<std::string, double> now;
  for (const testing::TTestResult& result : AResults.Results)
    if (result.Outcome != testing::TTestOutcome::NotRun && result.Test != nullptr) {
      // A new entry starts at 0; runs of 0.2 and 0.5 record 0.5, even over an older 3.0.
      double& seconds = now[result.Test->Path("/")];
      seconds = std::max(seconds, result.ElapsedSeconds);
    }
  for (const auto& [path, seconds] : now)
    durations[path] = seconds;
  if (!now.empty())
    SaveDurations(APath, durations);
}

}  // namespace orvane::runner

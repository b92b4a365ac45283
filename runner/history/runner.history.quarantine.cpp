/*
 * Turns quarantine text into entries of pattern, reason and line number: LoadQuarantine reads the
 * bytes and ParseQuarantine splits them, and the first bad entry ends the whole parse with
 * EQuarantine.
 */
#include "runner.history.quarantine.hpp"

#include <QFile>

namespace orvane::runner::history {

namespace {

std::string_view Trimmed(std::string_view AText) {
  const std::size_t first = AText.find_first_not_of(" \t\r");
  if (first == std::string_view::npos)
    return {};
  return AText.substr(first, AText.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<TQuarantineEntry> ParseQuarantine(std::string_view AText, const QString& AName) {
  std::vector<TQuarantineEntry> entries;
  const std::string name = AName.toStdString();
  unsigned number = 0;
  while (!AText.empty()) {
    const std::size_t end = AText.find('\n');
    const std::string_view line = Trimmed(AText.substr(0, end));
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
    // Counted before the skip below, so that blank and comment lines count too and the number
    // matches the one an editor shows.
    ++number;
    if (line.empty() || line.front() == '#')
      continue;
    const auto fail = [&](const char* AWhat) {
      throw EQuarantine(name + ":" + std::to_string(number) + ": " + AWhat +
                        " (an entry is 'PATTERN # reason')");
    };
    const std::size_t hash = line.find(" #");
    if (hash == std::string_view::npos)
      fail("no reason after the pattern");
    TQuarantineEntry entry{std::string(Trimmed(line.substr(0, hash))),
                           std::string(Trimmed(line.substr(hash + 2))), number};
    if (entry.Reason.empty())
      fail("no reason after the pattern");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<TQuarantineEntry> LoadQuarantine(const QString& AFile) {
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    throw EQuarantine("cannot read the quarantine file " + AFile.toStdString() + ": " +
                      file.errorString().toStdString());
  const QByteArray text = file.readAll();
  return ParseQuarantine(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                         AFile);
}

}  // namespace orvane::runner::history

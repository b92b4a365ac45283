// The test history: one SQLite database that every run records into, from the command line, the
// window or CTest, and that `--history` and the window read.
//
// Many programs may write at once (`ctest -j 15`): the database is in write-ahead-log mode,
// each connection waits up to BusyTimeout for a lock, and each run is one transaction, so that
// a reader sees a run whole or not at all. Nothing a run records is lost to another run, and
// nothing here ever fails a run: every problem costs at most that run's record and a warning.
// - Locked past the timeout: the run is not recorded.
// - Damaged, or a database that is not a history: the file is set aside beside itself as
//   `<name>.corrupt` (`.corrupt.1`, ... when taken), and a new database is started.
// - Made by a newer schema: left alone; nothing is recorded or read.
// Each test keeps its last Keep() runs. Text from tests only ever reaches SQLite as a bound
// parameter.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner.history.records.hpp"

namespace orvane::runner::history {

inline constexpr const char* kHistoryFileVariable = "ORVANE_HISTORY_FILE";

// <data folder>/orvane/history.sqlite (QStandardPaths' generic data location); empty when
// there is none.
QString DefaultHistoryFile();
// ORVANE_HISTORY_FILE when set (empty: no history), else the default file.
QString HistoryFile(const QProcessEnvironment& AEnvironment);
// A digest of a file's content, or empty when it cannot be read.
QByteArray ContentHash(const QString& AFile);

class TStore {
 public:
  static constexpr int kSchemaVersion = 2;
  // The file's application_id, which tells a history database from any other SQLite file.
  static constexpr int kApplicationId = 0x4f52564e;  // "ORVN"
  static constexpr unsigned kDefaultKeep = 100;
  static constexpr int kDefaultBusyTimeoutMs = 5000;
  // The first failure line is kept to this many bytes.
  static constexpr std::size_t kFailureBytes = 500;

  // An empty AFile is a store that records and reads nothing.
  explicit TStore(QString AFile);

  const QString& File() const noexcept { return FFile; }
  bool Enabled() const noexcept { return !FFile.isEmpty(); }
  void SetKeep(unsigned ARuns) noexcept { FKeep = ARuns > 0 ? ARuns : 1; }
  unsigned Keep() const noexcept { return FKeep; }
  void SetBusyTimeout(int AMilliseconds) noexcept { FBusyTimeoutMs = AMilliseconds; }
  int BusyTimeout() const noexcept { return FBusyTimeoutMs; }

  // Records the run in one transaction; false (with Warnings()) when it was not recorded, or
  // when the store is not enabled (without warnings).
  bool Record(const TRunRecord& ARun);

  using TWanted = std::function<bool(const std::string& ASource, const std::string& APath)>;
  // The last APerTest runs of each test that AWanted accepts (every test when it is empty),
  // sorted by source and path; empty when there is no file yet, nothing with Warnings() when
  // it cannot be read. Never creates or writes the file; one found damaged is set aside (and
  // the answer is empty), as a writer would set it aside.
  std::optional<std::vector<TTestRuns>> Read(std::size_t APerTest, const TWanted& AWanted = {});

  // What went wrong in the last Record or Read, one sentence each.
  const QStringList& Warnings() const noexcept { return FWarnings; }

 private:
  bool TryRecord(const TRunRecord& ARun, bool AMaySetAside);
  bool SetAside(const QString& AWhy);

  QString FFile;
  unsigned FKeep = kDefaultKeep;
  int FBusyTimeoutMs = kDefaultBusyTimeoutMs;
  QStringList FWarnings;
};

}  // namespace orvane::runner::history

#include "runner.history.store.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "runner.history.sqlite.internal.hpp"

namespace orvane::runner::history {

using detail::ESqlite;
using detail::TConnection;
using detail::TStatement;

QString DefaultHistoryFile() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data.isEmpty() ? QString() : data + QStringLiteral("/orvane/history.sqlite");
}

QString HistoryFile(const QProcessEnvironment& AEnvironment) {
  const QString variable = QString::fromLatin1(kHistoryFileVariable);
  return AEnvironment.contains(variable) ? AEnvironment.value(variable) : DefaultHistoryFile();
}

QByteArray ContentHash(const QString& AFile) {
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QCryptographicHash hash(QCryptographicHash::Blake2b_160);
  return hash.addData(&file) ? hash.result() : QByteArray();
}

namespace {

// The steps from each schema version to the next: kMigrations[v] takes a database at version v
// to v + 1. Version 0 is a new, empty file. A step is appended, never changed.
const char* const kMigrations[] = {
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL,"
    "  program TEXT NOT NULL);"
    "CREATE TABLE tests(id INTEGER PRIMARY KEY, source TEXT NOT NULL, path TEXT NOT NULL,"
    "  UNIQUE(source, path));"
    "CREATE TABLE executables(id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE);"
    // Where a file's digest is remembered, so that an unchanged executable is not read again.
    "CREATE TABLE executable_files(path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    "  modified INTEGER NOT NULL, executable INTEGER NOT NULL);"
    "CREATE TABLE results(id INTEGER PRIMARY KEY, test INTEGER NOT NULL, run INTEGER NOT NULL,"
    "  time_ms INTEGER NOT NULL, outcome INTEGER NOT NULL, attempts INTEGER NOT NULL,"
    "  iteration INTEGER NOT NULL, duration_us INTEGER NOT NULL, executable INTEGER NOT NULL,"
    "  exit_code INTEGER, signal INTEGER, failure TEXT);"
    "CREATE INDEX results_by_test ON results(test, id);",
    // Each test counts its results (tests.runs), and each result carries its number in that
    // count (seq): a run finds where its results go from the tests it reads anyway, and prunes
    // a test with one range of the index instead of walking a hundred entries back.
    "ALTER TABLE tests ADD COLUMN runs INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE results ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;"
    "UPDATE results SET seq = numbered.n FROM (SELECT id, row_number() OVER"
    "  (PARTITION BY test ORDER BY id) AS n FROM results) AS numbered"
    "  WHERE results.id = numbered.id;"
    "UPDATE tests SET runs = (SELECT count(*) FROM results WHERE results.test = tests.id);"
    "DROP INDEX results_by_test;"
    "CREATE INDEX results_by_test ON results(test, seq);",
};
static_assert(std::size(kMigrations) == TStore::kSchemaVersion,
              "one migration step per schema version");

// The file is somebody else's, or damaged: it is to be set aside.
struct EForeign {
  QString Why;
};
// The file was made by a later schema: it is to be left alone.
struct ENewer {
  std::int64_t Version;
};

std::string Native(const QString& AFile) {
  return QFile::encodeName(AFile).toStdString();
}

// A transaction that rolls back unless committed, on every path an exception included.
class TTransaction {
 public:
  TTransaction(TConnection& AConnection, const char* ABegin) : FConnection(AConnection) {
    FConnection.Execute(ABegin);
  }
  ~TTransaction() {
    if (!FDone)
      sqlite3_exec(FConnection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit() {
    FConnection.Execute("COMMIT");
    FDone = true;
  }

 private:
  TConnection& FConnection;
  bool FDone = false;
};

// The schema version of an opened file, after checking that it is a history (0: a new file).
std::int64_t CheckedVersion(TConnection& AConnection) {
  // Reading the header is what finds a file that is no database at all.
  const std::int64_t application = AConnection.Integer("PRAGMA application_id");
  const std::int64_t version = AConnection.Integer("PRAGMA user_version");
  if (application == TStore::kApplicationId) {
    if (version > TStore::kSchemaVersion)
      throw ENewer{version};
    return version;
  }
  const std::int64_t objects = AConnection.Integer("SELECT count(*) FROM sqlite_master");
  if (application != 0 || version != 0 || objects != 0)
    throw EForeign{QStringLiteral("it is an SQLite database of another program")};
  return 0;
}

// Large pages: a run touches every test's place in the index, and with large pages that is
// fewer pages to find, split and write (a run of 10,000 results writes in about half the time
// it takes with SQLite's default 4 KiB).
constexpr int kPageSize = 32768;

// After a checkpoint the log is cut back to a few megabytes rather than kept at its largest.
void Tune(TConnection& AConnection) {
  AConnection.Execute("PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=8388608");
}

// The journal mode SQLite answers with after setting it, "wal" or "delete".
std::string SetJournalMode(TConnection& AConnection, const char* ASql) {
  TStatement mode(AConnection, ASql);
  return mode.Step() ? mode.Text(0) : std::string();
}

// A file made with smaller pages is rebuilt with kPageSize, once, when it is migrated. Leaving
// WAL mode, which that needs, takes the only connection: while other programs have the file
// open the rebuild is skipped, and the file is sound whether it is done or not.
void Repage(TConnection& AConnection) {
  if (AConnection.Integer("PRAGMA page_size") >= kPageSize)
    return;
  try {
    if (SetJournalMode(AConnection, "PRAGMA journal_mode=DELETE") == "delete")
      AConnection.Execute(("PRAGMA page_size=" + std::to_string(kPageSize) + "; VACUUM").c_str());
  } catch (const ESqlite& error) {
    if (!error.Busy())
      throw;
  }
  SetJournalMode(AConnection, "PRAGMA journal_mode=WAL");
}

// Brings a writable file to the current schema, creating it when new.
void Prepare(TConnection& AConnection) {
  if (CheckedVersion(AConnection) == TStore::kSchemaVersion) {
    // A rebuild cut short may have left the file out of WAL mode.
    if (SetJournalMode(AConnection, "PRAGMA journal_mode") != "wal")
      SetJournalMode(AConnection, "PRAGMA journal_mode=WAL");
    Tune(AConnection);
    return;
  }
  // Only a new file takes the page size here; one with tables keeps its own until Repage.
  AConnection.Execute(("PRAGMA page_size=" + std::to_string(kPageSize)).c_str());
  // Outside any transaction, as SQLite requires; it stays so for every later connection.
  SetJournalMode(AConnection, "PRAGMA journal_mode=WAL");
  TTransaction transaction(AConnection, "BEGIN IMMEDIATE");
  // Another program may have made it meanwhile: the lock taken, look again.
  const std::int64_t from = CheckedVersion(AConnection);
  for (std::int64_t v = from; v < TStore::kSchemaVersion; ++v)
    AConnection.Execute(kMigrations[v]);
  AConnection.Execute(("PRAGMA application_id=" + std::to_string(TStore::kApplicationId) +
                       ";PRAGMA user_version=" + std::to_string(TStore::kSchemaVersion))
                          .c_str());
  transaction.Commit();
  if (from > 0 && from < TStore::kSchemaVersion)
    Repage(AConnection);
  Tune(AConnection);
}

// The first line of a failure, cut at kFailureBytes without splitting a UTF-8 character.
std::string_view FailureLine(std::string_view AText) {
  AText = AText.substr(0, AText.find('\n'));
  if (AText.size() <= TStore::kFailureBytes)
    return AText;
  std::size_t end = TStore::kFailureBytes;
  while (end > 0 && (static_cast<unsigned char>(AText[end]) & 0xc0) == 0x80)
    --end;
  return AText.substr(0, end);
}

std::int64_t Microseconds(double ASeconds) {
  if (!std::isfinite(ASeconds) || ASeconds < 0)
    return 0;
  return static_cast<std::int64_t>(std::min(ASeconds * 1e6, 1e15));
}

// The executable numbers of the run's files, from the remembered digests, reading a file
// only when it is new or changed since.
class TExecutables {
 public:
  TExecutables(TConnection& AConnection, const TRunRecord& ARun) {
    for (const TResultRecord& result : ARun.Results)
      if (!result.Executable.isEmpty())
        FFiles.emplace(result.Executable, TFile{});
    TStatement known(AConnection,
                     "SELECT f.size, f.modified, e.hash FROM executable_files f JOIN executables e"
                     " ON e.id = f.executable WHERE f.path = ?1");
    for (auto& [path, file] : FFiles) {
      std::error_code error;
      const std::filesystem::path native(Native(path));
      file.Size = static_cast<std::int64_t>(std::filesystem::file_size(native, error));
      file.Modified =
          error ? 0
                : static_cast<std::int64_t>(
                      std::filesystem::last_write_time(native, error).time_since_epoch().count());
      if (error)
        continue;
      known.Bind(1, std::string_view(Native(path)));
      if (known.Step() && known.Integer(0) == file.Size && known.Integer(1) == file.Modified)
        file.Hash = known.Blob(2);
      known.Reset();
      if (file.Hash.empty())
        file.Hash = ContentHash(path).toStdString();
    }
  }

  // Inside the run's transaction: the number of each file's content.
  void Store(TConnection& AConnection) {
    TStatement find(AConnection, "SELECT id FROM executables WHERE hash = ?1");
    TStatement add(AConnection, "INSERT INTO executables(hash) VALUES(?1)");
    TStatement remember(AConnection,
                        "INSERT OR REPLACE INTO executable_files(path, size, modified, executable)"
                        " VALUES(?1, ?2, ?3, ?4)");
    for (auto& [path, file] : FFiles) {
      if (file.Hash.empty())
        continue;
      const std::string_view hash(file.Hash);
      find.BindBlob(1, hash);
      if (find.Step()) {
        file.Id = find.Integer(0);
        find.Reset();
      } else {
        find.Reset();
        add.BindBlob(1, hash).Run();
        file.Id = AConnection.LastInsertId();
      }
      remember.Bind(1, std::string_view(Native(path)))
          .Bind(2, file.Size)
          .Bind(3, file.Modified)
          .Bind(4, file.Id)
          .Run();
    }
  }

  std::int64_t Id(const QString& APath) const {
    const auto it = FFiles.find(APath);
    return it == FFiles.end() ? 0 : it->second.Id;
  }

 private:
  struct TFile {
    std::int64_t Size = 0, Modified = 0, Id = 0;
    std::string Hash;
  };
  std::map<QString, TFile> FFiles;
};

}  // namespace

TStore::TStore(QString AFile) : FFile(std::move(AFile)) {}

namespace {

void AddResult(TStatement& AAdd, std::int64_t ATest, std::int64_t ASeq, std::int64_t ARun,
               const TRun& R, std::int64_t AExecutable) {
  AAdd.Bind(12, ASeq);
  AAdd.Bind(1, ATest)
      .Bind(2, ARun)
      .Bind(3, std::int64_t{R.TimeUtcMs})
      .Bind(4, std::int64_t{static_cast<int>(R.Outcome)})
      .Bind(5, std::int64_t{R.Attempts})
      .Bind(6, std::int64_t{R.Iteration})
      .Bind(7, Microseconds(R.DurationSeconds))
      .Bind(8, AExecutable);
  R.ExitCode ? AAdd.Bind(9, std::int64_t{*R.ExitCode}) : AAdd.BindNull(9);
  R.Signal ? AAdd.Bind(10, std::int64_t{*R.Signal}) : AAdd.BindNull(10);
  R.FirstFailure.empty() ? AAdd.BindNull(11) : AAdd.Bind(11, FailureLine(R.FirstFailure));
  AAdd.Run();
}

// A test's number and the count of its results, with the results this run adds.
struct TTestCount {
  std::int64_t Id = 0, Runs = 0, Added = 0;
};
using TTestCounts = std::map<std::pair<std::string, std::string>, TTestCount>;

// The run's tests, known ones read in one pass per source, new ones added.
TTestCounts RunTests(TConnection& AConnection, const TRunRecord& ARun) {
  TStatement sourceTests(AConnection, "SELECT id, path, runs FROM tests WHERE source = ?1");
  TStatement addTest(AConnection, "INSERT INTO tests(source, path) VALUES(?1, ?2)");
  TTestCounts tests;
  std::set<std::string_view> sources;
  for (const TResultRecord& result : ARun.Results)
    if (sources.insert(result.Source).second) {
      sourceTests.Bind(1, std::string_view(result.Source));
      while (sourceTests.Step())
        tests.emplace(std::pair{result.Source, sourceTests.Text(1)},
                      TTestCount{sourceTests.Integer(0), sourceTests.Integer(2), 0});
      sourceTests.Reset();
    }
  for (const TResultRecord& result : ARun.Results) {
    auto [entry, fresh] = tests.try_emplace({result.Source, result.Path});
    if (fresh) {
      addTest.Bind(1, std::string_view(result.Source)).Bind(2, std::string_view(result.Path)).Run();
      entry->second.Id = AConnection.LastInsertId();
    }
  }
  return tests;
}

// The counts of the run's tests stored, and each test's results past the newest AKeep removed.
void CountAndPrune(TConnection& AConnection, const TTestCounts& ATests, unsigned AKeep) {
  TStatement count(AConnection, "UPDATE tests SET runs = ?2 WHERE id = ?1");
  TStatement prune(AConnection, "DELETE FROM results WHERE test = ?1 AND seq <= ?2");
  for (const auto& [key, test] : ATests) {
    if (test.Added == 0)
      continue;
    const std::int64_t runs = test.Runs + test.Added;
    count.Bind(1, test.Id).Bind(2, runs).Run();
    if (runs > std::int64_t{AKeep})
      prune.Bind(1, test.Id).Bind(2, runs - std::int64_t{AKeep}).Run();
  }
  AConnection.Execute("DELETE FROM runs WHERE id < (SELECT run FROM results ORDER BY id LIMIT 1)");
}

// Writes the run inside one transaction on a prepared connection.
void WriteRun(TConnection& AConnection, const TRunRecord& ARun, unsigned AKeep) {
  TExecutables executables(AConnection, ARun);
  TTransaction transaction(AConnection, "BEGIN IMMEDIATE");
  executables.Store(AConnection);
  TStatement run(AConnection, "INSERT INTO runs(started_ms, program) VALUES(?1, ?2)");
  run.Bind(1, std::int64_t{ARun.StartedUtcMs}).Bind(2, std::string_view(ARun.Program)).Run();
  const std::int64_t runId = AConnection.LastInsertId();

  TTestCounts tests = RunTests(AConnection, ARun);
  TStatement add(AConnection,
                 "INSERT INTO results(test, run, time_ms, outcome, attempts, iteration,"
                 " duration_us, executable, exit_code, signal, failure, seq)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  for (const TResultRecord& result : ARun.Results) {
    TTestCount& test = tests.find({result.Source, result.Path})->second;
    const std::int64_t seq = test.Runs + ++test.Added;
    AddResult(add, test.Id, seq, runId, result.Run, executables.Id(result.Executable));
  }
  CountAndPrune(AConnection, tests, AKeep);
  transaction.Commit();
}

}  // namespace

bool TStore::Record(const TRunRecord& ARun) {
  FWarnings.clear();
  if (FFile.isEmpty())
    return false;
  return TryRecord(ARun, true);
}

bool TStore::TryRecord(const TRunRecord& ARun, bool AMaySetAside) {
  const auto warn = [this](const QString& AWhat) {
    FWarnings << QStringLiteral("the test history %1 %2; this run is not recorded.")
                     .arg(QDir::toNativeSeparators(FFile), AWhat);
    return false;
  };
  if (!QDir().mkpath(QFileInfo(FFile).absolutePath()))
    return warn(QStringLiteral("cannot be made (no folder %1)")
                    .arg(QDir::toNativeSeparators(QFileInfo(FFile).absolutePath())));
  QString damage;
  try {
    QElapsedTimer clock;
    clock.start();
    for (int attempt = 1;; ++attempt) {
      try {
        TConnection connection(Native(FFile), false, FBusyTimeoutMs);
        Prepare(connection);
        WriteRun(connection, ARun, FKeep);
        return true;
      } catch (const ESqlite& error) {
        // SQLite answers some conflicts at once instead of waiting (a new file whose journal
        // mode another program is setting, a log being recovered): those are waited out here,
        // within the same limit.
        if (!error.Busy() || clock.elapsed() >= FBusyTimeoutMs)
          throw;
        QThread::msleep(static_cast<unsigned long>(std::min(attempt, 10) * 5));
      }
    }
  } catch (const ENewer& newer) {
    return warn(QStringLiteral("was made by a newer version (schema %1; this one knows %2) and "
                               "is left alone")
                    .arg(newer.Version)
                    .arg(kSchemaVersion));
  } catch (const EForeign& foreign) {
    damage = foreign.Why;
  } catch (const ESqlite& error) {
    if (error.Busy())
      return warn(QStringLiteral("stayed locked by another program for %1 ms (%2)")
                      .arg(FBusyTimeoutMs)
                      .arg(QString::fromUtf8(error.what())));
    if (!error.Damaged())
      return warn(QStringLiteral("cannot be written (%1)").arg(QString::fromUtf8(error.what())));
    damage = QString::fromUtf8(error.what());
  }
  // The connection is closed here, so the damaged file can be moved.
  if (!AMaySetAside || !SetAside(damage))
    return warn(QStringLiteral("is damaged (%1)").arg(damage));
  return TryRecord(ARun, false);
}

namespace {

// The first free name of <file>.corrupt, .corrupt.1, ...
QString CorruptName(const QString& AFile) {
  const QString base = AFile + QStringLiteral(".corrupt");
  QString name = base;
  for (int n = 1; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal")); ++n)
    name = base + QLatin1Char('.') + QString::number(n);
  return name;
}

// Whether the file at the path is (now) a sound history, or a new file.
bool Sound(const QString& AFile, int ABusyTimeoutMs) {
  try {
    TConnection connection(Native(AFile), false, ABusyTimeoutMs);
    CheckedVersion(connection);
    TStatement check(connection, "PRAGMA quick_check(1)");
    return check.Step() && check.Text(0) == "ok";
  } catch (const ENewer&) {
    return true;
  } catch (const EForeign&) {
    return false;
  } catch (const ESqlite& error) {
    return !error.Damaged();
  }
}

}  // namespace

bool TStore::SetAside(const QString& AWhy) {
  // Several programs may find the damage at once: one sets it aside, under a lock, and the
  // others, looking again under the same lock, find the new file sound and use it.
  QLockFile lock(FFile + QStringLiteral(".lock"));
  if (!lock.tryLock(FBusyTimeoutMs))
    return false;
  if (Sound(FFile, FBusyTimeoutMs))
    return true;
  const QString aside = CorruptName(FFile);
  if (!QFile::rename(FFile, aside))
    return false;
  // A log left beside the damaged file belongs to it, never to the new one.
  const QString wal = FFile + QStringLiteral("-wal");
  if (QFileInfo::exists(wal))
    QFile::rename(wal, aside + QStringLiteral("-wal"));
  QFile::remove(FFile + QStringLiteral("-shm"));
  FWarnings << QStringLiteral(
                   "the test history %1 is damaged or no history (%2): it is set aside as %3, and "
                   "a new one is started.")
                   .arg(QDir::toNativeSeparators(FFile), AWhy, QDir::toNativeSeparators(aside));
  return true;
}

std::optional<std::vector<TTestRuns>> TStore::Read(std::size_t APerTest, const TWanted& AWanted) {
  FWarnings.clear();
  std::vector<TTestRuns> tests;
  if (FFile.isEmpty() || !QFileInfo::exists(FFile))
    return tests;
  const auto warn = [this](const QString& AWhat) {
    FWarnings
        << QStringLiteral("the test history %1 %2.").arg(QDir::toNativeSeparators(FFile), AWhat);
    return std::nullopt;
  };
  QString damage;
  try {
    TConnection connection(Native(FFile), true, FBusyTimeoutMs);
    if (CheckedVersion(connection) == 0)
      return tests;
    // One snapshot for every query, while writers go on.
    TTransaction snapshot(connection, "BEGIN");
    TStatement list(connection, "SELECT id, source, path FROM tests ORDER BY source, path");
    TStatement runs(connection,
                    "SELECT time_ms, outcome, attempts, iteration, duration_us, executable,"
                    " exit_code, signal, failure FROM results WHERE test = ?1"
                    " ORDER BY seq DESC LIMIT ?2");
    while (list.Step()) {
      TTestRuns test{list.Text(1), list.Text(2), {}};
      if (AWanted && !AWanted(test.Source, test.Path))
        continue;
      runs.Bind(1, list.Integer(0)).Bind(2, static_cast<std::int64_t>(APerTest));
      while (runs.Step()) {
        TRun& run = test.Runs.emplace_back();
        run.TimeUtcMs = runs.Integer(0);
        const std::int64_t outcome = runs.Integer(1);
        run.Outcome =
            outcome >= 1 && outcome <= 4 ? static_cast<TOutcome>(outcome) : TOutcome::Error;
        run.Attempts = static_cast<unsigned>(std::max<std::int64_t>(runs.Integer(2), 1));
        run.Iteration = static_cast<unsigned>(std::max<std::int64_t>(runs.Integer(3), 0));
        run.DurationSeconds = static_cast<double>(runs.Integer(4)) / 1e6;
        run.Executable = runs.Integer(5);
        if (!runs.IsNull(6))
          run.ExitCode = static_cast<int>(runs.Integer(6));
        if (!runs.IsNull(7))
          run.Signal = static_cast<int>(runs.Integer(7));
        run.FirstFailure = runs.Text(8);
      }
      runs.Reset();
      if (test.Runs.empty())
        continue;
      std::reverse(test.Runs.begin(), test.Runs.end());
      tests.push_back(std::move(test));
    }
    return tests;
  } catch (const ENewer& newer) {
    return warn(QStringLiteral("was made by a newer version (schema %1; this one knows %2)")
                    .arg(newer.Version)
                    .arg(kSchemaVersion));
  } catch (const EForeign& foreign) {
    damage = foreign.Why;
  } catch (const ESqlite& error) {
    if (error.Busy())
      return warn(QStringLiteral("stayed locked by another program for %1 ms").arg(FBusyTimeoutMs));
    if (!error.Damaged())
      return warn(QStringLiteral("cannot be read (%1)").arg(QString::fromUtf8(error.what())));
    damage = QString::fromUtf8(error.what());
  }
  // Damage that no run writes near would otherwise stay unseen by every writer: a reader that
  // finds it sets the file aside as a writer would, and the history starts again.
  if (!SetAside(damage))
    return warn(QStringLiteral("is damaged (%1)").arg(damage));
  return std::vector<TTestRuns>{};
}

}  // namespace orvane::runner::history

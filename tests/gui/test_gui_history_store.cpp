// The history database: what is recorded comes back, each test keeps its last runs, several
// programs write at once without losing a record, and a damaged, foreign, locked or newer file
// costs at most a run's record and a warning.
//
// The program is its own second writer: started as `test_gui_history_store --write-history
// FILE WRITER RUNS`, it records RUNS runs of kWriterTests tests and exits.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runner.history.store.hpp"

namespace orvane::runner::history {
namespace {

constexpr int kWriterTests = 50;
constexpr int kWriters = 8;
constexpr int kWriterRuns = 5;

TRunRecord MakeRun(const std::string& ASource, int ATests, int ARun, const QString& AExecutable) {
  TRunRecord record;
  record.StartedUtcMs = 1'700'000'000'000 + ARun;
  record.Program = "writer";
  for (int t = 0; t < ATests; ++t) {
    TResultRecord& result = record.Results.emplace_back();
    result.Source = ASource;
    result.Path = "Suite/TCase/Test" + std::to_string(t);
    result.Run.TimeUtcMs = record.StartedUtcMs + t;
    result.Run.Outcome = (t + ARun) % 7 == 0 ? TOutcome::Failed : TOutcome::Passed;
    result.Run.DurationSeconds = 0.001 * (ARun + 1);
    result.Run.Iteration = static_cast<unsigned>(ARun);
    result.Executable = AExecutable;
  }
  return record;
}

int WriteHistory(const QString& AFile, const std::string& AWriter, int ARuns) {
  TStore store(AFile);
  store.SetBusyTimeout(30000);
  for (int run = 0; run < ARuns; ++run)
    if (!store.Record(MakeRun(AWriter, kWriterTests, run, QString()))) {
      fprintf(stderr, "%s\n", qPrintable(store.Warnings().join('\n')));
      return 1;
    }
  return 0;
}

// Runs SQL on the file with a connection of its own, as another program would.
class TRawConnection {
 public:
  explicit TRawConnection(const QString& AFile) {
    EXPECT_EQ(sqlite3_open(QFile::encodeName(AFile).constData(), &FDb), SQLITE_OK);
  }
  ~TRawConnection() { sqlite3_close(FDb); }
  int Execute(const char* ASql) { return sqlite3_exec(FDb, ASql, nullptr, nullptr, nullptr); }
  long long Integer(const char* ASql) {
    sqlite3_stmt* statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(FDb, ASql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }
  // The first column of the first row as text; empty when there is none.
  std::string Text(const char* ASql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(FDb, ASql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      if (const unsigned char* text = sqlite3_column_text(statement, 0))
        value = reinterpret_cast<const char*>(text);
    sqlite3_finalize(statement);
    return value;
  }

 private:
  sqlite3* FDb = nullptr;
};

class HistoryStore : public ::testing::Test {
 protected:
  QString File() const { return FDir.filePath("history.sqlite"); }
  void WriteFile(const QString& APath, const QByteArray& AContent) const {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AContent);
  }
  QByteArray ReadFile(const QString& APath) const {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  }
  std::vector<TTestRuns> ReadAll(TStore& AStore, std::size_t APerTest = 1000) const {
    const std::optional<std::vector<TTestRuns>> tests = AStore.Read(APerTest);
    EXPECT_TRUE(tests.has_value()) << AStore.Warnings().join("\n").toStdString();
    return tests.value_or(std::vector<TTestRuns>{});
  }

  QTemporaryDir FDir;
};

TEST_F(HistoryStore, WhatIsRecordedComesBack) {
  TStore store(File());
  TRunRecord record;
  record.Program = "prog";
  record.Results.resize(2);
  // Text that would break SQL made by hand, and a long multi-line failure.
  TResultRecord& crash = record.Results[0];
  crash.Source = "prog'; DROP TABLE tests; --";
  crash.Path = "Suite/TCase/It's \"quoted\"";
  crash.Run = {1234, TOutcome::Error, 3, 2, 0.25, 0, std::nullopt, 11, "Crashed: signal 11\nmore"};
  crash.Executable = QCoreApplication::applicationFilePath();
  TResultRecord& pass = record.Results[1];
  pass.Source = "prog";
  pass.Path = "Suite/TCase/Long";
  pass.Run.Outcome = TOutcome::Failed;
  pass.Run.ExitCode = 3;
  pass.Run.FirstFailure = std::string(600, 'x') + "\xc3\xa9";
  ASSERT_TRUE(store.Record(record)) << store.Warnings().join("\n").toStdString();
  EXPECT_TRUE(store.Warnings().isEmpty());

  const std::vector<TTestRuns> tests = ReadAll(store);
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].Source, "prog");  // sorted by source, then path
  EXPECT_EQ(tests[1].Source, crash.Source);
  EXPECT_EQ(tests[1].Path, crash.Path);
  const TRun& back = tests[1].Runs.at(0);
  EXPECT_EQ(back.TimeUtcMs, 1234);
  EXPECT_EQ(back.Outcome, TOutcome::Error);
  EXPECT_EQ(back.Attempts, 3u);
  EXPECT_EQ(back.Iteration, 2u);
  EXPECT_DOUBLE_EQ(back.DurationSeconds, 0.25);
  EXPECT_NE(back.Executable, 0);
  EXPECT_FALSE(back.ExitCode.has_value());
  EXPECT_EQ(back.Signal, 11);
  EXPECT_EQ(back.FirstFailure, "Crashed: signal 11");
  const TRun& cut = tests[0].Runs.at(0);
  EXPECT_EQ(cut.ExitCode, 3);
  EXPECT_EQ(cut.FirstFailure, std::string(TStore::kFailureBytes, 'x'));
  EXPECT_EQ(cut.Executable, 0);  // no executable given
}

TEST_F(HistoryStore, TheSameContentIsTheSameExecutable) {
  const QString one = FDir.filePath("one"), two = FDir.filePath("two");
  WriteFile(one, "build 1");
  WriteFile(two, "build 1");
  TStore store(File());
  ASSERT_TRUE(store.Record(MakeRun("a", 1, 0, one)));
  ASSERT_TRUE(store.Record(MakeRun("a", 1, 1, two)));
  // A rebuild in place: same path, other content, and a size that differs.
  WriteFile(one, "build 22");
  ASSERT_TRUE(store.Record(MakeRun("a", 1, 2, one)));
  const std::vector<TRun> runs = ReadAll(store).at(0).Runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Executable, runs[1].Executable);
  EXPECT_NE(runs[1].Executable, runs[2].Executable);
}

TEST_F(HistoryStore, EachTestKeepsItsLastRuns) {
  TStore store(File());
  store.SetKeep(3);
  for (int run = 0; run < 6; ++run)
    ASSERT_TRUE(store.Record(MakeRun("a", run < 5 ? 2 : 1, run, QString())));
  const std::vector<TTestRuns> tests = ReadAll(store);
  ASSERT_EQ(tests.size(), 2u);
  std::vector<unsigned> kept;
  for (const TRun& run : tests[0].Runs)
    kept.push_back(run.Iteration);
  EXPECT_EQ(kept, (std::vector<unsigned>{3, 4, 5}));  // the newest, oldest first
  EXPECT_EQ(tests[1].Runs.size(), 3u);                // Test1 ran last in run 4
  EXPECT_EQ(tests[1].Runs.back().Iteration, 4u);
  // A read asks for fewer: the newest of them.
  EXPECT_EQ(ReadAll(store, 2).at(0).Runs.front().Iteration, 4u);
  // Runs that no result refers to any more are gone too.
  EXPECT_EQ(TRawConnection(File()).Integer("SELECT count(*) FROM runs"), 4);
}

TEST_F(HistoryStore, NoFileNoHistory) {
  TStore none{QString()};
  EXPECT_FALSE(none.Enabled());
  EXPECT_FALSE(none.Record(MakeRun("a", 1, 0, QString())));
  EXPECT_TRUE(none.Warnings().isEmpty());
  TStore missing(File());
  const std::optional<std::vector<TTestRuns>> tests = missing.Read(20);
  ASSERT_TRUE(tests.has_value());
  EXPECT_TRUE(tests->empty());
  EXPECT_FALSE(QFile::exists(File()));  // reading never creates it
}

TEST_F(HistoryStore, TheFileComesFromTheEnvironment) {
  QProcessEnvironment environment;
  environment.insert("ORVANE_HISTORY_FILE", "/somewhere/h.sqlite");
  EXPECT_EQ(HistoryFile(environment), "/somewhere/h.sqlite");
  environment.insert("ORVANE_HISTORY_FILE", "");
  EXPECT_TRUE(HistoryFile(environment).isEmpty());
  EXPECT_TRUE(HistoryFile(QProcessEnvironment()).endsWith("/orvane/history.sqlite"))
      << HistoryFile(QProcessEnvironment()).toStdString();
}

TEST_F(HistoryStore, ProgramsWritingAtOnceLoseNoRecord) {
  std::vector<std::unique_ptr<QProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    auto& writer = writers.emplace_back(std::make_unique<QProcess>());
    writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer->start(
        QCoreApplication::applicationFilePath(),
        {"--write-history", File(), "writer" + QString::number(w), QString::number(kWriterRuns)});
  }
  for (auto& writer : writers) {
    ASSERT_TRUE(writer->waitForFinished(120000));
    EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer->exitCode(), 0);
  }
  TStore store(File());
  const std::vector<TTestRuns> tests = ReadAll(store);
  ASSERT_EQ(tests.size(), static_cast<std::size_t>(kWriters * kWriterTests));
  std::set<std::string> sources;
  for (const TTestRuns& test : tests) {
    sources.insert(test.Source);
    ASSERT_EQ(test.Runs.size(), static_cast<std::size_t>(kWriterRuns)) << test.Path;
    for (int run = 0; run < kWriterRuns; ++run)
      EXPECT_EQ(test.Runs[static_cast<std::size_t>(run)].Iteration, static_cast<unsigned>(run));
  }
  EXPECT_EQ(sources.size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(TRawConnection(File()).Integer("SELECT count(*) FROM runs"), kWriters * kWriterRuns);
}

// What is set aside keeps its bytes, and the run lands in a new database.
void ExpectSetAside(TStore& AStore, const QString& AFile, const QByteArray& AOld) {
  ASSERT_TRUE(AStore.Record(MakeRun("a", 3, 0, QString())))
      << AStore.Warnings().join("\n").toStdString();
  ASSERT_EQ(AStore.Warnings().size(), 1);
  EXPECT_TRUE(AStore.Warnings()[0].contains("set aside as " + AFile + ".corrupt"))
      << AStore.Warnings()[0].toStdString();
  QFile aside(AFile + ".corrupt");
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), AOld);
  const std::optional<std::vector<TTestRuns>> tests = AStore.Read(20);
  ASSERT_TRUE(tests.has_value());
  EXPECT_EQ(tests->size(), 3u);
}

TEST_F(HistoryStore, AFileThatIsNoDatabaseIsSetAside) {
  const QByteArray garbage = QByteArray("not a database, just text\n").repeated(200);
  WriteFile(File(), garbage);
  TStore store(File());
  ExpectSetAside(store, File(), garbage);
  // A second damaged file takes the next name, the first stays.
  WriteFile(File(), "x");
  WriteFile(File(), garbage.left(4096));
  ASSERT_TRUE(store.Record(MakeRun("a", 1, 1, QString())));
  EXPECT_TRUE(QFile::exists(File() + ".corrupt.1"));
  EXPECT_EQ(ReadFile(File() + ".corrupt"), garbage);
  // A reader that finds the damage first sets it aside too, and finds no history.
  WriteFile(File(), garbage);
  const std::optional<std::vector<TTestRuns>> none = store.Read(20);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(store.Warnings().join(' ').contains("set aside as " + File() + ".corrupt.2"))
      << store.Warnings().join(' ').toStdString();
  EXPECT_FALSE(QFile::exists(File()));
}

TEST_F(HistoryStore, AnotherProgramsDatabaseIsSetAside) {
  {
    TRawConnection other(File());
    ASSERT_EQ(other.Execute("CREATE TABLE accounts(name TEXT); INSERT INTO accounts VALUES('x')"),
              SQLITE_OK);
  }
  const QByteArray old = ReadFile(File());
  TStore store(File());
  ExpectSetAside(store, File(), old);
}

TEST_F(HistoryStore, ADamagedPageIsSetAside) {
  TStore store(File());
  for (int run = 0; run < 3; ++run)
    ASSERT_TRUE(store.Record(MakeRun("a", 200, run, QString())));
  {
    // Moves the log into the file, so that the damage below is in what SQLite reads.
    TRawConnection raw(File());
    ASSERT_EQ(raw.Execute("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  }
  QByteArray bytes = ReadFile(File());
  ASSERT_GT(bytes.size(), 3 * 4096);
  // Every page after the first two, overwritten: the tables' and the index's pages.
  for (qsizetype i = 2 * 4096; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(0xa5);
  WriteFile(File(), bytes);
  ExpectSetAside(store, File(), bytes);
}

// Bytes of a real history overwritten at random places: every record either lands or says why,
// and never takes the program down.
TEST_F(HistoryStore, RandomDamageNeverCostsMoreThanTheRecord) {
  {
    TStore store(File());
    for (int run = 0; run < 3; ++run)
      ASSERT_TRUE(store.Record(MakeRun("a", 100, run, QString())));
    TRawConnection(File()).Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const QByteArray sound = ReadFile(File());
  std::uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int round = 0; round < 30; ++round) {
    QByteArray bytes = sound;
    for (int n = 0; n < 1 + round % 8; ++n)
      bytes[static_cast<qsizetype>(next() % static_cast<std::uint32_t>(bytes.size()))] =
          static_cast<char>(next());
    for (const char* suffix : {"-wal", "-shm"})
      QFile::remove(File() + suffix);
    WriteFile(File(), bytes);
    TStore store(File());
    const bool recorded = store.Record(MakeRun("a", 100, 10 + round, QString()));
    EXPECT_TRUE(recorded || !store.Warnings().isEmpty()) << round;
    // What a write did not touch may be what a read finds damaged: then it is set aside.
    if (recorded && !store.Read(5).has_value())
      ADD_FAILURE() << round << ": " << store.Warnings().join(' ').toStdString();
    for (const char* suffix : {".corrupt", ".corrupt.1", ".corrupt.2"})
      QFile::remove(File() + suffix);
  }
}

TEST_F(HistoryStore, ALockedFileCostsTheRecordOnly) {
  TStore store(File());
  ASSERT_TRUE(store.Record(MakeRun("a", 2, 0, QString())));
  auto holder = std::make_unique<TRawConnection>(File());
  ASSERT_EQ(holder->Execute("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                            " INSERT INTO runs(started_ms, program) VALUES(0, 'holder')"),
            SQLITE_OK);
  store.SetBusyTimeout(100);
  EXPECT_FALSE(store.Record(MakeRun("a", 2, 1, QString())));
  ASSERT_EQ(store.Warnings().size(), 1);
  EXPECT_TRUE(store.Warnings()[0].contains("locked")) << store.Warnings()[0].toStdString();
  EXPECT_TRUE(store.Warnings()[0].contains("not recorded"));
  EXPECT_FALSE(QFile::exists(File() + ".corrupt"));  // locked is never damaged
  EXPECT_FALSE(store.Read(20).has_value());
  EXPECT_TRUE(store.Warnings()[0].contains("locked"));
  // The holder's run goes in whole once it lets go, beside what was recorded before.
  ASSERT_EQ(holder->Execute("COMMIT"), SQLITE_OK);
  holder.reset();
  ASSERT_TRUE(store.Record(MakeRun("a", 2, 2, QString())))
      << store.Warnings().join("\n").toStdString();
  EXPECT_EQ(ReadAll(store).at(0).Runs.size(), 2u);
  EXPECT_EQ(TRawConnection(File()).Integer("SELECT count(*) FROM runs WHERE program = 'holder'"),
            1);
}

TEST_F(HistoryStore, ANewerSchemaIsLeftAlone) {
  TStore store(File());
  ASSERT_TRUE(store.Record(MakeRun("a", 2, 0, QString())));
  ASSERT_EQ(TRawConnection(File()).Execute("PRAGMA user_version=99"), SQLITE_OK);
  EXPECT_FALSE(store.Record(MakeRun("a", 2, 1, QString())));
  ASSERT_EQ(store.Warnings().size(), 1);
  EXPECT_TRUE(store.Warnings()[0].contains("newer")) << store.Warnings()[0].toStdString();
  EXPECT_FALSE(store.Read(20).has_value());
  EXPECT_TRUE(store.Warnings()[0].contains("schema 99"));
  EXPECT_FALSE(QFile::exists(File() + ".corrupt"));
  TRawConnection raw(File());
  EXPECT_EQ(raw.Integer("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(raw.Integer("PRAGMA user_version"), 99);
}

TEST_F(HistoryStore, ANewFileIsAHistoryInWalMode) {
  TStore store(File());
  ASSERT_TRUE(store.Record(MakeRun("a", 1, 0, QString())));
  TRawConnection raw(File());
  EXPECT_EQ(raw.Integer("PRAGMA application_id"), TStore::kApplicationId);
  EXPECT_EQ(raw.Integer("PRAGMA user_version"), TStore::kSchemaVersion);
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
}

// A history as the first schema made it: 4 KiB pages, results indexed by (test, id), test
// a's results at iterations 0..3 and b's at 0..2, interleaved as runs interleave them.
void MakeFirstSchemaFile(const QString& AFile) {
  TRawConnection raw(AFile);
  ASSERT_EQ(raw.Execute("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                        "CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL,"
                        "  program TEXT NOT NULL);"
                        "CREATE TABLE tests(id INTEGER PRIMARY KEY, source TEXT NOT NULL,"
                        "  path TEXT NOT NULL, UNIQUE(source, path));"
                        "CREATE TABLE executables(id INTEGER PRIMARY KEY, hash BLOB NOT NULL"
                        "  UNIQUE);"
                        "CREATE TABLE executable_files(path TEXT PRIMARY KEY, size INTEGER NOT"
                        "  NULL, modified INTEGER NOT NULL, executable INTEGER NOT NULL);"
                        "CREATE TABLE results(id INTEGER PRIMARY KEY, test INTEGER NOT NULL,"
                        "  run INTEGER NOT NULL, time_ms INTEGER NOT NULL, outcome INTEGER NOT"
                        "  NULL, attempts INTEGER NOT NULL, iteration INTEGER NOT NULL,"
                        "  duration_us INTEGER NOT NULL, executable INTEGER NOT NULL,"
                        "  exit_code INTEGER, signal INTEGER, failure TEXT);"
                        "CREATE INDEX results_by_test ON results(test, id);"
                        "INSERT INTO tests VALUES(1, 'old', 'a'), (2, 'old', 'b');"
                        "INSERT INTO runs VALUES(1, 0, 'p'), (2, 1, 'p'), (3, 2, 'p'), (4, 3, 'p');"
                        "INSERT INTO results(test, run, time_ms, outcome, attempts, iteration,"
                        "  duration_us, executable) VALUES"
                        "  (1, 1, 0, 1, 1, 0, 10, 0), (2, 1, 0, 2, 1, 0, 10, 0),"
                        "  (1, 2, 1, 1, 1, 1, 10, 0), (2, 2, 1, 1, 1, 1, 10, 0),"
                        "  (1, 3, 2, 1, 1, 2, 10, 0), (2, 3, 2, 1, 1, 2, 10, 0),"
                        "  (1, 4, 3, 2, 1, 3, 10, 0);"
                        "PRAGMA application_id=1330796110; PRAGMA user_version=1;"),
            SQLITE_OK);
}

std::vector<unsigned> Iterations(const TTestRuns& ATest) {
  std::vector<unsigned> iterations;
  for (const TRun& run : ATest.Runs)
    iterations.push_back(run.Iteration);
  return iterations;
}

// Whether another program has the file open while it is migrated: the schema is migrated
// either way, and the pages are made larger only when nobody else has it.
class HistoryStoreMigration : public HistoryStore, public ::testing::WithParamInterface<bool> {};

TEST_P(HistoryStoreMigration, AFileOfTheFirstSchemaIsMigrated) {
  const bool shared = GetParam();
  MakeFirstSchemaFile(File());
  auto other = shared ? std::make_unique<TRawConnection>(File()) : nullptr;
  if (other) {
    ASSERT_EQ(other->Integer("SELECT count(*) FROM results"), 7);
  }
  TStore store(File());
  store.SetKeep(4);
  TRunRecord record = MakeRun("old", 0, 4, QString());
  for (const char* path : {"a", "b", "c"}) {
    TResultRecord& result = record.Results.emplace_back();
    result.Source = "old";
    result.Path = path;
    result.Run.Iteration = 4;
  }
  ASSERT_TRUE(store.Record(record)) << store.Warnings().join("\n").toStdString();
  // Each test's older results in their order, the newest added after them, the oldest of a's
  // five pruned; a later run goes on counting from there.
  ASSERT_TRUE(store.Record(MakeRun("old", 0, 5, QString())));
  const std::vector<TTestRuns> tests = ReadAll(store);
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(Iterations(tests[0]), (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_EQ(tests[0].Runs[2].Outcome, TOutcome::Failed);
  EXPECT_EQ(Iterations(tests[1]), (std::vector<unsigned>{0, 1, 2, 4}));
  EXPECT_EQ(tests[1].Runs[0].Outcome, TOutcome::Failed);
  EXPECT_EQ(Iterations(tests[2]), (std::vector<unsigned>{4}));
  other.reset();
  TRawConnection raw(File());
  EXPECT_EQ(raw.Integer("PRAGMA user_version"), TStore::kSchemaVersion);
  EXPECT_EQ(raw.Integer("SELECT runs FROM tests WHERE path = 'a'"), 5);
  EXPECT_EQ(raw.Integer("PRAGMA page_size") > 4096, !shared);
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
}

INSTANTIATE_TEST_SUITE_P(Alone, HistoryStoreMigration, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Shared, HistoryStoreMigration, ::testing::Values(true));

TEST_F(HistoryStore, AFolderThatCannotBeMadeIsAWarning) {
  WriteFile(FDir.filePath("file"), "x");
  TStore store(FDir.filePath("file/sub/history.sqlite"));
  EXPECT_FALSE(store.Record(MakeRun("a", 1, 0, QString())));
  ASSERT_EQ(store.Warnings().size(), 1);
  EXPECT_TRUE(store.Warnings()[0].contains("not recorded"));
}

}  // namespace
}  // namespace orvane::runner::history

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "--write-history") == 0)
    return orvane::runner::history::WriteHistory(QString::fromLocal8Bit(argv[2]), argv[3],
                                                 std::atoi(argv[4]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The window over a test history: the History column's marks and rates, the details of the
// selected test's last runs with their plot, the filter for flaky, failing and slowed-down tests,
// the icon of a flaky pass, and the record of the window's own runs; with a screenshot.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <memory>
#include <string>

#include "runner.guitestrunner.hpp"
#include "runner.history.store.hpp"
#include "runner.historyview.hpp"
#include "runner.resultmodel.hpp"
#include "testing.registry.hpp"

namespace historyfixture {

// The four test names are also the last part of the paths that WriteHistory records under
// "Store/TStoreCase/". The window's tree and the written history meet through those paths, so a
// test renamed here must be renamed there and in the lookups below.
class TStoreCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Opens);
  ORVANE_TEST(RetriesOnBusy);
  ORVANE_TEST(Compacts);
  ORVANE_TEST(Migrates);
};
void TStoreCase::Opens() {}
void TStoreCase::RetriesOnBusy() {}
void TStoreCase::Compacts() {}
void TStoreCase::Migrates() {
  // Gives the text "Expected: 1 but was: 2", which EachRunOfTheWindowIsRecorded looks for in the
  // record of the window's own run.
  AssertEquals(1, 2);
}

// Fails on its first run in a process, passes on every later one.
class TRetryCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(FailsFirstTime);
  ORVANE_TEST(AlwaysFails);
  // Static, so the count lasts from one attempt to the next whatever object runs the test. It also
  // lasts from one test program's test to another, which is why the test that uses it sets it to 0
  // first.
  inline static int FRuns = 0;
};
void TRetryCase::FailsFirstTime() {
  // The first attempt compares 1 with 1 and fails; the second compares 2 with 1 and passes.
  AssertGreater(++FRuns, 1);
}
void TRetryCase::AlwaysFails() {
  Fail("never");
}

}  // namespace historyfixture

namespace orvane::runner {
namespace {

using history::TOutcome;

// Stands in the records as program and source and is given to the window as its report name, so
// both sides speak of the same tests.
constexpr const char* kSource = "historywindow";

// 30 runs, the last 5 on a new build: Opens always passes; RetriesOnBusy fails now and then on
// the same build and passed once after a retry; Compacts took three times as long in its last
// run; Migrates fails since the new build.
void WriteHistory(const QString& AFile, const QString& ANewBuild) {
  history::TStore store(AFile);
  {
    // The inner block closes the file, so its bytes are on disk before the first record names it
    // as an executable.
    QFile build(ANewBuild);
    ASSERT_TRUE(build.open(QIODevice::WriteOnly));
    build.write("the new build");
  }
  // More runs than the window of 20, so the tests can tell what is shown from what is stored.
  for (int run = 0; run < 30; ++run) {
    history::TRunRecord record;
    record.Program = kSource;
    const auto add = [&](const char* AName, TOutcome AOutcome, double ASeconds,
                         unsigned AAttempts) {
      history::TResultRecord& result = record.Results.emplace_back();
      result.Source = kSource;
      result.Path = std::string("Store/TStoreCase/") + AName;
      // One hour between runs: run 29, the newest, lies 29 * 3'600'000 ms after the first.
      // EachRunOfTheWindowIsRecorded compares with that time.
      result.Run.TimeUtcMs = 1'767'000'000'000 + run * 3'600'000LL;
      result.Run.Outcome = AOutcome;
      result.Run.DurationSeconds = ASeconds;
      result.Run.Attempts = AAttempts;
      if (history::IsBad(AOutcome))
        result.Run.FirstFailure = "store.cpp:42: Expected: 1 but was: 2";
      // Runs 0 to 24 name the test program itself, runs 25 to 29 the new build.
      result.Executable = run >= 25 ? ANewBuild : QCoreApplication::applicationFilePath();
    };
    add("Opens", TOutcome::Passed, 0.004 + 0.0005 * (run % 3), 1);
    // Fails in runs 3, 10, 17 and 24, each with passes on the same build before it. Run 27 is a
    // pass that took two attempts.
    add("RetriesOnBusy", run % 7 == 3 ? TOutcome::Failed : TOutcome::Passed,
        0.020 + 0.002 * (run % 5), run == 27 ? 2 : 1);
    // The last run takes 150 ms against a median of 50 ms, which is more than twice as long and so
    // counts as slowed down.
    add("Compacts", TOutcome::Passed, run == 29 ? 0.150 : 0.050, 1);
    add("Migrates", run >= 25 ? TOutcome::Failed : TOutcome::Passed, 0.010, 1);
    // ASSERT_TRUE leaves only this function, so a refused record ends the writing but not the test
    // that asked for it.
    ASSERT_TRUE(store.Record(record)) << store.Warnings().join(' ').toStdString();
  }
}

// Each test starts with the history already written and loaded: the constructor returns when no
// load is under way and at least one has been reported.
class HistoryWindow : public ::testing::Test {
 protected:
  HistoryWindow() {
    testing::RegisterTest(FRegistry, "Store", testing::TestCaseClass<historyfixture::TStoreCase>());
    WriteHistory(File(), FDir.filePath("build2"));
    FWindow = std::make_unique<TGUITestRunner>(FRegistry, FDir.filePath("runner.conf"));
    FWindow->SetReportName(kSource);
    // Made before the load is asked for, so its signal cannot be missed.
    QSignalSpy loaded(FWindow.get(), &TGUITestRunner::HistoryLoaded);
    FWindow->SetHistoryFile(File());
    // The window's own first load, asked from its constructor, may follow this one.
    while (FWindow->HistoryLoading() || loaded.isEmpty())
      if (!loaded.wait(10000)) {
        // Not an ASSERT, because that returns from the function, which a constructor does not
        // allow.
        ADD_FAILURE() << "the history was not loaded";
        break;
      }
  }
  QString File() const { return FDir.filePath("history.sqlite"); }
  TResultNode* Node(const char* AName) {
    return FWindow->Model().Tree().FindByKey(std::string("Store/TStoreCase/") + AName);
  }
  // The model hands its entry out as a bare const void*, so the cast must name the very type the
  // model stored; nothing checks it. The entry is not owned here, and the tests fetch it anew
  // after a load.
  const THistoryEntry* EntryOf(const char* AName) {
    return static_cast<const THistoryEntry*>(FWindow->Model()
                                                 .IndexOf(Node(AName), TResultModel::HistoryColumn)
                                                 .data(TResultModel::HistoryRole)
                                                 .value<const void*>());
  }
  // A test hidden by the filter has no valid index in the view, so each shown one adds 1 and each
  // hidden one 0.
  int ShownTests() {
    int shown = 0;
    for (TResultNode* test : FWindow->Model().Tree().Tests(FWindow->Model().Tree().Root()))
      shown += FWindow->ViewIndexOf(test).isValid();
    return shown;
  }

  // Members go in reverse order: the window first, while the folder with its files and the
  // registry it was built on still exist.
  testing::TTestRegistry FRegistry;
  QTemporaryDir FDir;
  std::unique_ptr<TGUITestRunner> FWindow;
};

TEST_F(HistoryWindow, TheColumnHoldsEachTestsLastOutcomes) {
  EXPECT_FALSE(FWindow->TreeView().header()->isSectionHidden(TResultModel::HistoryColumn));
  const THistoryEntry* busy = EntryOf("RetriesOnBusy");
  ASSERT_NE(busy, nullptr);
  // 30 runs are stored, but the summary keeps the outcomes of the last 20.
  EXPECT_EQ(busy->Summary.Last.size(), history::kWindow);
  EXPECT_TRUE(busy->Summary.Has(history::kFlaky));
  EXPECT_GT(busy->Summary.FlakyRate, 0);
  EXPECT_TRUE(EntryOf("Compacts")->Summary.SlowedDown);
  EXPECT_TRUE(EntryOf("Migrates")->Summary.Has(history::kFailing));
  const QString tip = FWindow->Model()
                          .IndexOf(Node("RetriesOnBusy"), TResultModel::HistoryColumn)
                          .data(Qt::ToolTipRole)
                          .toString();
  EXPECT_TRUE(tip.contains("flaky")) << tip.toStdString();
  // The delegate draws what the entry holds: a flaky mark in its own colour.
  EXPECT_EQ(MarkColour({TOutcome::Passed, true, true, 0}), QColor(0x8e, 0x44, 0xad));
}

TEST_F(HistoryWindow, TheDetailsListTheLastRunsAndPlotTheirDurations) {
  FWindow->TreeView().setCurrentIndex(FWindow->ViewIndexOf(Node("Migrates")));
  const QString text = FWindow->HistoryDetails().Text();
  EXPECT_TRUE(text.contains("store.cpp:42: Expected: 1 but was: 2")) << text.toStdString();
  EXPECT_TRUE(text.contains("failing")) << text.toStdString();
  // Runs 25 to 29 failed, one "failed" each. The label "failing" does not contain that word and
  // adds nothing to the count.
  EXPECT_EQ(text.count("failed"), 5) << text.toStdString();
  EXPECT_EQ(FWindow->HistoryDetails().Plot().Runs().size(), history::kWindow);
  // A suite has no runs of its own.
  FWindow->TreeView().setCurrentIndex(FWindow->ViewIndexOf(&FWindow->Model().Tree().Root()));
  EXPECT_TRUE(FWindow->HistoryDetails().Text().isEmpty());
}

// Each of three fixture tests meets one condition and Opens meets none, so every filter must leave
// exactly one test.
TEST_F(HistoryWindow, TheFilterShowsOnlyFlakyFailingOrSlowedDownTests) {
  QComboBox& filter = FWindow->HistoryFilterBox();
  EXPECT_EQ(ShownTests(), 4);
  for (const auto& [index, only] :
       {std::pair{1, "RetriesOnBusy"}, std::pair{2, "Migrates"}, std::pair{3, "Compacts"}}) {
    filter.setCurrentIndex(index);
    EXPECT_EQ(ShownTests(), 1) << only;
    EXPECT_TRUE(FWindow->ViewIndexOf(Node(only)).isValid()) << only;
  }
  // Entry 0 filters nothing, so all four tests come back.
  filter.setCurrentIndex(0);
  EXPECT_EQ(ShownTests(), 4);
}

TEST_F(HistoryWindow, AFlakyPassHasAnIconOfItsOwn) {
  testing::TTestResult result;
  result.Outcome = testing::TTestOutcome::Passed;
  // A pass that needed more than one attempt is what makes a result flaky.
  result.Attempts = 2;
  FWindow->Model().SetResult(*Node("Opens"), result);
  const QIcon shown =
      FWindow->Model().IndexOf(Node("Opens")).data(Qt::DecorationRole).value<QIcon>();
  // QIcon has no comparison of its own; copies of one icon share a cache key. The check therefore
  // needs FlakyIcon to give the same icon on each call.
  EXPECT_EQ(shown.cacheKey(), FlakyIcon().cacheKey());
  EXPECT_NE(FlakyIcon().cacheKey(), OutcomeIcon(testing::TTestOutcome::Passed).cacheKey());
}

TEST(HistoryWindowRetries, AFailureThatPassesAgainIsAFlakyPass) {
  testing::TTestRegistry registry;
  testing::RegisterTest(registry, "Retry", testing::TestCaseClass<historyfixture::TRetryCase>());
  QTemporaryDir dir;
  TGUITestRunner window(registry, dir.filePath("runner.conf"));
  window.SetHistoryFile(dir.filePath("history.sqlite"));
  // Two retries allow three attempts: FailsFirstTime stops at its second, AlwaysFails uses all
  // three.
  window.SetRetries(2);
  historyfixture::TRetryCase::FRuns = 0;
  // No worker was set, so the run is in-process: attempts share FRuns, and the results are there
  // when the call returns.
  window.RunTicked();
  const testing::TRunResults& results = window.LastResults();
  ASSERT_EQ(results.RunCount(), 2u);
  EXPECT_TRUE(results.Results[0].Flaky());
  EXPECT_EQ(results.Results[0].Attempts, 2u);
  EXPECT_EQ(results.Results[1].Outcome, testing::TTestOutcome::Failed);
  EXPECT_EQ(results.Results[1].Attempts, 3u);
  EXPECT_EQ(results.FlakyCount(), 1u);
  TResultNode* flaky = window.Model().Tree().FindByKey("Retry/TRetryCase/FailsFirstTime");
  ASSERT_NE(flaky, nullptr);
  EXPECT_EQ(window.Model().IndexOf(flaky).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            FlakyIcon().cacheKey());
  // The report keeps the failed attempt.
  EXPECT_TRUE(window.Report().contains("Attempt 1 of 2 failed:")) << window.Report().toStdString();
}

TEST_F(HistoryWindow, EachRunOfTheWindowIsRecorded) {
  QSignalSpy loaded(FWindow.get(), &TGUITestRunner::HistoryLoaded);
  FWindow->RunTicked();
  // A load asked before the run may still be under way: the one after the run follows it.
  while (FWindow->HistoryLoading() || loaded.isEmpty())
    ASSERT_TRUE(loaded.wait(10000));
  const THistoryEntry* opens = EntryOf("Opens");
  ASSERT_NE(opens, nullptr);
  // The 20 of the window and the one before it, with which the window's first run is compared.
  EXPECT_EQ(opens->Summary.Recorded, 21u);  // as many as the window reads
  // Later than the newest record WriteHistory made, so this run is the window's own.
  EXPECT_GT(opens->Runs.back().TimeUtcMs, 1'767'000'000'000 + 29 * 3'600'000LL);
  EXPECT_EQ(EntryOf("Migrates")->Runs.back().FirstFailure.find("Expected: 1 but was: 2") !=
                std::string::npos,
            true);
  history::TStore store(File());
  // Asks for more than are stored, to count what the file holds: the 30 written and the one just
  // run.
  const auto tests = store.Read(100);
  ASSERT_TRUE(tests.has_value());
  EXPECT_EQ(tests->at(0).Runs.size(), 31u);
}

TEST_F(HistoryWindow, TheHistoryReachesTheWindowOnItsOwnThread) {
  QThread* seenOn = nullptr;
  // A direct connection runs the lambda on the thread that emits. A queued one would move it to
  // the window's thread and hide a signal sent from elsewhere.
  QObject::connect(
      FWindow.get(), &TGUITestRunner::HistoryLoaded, FWindow.get(),
      [&seenOn] { seenOn = QThread::currentThread(); }, Qt::DirectConnection);
  QSignalSpy loaded(FWindow.get(), &TGUITestRunner::HistoryLoaded);
  // Two loads asked at once: the second waits for the first and reads again.
  FWindow->SetHistoryFile(File());
  FWindow->SetHistoryFile(File());
  EXPECT_TRUE(FWindow->HistoryLoading());
  while (FWindow->HistoryLoading() || loaded.isEmpty())
    ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
  // The second request is not merged into the first: each load reports once.
  EXPECT_EQ(loaded.count(), 2);
  ASSERT_NE(EntryOf("Opens"), nullptr);
}

TEST_F(HistoryWindow, Screenshot) {
  QSignalSpy loaded(FWindow.get(), &TGUITestRunner::HistoryLoaded);
  FWindow->RunTicked();
  while (FWindow->HistoryLoading() || loaded.isEmpty())
    ASSERT_TRUE(loaded.wait(10000));
  FWindow->TreeView().setCurrentIndex(FWindow->ViewIndexOf(Node("RetriesOnBusy")));
  FWindow->resize(1100, 840);
  FWindow->show();
  // Lets the pending layout and paint events run before the picture is taken.
  QCoreApplication::processEvents();
  const QImage shot = FWindow->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(
      shot.save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/orvanetestcase-history.png"), "PNG"));
}

}  // namespace
}  // namespace orvane::runner

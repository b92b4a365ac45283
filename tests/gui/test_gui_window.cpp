// The runner window while it runs and after: running tests shown as running with a time that
// ticks (in-process, and in workers with one job and with several), the details pane with the
// whole message, the places, every failure and the captured output, a click on a place opening
// the file, the Run menu's jobs and shuffle kept in the settings, Run Until Failure ending on
// the first failing iteration, skipped tests counted, and the item model under
// QAbstractItemModelTester through all of it.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTreeView>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostile_suites.hpp"
#include "runner.detailspane.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.resultmodel.hpp"
#include "runner.selection.hpp"
#include "runner.worker.hpp"
#include "support/window_queries.hpp"
#include "testing.registry.hpp"

namespace windowstate {

using orvane::runner::TResultModel;

// The window whose run the test cases below look at from inside. NewWindow sets it and the
// fixture's destructor clears it; it owns nothing. When it is null, Watches returns at once and
// FailsOnItsThirdRun skips its note of the progress bar, so the cases can also run with no window.
orvane::runner::TGUITestRunner* GWindow = nullptr;

// What the window showed of the running test Watches, seen from inside it.
struct TSeen {
  // Text of the result column in the row of Watches, read from inside Watches itself.
  QString Result;
  bool Running = false;
  // QIcon::cacheKey of the row's icon. Copies of one icon share the key, so it can be compared
  // after the run with the key of RunningIcon().
  qint64 IconKey = 0;
  QString SuiteResult;
  QString OtherResult;
  bool Ticked = false;  // the time column changed while the test ran
  // SecondsRole of the time column, read before the wait for a tick and again after it.
  double SecondsBefore = 0, SecondsAfter = 0;
  bool WallTimeTicked = false;  // the counts line's wall time went on while the test ran
  QString Details;
};
// Filled by Watches and read once RunTicked has returned. It is global because the runner creates
// the test case, so the gtest body has no object to ask. Reset it before a run, or values of an
// earlier run could satisfy the checks.
TSeen GSeen;

// Watches does the looking. Waits is empty and exists to be the sibling that has not started while
// Watches runs, so it has to stay registered after Watches.
class TWatchCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Watches);
  ORVANE_TEST(Waits);
};
// Runs inside the window's own RunTicked call, so the model can be read directly. The waits matter
// twice: they give time a chance to pass, and they process events, without which the window's
// clock could not fire while this method holds the thread.
void TWatchCase::Watches() {
  if (GWindow == nullptr)
    return;
  TResultModel& model = GWindow->Model();
  orvane::runner::TResultNode* self = model.Tree().FindByKey("Watch/TWatchCase/Watches");
  orvane::runner::TResultNode* other = model.Tree().FindByKey("Watch/TWatchCase/Waits");
  // Kept for the whole method and compared with the index each dataChanged signal carries.
  const QModelIndex time = model.IndexOf(self, TResultModel::TimeColumn);
  GSeen.Result = model.IndexOf(self, TResultModel::ResultColumn).data().toString();
  GSeen.Running = model.IndexOf(self).data(TResultModel::RunningRole).toBool();
  GSeen.IconKey = model.IndexOf(self).data(Qt::DecorationRole).value<QIcon>().cacheKey();
  GSeen.SuiteResult = model.IndexOf(self->Parent(), TResultModel::ResultColumn).data().toString();
  GSeen.OtherResult = model.IndexOf(other, TResultModel::ResultColumn).data().toString();
  GSeen.SecondsBefore = time.data(TResultModel::SecondsRole).toDouble();
  // Created after the first readings, so the changes that marked this test as running are not
  // taken for a tick.
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  // The window's clock goes on while the test runs; the bound is for a machine that stalls.
  GSeen.Ticked = QTest::qWaitFor(
      [&] {
        // The first argument of dataChanged is the top left index. Equality also compares the
        // column, so a change that starts at another column of this row does not count as a tick
        // of the time.
        for (const QList<QVariant>& change : changes)
          if (change.at(0).toModelIndex() == time)
            return true;
        return false;
      },
      30000);
  GSeen.SecondsAfter = time.data(TResultModel::SecondsRole).toDouble();
  // Read after the first wait, so the second wait needs a further change of the counts line and
  // cannot be met by what the first tick did.
  const QString counts = GWindow->CountsText();
  GSeen.WallTimeTicked = QTest::qWaitFor([&] { return GWindow->CountsText() != counts; }, 30000);
  GSeen.Details = GWindow->DetailsPane().Text();
}
void TWatchCase::Waits() {}

// Both tests fail on every run: one with a message that fits on a line, one with a message of many
// lines. Tests that need a failure with a known text and place use them.
class TMessageCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(FailsShortly);
  ORVANE_TEST(FailsAtLength);
};
// Line of the failing assertion in FailsShortly. It stays 0 until that test has run in this
// process, so expected texts that contain it must be built after the run.
std::uint_least32_t GShortLine = 0;
void TMessageCase::FailsShortly() {
  // The assertion must stay on the very next line. A blank line or a comment between the two would
  // make the recorded number differ from the one the failure reports.
  GShortLine = __LINE__ + 1;
  AssertEquals(orvane::LongInt{1}, orvane::LongInt{2});
}
// Longer than any column, over several lines.
std::string LongText(char AFill) {
  std::string text;
  for (int line = 0; line < 6; ++line)
    text += "line " + std::to_string(line) + " " + std::string(120, AFill) + "\n";
  return text + "end";
}
// The two texts differ only in the fill character, so the failure message has to carry both at
// full length.
void TMessageCase::FailsAtLength() {
  AssertEquals(LongText('a'), LongText('b'));
}

// Fails on its third run only, and notes what the progress bar said each time.
int GFlakyRuns = 0;
// One entry for each run of FailsOnItsThirdRun, in order. Like GFlakyRuns it outlives a run and a
// gtest test, so whoever checks it clears it first.
QStringList GFlakyProgress;
// Passes is the second test of each iteration, which gives the progress text its "of 2 tests" and
// offers a test that can be repeated without failing.
class TFlakyCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(FailsOnItsThirdRun);
  ORVANE_TEST(Passes);
};
// The count is global because it has to go on from one iteration to the next. The progress text is
// noted before the assertion, so the failing third run leaves its entry too.
void TFlakyCase::FailsOnItsThirdRun() {
  ++GFlakyRuns;
  if (GWindow != nullptr)
    GFlakyProgress << GWindow->ProgressBar().text();
  // Runs 1 and 2 pass, run 3 fails, and run 4 would pass again.
  AssertTrue(GFlakyRuns != 3);
}
void TFlakyCase::Passes() {}

// One test that skips itself and one that passes, so a run shows a skip next to a normal result.
class TSkipCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(SkipsItself);
  ORVANE_TEST(Passes);
};
void TSkipCase::SkipsItself() {
  Skip("no device here");
}
void TSkipCase::Passes() {}

// Eight empty tests. Expected texts such as "1/8 passed" and the loop over eight tree rows depend
// on their number, and the check of the tree's order depends on their names running from T1 to T8
// in registration order.
class TManyCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(T1);
  ORVANE_TEST(T2);
  ORVANE_TEST(T3);
  ORVANE_TEST(T4);
  ORVANE_TEST(T5);
  ORVANE_TEST(T6);
  ORVANE_TEST(T7);
  ORVANE_TEST(T8);
};
void TManyCase::T1() {}
void TManyCase::T2() {}
void TManyCase::T3() {}
void TManyCase::T4() {}
void TManyCase::T5() {}
void TManyCase::T6() {}
void TManyCase::T7() {}
void TManyCase::T8() {}

// Takes the URLs that QDesktopServices would hand to the desktop.
class TUrlCatcher : public QObject {
  Q_OBJECT

 public:
  // In the order of the calls; a test reads its size to tell whether a click or an activation
  // opened something.
  QList<QUrl> Urls;

 public Q_SLOTS:
  // QDesktopServices calls this through the meta-object by the name "Open" given to setUrlHandler.
  // It therefore has to stay a slot taking one QUrl, and a new name has to be changed in those
  // strings too.
  void Open(const QUrl& AUrl) { Urls << AUrl; }
};

}  // namespace windowstate

namespace orvane::runner {
namespace {

using testsupport::Node;
using testsupport::PlainCounts;
using testsupport::RanNames;

using testing::TTestOutcome;

// Generous: only a run that never ends may reach it.
constexpr int kRunBound = 120000;

// Gives each test its own registry and its own temporary folder, so ticks, results and settings do
// not pass from one test to the next. The windows are locals of the test bodies and are gone
// before the registry they refer to.
class WindowState : public ::testing::Test {
 protected:
  WindowState() {
    // The name given here is the first part of a key: "Watch", then the class, then the method, as
    // in "Watch/TWatchCase/Watches".
    testing::RegisterTest(FRegistry, "Watch", testing::TestCaseClass<windowstate::TWatchCase>());
    testing::RegisterTest(FRegistry, "Message",
                          testing::TestCaseClass<windowstate::TMessageCase>());
    testing::RegisterTest(FRegistry, "Flaky", testing::TestCaseClass<windowstate::TFlakyCase>());
    testing::RegisterTest(FRegistry, "Skip", testing::TestCaseClass<windowstate::TSkipCase>());
    testing::RegisterTest(FRegistry, "Many", testing::TestCaseClass<windowstate::TManyCase>());
  }
  // Leaves no pointer to a window that ended with the test body.
  ~WindowState() override { windowstate::GWindow = nullptr; }

  // Every window of one test gets the same runner.conf, so a second window starts from what the
  // first one stored. GWindow follows the newest window.
  std::unique_ptr<TGUITestRunner> NewWindow() {
    auto window = std::make_unique<TGUITestRunner>(FRegistry, FDir.filePath("runner.conf"));
    windowstate::GWindow = window.get();
    return window;
  }
  // Ticks only the tests at or below AKeys.
  static void TickOnly(TGUITestRunner& AWindow, std::initializer_list<const char*> AKeys) {
    // Unticking the root clears everything below it, so what was ticked before, or was ticked from
    // the start, does not join the run.
    AWindow.Model().SetTicked(AWindow.Model().Tree().Root(), false);
    for (const char* key : AKeys)
      AWindow.Model().SetTicked(Node(AWindow, key), true);
  }
  // ViewIndexOf gives the index in the filter model that the tree view shows; an index of the
  // result model would not be valid for the view. Making it current also decides what the details
  // pane shows.
  static void Select(TGUITestRunner& AWindow, const std::string& AKey) {
    AWindow.TreeView().setCurrentIndex(AWindow.ViewIndexOf(&Node(AWindow, AKey)));
  }

  testing::TTestRegistry FRegistry;
  QTemporaryDir FDir;
};

TEST_F(WindowState, ARunningTestShowsAsRunningWithATickingTimeAndNeverAsNotRun) {
  auto window = NewWindow();
  TickOnly(*window, {"Watch"});
  // Selected before the run, because Watches reads the details pane while it is running and
  // expects to find itself there.
  Select(*window, "Watch/TWatchCase/Watches");
  windowstate::GSeen = {};
  // This run is in-process and returns when it has ended, so GSeen is complete on the next line.
  window->RunTicked();
  const windowstate::TSeen& seen = windowstate::GSeen;
  EXPECT_EQ(seen.Result, "running");
  EXPECT_TRUE(seen.Running);
  EXPECT_EQ(seen.IconKey, RunningIcon().cacheKey());
  EXPECT_NE(seen.IconKey, OutcomeIcon(TTestOutcome::NotRun).cacheKey());
  // One of the suite's two tests is running and neither has a result yet, so there is no passed
  // part in the text.
  EXPECT_EQ(seen.SuiteResult, "1 running");
  EXPECT_EQ(seen.OtherResult, "not run");  // not started yet
  EXPECT_TRUE(seen.Ticked);
  // The repaint alone would not be enough: the number behind the time column has to grow as well.
  EXPECT_GT(seen.SecondsAfter, seen.SecondsBefore);
  EXPECT_TRUE(seen.WallTimeTicked);
  EXPECT_TRUE(seen.Details.contains("Watch/TWatchCase/Watches")) << seen.Details.toStdString();
  EXPECT_TRUE(seen.Details.contains("running for")) << seen.Details.toStdString();

  // After the run nothing is running, and the row shows its result and its own time.
  TResultModel& model = window->Model();
  const QModelIndex watches = model.IndexOf(&Node(*window, "Watch/TWatchCase/Watches"));
  EXPECT_EQ(model.RunningCount(), 0u);
  EXPECT_FALSE(watches.data(TResultModel::RunningRole).toBool());
  EXPECT_EQ(model.IndexOf(&Node(*window, "Watch/TWatchCase/Watches"), TResultModel::ResultColumn)
                .data()
                .toString(),
            "passed");
  EXPECT_EQ(watches.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            OutcomeIcon(TTestOutcome::Passed).cacheKey());
  // The selection was not touched, so the pane itself has gone from "running for" to "passed in".
  EXPECT_TRUE(window->DetailsPane().Text().contains("passed in"))
      << window->DetailsPane().Text().toStdString();
}

// The model as parallel workers drive it: several tests running at once, ending in any order.
TEST_F(WindowState, SeveralTestsRunAtOnceAndEndInAnyOrder) {
  // No window and no engine here: the test calls the model directly and so decides the order in
  // which tests start and end.
  TResultModel model(FRegistry.Root());
  // In Fatal mode the tester aborts the program at the first inconsistent signal or index, so it
  // needs no expectation of its own.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  TResultNode& t1 = *model.Tree().FindByKey("Many/TManyCase/T1");
  TResultNode& t2 = *model.Tree().FindByKey("Many/TManyCase/T2");
  TResultNode& t3 = *model.Tree().FindByKey("Many/TManyCase/T3");
  TResultNode& suite = *model.Tree().FindByKey("Many/TManyCase");
  auto resultText = [&](const TResultNode& ANode) {
    return model.IndexOf(&ANode, TResultModel::ResultColumn).data().toString();
  };
  model.SetRunning(t1);
  model.SetRunning(t2);
  model.SetRunning(t3);
  EXPECT_EQ(model.RunningCount(), 3u);
  EXPECT_EQ(resultText(suite), "3 running");
  EXPECT_TRUE(model.IndexOf(&suite).data(TResultModel::RunningRole).toBool());
  // Created after the three SetRunning calls, so it counts only what TickRunning emits: one change
  // for each running test, in the time column, and none for the suite.
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  model.TickRunning();
  EXPECT_EQ(changes.count(), 3);
  for (const QList<QVariant>& change : changes)
    EXPECT_EQ(change.at(0).toModelIndex().column(), TResultModel::TimeColumn);

  testing::TTestResult passed;
  passed.Test = t2.Test();
  passed.Outcome = TTestOutcome::Passed;
  // Giving a result also ends the running state. Of three running tests two are left and one of
  // eight has passed, hence "1/8 passed, 2 running".
  model.SetResult(t2, passed);  // the second ends first
  EXPECT_EQ(resultText(t2), "passed");
  EXPECT_EQ(resultText(t1), "running");
  EXPECT_EQ(resultText(suite), "1/8 passed, 2 running");
  // Takes away the running state but keeps results: T1, which never got one, goes back to "not
  // run", while T2 still counts as passed.
  model.ClearRunning();  // a stopped run's leftovers
  EXPECT_EQ(model.RunningCount(), 0u);
  EXPECT_EQ(resultText(t1), "not run");
  EXPECT_EQ(resultText(suite), "1/8 passed");
  EXPECT_FALSE(model.IndexOf(&suite).data(TResultModel::RunningRole).toBool());
}

TEST_F(WindowState, EveryFailureOfATestIsARowWithItsPlaceAndASkipShowsItsReason) {
  TResultModel model(FRegistry.Root());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  TResultNode& failing = *model.Tree().FindByKey("Many/TManyCase/T1");
  TResultNode& skipped = *model.Tree().FindByKey("Many/TManyCase/T2");
  testing::TTestResult checks;
  checks.Test = failing.Test();
  checks.Outcome = TTestOutcome::Failed;
  // Message, File and Line repeat the first entry of Failures, and the rows below must show that
  // failure once, not twice.
  checks.Message = "first";
  checks.File = "f1.cpp";
  checks.Line = 10;
  checks.ExceptionClass = "orvane::testing::EAssertionFailed";
  checks.Failures = {{"first", "f1.cpp", 10}, {"second", "f2.cpp", 20}, {"third", "", 0}};
  model.SetResult(failing, checks);
  const QModelIndex failingIndex = model.IndexOf(&failing);
  const std::vector<QString> rows = {"f1.cpp:10: first", "f2.cpp:20: second", "third",
                                     "Exception class: orvane::testing::EAssertionFailed"};
  ASSERT_EQ(model.rowCount(failingIndex), static_cast<int>(rows.size()));
  for (int row = 0; row < model.rowCount(failingIndex); ++row)
    EXPECT_EQ(model.index(row, 0, failingIndex).data().toString(),
              rows[static_cast<std::size_t>(row)]);
  EXPECT_EQ(model.IndexOf(&failing, TResultModel::ResultColumn).data().toString(),
            "failed (3 failures)");

  testing::TTestResult skip;
  skip.Test = skipped.Test();
  skip.Outcome = TTestOutcome::Skipped;
  skip.Message = "no device here";
  model.SetResult(skipped, skip);
  const QModelIndex skippedIndex = model.IndexOf(&skipped);
  ASSERT_EQ(model.rowCount(skippedIndex), 1);
  EXPECT_EQ(model.index(0, 0, skippedIndex).data().toString(), "no device here");
  // The reason is not drawn as a failure.
  EXPECT_NE(model.index(0, 0, skippedIndex).data(Qt::ForegroundRole),
            model.index(0, 0, failingIndex).data(Qt::ForegroundRole));
  EXPECT_EQ(skippedIndex.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            OutcomeIcon(TTestOutcome::Skipped).cacheKey());
  // T1 failed, T2 was skipped and six tests have no result. A skip has its own part in the text
  // and does not add to the passed ones.
  EXPECT_EQ(model.IndexOf(model.Tree().FindByKey("Many/TManyCase"), TResultModel::ResultColumn)
                .data()
                .toString(),
            "0/8 passed, 1 failed, 1 skipped");
  // Only the detail rows go. The rows of the two tests stay where they are, so the indexes taken
  // earlier can still be used as parents.
  model.ResetResults();
  EXPECT_EQ(model.rowCount(failingIndex), 0);
  EXPECT_EQ(model.rowCount(skippedIndex), 0);
}

TEST_F(WindowState, TheDetailsPaneShowsTheWholeMessageThePlaceAndTheClass) {
  auto window = NewWindow();
  TickOnly(*window, {"Message"});
  window->RunTicked();
  // A test's key and the pieces of text the pane must contain once that test is selected.
  struct TRow {
    std::string Key;
    std::vector<QString> Shown;
  };
  // Built after the run because FailsShortly sets GShortLine while it runs; built earlier, the
  // expected location would end in 0.
  const TRow rows[] = {
      {"Message/TMessageCase/FailsShortly",
       {"Message/TMessageCase/FailsShortly", "failed in", "Expected: 1 but was: 2",
        QStringLiteral("Location: " __FILE__ ":%1").arg(windowstate::GShortLine),
        "Exception class: orvane::testing::EAssertionFailed"}},
      // Every line of a message longer than the tree's column.
      {"Message/TMessageCase/FailsAtLength",
       {QString::fromStdString(windowstate::LongText('a')),
        QString::fromStdString(windowstate::LongText('b'))}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Key);
    Select(*window, row.Key);
    const QString text = window->DetailsPane().Text();
    for (const QString& shown : row.Shown)
      EXPECT_TRUE(text.contains(shown)) << text.toStdString() << "\nlacks\n" << shown.toStdString();
  }
  // A detail row stands for its test; a suite shows nothing.
  Select(*window, "Message/TMessageCase/FailsShortly");
  // Kept for comparison with the pane after the selection moves to row 1 below the test, its
  // location row.
  const QString shortly = window->DetailsPane().Text();
  window->TreeView().setCurrentIndex(window->FilterModel().index(
      1, 0, window->ViewIndexOf(&Node(*window, "Message/TMessageCase/FailsShortly"))));
  EXPECT_EQ(window->DetailsPane().Text(), shortly);
  Select(*window, "Message/TMessageCase");
  EXPECT_TRUE(window->DetailsPane().Text().isEmpty());
}

// Uses the pane alone, with a result made by hand, so output, iteration and several failures can
// appear together without a run.
TEST(DetailsPane, ShowsEveryFailureWithItsPlaceTheOutputAndTheIteration) {
  TDetailsPane pane;
  testing::TTestResult result;
  result.Outcome = TTestOutcome::Failed;
  // The tags must show up in the plain text as they are. If the pane took the message as markup,
  // they would vanish from Text().
  result.Message = "first <b>not bold</b>";
  result.File = "a.cpp";
  result.Line = 3;
  result.ExceptionClass = "orvane::testing::EAssertionFailed";
  result.Failures = {
      {"first <b>not bold</b>", "a.cpp", 3}, {"second", "b.cpp", 40}, {"third", "", 0}};
  result.StandardOutput = "printed\nto stdout";
  // The note about cut bytes is part of the captured text here, and the pane has to pass it on
  // unchanged.
  result.StandardError = "written to stderr\n[cut 12 bytes]";
  result.Iteration = 2;
  pane.ShowTest("S/C/T", result);
  const QString text = pane.Text();
  for (const char* shown : {"S/C/T", "failed in", "iteration 2", "first <b>not bold</b>",
                            "Location: a.cpp:3", "3 failures", "a.cpp:3: first <b>not bold</b>",
                            "b.cpp:40: second", "third", "Standard output", "printed\nto stdout",
                            "Standard error", "written to stderr\n[cut 12 bytes]"})
    EXPECT_TRUE(text.contains(shown)) << text.toStdString() << "\nlacks " << shown;
  // The "Location:" line gives place 0, and the list of failures gives a.cpp:3 as place 1 and
  // b.cpp:40 as place 2. "third" has no file and adds none, so positions in Places() do not match
  // positions in Failures.
  ASSERT_EQ(pane.Places().size(), 3u);
  EXPECT_EQ(pane.Places()[0].File, "a.cpp");
  EXPECT_EQ(pane.Places()[0].Line, 3u);
  EXPECT_EQ(pane.Places()[2].File, "b.cpp");
  EXPECT_EQ(pane.Places()[2].Line, 40u);
  EXPECT_FALSE(text.contains("No output captured"));

  // A result without output gets a remark instead of empty sections, and the places of the test
  // shown before must be gone.
  testing::TTestResult quiet;
  quiet.Outcome = TTestOutcome::Passed;
  pane.ShowTest("S/C/U", quiet);
  EXPECT_TRUE(pane.Text().contains("No output captured")) << pane.Text().toStdString();
  EXPECT_TRUE(pane.Places().empty());
  pane.ShowNothing();
  EXPECT_TRUE(pane.Text().isEmpty());
}

TEST_F(WindowState, AClickOnThePlaceOpensTheFileThroughTheDesktop) {
  auto window = NewWindow();
  TickOnly(*window, {"Message/TMessageCase/FailsShortly"});
  window->resize(1000, 840);
  window->show();
  // The click below needs a view that has been laid out and has a real size, so the window must be
  // on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->RunTicked();
  Select(*window, "Message/TMessageCase/FailsShortly");
  ASSERT_EQ(window->BottomTabs().currentWidget(), &window->DetailsPane());

  windowstate::TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  QTextBrowser& view = window->DetailsPane().View();
  const QString link = QStringLiteral(__FILE__ ":%1").arg(windowstate::GShortLine);
  // The cursor returned selects the match; it is null when the text does not occur.
  QTextCursor found = view.document()->find(link);
  ASSERT_FALSE(found.isNull()) << view.toPlainText().toStdString();
  QTextCursor inside(view.document());
  // Two characters into the link, so that the point clicked lies within it and not on its edge.
  inside.setPosition(found.selectionStart() + 2);
  view.setTextCursor(inside);
  // Scrolls first, because cursorRect depends on the scroll position. It is in viewport
  // coordinates, which is why the click goes to the viewport and not to the view.
  view.ensureCursorVisible();
  const QPoint where = view.cursorRect(inside).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, where);
  // Unset as soon as the click is done, since the catcher lives only as long as this test body.
  QDesktopServices::unsetUrlHandler("file");

  ASSERT_EQ(catcher.Urls.size(), 1);
  // The URL names the file alone. The line number does not travel with it, so the status bar is
  // where the user finds it.
  EXPECT_EQ(catcher.Urls[0], QUrl::fromLocalFile(QFileInfo(__FILE__).absoluteFilePath()));
  EXPECT_TRUE(catcher.Urls[0].isLocalFile());
  const QString status = window->statusBar()->currentMessage();
  EXPECT_TRUE(status.contains(QStringLiteral("line %1").arg(windowstate::GShortLine)))
      << status.toStdString();
}

TEST_F(WindowState, ALocationRowOfTheTreeOpensItsPlaceWhenActivated) {
  auto window = NewWindow();
  TickOnly(*window, {"Message/TMessageCase/FailsShortly"});
  window->RunTicked();
  windowstate::TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  // Index in the filter model. It serves as the parent for the rows activated below, also after
  // the test has been given a new result.
  const QModelIndex test = window->ViewIndexOf(&Node(*window, "Message/TMessageCase/FailsShortly"));
  // The message row opens nothing; the location row, below it, opens the file.
  Q_EMIT window->TreeView().activated(window->FilterModel().index(0, 0, test));
  EXPECT_TRUE(catcher.Urls.isEmpty());
  Q_EMIT window->TreeView().activated(window->FilterModel().index(1, 0, test));
  ASSERT_EQ(catcher.Urls.size(), 1);
  EXPECT_EQ(catcher.Urls[0], QUrl::fromLocalFile(QFileInfo(__FILE__).absoluteFilePath()));

  // A failure row opens its own failure's place; one without a place opens nothing.
  TResultNode& node = Node(*window, "Message/TMessageCase/FailsShortly");
  testing::TTestResult checks = node.Result();
  checks.Failures = {{"no place", "", 0}, {"here", __FILE__, 5}};
  window->Model().SetResult(node, checks);
  Q_EMIT window->TreeView().activated(window->FilterModel().index(0, 0, test));
  // Still 1, from the location row activated earlier; the next activation makes it 2.
  EXPECT_EQ(catcher.Urls.size(), 1);
  Q_EMIT window->TreeView().activated(window->FilterModel().index(1, 0, test));
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(catcher.Urls.size(), 2);
  EXPECT_TRUE(window->statusBar()->currentMessage().contains("line 5"))
      << window->statusBar()->currentMessage().toStdString();
}

TEST(DetailsPane, APlaceThatIsNotThereOpensNothingAndSaysSo) {
  TDetailsPane pane;
  // Created before OpenPlace is called, since the pane reports a missing file through this signal.
  QSignalSpy status(&pane, &TDetailsPane::Status);
  testing::TTestResult result;
  result.Outcome = TTestOutcome::Failed;
  result.Message = "m";
  result.File = "no/such/folder/file.cpp";
  result.Line = 7;
  pane.ShowTest("S/C/T", result);
  windowstate::TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  // Place 0 is listed, but its file does not exist: nothing opens and one status message is sent.
  // Index 1 is past the end of the list and is refused without a message, so the count below is 1.
  EXPECT_FALSE(pane.OpenPlace(0));
  EXPECT_FALSE(pane.OpenPlace(1));  // no such place
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_TRUE(catcher.Urls.isEmpty());
  ASSERT_EQ(status.count(), 1);
  EXPECT_TRUE(status[0][0].toString().contains("no/such/folder/file.cpp is not found"))
      << status[0][0].toString().toStdString();
  // An empty URL is the answer both for a file that is not found and for an empty name.
  EXPECT_TRUE(TDetailsPane::LocationUrl("no/such/folder/file.cpp").isEmpty());
  EXPECT_TRUE(TDetailsPane::LocationUrl("").isEmpty());
  // A relative path is taken from the current folder.
  const QString here = QDir::current().relativeFilePath(QFileInfo(__FILE__).absoluteFilePath());
  EXPECT_EQ(TDetailsPane::LocationUrl(here),
            QUrl::fromLocalFile(QFileInfo(__FILE__).absoluteFilePath()));
}

TEST_F(WindowState, JobsAndShuffleAreKeptInTheSettings) {
  {
    auto window = NewWindow();
    // With no stored setting the number of jobs is 0, which the action's text shows as the number
    // of cores.
    EXPECT_EQ(window->Jobs(), 0);
    EXPECT_FALSE(window->Shuffle());
    // idealThreadCount may return less than 1 when the cores cannot be detected, so the expected
    // number is at least 1.
    EXPECT_TRUE(window->JobsAction()->text().contains(
        QStringLiteral("(%1, the cores)").arg(std::max(1, QThread::idealThreadCount()))))
        << window->JobsAction()->text().toStdString();
    // A negative number ends up as 0, not as -4.
    window->SetJobs(-4);
    EXPECT_EQ(window->Jobs(), 0);
    window->SetJobs(3);
    window->ShuffleAction()->trigger();
    EXPECT_TRUE(window->Shuffle());
    // The first window is closed and destroyed before the second one is created, so the second can
    // know the values only from runner.conf.
    window->close();
  }
  auto window = NewWindow();
  EXPECT_EQ(window->Jobs(), 3);
  EXPECT_TRUE(window->JobsAction()->text().contains("(3)"))
      << window->JobsAction()->text().toStdString();
  EXPECT_TRUE(window->Shuffle());
  EXPECT_TRUE(window->ShuffleAction()->isChecked());
}

TEST_F(WindowState, AShuffledRunReplaysFromTheSeedItShowsAndTheTreeKeepsItsOrder) {
  auto window = NewWindow();
  window->SetShuffle(true);
  TickOnly(*window, {"Many"});
  window->RunTicked();
  // The run's properties are pairs of name and value; a shuffled run puts the seed it used among
  // them as text.
  const auto& properties = window->LastResults().Properties;
  const auto seed = std::find_if(properties.begin(), properties.end(),
                                 [](const auto& AProperty) { return AProperty.first == "seed"; });
  ASSERT_NE(seed, properties.end());
  EXPECT_TRUE(window->statusBar()->currentMessage().contains(
      QString::fromStdString("seed " + seed->second)))
      << window->statusBar()->currentMessage().toStdString();
  // The expected order comes from shuffling the registry's own order again with the reported seed.
  // If the run had used another seed or another starting order, the names would differ.
  std::vector<std::string> replayed;
  for (testing::TTestNode* test :
       ShuffledTests(FRegistry.Find("Many")->Tests(), std::stoull(seed->second)))
    replayed.push_back(test->Name());
  EXPECT_EQ(RanNames(*window), replayed);
  // The tree stays in registry order.
  const QModelIndex suite = window->ViewIndexOf(&Node(*window, "Many/TManyCase"));
  // Read through the filter model, that is, in the order the user sees.
  for (int row = 0; row < 8; ++row)
    EXPECT_EQ(window->FilterModel().index(row, 0, suite).data().toString(),
              QStringLiteral("T%1").arg(row + 1));
}

TEST_F(WindowState, RunUntilFailureEndsOnTheFirstFailingIterationAndShowsTheIteration) {
  auto window = NewWindow();
  TickOnly(*window, {"Flaky"});
  // The count is global and other tests run the same case, so without this reset the failure could
  // come in another iteration or not at all.
  windowstate::GFlakyRuns = 0;
  windowstate::GFlakyProgress.clear();
  QSignalSpy finished(window.get(), &TGUITestRunner::RunFinished);
  window->RunUntilFailure(10);
  // One RunFinished for the whole series, not one for each iteration.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(windowstate::GFlakyRuns, 3);
  EXPECT_EQ(window->Iteration(), 3);
  EXPECT_EQ(window->PlannedIterations(), 10);
  // FailsOnItsThirdRun is the first test of its iteration and notes the text at its start, so none
  // of the two tests is done yet. Three entries also show that no fourth iteration began.
  EXPECT_EQ(windowstate::GFlakyProgress,
            (QStringList{"Iteration 1 of 10: 0 of 2 tests", "Iteration 2 of 10: 0 of 2 tests",
                         "Iteration 3 of 10: 0 of 2 tests"}));
  const testing::TRunResults& results = window->LastResults();
  // Two tests ran in each of three iterations, but the results kept are those of the last
  // iteration: 2, not 6.
  ASSERT_EQ(results.RunCount(), 2u);
  EXPECT_EQ(results.FailureCount(), 1u);
  EXPECT_EQ(results.Results[0].Iteration, 3u);
  EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("Failed in iteration 3 of 10."))
      << window->statusBar()->currentMessage().toStdString();
  EXPECT_EQ(Node(*window, "Flaky/TFlakyCase/FailsOnItsThirdRun").Result().Outcome,
            TTestOutcome::Failed);
  EXPECT_TRUE(window->RerunFailedAction()->isEnabled());

  // Every iteration passes: all of them run, and the count is kept in the settings.
  TickOnly(*window, {"Flaky/TFlakyCase/Passes"});
  window->RunUntilFailure(4);
  EXPECT_EQ(window->Iteration(), 4);
  EXPECT_TRUE(window->LastResults().Passed());
  EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("All 4 iterations passed."))
      << window->statusBar()->currentMessage().toStdString();
  // The file is read after the window has closed, through a settings object of its own, so the
  // check is on what was stored and not on the window's memory.
  window->close();
  TRunnerSettings settings(FDir.filePath("runner.conf"));
  settings.Load();
  EXPECT_EQ(settings.UntilFailCount, 4);
}

TEST_F(WindowState, StopEndsRunUntilFailureInTheIterationGoingOn) {
  auto window = NewWindow();
  TickOnly(*window, {"Flaky/TFlakyCase/Passes"});
  // One test is ticked, so each start is a new iteration and the second start is iteration 2. Stop
  // is called from within that start. The plain run further down brings the count to 3, so it is
  // not stopped.
  int started = 0;
  QObject::connect(window.get(), &TGUITestRunner::TestStarted, window.get(), [&] {
    if (++started == 2)
      window->Stop();
  });
  window->RunUntilFailure(10);
  EXPECT_EQ(window->Iteration(), 2);
  EXPECT_FALSE(window->IsRunning());
  EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("Iteration 2 of 10."))
      << window->statusBar()->currentMessage().toStdString();
  // A plain run afterwards is no iteration.
  window->RunTicked();
  // 0 means the run does not belong to a series, even though one has just ended in this window.
  EXPECT_EQ(window->Iteration(), 0);
  EXPECT_FALSE(window->ProgressBar().text().startsWith("Iteration"));
}

TEST_F(WindowState, TheCountsLineCountsSkippedTests) {
  auto window = NewWindow();
  TickOnly(*window, {"Skip"});
  // The skipped part of the line is there before any run, with a count of zero.
  EXPECT_TRUE(PlainCounts(*window).contains("Skipped: 0")) << PlainCounts(*window).toStdString();
  window->RunTicked();
  ASSERT_EQ(window->LastResults().SkippedCount(), 1u);
  // A skipped test counts as run, so both tests are included in "2 of 2", and it adds to neither
  // failures nor errors.
  EXPECT_TRUE(PlainCounts(*window).startsWith("Tests run: 2 of 2 Failures: 0 Errors: 0 Skipped: 1"))
      << PlainCounts(*window).toStdString();
  TResultNode& skips = Node(*window, "Skip/TSkipCase/SkipsItself");
  EXPECT_EQ(window->Model().IndexOf(&skips).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            OutcomeIcon(TTestOutcome::Skipped).cacheKey());
  EXPECT_EQ(window->Model().rowCount(window->Model().IndexOf(&skips)), 1);
  // A skip gives nothing to rerun; the action needs a test that failed.
  EXPECT_FALSE(window->RerunFailedAction()->isEnabled());
}

// Records what QAbstractItemModelTester reports; any report fails the test.
QStringList& TesterMessages() {
  static QStringList messages;
  return messages;
}
// A Qt message handler is a plain function and cannot capture, so the messages go to the list
// behind TesterMessages(). Debug and info messages are dropped; warnings and worse are kept,
// whichever part of Qt sent them.
void CatchMessage(QtMsgType AType, const QMessageLogContext&, const QString& AMessage) {
  if (AType != QtDebugMsg && AType != QtInfoMsg)
    TesterMessages() << AMessage;
}

TEST_F(WindowState, TheModelPassesTheItemModelTesterWhileTestsRunAndRepeat) {
  TesterMessages().clear();
  // The handler is global to the process, so the previous one is kept and put back after the inner
  // block.
  const QtMessageHandler previous = qInstallMessageHandler(&CatchMessage);
  {
    auto window = NewWindow();
    // Warning mode sends each problem through the handler and goes on, so the test can list all of
    // them at the end. The filter model gets a tester too, because it turns the model's signals
    // into its own.
    QAbstractItemModelTester modelTester(&window->Model(),
                                         QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester filterTester(&window->FilterModel(),
                                          QAbstractItemModelTester::FailureReportingMode::Warning);
    // The Message tests fail on each run, so RerunFailed has something to run.
    TickOnly(*window, {"Watch", "Message", "Flaky"});
    windowstate::GFlakyRuns = 0;
    window->RunUntilFailure(5);
    // Sorting moves rows of tests that already have results and detail rows; the runs after it
    // then change the model in that order.
    window->SetSortedByTime(true);
    window->RerunFailed();
    window->SetShuffle(true);
    window->RunTicked();
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(TesterMessages().isEmpty()) << TesterMessages().join("\n").toStdString();
}

// In worker processes, with one job and with several: the running test shows so until the run
// ends, and its time goes on. The engine may run the tests one at a time or several at once.
class IsolatedWindowState : public ::testing::TestWithParam<int> {
 protected:
  // Fills the tree with the hostile suites. The ticked tests themselves run in the worker program
  // given to SetWorker.
  IsolatedWindowState() { hostile::RegisterHostileSuites(FRegistry); }
  testing::TTestRegistry FRegistry;
  QTemporaryDir FDir;
};

TEST_P(IsolatedWindowState, TheRunningTestShowsAsRunningUntilTheRunEnds) {
  TGUITestRunner window(FRegistry, FDir.filePath("runner.conf"));
  window.SetWorker({QStringLiteral(ORVANE_HOSTILE_PROGRAM), {QString::fromLatin1(kWorkerOption)}});
  // The test parameter is the number of jobs.
  window.SetJobs(GetParam());
  window.SetTimeoutSeconds(0);
  TResultModel& model = window.Model();
  model.SetTicked(model.Tree().Root(), false);
  TResultNode& sleeps = *model.Tree().FindByKey("Slow/TSlowCase/Sleeps");
  TResultNode& passes = *model.Tree().FindByKey("Hostile/THostileCase/Passes");
  model.SetTicked(sleeps, true);
  model.SetTicked(passes, true);
  window.RunTicked();
  // Unlike the in-process runs above, RunTicked returns here while the run is going on. The checks
  // from here on happen beside the running worker, and events are processed only inside the waits.
  ASSERT_TRUE(window.IsRunning());
  const QModelIndex sleepsIndex = model.IndexOf(&sleeps);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleepsIndex.data(TResultModel::RunningRole).toBool(); },
                              kRunBound));
  EXPECT_EQ(model.IndexOf(&sleeps, TResultModel::ResultColumn).data().toString(), "running");
  EXPECT_EQ(sleepsIndex.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            RunningIcon().cacheKey());
  const double before =
      model.IndexOf(&sleeps, TResultModel::TimeColumn).data(TResultModel::SecondsRole).toDouble();
  // Index of the time cell. Its text is compared to see a tick, and its SecondsRole to see that
  // the value has grown.
  const QModelIndex time = model.IndexOf(&sleeps, TResultModel::TimeColumn);
  const QString shownBefore = time.data().toString();
  EXPECT_FALSE(shownBefore.isEmpty());
  // The window's clock moves the shown time on while the worker sleeps.
  EXPECT_TRUE(QTest::qWaitFor([&] { return time.data().toString() != shownBefore; }, kRunBound));
  EXPECT_GT(time.data(TResultModel::SecondsRole).toDouble(), before);
  EXPECT_TRUE(window.IsRunning());
  EXPECT_GE(model.RunningCount(), 1u);

  // Passes may end before or after the tick seen above, depending on how the tests are spread over
  // the jobs, so its result is waited for. Stopping earlier could leave it without one.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return passes.Result().Outcome == TTestOutcome::Passed; }, kRunBound));
  // Created before Stop, so an end that comes during that call is recorded. The condition below
  // asks IsRunning first, because wait() looks for a new signal and would time out if the run had
  // already finished.
  QSignalSpy finished(&window, &TGUITestRunner::RunFinished);
  window.Stop();
  ASSERT_TRUE(!window.IsRunning() || finished.wait(kRunBound));
  EXPECT_EQ(model.RunningCount(), 0u);
  EXPECT_FALSE(sleepsIndex.data(TResultModel::RunningRole).toBool());
  // The text it does get is left open; what counts is that the stopped test no longer claims to be
  // running.
  EXPECT_NE(model.IndexOf(&sleeps, TResultModel::ResultColumn).data().toString(), "running");
}

// Runs the test once with one job and once with three.
INSTANTIATE_TEST_SUITE_P(Jobs, IsolatedWindowState, ::testing::Values(1, 3));

}  // namespace
}  // namespace orvane::runner

#include "test_gui_window.moc"

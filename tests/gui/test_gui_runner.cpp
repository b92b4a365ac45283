// The runner window over a registry of fixture suites: what a run shows (counts, icons,
// progress, failure rows, the report), running the highlighted node, rerunning failures,
// filtering, ticks, the settings file, and the item model under QAbstractItemModelTester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTreeView>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "junit_check.hpp"
#include "runner.commandline.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.resultmodel.hpp"
#include "support/window_queries.hpp"
#include "testing.registry.hpp"

namespace windowfixture {

// One test for each way to end: a pass, a failed assertion and a foreign exception. They run in
// the order declared here, and many expectations below list the names in that order, so a new or
// moved test changes those lists and the counts.
class TMixedCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Passes);
  ORVANE_TEST(Fails);
  ORVANE_TEST(Errs);
};
void TMixedCase::Passes() {
  AssertTrue(true);
}
std::uint_least32_t GFailsLine = 0;  // the line of Fails' assertion
void TMixedCase::Fails() {
  // This line must stay directly above the assertion, since it records the next line's number.
  // GFailsLine is 0 until Fails has run once, so FailsLocation gives a usable text only after a
  // run.
  GFailsLine = __LINE__ + 1;
  AssertEquals(orvane::LongInt{1}, orvane::LongInt{2});
}
void TMixedCase::Errs() {
  // Not an assertion failure, so it counts as an error, and its result has a message and an
  // exception class but no location.
  throw std::runtime_error("boom");
}

// Two passing tests under a path of their own, so that one branch of the tree stays green while
// the other fails.
class TSecondCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Alpha);
  ORVANE_TEST(Beta);
};
void TSecondCase::Alpha() {}
void TSecondCase::Beta() {}

// Looks at the window from inside a run: between two tests the window has shown the first
// result and handled the events posted meanwhile, as a repaint would be.
QProgressBar* GProgress = nullptr;
bool GPostedEventHandled = false;

// The two tests depend on their order: the first posts an event, the second looks for its effect.
// GProgress must point at the window's bar before the run starts.
class TProgressCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(PostsAnEvent);
  ORVANE_TEST(SeesTheEventHandledAndTheProgressShown);
};
void TProgressCase::PostsAnEvent() {
  // Cleared here so that a flag left over from an earlier run cannot satisfy the second test.
  GPostedEventHandled = false;
  // The queued connection puts the call into the event queue instead of making it at once. It
  // therefore runs only when the window handles events after this test has returned.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { GPostedEventHandled = true; }, Qt::QueuedConnection);
}
void TProgressCase::SeesTheEventHandledAndTheProgressShown() {
  AssertTrue(GPostedEventHandled);
  // The bar counts finished tests: one is done, and the test that is looking is not counted yet.
  AssertEquals(orvane::LongInt{GProgress->value()}, orvane::LongInt{1});
}

}  // namespace windowfixture

namespace orvane::runner {
namespace {

using testing::TTestOutcome;

using testsupport::Node;
using testsupport::PlainCounts;
using testsupport::RanNames;

// A key is the registration path, the class and the test, joined by slashes. The same text is what
// the window copies as a full path and what the settings file stores.
const char* const kFails = "Mixed/TMixedCase/Fails";
const char* const kErrs = "Mixed/TMixedCase/Errs";
const char* const kPasses = "Mixed/TMixedCase/Passes";
const char* const kAlpha = "Second/TSecondCase/Alpha";
const char* const kBeta = "Second/TSecondCase/Beta";

// The detail row that tells where Fails failed.
QString FailsLocation() {
  // The compiler joins the file name into the literal, and the line is filled in at the time of
  // the call, so call this after Fails has run.
  return QStringLiteral("at " __FILE__ ":%1").arg(windowfixture::GFailsLine);
}

// Five tests under two registered paths, and a settings file in a temporary folder. GoogleTest
// builds a new fixture for each test, so nothing carries over between them; within one test, a
// second NewWindow reads the same file and so acts as a restart. The windows are local to the test
// bodies and are gone before the registry they show.
class RunnerWindow : public ::testing::Test {
 protected:
  RunnerWindow() {
    testing::RegisterTest(FRegistry, "Mixed", testing::TestCaseClass<windowfixture::TMixedCase>());
    testing::RegisterTest(FRegistry, "Second",
                          testing::TestCaseClass<windowfixture::TSecondCase>());
  }

  std::unique_ptr<TGUITestRunner> NewWindow() {
    return std::make_unique<TGUITestRunner>(FRegistry, SettingsFile());
  }
  QString SettingsFile() const { return FDir.filePath("runner.conf"); }

  static void Show(TGUITestRunner& AWindow) {
    AWindow.show();
    AWindow.activateWindow();
    // The key and focus tests need an active window. A fatal failure here leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&AWindow));
  }

  testing::TTestRegistry FRegistry;
  QTemporaryDir FDir;
};

TEST_F(RunnerWindow, StartsWithEveryTestTickedAndTheTreeExpandedToTheTests) {
  auto window = NewWindow();
  QTreeView& tree = window->TreeView();
  for (const char* key : {"Mixed", "Mixed/TMixedCase", "Second", "Second/TSecondCase"})
    EXPECT_TRUE(tree.isExpanded(window->ViewIndexOf(&Node(*window, key)))) << key;
  EXPECT_TRUE(tree.isExpanded(window->ViewIndexOf(&window->Model().Tree().Root())));
  // Three tests of the mixed case and two of the second.
  EXPECT_EQ(window->Model().Tree().TickedTests(window->Model().Tree().Root()).size(), 5u);
  EXPECT_EQ(window->ProgressBar().text(), "0 of 5 tests");
  EXPECT_TRUE(PlainCounts(*window).startsWith("Tests run: 0 of 5 Failures: 0 Errors: 0"))
      << PlainCounts(*window).toStdString();
  EXPECT_TRUE(window->RunTickedAction()->isEnabled());
  // Rerunning and saving need the results of a run, and there has been none yet.
  EXPECT_FALSE(window->RerunFailedAction()->isEnabled());
  EXPECT_FALSE(window->SaveReportAction()->isEnabled());
}

// The model's rows come from each node's position among its siblings, in both trees.
TEST_F(RunnerWindow, EveryNodeKnowsItsPositionAmongItsSiblings) {
  auto window = NewWindow();
  window->RunTicked();  // adds detail rows, which have no registry node
  std::size_t checked = 0;
  // A std::function, because the lambda calls itself by name and an auto variable could not be
  // used in its own initializer.
  std::function<void(const TResultNode&)> visit = [&](const TResultNode& ANode) {
    const auto& children = ANode.Children();
    for (std::size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(children[i]->Row(), static_cast<int>(i)) << children[i]->Text();
      // Detail rows exist in the result tree alone, so the comparison with the registry's position
      // applies just to nodes that have a counterpart there.
      if (children[i]->Test() != nullptr) {
        EXPECT_EQ(children[i]->Test()->IndexInParent(), static_cast<int>(i));
      }
      ++checked;
      visit(*children[i]);
    }
  };
  visit(window->Model().Tree().Root());
  // The total is 14: the three detail rows belong to Fails and the two to Errs. Without this check
  // a walk that visited nothing would pass.
  EXPECT_EQ(checked, 2u + 2u + 5u + 3u + 2u);  // paths, suites, tests, details
  // A root has no siblings; both trees give it position 0.
  EXPECT_EQ(window->Model().Tree().Root().Row(), 0);
  EXPECT_EQ(FRegistry.Root().IndexInParent(), 0);
}

TEST_F(RunnerWindow, RunAllShowsCountsIconsProgressAndFailureRows) {
  auto window = NewWindow();
  window->RunTicked();
  // The error is counted apart from the failure, so the five tests split into three passes, one
  // failure and one error.
  EXPECT_EQ(window->LastResults().RunCount(), 5u);
  EXPECT_EQ(window->LastResults().FailureCount(), 1u);
  EXPECT_EQ(window->LastResults().ErrorCount(), 1u);
  // The comparison ends before the wall time's value, which differs from run to run.
  EXPECT_TRUE(PlainCounts(*window).startsWith(
      "Tests run: 5 of 5 Failures: 1 Errors: 1 Skipped: 0 Wall time:"))
      << PlainCounts(*window).toStdString();
  EXPECT_EQ(window->ProgressBar().value(), 5);
  EXPECT_EQ(window->ProgressBar().maximum(), 5);
  EXPECT_TRUE(window->ProgressBar().property("failed").toBool());

  TResultModel& model = window->Model();
  struct TRow {
    const char* Key;
    TTestOutcome Outcome;
    std::vector<QString> Details;
  };
  // The details are listed in the order of the rows. The suite that holds a pass, a failure and an
  // error shows Error, so an error outranks a failure on the way up. The table is built after the
  // run because FailsLocation needs the recorded line.
  const TRow rows[] = {
      {kPasses, TTestOutcome::Passed, {}},
      {kFails,
       TTestOutcome::Failed,
       {"Expected: 1 but was: 2", FailsLocation(),
        "Exception class: orvane::testing::EAssertionFailed"}},
      {kErrs, TTestOutcome::Error, {"boom", "Exception class: std::runtime_error"}},
      {kAlpha, TTestOutcome::Passed, {}},
      {"Mixed/TMixedCase", TTestOutcome::Error, {}},
      {"Second", TTestOutcome::Passed, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Key);
    const QModelIndex index = model.IndexOf(&Node(*window, row.Key));
    EXPECT_EQ(model.data(index, TResultModel::OutcomeRole).toInt(), static_cast<int>(row.Outcome));
    // QIcon has no comparison of its own, so the cache keys are compared. They agree only if
    // OutcomeIcon hands out the same icon again instead of drawing a new one for each call.
    EXPECT_EQ(model.data(index, Qt::DecorationRole).value<QIcon>().cacheKey(),
              OutcomeIcon(row.Outcome).cacheKey());
    // Below a suite or a path the rows are tests or suites rather than details, so the check of
    // the details ends here for them.
    const bool isTest = model.data(index, TResultModel::IsTestRole).toBool();
    if (!isTest)
      continue;
    // Fatal on a mismatch, because the loop below indexes Details by the model's row count.
    ASSERT_EQ(model.rowCount(index), static_cast<int>(row.Details.size()));
    for (int i = 0; i < model.rowCount(index); ++i)
      EXPECT_EQ(model.index(i, 0, index).data().toString(),
                row.Details[static_cast<std::size_t>(i)]);
    if (!row.Details.empty()) {
      EXPECT_TRUE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, row.Key))));
    }
  }
  // The suite's result column sums up its tests: one of three passed, and the two others are named
  // by kind.
  EXPECT_EQ(
      model.data(model.IndexOf(&Node(*window, "Mixed/TMixedCase"), TResultModel::ResultColumn))
          .toString(),
      "1/3 passed, 1 failed, 1 error");
  EXPECT_TRUE(window->RerunFailedAction()->isEnabled());
  EXPECT_TRUE(window->SaveReportAction()->isEnabled());
}

TEST_F(RunnerWindow, RerunFailedShowsTheFailureDetailsExpandedAsAFirstRunDoes) {
  auto window = NewWindow();
  Show(*window);
  // Expanded as the user sees it: the row below a test is its first detail row, on screen.
  auto expandedFailures = [&] {
    // Handles the pending layout and scroll events first, since the rectangles asked for below
    // depend on them.
    QCoreApplication::processEvents();
    QTreeView& tree = window->TreeView();
    std::vector<std::string> expanded;
    for (const char* key : {kPasses, kFails, kErrs, kAlpha, kBeta}) {
      const QModelIndex test = window->ViewIndexOf(&Node(*window, key));
      const QModelIndex below = tree.indexBelow(test);
      // The expanded flag alone proves little, as it can be set on a row that shows nothing below
      // it. For a passed test the row below is the next test or none at all, so its parent is not
      // this test; for a failed one it is the first detail row, which must also have a rectangle.
      if (tree.isExpanded(test) && below.parent() == test && tree.visualRect(below).isValid())
        expanded.push_back(key);
    }
    return expanded;
  };
  const std::vector<std::string> failures = {kFails, kErrs};
  window->RunTicked();
  EXPECT_EQ(expandedFailures(), failures);
  // Twice, because the second rerun starts from rows that the first one had replaced, not from
  // those of the full run.
  for (int rerun = 0; rerun < 2; ++rerun) {
    SCOPED_TRACE(rerun);
    window->RerunFailed();
    ASSERT_EQ(RanNames(*window), (std::vector<std::string>{"Fails", "Errs"}));
    EXPECT_EQ(expandedFailures(), failures);
    // Three rows after a rerun, not six: the new details take the place of the old ones.
    EXPECT_EQ(window->FilterModel().rowCount(window->ViewIndexOf(&Node(*window, kFails))), 3);
  }
  // The user's collapse of a failure lasts until the test fails again.
  window->TreeView().collapse(window->ViewIndexOf(&Node(*window, kFails)));
  // Fails fails again in this run, which must open it once more although it was collapsed by hand.
  window->RunTicked();
  EXPECT_EQ(expandedFailures(), failures);
}

TEST(RunnerWindowTexts, TheRunSummaryCountsInPlainEnglish) {
  // The first AFlaky of the passes needed a second attempt.
  auto results = [](int APassed, int AFailed, int AFlaky) {
    testing::TRunResults made;
    // Passes come first, then failures, and the flaky ones are counted from the front. For one
    // pass, one failure and one flaky, result 0 passes with two attempts and result 1 fails with
    // one. Flaky must not exceed the passes, or a failure would get a second attempt too.
    for (int i = 0; i < APassed + AFailed; ++i) {
      testing::TTestResult result;
      result.Outcome = i < APassed ? TTestOutcome::Passed : TTestOutcome::Failed;
      result.Attempts = i < AFlaky ? 2 : 1;
      made.Results.push_back(result);
    }
    return made;
  };
  struct TRow {
    // Planned equals passed plus failed in the rows that ran to their end and is larger in the
    // stopped ones.
    int Passed, Failed, Flaky;
    std::size_t Planned;
    bool Stopped;
    const char* Summary;
  };
  // Singular or plural follows the number of tests that ran, not the number planned: one of three
  // gives "The test passed." after the note on the stop. The flaky count is added only when it is
  // not zero.
  const TRow rows[] = {
      {1, 0, 0, 1, false, "The test passed."},
      {2, 0, 0, 2, false, "All 2 tests passed."},
      {0, 1, 0, 1, false, "The test did not pass."},
      {1, 1, 0, 2, false, "1 of 2 tests did not pass."},
      {0, 2, 0, 2, false, "2 of 2 tests did not pass."},
      {1, 0, 0, 3, true, "Stopped after 1 of 3 tests. The test passed."},
      {1, 1, 0, 5, true, "Stopped after 2 of 5 tests. 1 of 2 tests did not pass."},
      {0, 0, 0, 0, false, "No tests ran."},
      {1, 0, 1, 1, false, "The test passed, 1 flaky."},
      {3, 0, 2, 3, false, "All 3 tests passed, 2 flaky."},
      {1, 1, 1, 2, false, "1 of 2 tests did not pass, 1 flaky."},
      {2, 0, 1, 4, true, "Stopped after 2 of 4 tests. All 2 tests passed, 1 flaky."},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(TGUITestRunner::RunSummary(results(row.Passed, row.Failed, row.Flaky), row.Planned,
                                         row.Stopped)
                  .toStdString(),
              row.Summary);
}

TEST(RunnerWindowColours, ReadableOnReachesTheContrastAskedAndKeepsWhatAlreadyReads) {
  // The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance, so white on black
  // gives 1.05 / 0.05 = 21, the largest value possible.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor(0x33, 0x66, 0x99), QColor(0x33, 0x66, 0x99)), 1.0, 1e-9);
  // The order of the two colours must not matter: the lighter one is found inside the function.
  EXPECT_NEAR(ContrastRatio(Qt::white, QColor(0x77, 0x77, 0x77)),
              ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 1e-12);
  struct TRow {
    QColor Colour;
    std::vector<QColor> Backgrounds;
    double Minimum;
  };
  // The same failure colour is fitted once to light and once to dark backgrounds, so it has to be
  // darkened in one case and lightened in the other. With two backgrounds the result must reach
  // the minimum on both.
  const TRow rows[] = {
      {OutcomeColour(TTestOutcome::Failed), {Qt::white, QColor(0xf7, 0xf7, 0xf7)}, 4.5},
      {OutcomeColour(TTestOutcome::Failed),
       {QColor(0x23, 0x23, 0x23), QColor(0x2c, 0x2c, 0x2c)},
       4.5},
      {OutcomeColour(TTestOutcome::Error), {Qt::white}, 4.5},
      {QColor(0x20, 0x20, 0xff), {QColor(0x10, 0x10, 0x10)}, 7.0},
      {Qt::black, {Qt::white}, 4.5},  // reads already: unchanged
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Colour.name().toStdString());
    QColor readable;
    // The backgrounds are passed as a braced list, whose length is fixed when compiling, so one
    // and two need separate calls. A row with three would have its last one left out of the call.
    if (row.Backgrounds.size() == 1)
      readable = ReadableOn(row.Colour, {row.Backgrounds[0]}, row.Minimum);
    else
      readable = ReadableOn(row.Colour, {row.Backgrounds[0], row.Backgrounds[1]}, row.Minimum);
    for (const QColor& background : row.Backgrounds)
      EXPECT_GE(ContrastRatio(readable, background), row.Minimum);
    // The first background decides which expectation applies. A row with two therefore needs
    // backgrounds on which its colour either reads on both or on neither.
    if (ContrastRatio(row.Colour, row.Backgrounds[0]) >= row.Minimum) {
      EXPECT_EQ(readable, row.Colour);
    } else {
      EXPECT_NE(readable, row.Colour);
    }
  }
}

TEST_F(RunnerWindow, ANewPaletteOnTheWindowRefitsTheColoursThatAreNotItsOwn) {
  auto window = NewWindow();
  window->RunTicked();
  TResultModel& model = window->Model();
  // Row 0 below a failed test is its message. The index is kept across the change of palette,
  // which is valid because that changes colours and neither adds nor removes rows.
  const QModelIndex message = model.index(0, 0, model.IndexOf(&Node(*window, kFails)));
  // A lambda, so that the colour is asked from the model anew at each use, before and after the
  // change.
  auto foreground = [&] { return model.data(message, Qt::ForegroundRole).value<QBrush>().color(); };
  const QColor onLight = foreground();
  EXPECT_GE(ContrastRatio(onLight, window->palette().color(QPalette::Base)), 4.5);

  // Starts from the window's own palette, so the roles not named in the list keep their colours.
  QPalette dark = window->palette();
  for (auto [role, colour] : {std::pair{QPalette::Base, QColor(Qt::black)},
                              std::pair{QPalette::AlternateBase, QColor(0x10, 0x10, 0x10)},
                              std::pair{QPalette::Window, QColor(0x20, 0x20, 0x20)},
                              std::pair{QPalette::Text, QColor(Qt::white)}})
    dark.setColor(role, colour);
  // The spy must listen before the palette is set. Without dataChanged a view would keep painting
  // the old colours, even if the model already answered with the new ones.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  window->setPalette(dark);
  EXPECT_GT(changed.count(), 0);
  EXPECT_NE(foreground(), onLight);
  // Rows alternate between the Base and AlternateBase colours, so the text has to read on both.
  for (const QColor& background : {QColor(Qt::black), QColor(0x10, 0x10, 0x10)})
    EXPECT_GE(ContrastRatio(foreground(), background), 4.5);
  EXPECT_GE(ContrastRatio(window->ProgressColour(), Qt::white), 4.5);
}

TEST_F(RunnerWindow, OneTestReadsInTheSingularAndTheTitleNamesTheProgramOnce) {
  // The display name belongs to the whole application. The window takes it into its title while it
  // is built, so it is set just before and put back right after, leaving the other tests with the
  // old one.
  const QString before = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("orvanetestcase");
  auto window = NewWindow();
  QGuiApplication::setApplicationDisplayName(before);
  // Ending with the display name, the title gets no second one from the platform.
  EXPECT_EQ(window->windowTitle().toStdString(), "Test runner \u2014 orvanetestcase");

  // The filter leaves one of the five ticked tests, which is how the run, the bar and the summary
  // come to speak of a single test.
  window->SetFilter("Alpha");
  window->RunTicked();
  EXPECT_EQ(window->ProgressBar().text(), "1 of 1 test");
  EXPECT_EQ(window->statusBar()->currentMessage(), "The test passed.");
  EXPECT_TRUE(PlainCounts(*window).contains("Wall time: ")) << PlainCounts(*window).toStdString();
}

TEST_F(RunnerWindow, APassingRunLeavesTheProgressBarGreen) {
  auto window = NewWindow();
  // The highlighted node is a path, so both tests below it run, and none of the mixed case.
  window->TreeView().setCurrentIndex(window->ViewIndexOf(&Node(*window, "Second")));
  window->RunHighlighted();
  EXPECT_EQ(window->LastResults().RunCount(), 2u);
  // The other branch holds a failing test, but it did not run and so must not colour the bar.
  EXPECT_FALSE(window->ProgressBar().property("failed").toBool());
  EXPECT_FALSE(window->RerunFailedAction()->isEnabled());
}

TEST_F(RunnerWindow, RunHighlightedRunsOnlyTheHighlightedTestTickedOrNot) {
  auto window = NewWindow();
  // Unticking the root clears the whole tree, so the run below cannot owe its test to a tick.
  window->Model().SetTicked(window->Model().Tree().Root(), false);
  window->TreeView().setCurrentIndex(window->ViewIndexOf(&Node(*window, kFails)));
  window->RunHighlighted();
  EXPECT_EQ(RanNames(*window), std::vector<std::string>{"Fails"});
  EXPECT_EQ(Node(*window, kFails).Result().Outcome, TTestOutcome::Failed);
  // The other tests still say NotRun, which shows that they were not started and then merely left
  // out of the list.
  for (const char* key : {kPasses, kErrs, kAlpha, kBeta})
    EXPECT_EQ(Node(*window, key).Result().Outcome, TTestOutcome::NotRun) << key;
}

TEST_F(RunnerWindow, TheShortcutsRunTickedHighlightedAndFailedTests) {
  auto window = NewWindow();
  Show(*window);
  // The keys are sent to the window, but the focus is put on the tree first, so that it is not in
  // the filter box.
  window->TreeView().setFocus();

  QTest::keyClick(window.get(), Qt::Key_F9);
  EXPECT_EQ(window->LastResults().RunCount(), 5u);

  // Relies on the full run before it, whose two tests without a pass are repeated.
  QTest::keyClick(window.get(), Qt::Key_F9, Qt::ShiftModifier);
  EXPECT_EQ(RanNames(*window), (std::vector<std::string>{"Fails", "Errs"}));

  window->TreeView().setCurrentIndex(window->ViewIndexOf(&Node(*window, kAlpha)));
  QTest::keyClick(window.get(), Qt::Key_F8);
  EXPECT_EQ(RanNames(*window), std::vector<std::string>{"Alpha"});

  // Takes three of the five ticks away, so that Ctrl+R can be seen to run the ticked tests and not
  // repeat the highlighted one.
  window->Model().SetTicked(Node(*window, "Mixed"), false);
  QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(RanNames(*window), (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(RunnerWindow, TickingANodeTicksItsSubtreeAndParentsShowPartlyTicked) {
  auto window = NewWindow();
  TResultModel& model = window->Model();
  auto state = [&](const char* AKey) {
    return model.data(model.IndexOf(&Node(*window, AKey)), Qt::CheckStateRole).toInt();
  };
  // Goes through setData, the entrance the view uses for a click on a check box, rather than
  // through SetTicked.
  ASSERT_TRUE(
      model.setData(model.IndexOf(&Node(*window, kErrs)), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(state(kErrs), Qt::Unchecked);
  // One unticked test among three makes the suite partly ticked, and the path above it as well,
  // though that has a single child. The other branch is untouched.
  EXPECT_EQ(state("Mixed/TMixedCase"), Qt::PartiallyChecked);
  EXPECT_EQ(state("Mixed"), Qt::PartiallyChecked);
  EXPECT_EQ(state("Second"), Qt::Checked);
  window->RunTicked();
  EXPECT_EQ(RanNames(*window), (std::vector<std::string>{"Passes", "Fails", "Alpha", "Beta"}));

  // A click on a partly ticked node ticks its whole subtree.
  ASSERT_TRUE(
      model.setData(model.IndexOf(&Node(*window, "Mixed")), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(state(kErrs), Qt::Checked);
  EXPECT_EQ(state("Mixed"), Qt::Checked);

  // Unticking the root reaches every test below it, and with nothing left to run the action is
  // switched off.
  ASSERT_TRUE(
      model.setData(model.IndexOf(&model.Tree().Root()), Qt::Unchecked, Qt::CheckStateRole));
  for (const char* key : {kPasses, kFails, kErrs, kAlpha, kBeta})
    EXPECT_EQ(state(key), Qt::Unchecked) << key;
  EXPECT_FALSE(window->RunTickedAction()->isEnabled());
}

TEST_F(RunnerWindow, TheFilterNarrowsTheTreeAndTheTickedRunToMatchingTests) {
  auto window = NewWindow();
  // Part of the name is enough, in any case of letters. A node stays visible if it or something
  // below it matches, so "Mixed" goes while the way down to Alpha stays.
  window->SetFilter("alp");
  EXPECT_TRUE(window->ViewIndexOf(&Node(*window, kAlpha)).isValid());
  for (const char* key : {kBeta, kPasses, kFails, kErrs, "Mixed"})
    EXPECT_FALSE(window->ViewIndexOf(&Node(*window, key)).isValid()) << key;
  // All five tests are still ticked; the filter alone reduces the run to one.
  window->RunTicked();
  EXPECT_EQ(RanNames(*window), std::vector<std::string>{"Alpha"});

  // A failed test that the filter shows shows its detail rows too.
  window->SetFilter("FAILS");
  window->TreeView().setCurrentIndex(window->ViewIndexOf(&Node(*window, kFails)));
  window->RunHighlighted();
  const QModelIndex fails = window->ViewIndexOf(&Node(*window, kFails));
  // None of the three detail texts contains the filter's word. They are shown because the test
  // above them matches.
  EXPECT_EQ(window->FilterModel().rowCount(fails), 3);

  window->SetFilter("");
  EXPECT_TRUE(window->ViewIndexOf(&Node(*window, kBeta)).isValid());
  // Clearing the filter brings "Second" back open, as it was at the start, not collapsed.
  EXPECT_TRUE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Second"))));
}

TEST_F(RunnerWindow, AFilterMatchingNothingSaysSoAndEscClearsIt) {
  auto window = NewWindow();
  Show(*window);
  QLabel& noMatch = window->NoMatchLabel();
  EXPECT_FALSE(noMatch.isVisible());

  window->FilterEdit().setFocus();
  // Typed into the box itself, so the path from the keys to the filter is tested too, unlike with
  // SetFilter.
  QTest::keyClicks(&window->FilterEdit(), "zz");
  EXPECT_EQ(window->FilterModel().rowCount(), 0);
  EXPECT_TRUE(noMatch.isVisible());
  EXPECT_EQ(noMatch.text(), "No tests match");
  // The label covers the whole area in which the tree would show its rows.
  EXPECT_EQ(noMatch.geometry(), window->TreeView().viewport()->rect());
  // The tests are still ticked, but a ticked run takes only those that the filter shows, and there
  // are none.
  EXPECT_FALSE(window->RunTickedAction()->isEnabled());

  // Esc goes to the filter box, not to Stop, and brings every test back.
  QTest::keyClick(&window->FilterEdit(), Qt::Key_Escape);
  EXPECT_TRUE(window->FilterEdit().text().isEmpty());
  EXPECT_FALSE(noMatch.isVisible());
  EXPECT_TRUE(window->ViewIndexOf(&Node(*window, kBeta)).isValid());

  // A filter that matches shows no such text; nor does an empty box.
  window->SetFilter("beta");
  EXPECT_FALSE(noMatch.isVisible());
  // Blanks alone count as no filter, so they must not hide the tests or bring up the text.
  window->SetFilter("   ");
  EXPECT_FALSE(noMatch.isVisible());
}

TEST_F(RunnerWindow, WhenTheWindowIsSmallTheTestColumnAndTheTreeKeepTheirRoomFirst) {
  auto window = NewWindow();
  window->resize(1000, 840);
  Show(*window);
  QCoreApplication::processEvents();
  auto* splitter = window->findChild<QSplitter*>("splitter");
  ASSERT_NE(splitter, nullptr);
  QHeaderView* header = window->TreeView().header();
  // Kept to compare with at the end, when the window is back at this size.
  const QList<int> large = splitter->sizes();
  EXPECT_EQ(header->sectionSize(TResultModel::ResultColumn), 190);

  // As narrow as the window itself asks for, so that the two columns have to compete for the
  // width.
  window->resize(window->minimumSizeHint().width(), 540);
  QCoreApplication::processEvents();
  const QList<int> small = splitter->sizes();
  // The result column gives way first, while the name column keeps its 240 pixels.
  EXPECT_GE(header->sectionSize(TResultModel::NameColumn), 240);
  EXPECT_LT(header->sectionSize(TResultModel::ResultColumn), 190);
  // The report went down to its minimum before the tree gave up any of the room it keeps.
  EXPECT_GE(small[0], 240);
  EXPECT_LT(small[1], large[1]);
  // The report gets what the tree's 240 pixels leave, but no less than its own minimum. With 400
  // pixels to share and a minimum of 100, it gets max(100, 160) = 160 and the tree keeps exactly
  // 240.
  EXPECT_EQ(small[1],
            std::max(splitter->widget(1)->minimumSizeHint().height(), small[0] + small[1] - 240));

  window->resize(1000, 840);
  QCoreApplication::processEvents();
  // Shrinking must leave no trace: at the old size the splitter and the column have exactly their
  // old sizes again.
  EXPECT_EQ(splitter->sizes(), large);
  EXPECT_EQ(header->sectionSize(TResultModel::ResultColumn), 190);
}

// The enabled state of the context menu's actions, by their text without '&'.
std::map<QString, bool> MenuState(QMenu* AMenu) {
  std::map<QString, bool> state;
  // A missing menu gives an empty map. Separators are skipped, as they would add an entry of their
  // own under an empty text.
  if (AMenu != nullptr)
    for (QAction* action : AMenu->actions())
      if (!action->isSeparator())
        state[action->text().remove('&')] = action->isEnabled();
  return state;
}

QAction* MenuAction(QMenu& AMenu, const QString& AText) {
  for (QAction* action : AMenu.actions())
    if (action->text().remove('&') == AText)
      return action;
  // Throwing makes the test fail with the name of the missing action, where a null pointer would
  // crash the whole program at the caller's trigger().
  throw std::invalid_argument("no action " + AText.toStdString());
}

TEST_F(RunnerWindow, TheContextMenuRunsTheRowAndCopiesItsMessageLocationAndPath) {
  auto window = NewWindow();
  window->RunTicked();
  auto menuOf = [&](const QModelIndex& AIndex) { return window->ContextMenuFor(AIndex); };
  // A plain index into the filter model, good only as long as the rows stay as they are. After the
  // menu has started a run, the test looks the row up again instead of using this one.
  const QModelIndex fails = window->ViewIndexOf(&Node(*window, kFails));
  QClipboard* clipboard = QGuiApplication::clipboard();

  struct TRow {
    QModelIndex Index;
    std::map<QString, bool> State;
  };
  const std::map<QString, bool> all = {
      {"Run", true}, {"Copy Message", true}, {"Copy Location", true}, {"Copy Full Path", true}};
  // A location exists only for a failed assertion, a message only for a test that did not pass,
  // and a full path only for a test; "Run" is offered on each of these rows. The failed test and
  // its location row offer the same.
  const TRow rows[] = {
      {fails, all},
      {window->FilterModel().index(1, 0, fails), all},  // its location row
      {window->ViewIndexOf(&Node(*window, kErrs)),
       {{"Run", true}, {"Copy Message", true}, {"Copy Location", false}, {"Copy Full Path", true}}},
      {window->ViewIndexOf(&Node(*window, kPasses)),
       {{"Run", true},
        {"Copy Message", false},
        {"Copy Location", false},
        {"Copy Full Path", true}}},
      {window->ViewIndexOf(&Node(*window, "Mixed")),
       {{"Run", true},
        {"Copy Message", false},
        {"Copy Location", false},
        {"Copy Full Path", false}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Index.data().toString().toStdString());
    EXPECT_EQ(MenuState(menuOf(row.Index)), row.State);
  }
  // A click beside the rows gives an invalid index, for which there is no menu.
  EXPECT_EQ(menuOf(QModelIndex()), nullptr);

  // From the location row, the actions act on its test.
  QMenu* menu = menuOf(window->FilterModel().index(1, 0, fails));
  MenuAction(*menu, "Copy Message")->trigger();
  EXPECT_EQ(clipboard->text(), "Expected: 1 but was: 2");
  MenuAction(*menu, "Copy Location")->trigger();
  // The detail row begins with "at ", but the copied location leaves that out, so it is put back
  // for the comparison.
  EXPECT_EQ("at " + clipboard->text(), FailsLocation());
  MenuAction(*menu, "Copy Full Path")->trigger();
  EXPECT_EQ(clipboard->text(), kFails);
  // The command line's filter takes the copied path for exactly this test.
  const std::vector<testing::TTestNode*> selected =
      SelectTests(FRegistry, QStringList{clipboard->text()});
  // The pointers are compared, which works because the window's nodes refer to the tests of the
  // very registry that is searched here.
  EXPECT_EQ(selected, std::vector<testing::TTestNode*>{Node(*window, kFails).Test()});

  MenuAction(*menu, "Run")->trigger();
  EXPECT_EQ(RanNames(*window), std::vector<std::string>{"Fails"});
  MenuAction(*menuOf(window->ViewIndexOf(&Node(*window, "Second"))), "Run")->trigger();
  EXPECT_EQ(RanNames(*window), (std::vector<std::string>{"Alpha", "Beta"}));

  // During a run, as the tool bar, the menu is disabled.
  std::map<QString, bool> duringRun;
  // A run reports its progress through dataChanged, so this slot is called in the middle of one.
  // It records the first call only: after that duringRun is no longer empty.
  QObject::connect(&window->Model(), &QAbstractItemModel::dataChanged, window.get(), [&] {
    if (window->IsRunning() && duringRun.empty()) {
      duringRun = MenuState(menuOf(window->ViewIndexOf(&Node(*window, kFails))));
      EXPECT_FALSE(window->RunTickedAction()->isEnabled());
    }
  });
  window->RunTicked();
  // RunTicked returns when the run is over, so the record is complete here. Had the slot not been
  // called during the run, the map would be empty and the comparison would fail.
  EXPECT_EQ(duringRun, (std::map<QString, bool>{{"Run", false},
                                                {"Copy Message", false},
                                                {"Copy Location", false},
                                                {"Copy Full Path", false}}));
  // With the run over, the same row offers its four actions again.
  EXPECT_EQ(MenuState(menuOf(window->ViewIndexOf(&Node(*window, kFails)))), all);
}

// What a CI server would read of a report: the totals, or an error.
std::map<QString, QString> ReportTotals(const QByteArray& AXml) {
  std::map<QString, QString> totals;
  int cases = 0;
  QXmlStreamReader reader(AXml);
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement)
      continue;
    // Only the outermost element's attributes are taken as totals; those of the suites and the
    // cases are passed over.
    if (reader.name() == QLatin1String("testsuites"))
      for (const auto& attribute : reader.attributes())
        totals[attribute.name().toString()] = attribute.value().toString();
    // Counts the test cases themselves, so that a total in the head which does not fit the body is
    // noticed.
    cases += reader.name() == QLatin1String("testcase");
  }
  // A parse error also ends the loop above. It becomes an extra entry, which the expected map does
  // not have, so a malformed report fails the comparison.
  if (reader.hasError())
    totals["error"] = reader.errorString();
  totals["testcase elements"] = QString::number(cases);
  return totals;
}

TEST_F(RunnerWindow, TheReportItCopiesAndSavesParsesWithTheCountsOfTheRun) {
  auto window = NewWindow();
  window->RunTicked();
  const std::map<QString, QString> expected = {{"name", "orvanetestcase"},
                                               {"tests", "5"},
                                               {"failures", "1"},
                                               {"errors", "1"},
                                               {"testcase elements", "5"}};

  window->CopyReport();
  std::map<QString, QString> copied = ReportTotals(QGuiApplication::clipboard()->text().toUtf8());
  // The time differs from run to run, so it is taken out before the maps are compared.
  copied.erase("time");
  EXPECT_EQ(copied, expected);

  const QString path = FDir.filePath("report.xml");
  QString error;
  ASSERT_TRUE(window->SaveReportTo(path, &error)) << error.toStdString();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  // Byte for byte what Report() gives, so writing must not change line ends or encoding.
  EXPECT_EQ(bytes, window->Report());
  EXPECT_TRUE(junitcheck::IsValidJUnit(bytes));
  std::map<QString, QString> fromFile = ReportTotals(bytes);
  fromFile.erase("time");
  EXPECT_EQ(fromFile, expected);

  // The missing folder is not created for a report, unlike the one for the settings; the call
  // returns false and tells why.
  EXPECT_FALSE(window->SaveReportTo(FDir.filePath("no/such/folder/report.xml"), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(RunnerWindow, TicksExpansionAndGeometrySurviveARestart) {
  {
    auto window = NewWindow();
    // One test is unticked in each branch, so neither branch can be restored by looking at its top
    // node alone.
    window->Model().SetTicked(Node(*window, kBeta), false);
    window->Model().SetTicked(Node(*window, kPasses), false);
    window->TreeView().collapse(window->ViewIndexOf(&Node(*window, "Second")));
    window->resize(640, 480);
    // Closing writes the settings. The block then destroys the window, so that the next one can
    // have its state only from the file.
    window->close();
  }
  auto window = NewWindow();
  TResultTree& tree = window->Model().Tree();
  EXPECT_EQ(tree.Tick(Node(*window, kBeta)), TTickState::Unticked);
  EXPECT_EQ(tree.Tick(Node(*window, kPasses)), TTickState::Unticked);
  EXPECT_EQ(tree.Tick(Node(*window, kAlpha)), TTickState::Ticked);
  EXPECT_EQ(tree.Tick(Node(*window, kFails)), TTickState::Ticked);
  EXPECT_FALSE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Second"))));
  EXPECT_TRUE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Mixed"))));
  EXPECT_EQ(window->size(), QSize(640, 480));
}

TEST_F(RunnerWindow, TheSettingsAreWrittenWhenARunStarts) {
  auto window = NewWindow();
  window->Model().SetTicked(Node(*window, kAlpha), false);
  window->RunTicked();
  // Read while the window is still open, so what is found here was written by the run and not by
  // closing.
  QSettings settings(SettingsFile(), QSettings::IniFormat);
  const QStringList ticked = settings.value("tree/ticked").toStringList();
  EXPECT_TRUE(ticked.contains(kBeta));
  EXPECT_FALSE(ticked.contains(kAlpha));
  // The unticked test is listed as known. That is what tells it apart from a test that was added
  // since, which would start ticked.
  EXPECT_TRUE(settings.value("tree/known").toStringList().contains(kAlpha));
}

TEST_F(RunnerWindow, StaleAndMistypedSettingsAreIgnoredAndOtherSettingsKept) {
  {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    // The block ends the QSettings object, which writes the file out before the window opens it.
    // Of the names here, one no longer exists, and two do exist but are neither ticked nor
    // expanded.
    settings.setValue("tree/known", QStringList{"Gone/TGoneCase/Old", kBeta, "Second"});
    settings.setValue("tree/ticked", QStringList{"Gone/TGoneCase/Old"});
    settings.setValue("tree/expanded", 42);
    settings.setValue("window/geometry", QByteArray("not a geometry"));
    settings.setValue("user/colour", "blue");
  }
  {
    auto window = NewWindow();
    TResultTree& tree = window->Model().Tree();
    EXPECT_EQ(tree.Tick(Node(*window, kBeta)), TTickState::Unticked);  // known, not ticked
    EXPECT_EQ(tree.Tick(Node(*window, kAlpha)), TTickState::Ticked);   // unknown: first start
    // "Second" is known and not listed as expanded, so it starts collapsed. "Mixed" is not known
    // and is opened as on a first start.
    EXPECT_FALSE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Second"))));
    EXPECT_TRUE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Mixed"))));
    window->close();
  }
  QSettings settings(SettingsFile(), QSettings::IniFormat);
  // Closing rewrites the tree's own entries, dropping the test that is gone, but leaves a key it
  // does not use.
  EXPECT_EQ(settings.value("user/colour").toString(), "blue");
  EXPECT_FALSE(settings.value("tree/known").toStringList().contains("Gone/TGoneCase/Old"));
}

TEST_F(RunnerWindow, ACorruptSettingsFileIsIgnoredAndItsContentKept) {
  const char raw[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR[[[tree]\n=\n\xff\xfe@Variant(\\0\\x7f\n";
  // The length is given because the text has zero bytes inside, at which a QByteArray made from
  // the pointer alone would end. The one taken off is the literal's closing zero.
  const QByteArray garbage(raw, sizeof raw - 1);
  {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
  }
  {
    auto window = NewWindow();
    // The window starts as if there were no settings: everything is ticked and expanded.
    EXPECT_EQ(window->Model().Tree().TickedTests(window->Model().Tree().Root()).size(), 5u);
    EXPECT_TRUE(window->TreeView().isExpanded(window->ViewIndexOf(&Node(*window, "Second"))));
    window->Model().SetTicked(Node(*window, kBeta), false);
    window->RunTicked();
    EXPECT_EQ(window->LastResults().RunCount(), 4u);
    window->close();
  }
  // The unreadable bytes are kept unchanged under a second name, because the window writes its own
  // settings to the first.
  QFile kept(SettingsFile() + ".corrupt");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  // A further start shows that the file written in place of the corrupt one can be read.
  auto window = NewWindow();
  EXPECT_EQ(window->Model().Tree().Tick(Node(*window, kBeta)), TTickState::Unticked);
}

TEST_F(RunnerWindow, AMissingSettingsFolderIsCreatedOrIgnored) {
  // Neither "a" nor "a/b" exists yet, so more than one level has to be created when the settings
  // are written.
  const QString deep = FDir.filePath("a/b/runner.conf");
  {
    TGUITestRunner window(FRegistry, deep);
    window.Model().SetTicked(Node(window, kBeta), false);
    window.close();
  }
  TGUITestRunner window(FRegistry, deep);
  EXPECT_EQ(window.Model().Tree().Tick(Node(window, kBeta)), TTickState::Unticked);
  // An empty path means no settings file at all, and the window starts with every test ticked.
  TGUITestRunner without(FRegistry, QString());
  EXPECT_EQ(without.Model().Tree().TickedTests(without.Model().Tree().Root()).size(), 5u);
}

TEST_F(RunnerWindow, StopEndsARunBeforeItsNextTest) {
  auto window = NewWindow();
  // The run's first test asks for the stop, as a click on Stop would between tests.
  QObject::connect(&window->Model(), &QAbstractItemModel::rowsInserted, window.get(),
                   [&] { window->Stop(); });
  // The stop hangs on the insertion of rows. Passes adds none, so the first insertion comes with
  // the details of Fails; the run then ends before Errs, and the list below has two names.
  window->RunTicked();
  EXPECT_EQ(RanNames(*window), (std::vector<std::string>{"Passes", "Fails"}));
  EXPECT_FALSE(window->IsRunning());
  EXPECT_TRUE(window->RunTickedAction()->isEnabled());
}

TEST(RunnerWindowRun, HandlesEventsAndShowsProgressBetweenTests) {
  testing::TTestRegistry registry;
  testing::RegisterTest(registry, "Progress",
                        testing::TestCaseClass<windowfixture::TProgressCase>());
  TGUITestRunner window(registry, QString());
  // Set before the run, because the second test reads the bar through this pointer, and cleared
  // after it, because the window is local and the pointer is global.
  windowfixture::GProgress = &window.ProgressBar();
  window.RunTicked();
  windowfixture::GProgress = nullptr;
  // Fatal on a mismatch, since the next line reads the second result. That one belongs to the test
  // that looks at the window, so its message tells what was missing.
  ASSERT_EQ(window.LastResults().RunCount(), 2u);
  EXPECT_TRUE(window.LastResults().Passed()) << window.LastResults().Results[1].Message;
}

TEST(RunnerWindowEmpty, AnEmptyRegistryShowsOnlyTheRootAndRunsNothing) {
  testing::TTestRegistry registry;
  TGUITestRunner window(registry, QString());
  QAbstractItemModelTester tester(&window.Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  // The root is itself a row of the model, so even an empty registry shows one row, with nothing
  // below it.
  EXPECT_EQ(window.Model().rowCount(), 1);
  EXPECT_EQ(window.Model().rowCount(window.Model().index(0, 0)), 0);
  EXPECT_FALSE(window.RunTickedAction()->isEnabled());
  EXPECT_FALSE(window.RunHighlightedAction()->isEnabled());
  EXPECT_EQ(window.ProgressBar().text(), "No tests");
  // Called directly, past the disabled action: a run of nothing must do no harm and leave nothing
  // to save.
  window.RunTicked();
  EXPECT_EQ(window.LastResults().RunCount(), 0u);
  EXPECT_FALSE(window.SaveReportAction()->isEnabled());
}

// The shortcuts the menus show and the README lists.
TEST_F(RunnerWindow, TheCommandsAreInTheMenusWithTheirShortcuts) {
  auto window = NewWindow();
  struct TRow {
    QAction* Action;
    QList<QKeySequence> Shortcuts;
  };
  // The shortcuts are compared as lists, so their order counts. The last two actions have none but
  // must still be found in a menu.
  const TRow rows[] = {
      {window->RunTickedAction(), {QKeySequence("F9"), QKeySequence("Ctrl+R")}},
      {window->RunHighlightedAction(), {QKeySequence("F8")}},
      {window->RerunFailedAction(), {QKeySequence("Shift+F9")}},
      {window->StopAction(), {QKeySequence("Esc")}},
      {window->SaveReportAction(), {QKeySequence("Ctrl+S")}},
      {window->CopyReportAction(), {QKeySequence("Ctrl+Shift+C")}},
      {window->RunUntilFailureAction(), {QKeySequence("Ctrl+Shift+R")}},
      {window->ShuffleAction(), {}},
      {window->JobsAction(), {}},
  };
  QList<QAction*> inMenus;
  // Looks one level deep: an action inside a submenu would not be found.
  for (QAction* menu : window->menuBar()->actions())
    if (menu->menu() != nullptr)
      inMenus += menu->menu()->actions();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Action->text().toStdString());
    EXPECT_EQ(row.Action->shortcuts(), row.Shortcuts);
    EXPECT_TRUE(inMenus.contains(row.Action));
  }
}

TEST_F(RunnerWindow, TheDefaultSettingsFileLivesInTheConfigurationFolder) {
  const QString file = TGUITestRunner::DefaultSettingsFile();
  EXPECT_TRUE(file.endsWith("/orvane/orvanetestcase.conf")) << file.toStdString();
  // Another program linked with the runner keeps a file of its own beside it.
  const QString own = TGUITestRunner::DefaultSettingsFile("stack_tests");
  // The given name changes the file only; the folder stays the same for both programs.
  EXPECT_EQ(QFileInfo(own).dir(), QFileInfo(file).dir()) << own.toStdString();
  EXPECT_EQ(QFileInfo(own).fileName(), "stack_tests.conf");
  // Test mode is on, so this is a test folder, never the user's own.
  EXPECT_TRUE(file.contains("qttest")) << file.toStdString();
}

// Records what QAbstractItemModelTester reports; any report fails the test.
class TWarningCatcher {
 public:
  // The handler is replaced for the whole process as long as the object lives, and the destructor
  // puts the earlier one back even if the test ends early.
  TWarningCatcher() { FPrevious = qInstallMessageHandler(&Handle); }
  ~TWarningCatcher() { qInstallMessageHandler(FPrevious); }
  // Qt takes a plain function as handler, which has no object to write to, so the list is static.
  // It outlives the catcher, and a test must therefore clear it first.
  static QStringList& Messages() {
    static QStringList messages;
    return messages;
  }

 private:
  static void Handle(QtMsgType AType, const QMessageLogContext&, const QString& AMessage) {
    // Debug and information output is dropped; warnings and anything worse are kept.
    if (AType != QtDebugMsg && AType != QtInfoMsg)
      Messages() << AMessage;
  }
  QtMessageHandler FPrevious = nullptr;
};

TEST_F(RunnerWindow, TheModelAndItsFilterPassTheItemModelTester) {
  // Declared first and so destroyed last, which means that complaints made while the testers and
  // the window go away still reach it.
  TWarningCatcher catcher;
  TWarningCatcher::Messages().clear();
  auto window = NewWindow();
  // In this mode the tester reports a broken rule as a warning and goes on, instead of ending the
  // program, so the catcher can collect it.
  QAbstractItemModelTester modelTester(&window->Model(),
                                       QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester filterTester(&window->FilterModel(),
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
  // The steps go through the kinds of change a model has to announce: detail rows added and
  // replaced, ticks, a filter set and cleared, a reset, sorting on and off, and new colours.
  // Results also arrive while the view is filtered or sorted.
  window->RunTicked();
  window->RerunFailed();
  window->Model().SetTicked(Node(*window, "Mixed"), false);
  window->SetFilter("a");
  window->RunTicked();
  window->SetFilter("");
  window->Model().ResetResults();
  window->RunTicked();
  window->SetSortedByTime(true);
  window->RerunFailed();
  QPalette dark;
  dark.setColor(QPalette::Base, Qt::black);
  window->setPalette(dark);
  window->SetSortedByTime(false);
  EXPECT_TRUE(TWarningCatcher::Messages().isEmpty())
      << TWarningCatcher::Messages().join("\n").toStdString();
}

TEST_F(RunnerWindow, SortingByTimeOrdersTheViewLongestFirstAndLeavesTheRunOrder) {
  TWarningCatcher catcher;
  TWarningCatcher::Messages().clear();
  auto window = NewWindow();
  QAbstractItemModelTester tester(&window->FilterModel(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  TResultModel& model = window->Model();
  // Times set by hand, so that the order is known.
  const std::pair<const char*, double> times[] = {
      {kPasses, 0.002}, {kFails, 0.003}, {kErrs, 0.001}, {kAlpha, 0.004}, {kBeta, 0.0005}};
  for (const auto& [key, seconds] : times) {
    testing::TTestResult result;
    result.Test = Node(*window, key).Test();
    // This compares pointers, not texts. It works because the table holds the very constant
    // kFails.
    result.Outcome = key == kFails ? TTestOutcome::Failed : TTestOutcome::Passed;
    result.Message = "m";
    result.ExceptionClass = "c";
    result.ElapsedSeconds = seconds;
    model.SetResult(Node(*window, key), result);
  }
  // The names below a node in the order in which the view shows them; the empty key stands for the
  // root.
  auto viewNames = [&](const char* AKey) {
    std::vector<std::string> names;
    const QModelIndex parent = window->ViewIndexOf(&Node(*window, AKey));
    for (int row = 0; row < window->FilterModel().rowCount(parent); ++row)
      names.push_back(window->FilterModel().index(row, 0, parent).data().toString().toStdString());
    return names;
  };
  // The order before sorting is that of the registration, and it differs from the order by time,
  // so the sort below has something to do.
  ASSERT_EQ(viewNames("Mixed/TMixedCase"), (std::vector<std::string>{"Passes", "Fails", "Errs"}));

  window->SortByTimeAction()->trigger();
  EXPECT_TRUE(window->IsSortedByTime());
  // 3, 2 and 1 milliseconds, the longest first.
  EXPECT_EQ(viewNames("Mixed/TMixedCase"), (std::vector<std::string>{"Fails", "Passes", "Errs"}));
  // The details keep their order, message first: sorting applies to tests and the nodes above
  // them.
  EXPECT_EQ(viewNames(kFails), (std::vector<std::string>{"m", "Exception class: c"}));
  // The paths by their totals: Mixed 6 ms, Second 4.5 ms; then Beta makes Second the longer.
  EXPECT_EQ(viewNames(""), (std::vector<std::string>{"Mixed", "Second"}));
  // The lambda is called at once and just builds the result. With Beta at 10 ms, Second comes to
  // 14 ms against the 6 ms of Mixed.
  model.SetResult(Node(*window, kBeta), [&] {
    testing::TTestResult slow;
    slow.Test = Node(*window, kBeta).Test();
    slow.Outcome = TTestOutcome::Passed;
    slow.ElapsedSeconds = 0.01;
    return slow;
  }());
  // The new order appears without another click: a changed result moves not only its test but also
  // the nodes above it.
  EXPECT_EQ(viewNames(""), (std::vector<std::string>{"Second", "Mixed"}));
  EXPECT_EQ(viewNames("Second/TSecondCase"), (std::vector<std::string>{"Beta", "Alpha"}));

  window->RunTicked();
  // The tests ran in registration order although the view was sorted, so the run must not take its
  // order from the view.
  EXPECT_EQ(RanNames(*window),
            (std::vector<std::string>{"Passes", "Fails", "Errs", "Alpha", "Beta"}));
  EXPECT_TRUE(window->IsSortedByTime());

  // The second trigger switches sorting off and must bring back the registration order, whatever
  // times the run has left behind.
  window->SortByTimeAction()->trigger();
  EXPECT_FALSE(window->IsSortedByTime());
  EXPECT_EQ(viewNames(""), (std::vector<std::string>{"Mixed", "Second"}));
  EXPECT_EQ(viewNames("Mixed/TMixedCase"), (std::vector<std::string>{"Passes", "Fails", "Errs"}));
  EXPECT_TRUE(TWarningCatcher::Messages().isEmpty())
      << TWarningCatcher::Messages().join("\n").toStdString();
}

}  // namespace
}  // namespace orvane::runner

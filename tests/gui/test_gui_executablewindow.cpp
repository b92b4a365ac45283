// Test executables in the runner window (offscreen): each below a top node named after its
// file, beside the program's own suites and kept in the settings; run in their own children
// with every failure's place, and an error row for one that is no test program.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

#include "hostile_suites.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.history.store.hpp"
#include "runner.historyview.hpp"
#include "runner.resultmodel.hpp"
#include "runner.settings.hpp"

namespace orvane::runner {
namespace {

// Drives the runner window through its own methods and checks the result tree behind it. A window
// is built on the fixture's registry, given a program file and waited for until the listing ends;
// only then can the program's tests be looked up by key. Runs end later than the call that starts
// them too, so results are read after WaitForRun. Registry and settings file outlive each window,
// which lets a test close one and check what it left behind, or open a second on the same
// settings.
constexpr int kRunBound = 120000;
const QString kGoogleTest = QStringLiteral(ORVANE_GTEST_FIXTURE);

class ExecutableWindow : public ::testing::Test {
 protected:
  ExecutableWindow() { hostile::RegisterHostileSuites(FRegistry); }
  // Windows of one test share the registry and runner.conf, so a later window starts from what an
  // earlier one saved.
  std::unique_ptr<TGUITestRunner> NewWindow() {
    return std::make_unique<TGUITestRunner>(FRegistry, FDir.filePath("runner.conf"));
  }
  // A run that has already ended sends no further signal, and waiting for one would use up the
  // whole bound, hence the question first. The bound is in milliseconds: 120000 is two minutes,
  // after which wait() gives false and the caller's assertion fails.
  static bool WaitForRun(TGUITestRunner& AWindow) {
    QSignalSpy finished(&AWindow, &TGUITestRunner::RunFinished);
    return !AWindow.IsRunning() || finished.wait(kRunBound);
  }
  // Works as WaitForRun does, for the listing that AddTestExecutables starts. Nodes of the
  // executable may be looked up only once this has returned true.
  static bool WaitForListing(TGUITestRunner& AWindow) {
    QSignalSpy listed(&AWindow, &TGUITestRunner::ExecutablesListed);
    return !AWindow.IsListing() || listed.wait(kRunBound);
  }
  testing::TTestRegistry FRegistry;
  QTemporaryDir FDir;
};

TEST_F(ExecutableWindow, AnExecutableIsATopNodeBesideTheOwnSuitesAndRunsInItsChildren) {
  // Counted before a window exists, as the executable's tests join this same registry while the
  // window lives.
  const std::size_t own = FRegistry.Root().CountTests();
  {
    auto window = NewWindow();
    window->AddTestExecutables({kGoogleTest});
    ASSERT_TRUE(WaitForListing(*window));
    TResultTree& tree = window->Model().Tree();
    TResultNode* program = tree.FindByKey("gtest_fixture");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Parent(), &tree.Root());
    ASSERT_NE(tree.FindByKey("Hostile/THostileCase/Passes"), nullptr);
    TResultNode* fails = tree.FindByKey("gtest_fixture/Plain/FailsTwice");
    ASSERT_NE(fails, nullptr);
    // In-process is chosen and there is no worker: the executable's tests still run apart.
    window->SetInProcess(true);
    // RunHighlighted works on the view's current row. Making the suite current rather than one
    // test gives FailsTwice, Skips and Noisy their results in a single run.
    window->TreeView().setCurrentIndex(window->ViewIndexOf(tree.FindByKey("gtest_fixture/Plain")));
    window->RunHighlighted();
    ASSERT_TRUE(WaitForRun(*window));
    EXPECT_EQ(fails->Result().Outcome, testing::TTestOutcome::Failed);
    ASSERT_EQ(fails->Result().Failures.size(), 2u);
    EXPECT_TRUE(fails->Result().Failures[0].File.ends_with("gtest_fixture.cpp"));
    // Compared with the first failure's line, not with a fixed number, so that edits higher up in
    // the fixture's source do not break the test.
    EXPECT_EQ(fails->Result().Failures[1].Line, fails->Result().Failures[0].Line + 1);
    EXPECT_EQ(tree.FindByKey("gtest_fixture/Plain/Skips")->Result().Outcome,
              testing::TTestOutcome::Skipped);
    // Output whose last line lacks a newline must still reach the result, not stay behind in a
    // line buffer.
    EXPECT_NE(tree.FindByKey("gtest_fixture/Plain/Noisy")
                  ->Result()
                  .StandardOutput.find("no newline at the end"),
              std::string::npos);
    window->SaveSettings();
  }
  // The executable's nodes leave the registry with the window, and the settings keep it.
  EXPECT_EQ(FRegistry.Root().CountTests(), own);
  // A settings object of its own reads the file again, so the check is on what was written, not on
  // what the window held in memory.
  TRunnerSettings settings(FDir.filePath("runner.conf"));
  settings.Load();
  EXPECT_EQ(settings.Executables, QStringList{kGoogleTest});
}

TEST_F(ExecutableWindow, WhatIsNoTestProgramIsAnErrorRowThatRunsNothing) {
  auto window = NewWindow();
  window->AddTestExecutables({QStringLiteral("/bin/sh")});
  ASSERT_TRUE(WaitForListing(*window));
  // The failed listing is a child row below the node named after the file, so its key is "sh" and
  // the row's text.
  TResultNode* row = window->Model().Tree().FindByKey("sh/cannot be listed");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Result().Outcome, testing::TTestOutcome::Error);
  EXPECT_EQ(row->Result().Message, "/bin/sh is not a GoogleTest, Catch2 or doctest program");
  // The parent is highlighted, so the request covers the error row. There is nothing to start,
  // which is why IsRunning is asked at once without waiting.
  window->TreeView().setCurrentIndex(window->ViewIndexOf(row->Parent()));
  window->RunHighlighted();
  EXPECT_FALSE(window->IsRunning());
  // The refused run must not have reset the row's outcome either.
  EXPECT_EQ(row->Result().Outcome, testing::TTestOutcome::Error);
}

TEST_F(ExecutableWindow, AddingAnExecutableKeepsTheTicksAndResultsShown) {
  // A missing node is reported as a failure here and then read as Unticked. Without that report, a
  // lost node would pass the checks that expect Unticked.
  const auto tick = [](TGUITestRunner& AWindow, const std::string& AKey) {
    TResultNode* node = AWindow.Model().Tree().FindByKey(AKey);
    EXPECT_NE(node, nullptr) << AKey;
    return node == nullptr ? TTickState::Unticked : AWindow.Model().Tree().Tick(*node);
  };
  {
    auto window = NewWindow();
    window->SetInProcess(true);
    TResultTree& tree = window->Model().Tree();
    TResultNode* passes = tree.FindByKey("Hostile/THostileCase/Passes");
    ASSERT_NE(passes, nullptr);
    window->TreeView().setCurrentIndex(window->ViewIndexOf(passes));
    // The run comes before the executable is added, so that there is a result which the addition
    // could lose.
    window->RunHighlighted();
    ASSERT_TRUE(WaitForRun(*window));
    window->Model().SetTicked(*passes, false);
    window->AddTestExecutables({kGoogleTest});
    ASSERT_TRUE(WaitForListing(*window));
    EXPECT_EQ(tick(*window, "Hostile/THostileCase/Passes"), TTickState::Unticked);
    // Looked up by key again instead of through the older pointer, so the check does not rest on
    // the node itself surviving the addition.
    EXPECT_EQ(tree.FindByKey("Hostile/THostileCase/Passes")->Result().Outcome,
              testing::TTestOutcome::Passed);
    EXPECT_EQ(tick(*window, "gtest_fixture/Plain/Passes"), TTickState::Ticked);
    // Leaves the settings with a tick for a node that the next window does not have until its
    // listing ends.
    window->Model().SetTicked(*tree.FindByKey("gtest_fixture/Plain/Skips"), false);
    window->SaveSettings();
  }
  // The next start lists the executable after the settings are read: its ticks come back.
  auto window = NewWindow();
  // The kept paths are handed back explicitly, and the ticks are checked only after the listing
  // has made the nodes they belong to.
  window->AddTestExecutables(window->KeptExecutables());
  ASSERT_TRUE(WaitForListing(*window));
  EXPECT_EQ(tick(*window, "gtest_fixture/Plain/Skips"), TTickState::Unticked);
  EXPECT_EQ(tick(*window, "gtest_fixture/Plain/Passes"), TTickState::Ticked);
  EXPECT_EQ(tick(*window, "Hostile/THostileCase/Passes"), TTickState::Unticked);
}

// The fixture sleeps for an hour before it lists anything while FIXTURE_START_HANG is set.
class HangingListing : public ExecutableWindow {
 protected:
  // Set in this process because the programs it starts inherit its environment. Constructor and
  // destructor enclose the test body, so the variable is removed even when an assertion ends the
  // test early.
  HangingListing() { qputenv("FIXTURE_START_HANG", "1"); }
  ~HangingListing() override { qunsetenv("FIXTURE_START_HANG"); }
};

TEST_F(HangingListing, TheWindowShowsAListingRowMeanwhileAndRunsItsOwnSuites) {
  const std::size_t own = FRegistry.Root().CountTests();
  auto window = NewWindow();
  // One second against the fixture's hour: the listing is sure to end by the timeout, yet lasts
  // long enough to be seen under way.
  window->SetTimeoutSeconds(1);
  window->SetInProcess(true);
  window->AddTestExecutables({kGoogleTest});
  // Back before the listing has ended: the node shows that it is being listed.
  ASSERT_TRUE(window->IsListing());
  TResultNode* listing = window->Model().Tree().FindByKey("gtest_fixture/listing\u2026");
  ASSERT_NE(listing, nullptr);
  // A run meanwhile takes the suites and leaves the listing row alone.
  TResultNode* passes = window->Model().Tree().FindByKey("Hostile/THostileCase/Passes");
  ASSERT_NE(passes, nullptr);
  // The root is cleared first, since unticking it reaches the rows below; done last, it would undo
  // the two ticks that follow.
  window->Model().SetTicked(window->Model().Tree().Root(), false);
  window->Model().SetTicked(*passes, true);
  window->Model().SetTicked(*listing, true);
  window->RunTicked();
  ASSERT_TRUE(WaitForRun(*window));
  // Two rows were ticked but one result is expected: the listing row is no test and adds none.
  ASSERT_EQ(window->LastResults().Results.size(), 1u);
  EXPECT_EQ(window->LastResults().Results[0].Test, passes->Test());
  ASSERT_TRUE(WaitForListing(*window));
  TResultNode* row = window->Model().Tree().FindByKey("gtest_fixture/cannot be listed");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->Result().Message.find("did not end in time"), std::string::npos)
      << row->Result().Message;
  EXPECT_EQ(window->Model().Tree().FindByKey("gtest_fixture/listing\u2026"), nullptr);
  // The window is closed before counting, because its nodes stay in the registry as long as it
  // lives.
  window.reset();
  EXPECT_EQ(FRegistry.Root().CountTests(), own);
}

TEST_F(HangingListing, AWindowClosedDuringAListingLeavesNothingBehind) {
  const std::size_t own = FRegistry.Root().CountTests();
  {
    auto window = NewWindow();
    // Far longer than the test may take: closing the window must end the listing's program.
    window->SetTimeoutSeconds(3600);
    window->AddTestExecutables({kGoogleTest});
    // Makes sure the window is closed in the middle of a listing; had it ended already, the count
    // below would prove little.
    EXPECT_TRUE(window->IsListing());
  }
  EXPECT_EQ(FRegistry.Root().CountTests(), own);
}

TEST_F(ExecutableWindow, AnExecutablesTestsAreRecordedUnderItsNameAndContent) {
  // An earlier run from the command line, of the same executable.
  const QString file = FDir.filePath("history.sqlite");
  history::TStore store(file);
  history::TRunRecord earlier;
  // Differs on purpose from the window's report name below. The two runs must still meet in one
  // entry, as they share source and path.
  earlier.Program = "orvane-runner";
  history::TResultRecord& result = earlier.Results.emplace_back();
  result.Source = "gtest_fixture";
  result.Path = "gtest_fixture/Plain/FailsTwice";
  result.Run.Outcome = history::TOutcome::Passed;
  result.Executable = kGoogleTest;
  ASSERT_TRUE(store.Record(earlier)) << store.Warnings().join(' ').toStdString();

  auto window = NewWindow();
  window->SetReportName("program");
  window->SetHistoryFile(file);
  window->AddTestExecutables({kGoogleTest});
  ASSERT_TRUE(WaitForListing(*window));
  TResultNode* fails = window->Model().Tree().FindByKey(result.Path);
  ASSERT_NE(fails, nullptr);
  window->TreeView().setCurrentIndex(window->ViewIndexOf(fails));
  // Watching starts before the run, so a history load that ends while the run is being waited for
  // is still counted.
  QSignalSpy loaded(window.get(), &TGUITestRunner::HistoryLoaded);
  window->RunHighlighted();
  ASSERT_TRUE(WaitForRun(*window));
  // Both conditions are needed: right after the run a load may not have begun, so "not loading"
  // alone could end the wait too early. Each pass waits for one more signal, at most kRunBound.
  while (window->HistoryLoading() || loaded.isEmpty())
    ASSERT_TRUE(loaded.wait(kRunBound));

  const auto tests = store.Read(10);
  ASSERT_TRUE(tests.has_value());
  ASSERT_EQ(tests->size(), 1u) << "recorded under the program's name too";
  const history::TTestRuns& back = tests->front();
  EXPECT_EQ(back.Source, "gtest_fixture");
  // Runs come oldest first: index 0 is the pass recorded by hand, index 1 the failure of the
  // window's run.
  ASSERT_EQ(back.Runs.size(), 2u);
  EXPECT_EQ(back.Runs[1].Outcome, history::TOutcome::Failed);
  // Zero means that no executable was recorded. It is ruled out first, as two zeros would also
  // satisfy the comparison that follows.
  EXPECT_NE(back.Runs[1].Executable, 0);
  EXPECT_EQ(back.Runs[1].Executable, back.Runs[0].Executable);  // the executable's content
  // The window shows the executable's history under its own name.
  const auto* entry =
      static_cast<const THistoryEntry*>(window->Model()
                                            .IndexOf(fails, TResultModel::HistoryColumn)
                                            .data(TResultModel::HistoryRole)
                                            .value<const void*>());
  // The model hands the entry over as an untyped pointer, so the cast above must name exactly the
  // type that the model stored.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Runs.size(), 2u);
}

}  // namespace
}  // namespace orvane::runner

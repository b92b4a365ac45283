// The window's commands: its actions with their texts, shortcuts and icons, the menus and the
// tool bar that hold them, a row's context menu, the dialogs that choose a run's settings, and
// updateActions, the one place that decides which commands are enabled.
#include "runner.guitestrunner.hpp"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>

#include "runner.isolatedrun.hpp"

namespace orvane::runner {

// Makes each command one QAction and puts that same object in the menus and the tool bar, so that
// enabling it once changes it wherever it shows. The order of building matters: BuildMenus adds
// pointers that BuildActions, with the two methods it calls, and BuildTreeActions must have set,
// and BuildContextMenu needs the tree view. A triggered action calls into the window, the model or
// the view. updateActions derives the states from the run flags, the last results, the ticks and
// the current row, then has UpdateContextActions do the same for the row kept in FContextNode.
QAction* TGUITestRunner::NewAction(const TActionText& AText,
                                   const std::function<void()>& ATriggered, const QIcon& AIcon) {
  auto* action = new QAction(AIcon, AText.Text, this);
  if (!AText.Shortcuts.isEmpty())
    action->setShortcuts(AText.Shortcuts);
  if (!AText.ToolTip.isEmpty())
    action->setToolTip(AText.ToolTip);
  if (!AText.IconText.isEmpty())
    action->setIconText(AText.IconText);
  connect(action, &QAction::triggered, this, [ATriggered] { ATriggered(); });
  return action;
}

// Each braced list gives the text, shortcuts, tool tip and icon text in that order. What is left
// out stays empty and NewAction skips it, so Qt then derives the tool tip or icon text from the
// text.
void TGUITestRunner::BuildActions() {
  QStyle* s = style();
  FRunTicked = NewAction(
      {tr("&Run Ticked Tests"),
       {QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::Key_R)},
       tr("Run the ticked tests that the filter shows (F9, Ctrl+R)"),
       tr("Run")},
      [this] { RunTicked(); }, s->standardIcon(QStyle::SP_MediaPlay));
  FRunHighlighted = NewAction(
      {tr("Run &Highlighted"),
       {QKeySequence(Qt::Key_F8)},
       tr("Run the highlighted test, or every test below the highlighted "
          "node, ticked or not (F8)"),
       tr("Run Highlighted")},
      [this] { RunHighlighted(); }, s->standardIcon(QStyle::SP_MediaSeekForward));
  FRerunFailed = NewAction(
      {tr("Rerun &Failed Tests"),
       {QKeySequence(Qt::SHIFT | Qt::Key_F9)},
       tr("Run again the tests that failed or erred in the last run (Shift+F9)"),
       tr("Rerun Failed")},
      [this] { RerunFailed(); }, s->standardIcon(QStyle::SP_BrowserReload));
  FStop = NewAction(
      {tr("&Stop"),
       {QKeySequence(Qt::Key_Escape)},
       tr("Stop the run now; in-process, after the test that is running (Esc)")},
      [this] { Stop(); }, s->standardIcon(QStyle::SP_MediaStop));
  FSaveReport = NewAction(
      {tr("&Save XML Report..."), QKeySequence::keyBindings(QKeySequence::Save),
       tr("Save the XML report of the last run (Ctrl+S)"), tr("Save XML")},
      [this] { SaveReportWithDialog(); }, s->standardIcon(QStyle::SP_DialogSaveButton));
  FCopyReport =
      NewAction({tr("&Copy XML Report"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}},
                [this] { CopyReport(); });
  BuildSettingsActions();
  BuildNodeActions();
}

void TGUITestRunner::BuildSettingsActions() {
  // The lambda reads the member when the command is triggered, by which time it is assigned; a
  // copy of the pointer captured here would be taken too early. Qt switches a checkable action
  // before it emits triggered, so isChecked is already the new choice.
  FInProcessAction = NewAction(
      {tr("Run Tests &In-Process"),
       {},
       tr("Run the tests on the window's own thread, as a debugger wants them; a crashing test "
          "then ends the program")},
      [this] { SetInProcess(FInProcessAction->isChecked()); });
  FInProcessAction->setCheckable(true);
  FTimeoutAction = NewAction({tr("Time &Limit per Test...")}, [this] { ChooseTimeout(); });
  FJobsAction = NewAction({tr("Parallel &Jobs..."),
                           {},
                           tr("How many workers run tests at once; in-process runs are serial")},
                          [this] { ChooseJobs(); });
  FShuffleAction =
      NewAction({tr("S&huffle"),
                 {},
                 tr("Run the tests in a fresh random order each time; the seed is shown")},
                [this] { SetShuffle(FShuffleAction->isChecked()); });
  FShuffleAction->setCheckable(true);
  FUntilFailAction =
      NewAction({tr("Run &Until Failure..."),
                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
                 tr("Run the ticked tests again and again until one fails or errs (Ctrl+Shift+R)")},
                [this] { ChooseUntilFailure(); });
}

void TGUITestRunner::BuildNodeActions() {
  // The root is asked for at each trigger rather than captured, since RebuildTree has the model
  // build its tree again.
  FTickAll =
      NewAction({tr("&Tick All")}, [this] { FModel->SetTicked(FModel->Tree().Root(), true); });
  FUntickAll =
      NewAction({tr("&Untick All")}, [this] { FModel->SetTicked(FModel->Tree().Root(), false); });
  FExpandAll = NewAction({tr("&Expand All")}, [this] { FTree->expandAll(); });
  FCollapseAll = NewAction({tr("C&ollapse All")}, [this] {
    FTree->collapseAll();
    // collapseAll closes the top row as well, so it is opened again to keep the rows right below
    // it in sight. The index comes from FFilter because that is the model the view shows.
    FTree->expand(FFilter->index(0, 0));
  });
  FFocusFilter =
      NewAction({tr("&Filter Tests"), QKeySequence::keyBindings(QKeySequence::Find)}, [this] {
        FFilterEdit->setFocus();
        // With the old filter selected, typing replaces it at once.
        FFilterEdit->selectAll();
      });
  // Goes through close, so the window gets its close event as if the user had closed it.
  FQuit = NewAction({tr("&Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}}, [this] { close(); });
  FAddExecutable = NewAction({tr("&Add Test Executable..."),
                              {},
                              tr("Show the tests of a GoogleTest, Catch2 or doctest program")},
                             [this] { AddTestExecutableWithDialog(); });
}

void TGUITestRunner::BuildTreeActions() {
  FSortByTime = new QAction(tr("Sort by &Time, Longest First"), this);
  FSortByTime->setCheckable(true);
  FSortByTime->setToolTip(tr("Order the tree by time; the tests still run in their own order"));
  // Bound to toggled, not triggered, so that a setChecked from code sorts the tree as well as a
  // click does.
  connect(FSortByTime, &QAction::toggled, this, [this](bool AOn) { SetSortedByTime(AOn); });
}

// The menu is made once and shown again for each row. Its actions find their row in FContextNode
// when they are triggered, so ContextMenuFor has to set that before the menu opens.
void TGUITestRunner::BuildContextMenu() {
  FContextMenu = new QMenu(this);
  FRunNode = FContextMenu->addAction(tr("&Run"), this, [this] {
    if (FContextNode != nullptr)
      RunTests(FModel->Tree().Tests(*FContextNode));
  });
  FContextMenu->addSeparator();
  // The menu's lambdas take this helper by value, since they outlive the method whose local it is.
  auto copy = [](const std::string& AText) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(AText));
  };
  FCopyMessage = FContextMenu->addAction(tr("Copy &Message"), this, [this, copy] {
    if (FContextNode != nullptr)
      copy(FContextNode->Result().Message);
  });
  FCopyLocation = FContextMenu->addAction(tr("Copy &Location"), this, [this, copy] {
    if (FContextNode != nullptr)
      copy(FContextNode->Result().Location());
  });
  FCopyPath = FContextMenu->addAction(tr("Copy Full &Path"), this, [this, copy] {
    if (FContextNode != nullptr)
      copy(FContextNode->Key());
  });
  FCopyPath->setToolTip(tr("Suite/Class/Test, as the command line's --filter takes it"));
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is in the viewport's coordinates, which indexAt expects and which the viewport,
  // not the tree widget, must map to the screen. popup returns at once, so the node has to outlast
  // this handler in a member.
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& APosition) {
    if (QMenu* menu = ContextMenuFor(FTree->indexAt(APosition)))
      menu->popup(FTree->viewport()->mapToGlobal(APosition));
  });
}

// Sets the row that the menu acts on, brings its actions up to date and returns the menu, or null
// when there is no row to act on.
QMenu* TGUITestRunner::ContextMenuFor(const QModelIndex& AViewIndex) {
  // The view's indexes belong to the filter and must be mapped back before the model can tell
  // their node.
  TResultNode* node = FModel->NodeOf(FFilter->mapToSource(AViewIndex));
  // A detail row stands for its test; registry nodes live as long as the window.
  FContextNode = node != nullptr && node->IsDetail() ? node->Parent() : node;
  UpdateContextActions();
  return FContextNode != nullptr ? FContextMenu : nullptr;
}

// Runs when the menu is about to open and again from updateActions, so a menu still open when a
// run starts or ends follows the change.
void TGUITestRunner::UpdateContextActions() {
  // updateActions may come here before BuildContextMenu has made the menu and its actions.
  if (FContextMenu == nullptr)
    return;
  const TResultNode* node = FContextNode;
  // Copying needs a single test and waits for the end of a run. Run, below, also takes a group,
  // provided there is at least one test under it.
  const bool test = !FRunning && node != nullptr && node->IsTest();
  FRunNode->setEnabled(!FRunning && node != nullptr && !FModel->Tree().Tests(*node).empty());
  FCopyMessage->setEnabled(test && !node->Result().Message.empty());
  FCopyLocation->setEnabled(test && !node->Result().Location().empty());
  FCopyPath->setEnabled(test);
}

void TGUITestRunner::SetSortedByTime(bool AOn) {
  // When this changes the tick, toggled calls the method a second time. That inner call finds the
  // tick already set, so no further signal comes and the nesting ends there; the outer call then
  // repeats the same sort.
  FSortByTime->setChecked(AOn);
  // Column -1 gives the model's own order back.
  FFilter->sort(AOn ? TResultModel::TimeColumn : -1, Qt::DescendingOrder);
  FTree->header()->setSortIndicatorShown(AOn);
  FTree->header()->setSortIndicator(TResultModel::TimeColumn, Qt::DescendingOrder);
}

void TGUITestRunner::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(FSaveReport);
  file->addAction(FCopyReport);
  file->addSeparator();
  file->addAction(FAddExecutable);
  file->addSeparator();
  file->addAction(FQuit);

  QMenu* run = menuBar()->addMenu(tr("&Run"));
  run->addAction(FRunTicked);
  run->addAction(FRunHighlighted);
  run->addAction(FRerunFailed);
  run->addAction(FUntilFailAction);
  run->addSeparator();
  run->addAction(FStop);
  run->addSeparator();
  run->addAction(FShuffleAction);
  run->addAction(FJobsAction);
  run->addAction(FInProcessAction);
  run->addAction(FTimeoutAction);

  QMenu* tree = menuBar()->addMenu(tr("&Tree"));
  tree->addAction(FTickAll);
  tree->addAction(FUntickAll);
  tree->addSeparator();
  tree->addAction(FExpandAll);
  tree->addAction(FCollapseAll);
  tree->addAction(FSortByTime);
  tree->addSeparator();
  tree->addAction(FFocusFilter);

  QToolBar* bar = addToolBar(tr("Run"));
  // QMainWindow tells tool bars apart by object name when it saves and restores its state, so this
  // name should stay as it is.
  bar->setObjectName(QStringLiteral("runToolBar"));
  bar->setMovable(false);
  // The buttons show the icon text, so the first reads Run where the menu has Run Ticked Tests.
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addAction(FRunTicked);
  bar->addAction(FRunHighlighted);
  bar->addAction(FRerunFailed);
  bar->addAction(FStop);
  bar->addSeparator();
  bar->addAction(FSaveReport);
}

// Works everything out from the present state and keeps nothing of its own, so it can be called
// after any change, in any order and more than once.
void TGUITestRunner::updateActions() {
  const bool anyTicked = !TickedVisibleTests().empty();
  TResultNode* current = CurrentNode();
  // Errors count like failures: no failure and one error is enough to allow a rerun.
  const bool anyFailed = FLastResults.FailureCount() + FLastResults.ErrorCount() > 0;
  FRunTicked->setEnabled(!FRunning && anyTicked);
  FRunHighlighted->setEnabled(!FRunning && current != nullptr &&
                              !FModel->Tree().Tests(*current).empty());
  FRerunFailed->setEnabled(!FRunning && anyFailed);
  // Greyed once a stop has been asked for, so a second Esc does not ask again while the run winds
  // down.
  FStop->setEnabled(FRunning && !FStopRequested);
  FSaveReport->setEnabled(!FRunning && FHasRun);
  FCopyReport->setEnabled(!FRunning && FHasRun);
  // The two buttons take their state from the actions, so these lines must follow the ones that
  // set the actions.
  FCopyButton->setEnabled(FCopyReport->isEnabled());
  FSaveButton->setEnabled(FSaveReport->isEnabled());
  // With no worker to run tests in, there is no choice to offer, so the action stays disabled even
  // between runs.
  FInProcessAction->setEnabled(!FRunning && !FWorker.IsEmpty());
  // setChecked emits toggled but not triggered, so showing the state here does not call
  // SetInProcess back.
  FInProcessAction->setChecked(!RunsIsolated());
  FTimeoutAction->setEnabled(!FRunning);
  FAddExecutable->setEnabled(!FRunning);
  FJobsAction->setEnabled(!FRunning);
  FShuffleAction->setEnabled(!FRunning);
  FShuffleAction->setChecked(FSettings.Shuffle);
  FUntilFailAction->setEnabled(!FRunning && anyTicked);
  UpdateContextActions();
}

void TGUITestRunner::ShowTimeout() {
  const double seconds = FSettings.TimeoutSeconds;
  // The g format drops trailing zeros: 30 shows as 30 s and 2.5 as 2.5 s. Zero shows as none. The
  // whole text is set each time, with its mnemonic and dots.
  FTimeoutAction->setText(
      seconds > 0 ? tr("Time &Limit per Test (%1 s)...").arg(QString::number(seconds, 'g', 12))
                  : tr("Time &Limit per Test (none)..."));
}

// The range starts at 0, which means no limit. With one decimal, the shortest limit that can be
// entered is 0.1 seconds.
void TGUITestRunner::ChooseTimeout() {
  bool ok = false;
  const double seconds = QInputDialog::getDouble(
      this, tr("Time Limit per Test"),
      tr("Seconds a test may run in its worker before it counts as an error (0: no limit):"),
      FSettings.TimeoutSeconds, 0, 86400, 1, &ok);
  // Only ok tells a cancelled dialog from an answer: 0 is a valid choice, and on cancel the value
  // returned is the one the dialog started with.
  if (ok)
    SetTimeoutSeconds(seconds);
}

void TGUITestRunner::ShowJobs() {
  // Keeps the number shown at 1 or more, whatever Qt reports.
  const int cores = std::max(1, QThread::idealThreadCount());
  // A setting of 0 follows the machine: with 8 logical cores it shows as 8, the cores, while a
  // setting of 4 shows as plain 4.
  FJobsAction->setText(FSettings.Jobs == 0 ? tr("Parallel &Jobs (%1, the cores)...").arg(cores)
                                           : tr("Parallel &Jobs (%1)...").arg(FSettings.Jobs));
}

void TGUITestRunner::ChooseJobs() {
  bool ok = false;
  // Offers the stored setting, not the number worked out from it, so accepting an unchanged 0
  // keeps following the cores.
  const int jobs =
      QInputDialog::getInt(this, tr("Parallel Jobs"),
                           tr("Workers that run tests at once (0: one per logical core, here %1):")
                               .arg(std::max(1, QThread::idealThreadCount())),
                           FSettings.Jobs, 0, TRunnerSettings::kMostJobs, 1, &ok);
  if (ok)
    SetJobs(jobs);
}

void TGUITestRunner::ChooseUntilFailure() {
  bool ok = false;
  // Starts at 1, as a run of no rounds would test nothing. The count is an upper bound: with 5, a
  // failure in round 2 ends it there.
  const int count = QInputDialog::getInt(
      this, tr("Run Until Failure"),
      tr("Run the ticked tests until one fails or errs, at most this many times:"),
      FSettings.UntilFailCount, 1, 1000000, 1, &ok);
  // A cancelled dialog starts no run.
  if (ok)
    RunUntilFailure(count);
}

}  // namespace orvane::runner

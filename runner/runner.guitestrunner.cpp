// TGUITestRunner's runs: the listener that shows each test as it starts and ends, starting a
// run in-process or in workers, its end with the report, Stop, the commands that pick the
// tests to run, and copying and saving the report. The actions and menus, the widgets and
// their colours, the details pane and the settings live in units of their own
// (runner.guiactions.cpp, runner.guilayout.cpp, runner.detailspane.cpp, runner.guistate.cpp).
#include "runner.guitestrunner.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QStatusBar>
#include <QTreeView>

#include <utility>

#include "runner.isolatedrun.hpp"
#include "testing.xml.hpp"

namespace orvane::runner {

using testing::TTestOutcome;

// Shows each test's result as it ends. A run on the GUI thread also lets the window repaint
// between tests; a run in a worker need not, as the window's event loop goes on meanwhile.
class TGUITestRunner::TListener : public testing::TTestListener {
 public:
  TListener(TGUITestRunner& AWindow, std::size_t ATotal, bool AInProcess)
      : FWindow(AWindow), FTotal(ATotal), FInProcess(AInProcess) {
    // One listener serves one run, so this clock times the run from just before it is started.
    FClock.start();
  }

  void TestStarted(const testing::TTestNode& ATest) override {
    const QString path = QString::fromStdString(ATest.Path("/"));
    FWindow.statusBar()->showMessage(tr("Running %1").arg(path));
    Q_EMIT FWindow.TestStarted(path);
    // Handling events here lets a click on Stop arrive between tests. It also lets any other
    // command arrive in the middle of a run, which is why the methods that start or set up a run
    // return at once while FRunning is set.
    if (FInProcess)
      QCoreApplication::processEvents();
  }

  void TestEnded(const testing::TTestResult& AResult) override {
    ++FRun;
    // The comparison adds 1 or 0. A failure and an error are counted apart, so one test raises at
    // most one of the two.
    FFailures += AResult.Outcome == TTestOutcome::Failed;
    FErrors += AResult.Outcome == TTestOutcome::Error;
    TResultModel& model = FWindow.Model();
    // A test without a row in the tree still counts in the progress and the totals below.
    if (TResultNode* node = model.Tree().Find(AResult.Test)) {
      model.SetResult(*node, AResult);
      if (AResult.Outcome == TTestOutcome::Failed || AResult.Outcome == TTestOutcome::Error)
        FWindow.ShowExpanded(FWindow.ViewIndexOf(node));
    }
    FWindow.FProgress->setValue(static_cast<int>(FRun));
    // The two counts only grow during a run, so once the bar has turned to its failed colour it
    // keeps it until RunTests resets it.
    FWindow.SetProgressFailed(FFailures + FErrors > 0);
    FWindow.ShowCounts(FRun, FTotal, FFailures, FErrors,
                       static_cast<double>(FClock.nsecsElapsed()) / 1e9);
    if (FInProcess)
      QCoreApplication::processEvents();
  }

  // TIsolatedRun asks this after each result it adds and again before it replaces a worker that
  // ended, so the flag alone is enough to keep new tests from starting there.
  bool StopRequested() override { return FWindow.FStopRequested; }

 private:
  TGUITestRunner& FWindow;
  std::size_t FTotal;
  bool FInProcess;
  std::size_t FRun = 0;
  std::size_t FFailures = 0;
  std::size_t FErrors = 0;
  QElapsedTimer FClock;
};

TGUITestRunner::TGUITestRunner(testing::TTestRegistry& ARegistry, const QString& ASettingsFile,
                               QWidget* AParent)
    : QMainWindow(AParent), FRegistry(ARegistry), FSettings(ASettingsFile) {
  // Ends with the program's name, so that the platform does not add it a second time.
  setWindowTitle(tr("Test runner \u2014 %1").arg(QGuiApplication::applicationDisplayName()));
  FModel = new TResultModel(FRegistry.Root(), this);
  FFilter = new TTestFilterModel(this);
  FFilter->setSourceModel(FModel);

  BuildActions();
  BuildTreeActions();
  BuildMenus();
  BuildWidgets();
  BuildContextMenu();
  LoadSettings();
  ApplyExpansion();

  FollowExpansion();
  connect(FModel, &QAbstractItemModel::dataChanged, this, [this] { updateActions(); });
  // A view gets a new selection model whenever a model is set on it, so this connection has to be
  // made after the tree has its model and would be lost if another were set later.
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(); });
  FTree->setCurrentIndex(FFilter->index(0, 0));
  ShowCounts(0, FModel->Tree().Tests(FModel->Tree().Root()).size(), 0, 0, 0);
  ApplyPalette();
  statusBar()->showMessage(FSettingsProblem.isEmpty() ? tr("Ready") : FSettingsProblem);
  updateActions();
}

// Left to Qt, this child would be deleted in the QObject base destructor, after the members of
// this class, FListener among them, are gone.
TGUITestRunner::~TGUITestRunner() {
  // Its worker is killed now, while the listener it reports to still exists.
  delete FIsolatedRun;
}

QString TGUITestRunner::DefaultSettingsFile() {
  return TRunnerSettings::DefaultFile();
}

QString TGUITestRunner::DefaultSettingsFile(const QString& AProgram) {
  return TRunnerSettings::DefaultFile(AProgram);
}

// The index is invalid when the filter hides the node; TickedVisibleTests relies on that to tell
// which tests are shown.
QModelIndex TGUITestRunner::ViewIndexOf(const TResultNode* ANode) const {
  return FFilter->mapFromSource(FModel->IndexOf(ANode));
}

TResultNode* TGUITestRunner::CurrentNode() const {
  TResultNode* node = FModel->NodeOf(FFilter->mapToSource(FTree->currentIndex()));
  // A detail row stands for the test it belongs to, so a command given on a failure's message acts
  // on that test.
  if (node != nullptr && node->IsDetail())
    node = node->Parent();
  return node;
}

std::vector<TResultNode*> TGUITestRunner::TickedVisibleTests() const {
  std::vector<TResultNode*> tests;
  for (TResultNode* test : FModel->Tree().TickedTests(FModel->Tree().Root()))
    if (ViewIndexOf(test).isValid())
      tests.push_back(test);
  return tests;
}

void TGUITestRunner::RunTicked() {
  RunTests(TickedVisibleTests());
}

void TGUITestRunner::RunHighlighted() {
  if (TResultNode* node = CurrentNode())
    RunTests(FModel->Tree().Tests(*node));
}

// Each rerun replaces FLastResults, so the set narrows: if 3 of 10 tests failed and a rerun leaves
// 1 failing, the next rerun takes that 1. Tests that were not run are not picked.
void TGUITestRunner::RerunFailed() {
  std::vector<TResultNode*> tests;
  for (const testing::TTestResult& result : FLastResults.Results)
    if (result.Outcome == TTestOutcome::Failed || result.Outcome == TTestOutcome::Error)
      if (TResultNode* node = FModel->Tree().Find(result.Test))
        tests.push_back(node);
  RunTests(tests);
}

void TGUITestRunner::Stop() {
  if (!FRunning || FStopRequested)
    return;
  // Set before the isolated run is told to stop: with no worker alive that run finishes inside its
  // Stop, and FinishRun then reads this flag for the summary and clears it.
  FStopRequested = true;
  updateActions();
  if (FIsolatedRun != nullptr && FIsolatedRun->IsRunning())
    FIsolatedRun->Stop();
}

void TGUITestRunner::SetWorker(const TWorkerCommand& AWorker) {
  if (FRunning)
    return;
  FWorker = AWorker;
  // Deleting the old run also drops its connection to FinishRun. Its destructor kills any worker
  // it has, hence the refusal above while a run is on.
  delete FIsolatedRun;
  FIsolatedRun = nullptr;
  if (!FWorker.IsEmpty()) {
    FIsolatedRun = new TIsolatedRun(FWorker, this);
    connect(FIsolatedRun, &TIsolatedRun::Finished, this,
            [this] { FinishRun(FIsolatedRun->Results(), FIsolatedRun->Problems()); });
  }
  updateActions();
}

void TGUITestRunner::SetInProcess(bool AInProcess) {
  if (FRunning)
    return;
  FSettings.InProcess = AInProcess;
  updateActions();
}

void TGUITestRunner::SetTimeoutSeconds(double ASeconds) {
  if (FRunning)
    return;
  // Zero means no limit per test. Negative values and NaN fail the comparison and become 0 too.
  // The isolated run is given the value when the next run starts.
  FSettings.TimeoutSeconds = ASeconds > 0 ? ASeconds : 0;
  ShowTimeout();
}

void TGUITestRunner::RunTests(const std::vector<TResultNode*>& ATests) {
  if (FRunning)
    return;
  if (ATests.empty()) {
    statusBar()->showMessage(tr("No tests to run."), 5000);
    return;
  }
  // Written now, so that a run that never ends loses nothing.
  SaveSettings();
  FRunning = true;
  FStopRequested = false;
  updateActions();
  FModel->ResetResults();
  ResetProgress(ATests.size());
  SetProgressFailed(false);
  ShowCounts(0, ATests.size(), 0, 0, 0);

  // The run works on the registry's nodes, not on the tree's rows; the listener finds the row
  // again from each result's test.
  std::vector<testing::TTestNode*> nodes;
  nodes.reserve(ATests.size());
  for (TResultNode* test : ATests)
    nodes.push_back(test->Test());
  // Kept in a member because an isolated run ends after this method has returned, and FinishRun
  // needs the planned number to set against the number run.
  FRunTotal = ATests.size();
  // Asked once, so that the listener and the branch below cannot disagree about the kind of run.
  const bool isolated = RunsIsolated();
  // Owned by the window rather than by this call, as an isolated run goes on reporting to it after
  // the return.
  FListener = std::make_unique<TListener>(*this, ATests.size(), !isolated);
  if (isolated) {
    // The window's event loop goes on; FinishRun follows the worker's last report.
    FIsolatedRun->SetTimeout(FSettings.TimeoutSeconds);
    // When the worker program cannot be started, the run may end within this call, FinishRun
    // included, so nothing after it may assume that a run is still on.
    FIsolatedRun->Start(std::move(nodes), FListener.get());
    return;
  }
  // Blocks until the last test has ended or the run was stopped; an in-process run has no problems
  // of workers to pass on.
  FinishRun(testing::RunTests(nodes, FListener.get()), {});
}

// Both kinds of run end here. The results are copied, since the isolated run empties its own when
// it starts again.
void TGUITestRunner::FinishRun(const testing::TRunResults& AResults, const QStringList& AProblems) {
  FLastResults = AResults;
  FRunning = false;
  FHasRun = true;

  FReport = testing::XmlReport(FLastResults, FReportName);
  FReportView->setPlainText(QString::fromUtf8(FReport));
  // Replaces the listener's last running figures with those of the results, including the run's
  // own elapsed time.
  ShowCounts(FLastResults.RunCount(), FRunTotal, FLastResults.FailureCount(),
             FLastResults.ErrorCount(), FLastResults.ElapsedSeconds);
  // Needs FStopRequested as the run left it, so it comes before the flag is cleared.
  QString summary = RunSummary(FLastResults, FRunTotal, FStopRequested);
  if (!AProblems.isEmpty())
    summary += QLatin1Char(' ') + AProblems.join(QLatin1Char(' '));
  statusBar()->showMessage(summary);
  FStopRequested = false;
  updateActions();
  // Comes last, with FRunning already false and the report in place, so that a slot may read the
  // results or start another run directly.
  Q_EMIT RunFinished();
}

void TGUITestRunner::CopyReport() {
  if (FHasRun)
    QGuiApplication::clipboard()->setText(QString::fromUtf8(FReport));
  statusBar()->showMessage(tr("XML report copied to the clipboard."), 5000);
}

bool TGUITestRunner::SaveReportTo(const QString& APath, QString* AError) {
  QSaveFile file(APath);
  // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed open, a
  // short write or a failed commit leaves an existing file at APath as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(FReport) != FReport.size() || !file.commit()) {
    if (AError != nullptr)
      *AError = file.errorString();
    statusBar()->showMessage(tr("Could not save %1: %2").arg(APath, file.errorString()));
    return false;
  }
  statusBar()->showMessage(tr("XML report saved to %1").arg(QDir::toNativeSeparators(APath)), 5000);
  return true;
}

void TGUITestRunner::SaveReportWithDialog() {
  if (!FHasRun || FRunning)
    return;
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save XML Report"),
      QDir(QDir::homePath()).filePath(QStringLiteral("orvanetestcase-report.xml")),
      tr("XML files (*.xml);;All files (*)"));
  // An empty path means that the dialog was cancelled, which is no error and shows no message.
  if (path.isEmpty())
    return;
  QString error;
  if (!SaveReportTo(path, &error))
    QMessageBox::warning(this, tr("Save XML Report"),
                         tr("The report could not be saved to %1:\n%2").arg(path, error));
}

void TGUITestRunner::SetFilter(const QString& AText) {
  FFilterEdit->setText(AText);
}

}  // namespace orvane::runner

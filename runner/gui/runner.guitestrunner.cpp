// TGUITestRunner's runs: the listener that shows each test as it starts and ends, starting a
// run in-process or in workers, its end with the report, Stop, the commands that pick the
// tests to run, and copying and saving the report. The actions and menus, the widgets and
// their colours, the details pane and the settings live in units of their own
// (runner.guiactions.cpp, runner.guilayout.cpp, runner.detailspane.cpp, runner.guistate.cpp).
#include "runner.guitestrunner.hpp"

#include "runner.externalsource.hpp"
#include "runner.guiexecutables.internal.hpp"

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
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <string>
#include <utility>

#include "runner.detailspane.hpp"

#include "runner.isolatedrun.hpp"
#include "runner.selection.hpp"
#include "testing.xml.hpp"

namespace orvane::runner {

using testing::TTestOutcome;

// Shows each test as running when it starts and its result when it ends; with several
// workers, several tests run at once and end in any order. A run on the GUI thread also lets the
// window repaint between tests; a run in a worker need not, as the window's event loop goes on
// meanwhile.
class TGUITestRunner::TListener : public testing::TTestListener {
 public:
  TListener(TGUITestRunner& AWindow, std::size_t ATotal, bool AInProcess)
      : FWindow(AWindow), FTotal(ATotal), FInProcess(AInProcess) {
    FClock.start();
  }

  void TestStarted(const testing::TTestNode& ATest) override {
    const QString path = QString::fromStdString(ATest.Path("/"));
    TResultModel& model = FWindow.Model();
    TResultNode* node = model.Tree().Find(&ATest);
    if (node != nullptr)
      model.SetRunning(*node);
    ShowStatus(path);
    if (node != nullptr && node == FWindow.CurrentNode())
      FWindow.UpdateDetails();
    Q_EMIT FWindow.TestStarted(path);
    if (FInProcess)
      QCoreApplication::processEvents();
  }

  void TestEnded(const testing::TTestResult& AResult) override {
    ++FRun;
    FFailures += AResult.Outcome == TTestOutcome::Failed;
    FErrors += AResult.Outcome == TTestOutcome::Error;
    FSkipped += AResult.Outcome == TTestOutcome::Skipped;
    TResultModel& model = FWindow.Model();
    if (TResultNode* node = model.Tree().Find(AResult.Test)) {
      model.SetResult(*node, AResult);
      if (AResult.Outcome == TTestOutcome::Failed || AResult.Outcome == TTestOutcome::Error)
        FWindow.ShowExpanded(FWindow.ViewIndexOf(node));
      if (node == FWindow.CurrentNode())
        FWindow.UpdateDetails();
    }
    FWindow.FProgress->setValue(static_cast<int>(FRun));
    FWindow.SetProgressFailed(FFailures + FErrors > 0);
    ShowCounts();
    if (FInProcess)
      QCoreApplication::processEvents();
  }

  // The counts so far, and the wall time until now: the ticker calls it while tests run, so the
  // time goes on during a long test.
  void ShowCounts() {
    FWindow.ShowCounts(FRun, FTotal, FFailures, FErrors, FSkipped,
                       static_cast<double>(FClock.nsecsElapsed()) / 1e9);
  }

  bool StopRequested() override { return FWindow.FStopRequested; }

 private:
  void ShowStatus(const QString& ALatest) {
    QString text;
    if (FWindow.FIterations > 0)
      text = tr("Iteration %1 of %2: ").arg(FWindow.FIteration).arg(FWindow.FIterations);
    const std::size_t running = FWindow.Model().RunningCount();
    text += running > 1 ? tr("Running %1 tests; the latest %2").arg(running).arg(ALatest)
                        : tr("Running %1").arg(ALatest);
    FWindow.statusBar()->showMessage(text);
  }

  TGUITestRunner& FWindow;
  std::size_t FTotal;
  bool FInProcess;
  std::size_t FRun = 0;
  std::size_t FFailures = 0;
  std::size_t FErrors = 0;
  std::size_t FSkipped = 0;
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
  connect(FModel, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& ARoles) {
            // A running test's new time changes no command, nor does a new palette (whose
            // change of every row would have the commands worked out once per suite).
            if (ARoles != QList<int>{Qt::DisplayRole, TResultModel::SecondsRole} &&
                ARoles != QList<int>{Qt::ForegroundRole})
              updateActions();
          });
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    updateActions();
    UpdateDetails();
  });
  connect(FTree, &QAbstractItemView::activated, this,
          [this](const QModelIndex& AIndex) { OpenPlaceOf(AIndex); });
  FTicker = new QTimer(this);
  FTicker->setInterval(100);
  connect(FTicker, &QTimer::timeout, this, [this] { Tick(); });
  FTree->setCurrentIndex(FFilter->index(0, 0));
  ShowCounts(0, FModel->Tree().Tests(FModel->Tree().Root()).size(), 0, 0, 0, 0);
  ApplyPalette();
  statusBar()->showMessage(FSettingsProblem.isEmpty() ? tr("Ready") : FSettingsProblem);
  updateActions();
  LoadHistory();
}

TGUITestRunner::~TGUITestRunner() {
  // Its worker is killed now, while the listener it reports to still exists.
  delete FIsolatedRun;
  FIsolatedRun = nullptr;
  // The executables' nodes leave the registry with the window; the model's rows go with it.
  for (const TExecutableError& error : FExecutableErrors)
    FRegistry.RemoveForeign(*error.Row->Parent());
  // Every listing is told to stop before the first is waited for.
  for (auto& listing : FListings)
    listing->Stop.store(true, std::memory_order_relaxed);  // it only says "stop": relaxed
  for (auto& listing : FListings) {
    listing->Thread->wait();
    FRegistry.RemoveForeign(*listing->Row->Parent());
  }
  FListings.clear();
}

QString TGUITestRunner::DefaultSettingsFile() {
  return TRunnerSettings::DefaultFile();
}

QString TGUITestRunner::DefaultSettingsFile(const QString& AProgram) {
  return TRunnerSettings::DefaultFile(AProgram);
}

QModelIndex TGUITestRunner::ViewIndexOf(const TResultNode* ANode) const {
  return FFilter->mapFromSource(FModel->IndexOf(ANode));
}

TResultNode* TGUITestRunner::CurrentNode() const {
  TResultNode* node = FModel->NodeOf(FFilter->mapToSource(FTree->currentIndex()));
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
  FStopRequested = true;
  updateActions();
  if (FIsolatedRun != nullptr && FIsolatedRun->IsRunning())
    FIsolatedRun->Stop();
}

void TGUITestRunner::SetWorker(const TWorkerCommand& AWorker) {
  if (FRunning)
    return;
  FWorker = AWorker;
  delete FIsolatedRun;
  FIsolatedRun = nullptr;
  if (!FWorker.IsEmpty())
    MakeIsolatedRun();
  updateActions();
}

void TGUITestRunner::MakeIsolatedRun() {
  FIsolatedRun = new TIsolatedRun(FWorker, this);
  connect(FIsolatedRun, &TIsolatedRun::Finished, this, [this] {
    if (!IterationEnded(FIsolatedRun->Results(), FIsolatedRun->Problems()))
      return;
    // Once the isolated run has wound up; a Stop meanwhile ends the run here.
    QTimer::singleShot(0, this, [this] {
      if (FStopRequested)
        FinishRun(FPendingResults, {});
      else
        RunIteration();
    });
  });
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
  FSettings.TimeoutSeconds = ASeconds > 0 ? ASeconds : 0;
  ShowTimeout();
}

void TGUITestRunner::RunTests(const std::vector<TResultNode*>& ATests) {
  StartRun(ATests, 0);
}

void TGUITestRunner::RunUntilFailure(int AMostIterations) {
  if (FRunning || AMostIterations < 1)
    return;
  FSettings.UntilFailCount = AMostIterations;
  StartRun(TickedVisibleTests(), AMostIterations);
}

void TGUITestRunner::StartRun(const std::vector<TResultNode*>& ATests, int AIterations) {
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
  FRunTests = ATests;
  // An executable's error row runs nothing.
  std::erase_if(FRunTests, [this](const TResultNode* ATest) { return IsErrorRow(ATest->Test()); });
  FRunTotal = ATests.size();
  FIterations = AIterations;
  FIteration = AIterations > 0 ? 1 : 0;
  updateActions();
  FTicker->start();
  RunIteration();
}

void TGUITestRunner::RunIteration() {
  for (;;) {
    FModel->ResetResults();
    ShowExecutableErrors();
    ResetProgress(FRunTests.size());
    if (FIterations > 0)
      FProgress->setFormat(tr("Iteration %1 of %2: ").arg(FIteration).arg(FIterations) +
                           FProgress->format());
    SetProgressFailed(false);
    ShowCounts(0, FRunTests.size(), 0, 0, 0, 0);
    UpdateDetails();
    if (FIterations > 0)
      statusBar()->showMessage(tr("Iteration %1 of %2").arg(FIteration).arg(FIterations));

    std::vector<testing::TTestNode*> nodes;
    nodes.reserve(FRunTests.size());
    for (TResultNode* test : FRunTests)
      nodes.push_back(test->Test());
    if (FSettings.Shuffle) {
      FSeed = FreshSeed();
      nodes = ShuffledTests(std::move(nodes), FSeed);
    }
    // The tests of other programs run in their children, whatever the setting.
    const bool foreign =
        std::any_of(nodes.begin(), nodes.end(),
                    [this](const testing::TTestNode* ATest) { return IsForeign(ATest); });
    const bool isolated = RunsIsolated() || foreign;
    if (isolated && FIsolatedRun == nullptr)
      MakeIsolatedRun();
    FListener = std::make_unique<TListener>(*this, FRunTests.size(), !isolated);
    if (isolated) {
      // The window's event loop goes on; the worker's last report ends the iteration.
      FIsolatedRun->SetTimeout(FSettings.TimeoutSeconds);
      FIsolatedRun->SetJobs(FSettings.Jobs);
      FIsolatedRun->SetDurationsFile(FSettings.DurationsFile());
      std::vector<TTestSource*> sources;
      for (const auto& source : FSources)
        sources.push_back(source.get());
      FIsolatedRun->SetSources(std::move(sources));
      FIsolatedRun->Start(std::move(nodes), FListener.get());
      return;
    }
    if (!IterationEnded(testing::RunTests(nodes, FListener.get()), {}))
      return;
  }
}

bool TGUITestRunner::IterationEnded(testing::TRunResults AResults, const QStringList& AProblems) {
  if (FRetries > 0 && !FStopRequested)
    RetryFailed(AResults);
  if (FSettings.Shuffle) {
    auto& properties = AResults.Properties;
    if (std::none_of(properties.begin(), properties.end(),
                     [](const auto& AProperty) { return AProperty.first == "seed"; }))
      properties.emplace_back("seed", std::to_string(FSeed));
  }
  if (FIterations > 0)
    for (testing::TTestResult& result : AResults.Results)
      result.Iteration = static_cast<unsigned>(FIteration);
  const bool again = FIterations > 0 && FIteration < FIterations && AResults.Passed() &&
                     !FStopRequested && AProblems.isEmpty();
  if (!again) {
    FinishRun(AResults, AProblems);
    return false;
  }
  FPendingResults = std::move(AResults);
  ++FIteration;
  return true;
}

void TGUITestRunner::FinishRun(const testing::TRunResults& AResults, const QStringList& AProblems) {
  FTicker->stop();
  // A test a stopped worker did not report ends as it was before the run.
  FModel->ClearRunning();
  FLastResults = AResults;
  FRunning = false;
  FHasRun = true;

  FReport = testing::XmlReport(FLastResults, FReportName);
  FReportView->setPlainText(QString::fromUtf8(FReport));
  ShowCounts(FLastResults.RunCount(), FRunTotal, FLastResults.FailureCount(),
             FLastResults.ErrorCount(), FLastResults.SkippedCount(), FLastResults.ElapsedSeconds);
  QString summary = RunSummary(FLastResults, FRunTotal, FStopRequested);
  if (FIterations > 0) {
    if (!FLastResults.Passed())
      summary = tr("Failed in iteration %1 of %2. ").arg(FIteration).arg(FIterations) + summary;
    else if (FStopRequested || !AProblems.isEmpty())
      summary = tr("Iteration %1 of %2. ").arg(FIteration).arg(FIterations) + summary;
    else
      summary = tr("All %1 iterations passed. ").arg(FIterations) + summary;
  }
  if (FSettings.Shuffle)
    summary += tr(" Shuffled with seed %1.").arg(FSeed);
  if (!AProblems.isEmpty())
    summary += QLatin1Char(' ') + AProblems.join(QLatin1Char(' '));
  statusBar()->showMessage(summary);
  FStopRequested = false;
  RecordHistory(FLastResults);
  UpdateDetails();
  updateActions();
  AdoptListings();
  Q_EMIT RunFinished();
}

void TGUITestRunner::Tick() {
  FModel->TickRunning();
  if (FListener != nullptr)
    FListener->ShowCounts();
  if (const TResultNode* node = CurrentNode(); node != nullptr && node->IsRunning())
    UpdateDetails();
}

void TGUITestRunner::UpdateDetails() {
  if (FDetails == nullptr)
    return;
  const TResultNode* node = CurrentNode();
  FHistoryDetails->Show(node != nullptr ? FModel->HistoryOf(*node) : nullptr);
  if (node == nullptr || !node->IsTest()) {
    FDetails->ShowNothing();
    return;
  }
  FDetails->ShowTest(QString::fromStdString(node->Key()), node->Result(),
                     node->IsRunning() ? FModel->RunningSeconds(*node) : -1);
}

void TGUITestRunner::OpenPlaceOf(const QModelIndex& AViewIndex) {
  const TResultNode* row = FModel->NodeOf(FFilter->mapToSource(AViewIndex));
  if (row == nullptr || row->Parent() == nullptr)
    return;
  const testing::TTestResult& result = row->Parent()->Result();
  if (row->Detail() == TDetailKind::Location) {
    FDetails->OpenFile(QString::fromStdString(result.File), result.Line);
  } else if (row->Detail() == TDetailKind::Failure) {
    // The failure rows come first under their test, in the order of Failures.
    const auto index = static_cast<std::size_t>(row->Row());
    if (index < result.Failures.size() && !result.Failures[index].File.empty())
      FDetails->OpenFile(QString::fromStdString(result.Failures[index].File),
                         result.Failures[index].Line);
  }
}

void TGUITestRunner::SetJobs(int AJobs) {
  if (FRunning)
    return;
  FSettings.Jobs = std::clamp(AJobs, 0, TRunnerSettings::kMostJobs);
  ShowJobs();
}

void TGUITestRunner::SetShuffle(bool AOn) {
  if (FRunning)
    return;
  FSettings.Shuffle = AOn;
  updateActions();
}

void TGUITestRunner::CopyReport() {
  if (FHasRun)
    QGuiApplication::clipboard()->setText(QString::fromUtf8(FReport));
  statusBar()->showMessage(tr("XML report copied to the clipboard."), 5000);
}

bool TGUITestRunner::SaveReportTo(const QString& APath, QString* AError) {
  QSaveFile file(APath);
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

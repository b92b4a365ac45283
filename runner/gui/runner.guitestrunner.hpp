/// @file
/// TGUITestRunner: the runner window over a test registry.
///
/// The tree shows the registry with a tick per node. With a worker (SetWorker) the tests run in
/// worker processes that the window reads asynchronously, so the window never freezes, Stop ends
/// the run at once, and a test that crashes or exceeds the time limit becomes an error while the
/// run goes on; with several jobs (SetJobs), several workers run tests at once. Without one, or
/// with in-process runs chosen, the tests run on the GUI thread one after another, and the window
/// repaints between tests. A running test shows so, with the time since it started. After a run
/// each failed or erroneous test shows its message, the place of the failed assertion when known
/// (or each failure of its checks with its place), and its exception class in rows below it; a
/// skipped test shows its reason. Below the tree, the details pane shows the current test whole,
/// with its captured output and links that open its places (as activating a location row does),
/// and the other tab holds the XML report of the run, from where it can be copied or saved. A
/// row's context menu runs it or copies its message, place or path. Run Until Failure runs the
/// ticked tests again and again until one fails; Shuffle runs them in a fresh order each time.
/// Colours that are not the palette's own are fitted to it, so a dark theme reads too.
///
/// Settings (ticked tests, expanded nodes, window geometry, in-process runs, the time limit, the
/// jobs, Shuffle, the count of Run Until Failure) live in an INI file (runner.settings.hpp); they
/// are written when a run starts and when the window closes.
#pragma once

#include <QMainWindow>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runner.resultmodel.hpp"
#include "runner.settings.hpp"
#include "runner.worker.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"

class QAction;
class QComboBox;
class QLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeView;

namespace orvane::runner {

class TDetailsPane;
class TExternalSource;
class TIsolatedRun;

class TGUITestRunner : public QMainWindow {
  Q_OBJECT

 public:
  // ASettingsFile empty: nothing is read or written.
  explicit TGUITestRunner(testing::TTestRegistry& ARegistry = testing::GetTestRegistry(),
                          const QString& ASettingsFile = DefaultSettingsFile(),
                          QWidget* AParent = nullptr);
  ~TGUITestRunner() override;

  // <config>/orvane/orvanetestcase.conf, <config> being the user's configuration folder.
  static QString DefaultSettingsFile();
  static QString DefaultSettingsFile(const QString& AProgram);
  // The name on the XML report's root element; "orvanetestcase" unless set.
  void SetReportName(const QString& AName) { FReportName = AName; }

  // The commands of the menus, the tool bar and the shortcuts.
  void RunTicked();       // the ticked tests that the filter shows
  void RunHighlighted();  // the tests at or below the current node
  void RerunFailed();     // the tests that failed or erred in the last run
  // The ticked tests that the filter shows, again and again, until a test fails or errs, the
  // run is stopped, or AMostIterations runs have passed. The count is kept in the settings.
  void RunUntilFailure(int AMostIterations);
  void Stop();        // ends a run now, or in-process before its next test
  void CopyReport();  // to the clipboard
  // Writes the report of the last run to APath; false (with the reason in AError) on failure.
  bool SaveReportTo(const QString& APath, QString* AError = nullptr);
  void SetFilter(const QString& AText);
  // Orders the tree by time, longest first, or gives it back its registry order. The runs keep
  // the registry order either way.
  void SetSortedByTime(bool AOn);
  bool IsSortedByTime() const noexcept { return FFilter->sortColumn() == TResultModel::TimeColumn; }
  void SaveSettings();

  // Lists test executables of GoogleTest, Catch2 or doctest and shows each below a top node
  // named after its file, kept in the settings for the next start; one that cannot be listed is
  // an error row under its node that says why, and runs no test. A path shown already is
  // skipped. Their tests always run in children of their own programs. Not during a run.
  // Each is listed on a thread of its own, so the window goes on meanwhile: its node holds a
  // "listing..." row, which no run takes, until the tests or the error row replace it (after
  // the run, when one is going on) and ExecutablesListed says so.
  void AddTestExecutables(const QStringList& APaths);
  // Whether an executable is still being listed.
  bool IsListing() const noexcept { return !FListings.empty(); }
  // Asks for an executable with a file dialog (File > Add Test Executable...).
  void AddTestExecutableWithDialog();
  QAction* AddExecutableAction() const noexcept { return FAddExecutable; }
  // The executables the settings keep, in the order they were added.
  const QStringList& KeptExecutables() const noexcept { return FSettings.Executables; }

  // Runs in worker processes started with AWorker from now on, unless in-process runs are
  // chosen; an empty command runs every test in-process.
  void SetWorker(const TWorkerCommand& AWorker);
  const TWorkerCommand& Worker() const noexcept { return FWorker; }
  // In-process runs and the time limit per test of isolated runs (0: none); both are settings.
  void SetInProcess(bool AInProcess);
  bool InProcess() const noexcept { return FSettings.InProcess; }
  // Whether the next run goes to a worker process.
  bool RunsIsolated() const noexcept { return !FWorker.IsEmpty() && !FSettings.InProcess; }
  void SetTimeoutSeconds(double ASeconds);
  double TimeoutSeconds() const noexcept { return FSettings.TimeoutSeconds; }
  // How many workers an isolated run keeps busy at once (0: the machine's logical cores, the
  // default); in-process runs are serial. A setting.
  void SetJobs(int AJobs);
  int Jobs() const noexcept { return FSettings.Jobs; }
  // Whether each run takes the tests in a fresh shuffled order; its seed goes into the run's
  // properties ("seed") and the status line. A setting.
  void SetShuffle(bool AOn);
  bool Shuffle() const noexcept { return FSettings.Shuffle; }
  // The iteration of Run Until Failure going on, or the last one's; 0 for a plain run.
  int Iteration() const noexcept { return FIteration; }
  int PlannedIterations() const noexcept { return FIterations; }

  bool IsRunning() const noexcept { return FRunning; }
  const testing::TRunResults& LastResults() const noexcept { return FLastResults; }
  QByteArray Report() const { return FReport; }
  QString SettingsProblem() const { return FSettingsProblem; }

  TResultModel& Model() noexcept { return *FModel; }
  TTestFilterModel& FilterModel() noexcept { return *FFilter; }
  QTreeView& TreeView() noexcept { return *FTree; }
  QProgressBar& ProgressBar() noexcept { return *FProgress; }
  QLineEdit& FilterEdit() noexcept { return *FFilterEdit; }
  // The text shown over the tree when the filter matches no test; hidden otherwise.
  QLabel& NoMatchLabel() noexcept { return *FNoMatch; }
  // Below the tree: the details of the current test, and the report.
  TDetailsPane& DetailsPane() noexcept { return *FDetails; }
  QTabWidget& BottomTabs() noexcept { return *FBottomTabs; }
  // The colour of the progress bar's chunk: green, red after a failure or error.
  QColor ProgressColour() const;
  QString CountsText() const;
  // "1 test", "2 tests".
  static QString CountOfTests(std::size_t ACount);
  // The status line after a run of AResults out of APlanned tests.
  static QString RunSummary(const testing::TRunResults& AResults, std::size_t APlanned,
                            bool AStopped);
  // The proxy index of a node, for selecting it.
  QModelIndex ViewIndexOf(const TResultNode* ANode) const;

  QAction* RunTickedAction() const noexcept { return FRunTicked; }
  QAction* RunHighlightedAction() const noexcept { return FRunHighlighted; }
  QAction* RerunFailedAction() const noexcept { return FRerunFailed; }
  QAction* StopAction() const noexcept { return FStop; }
  QAction* SaveReportAction() const noexcept { return FSaveReport; }
  QAction* CopyReportAction() const noexcept { return FCopyReport; }
  QAction* SortByTimeAction() const noexcept { return FSortByTime; }
  // The context menu of a row of the tree, set up for that row: Run, Copy Message, Copy
  // Location, Copy Full Path; null where there is no row. Disabled during a run.
  QMenu* ContextMenuFor(const QModelIndex& AViewIndex);
  QAction* InProcessAction() const noexcept { return FInProcessAction; }
  QAction* TimeoutAction() const noexcept { return FTimeoutAction; }
  QAction* JobsAction() const noexcept { return FJobsAction; }
  QAction* ShuffleAction() const noexcept { return FShuffleAction; }
  QAction* RunUntilFailureAction() const noexcept { return FUntilFailAction; }

  // The test history (runner.guihistory.cpp): each run is recorded into it and its tests' earlier
  // runs are shown. ORVANE_HISTORY_FILE or the default file unless set here (empty: none);
  // setting it loads it again.
  void SetHistoryFile(const QString& AFile);
  // A test that failed or erred runs again, up to ARetries times, in a new worker (in-process
  // when the window runs so); a pass then is flaky, with an icon of its own.
  void SetRetries(unsigned ARetries) noexcept { FRetries = ARetries; }
  unsigned Retries() const noexcept { return FRetries; }
  const QString& HistoryFile() const noexcept { return FHistoryFile; }
  bool HistoryLoading() const noexcept;
  THistoryDetails& HistoryDetails() noexcept { return *FHistoryDetails; }
  QComboBox& HistoryFilterBox() noexcept { return *FHistoryFilterBox; }

 Q_SIGNALS:
  // The history has been read and is shown.
  void HistoryLoaded();
  // A test of a run has started ("Suite/Class/Test").
  void TestStarted(const QString& APath);
  // A run has ended and its results and report are shown.
  void RunFinished();
  // Every executable added has been listed and its tests or error row are shown.
  void ExecutablesListed();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  class TListener;

  struct TActionText {
    QString Text;
    QList<QKeySequence> Shortcuts = {};
    QString ToolTip = {};
    QString IconText = {};
  };
  QAction* NewAction(const TActionText& AText, const std::function<void()>& ATriggered,
                     const QIcon& AIcon = {});
  void BuildActions();
  void BuildSettingsActions();
  void BuildNodeActions();
  void BuildTreeActions();
  void BuildContextMenu();
  void UpdateContextActions();
  void BuildMenus();
  void BuildWidgets();
  QWidget* BuildTreePane(QWidget* AParent);
  void BuildBottomTabs(QWidget* AParent);
  QWidget* BuildReportPane(QWidget* AParent);
  void updateActions();
  void RunTests(const std::vector<TResultNode*>& ATests);
  // A run of ATests, AIterations times at most when repeating until a failure (0: once).
  void StartRun(const std::vector<TResultNode*>& ATests, int AIterations);
  // Runs the current iteration: in-process, it and the next ones to the end; isolated, it
  // starts the workers and returns.
  void RunIteration();
  // Whether another iteration follows the one that ended with AResults; if not, the run ends.
  bool IterationEnded(testing::TRunResults AResults, const QStringList& AProblems);
  void FinishRun(const testing::TRunResults& AResults, const QStringList& AProblems);
  void ChooseTimeout();
  void ShowTimeout();
  void ChooseJobs();
  void ShowJobs();
  void ChooseUntilFailure();
  // The details pane over the current node.
  void UpdateDetails();
  void BuildHistory(QWidget* ATreePane, QLayout* AFilterRow);
  void LoadHistory();
  void RecordHistory(const testing::TRunResults& AResults);
  void RetryFailed(testing::TRunResults& AResults);
  // Opens the place of a location or failure row (a double click or Enter on it).
  void OpenPlaceOf(const QModelIndex& AViewIndex);
  // The running tests' times, every tick of FTicker.
  void Tick();
  void ShowCounts(std::size_t ARun, std::size_t ATotal, std::size_t AFailures, std::size_t AErrors,
                  std::size_t ASkipped, double ASeconds);
  void ResetProgress(std::size_t ATotal);
  void SetProgressFailed(bool AFailed);
  void StyleProgress();
  // Fits the colours that are not the palette's own (outcomes, the bar) to the palette.
  void ApplyPalette();
  void LoadSettings();
  void ApplyExpansion();
  // Keeps FExpanded up to date with the user's expanding and collapsing.
  void FollowExpansion();
  void SaveReportWithDialog();
  TResultNode* CurrentNode() const;
  void ShowExpanded(const QModelIndex& AViewIndex);
  void FitColumns(int AWidth);
  // The ticked tests that the filter shows, in tree order.
  std::vector<TResultNode*> TickedVisibleTests() const;

  // The executables' errors, shown again after every reset of the results.
  struct TExecutableError {
    QString Program;
    testing::TTestNode* Row;  // a test node that no run takes
    std::string Error;
  };
  void MakeIsolatedRun();
  void ShowExecutableErrors();
  bool IsForeign(const testing::TTestNode* ATest) const;
  bool IsErrorRow(const testing::TTestNode* ATest) const;
  // An executable being listed: its node's "listing..." row, and the thread that lists it.
  struct TListing;
  void StartListing(const QString& APath, double ASeconds);
  // Files the listings that have ended, unless a run is going on.
  void AdoptListings();
  void Adopt(TListing& AListing);
  // Runs AChange on the registry and rebuilds the tree from it, keeping the ticks and results.
  void RebuildTree(const std::function<void()>& AChange = {});

  testing::TTestRegistry& FRegistry;
  std::vector<std::unique_ptr<TExternalSource>> FSources;
  std::vector<TExecutableError> FExecutableErrors;
  std::vector<std::unique_ptr<TListing>> FListings;  // in the order they were added
  QString FReportName = QStringLiteral("orvanetestcase");
  TRunnerSettings FSettings;
  QString FSettingsProblem;
  TWorkerCommand FWorker;
  TIsolatedRun* FIsolatedRun = nullptr;  // made by SetWorker
  std::unique_ptr<TListener> FListener;  // of the run going on
  std::size_t FRunTotal = 0;
  TResultModel* FModel = nullptr;
  TTestFilterModel* FFilter = nullptr;
  QSet<QString> FExpanded;  // keys of the expanded nodes while no filter is set
  bool FApplyingExpansion = false;

  QTreeView* FTree = nullptr;
  QLineEdit* FFilterEdit = nullptr;
  QLabel* FNoMatch = nullptr;  // "No tests match", over the tree
  QProgressBar* FProgress = nullptr;
  QLabel* FCountsLabel = nullptr;
  QPlainTextEdit* FReportView = nullptr;
  QPushButton* FCopyButton = nullptr;
  QPushButton* FSaveButton = nullptr;
  QSplitter* FSplitter = nullptr;
  QTabWidget* FBottomTabs = nullptr;
  TDetailsPane* FDetails = nullptr;
  QTimer* FTicker = nullptr;  // the running tests' times, during a run
  QString FHistoryFile;
  unsigned FRetries = 0;
  THistoryLoader* FHistoryLoader = nullptr;
  THistoryDetails* FHistoryDetails = nullptr;
  QComboBox* FHistoryFilterBox = nullptr;

  QAction* FRunTicked = nullptr;
  QAction* FRunHighlighted = nullptr;
  QAction* FRerunFailed = nullptr;
  QAction* FStop = nullptr;
  QAction* FSaveReport = nullptr;
  QAction* FCopyReport = nullptr;
  QAction* FTickAll = nullptr;
  QAction* FUntickAll = nullptr;
  QAction* FExpandAll = nullptr;
  QAction* FCollapseAll = nullptr;
  QAction* FFocusFilter = nullptr;
  QAction* FQuit = nullptr;
  QAction* FAddExecutable = nullptr;
  QAction* FSortByTime = nullptr;
  QMenu* FContextMenu = nullptr;
  TResultNode* FContextNode = nullptr;  // the row the menu is for; never a detail row
  QAction* FRunNode = nullptr;
  QAction* FCopyMessage = nullptr;
  QAction* FCopyLocation = nullptr;
  QAction* FCopyPath = nullptr;
  QAction* FInProcessAction = nullptr;
  QAction* FTimeoutAction = nullptr;
  QAction* FJobsAction = nullptr;
  QAction* FShuffleAction = nullptr;
  QAction* FUntilFailAction = nullptr;

  struct TCounts {
    std::size_t Run = 0, Total = 0, Failures = 0, Errors = 0, Skipped = 0;
    double Seconds = 0;
  };
  TCounts FCounts;  // as shown, to show them again in a new palette's colours
  bool FProgressFailed = false;

  bool FRunning = false;
  bool FStopRequested = false;
  bool FHasRun = false;
  std::vector<TResultNode*> FRunTests;  // of the run going on, in tree order
  int FIterations = 0;                  // of Run Until Failure; 0 for a plain run
  int FIteration = 0;
  std::uint64_t FSeed = 0;               // of the current iteration's shuffle
  testing::TRunResults FPendingResults;  // of an iteration after which another one follows
  testing::TRunResults FLastResults;
  QByteArray FReport;
};

}  // namespace orvane::runner

// TGUITestRunner: the runner window over a test registry.
//
// The tree shows the registry with a tick per node; the tests run on the GUI thread, one after
// another, and the window repaints between tests. After a run each failed or erroneous test
// shows its message and exception class in rows below it, and the XML report of the run is
// shown in the pane below the tree, from where it can be copied or saved.
//
// Settings (ticked tests, expanded nodes, window geometry) live in an INI file, by default
// <config>/orvane/orvanetestcase.conf; they are written when a run starts and when the window
// closes. What cannot be used of a file is ignored; when Qt can read a file only in part, its
// old content is kept next to it as <file>.corrupt before it is written again.
#pragma once

#include <QMainWindow>
#include <QSet>
#include <QString>

#include <vector>

#include "runner.resultmodel.hpp"
#include "testing.registry.hpp"
#include "testing.run.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTreeView;

namespace orvane::runner {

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

  // The commands of the menus, the tool bar and the shortcuts.
  void RunTicked();       // the ticked tests that the filter shows
  void RunHighlighted();  // the tests at or below the current node
  void RerunFailed();     // the tests that failed or erred in the last run
  void Stop();            // ends a run before its next test
  void CopyReport();      // to the clipboard
  // Writes the report of the last run to APath; false (with the reason in AError) on failure.
  bool SaveReportTo(const QString& APath, QString* AError = nullptr);
  void SetFilter(const QString& AText);
  void SaveSettings();

  bool IsRunning() const noexcept { return FRunning; }
  const testing::TRunResults& LastResults() const noexcept { return FLastResults; }
  QByteArray Report() const { return FReport; }
  QString SettingsProblem() const { return FSettingsProblem; }

  TResultModel& Model() noexcept { return *FModel; }
  TTestFilterModel& FilterModel() noexcept { return *FFilter; }
  QTreeView& TreeView() noexcept { return *FTree; }
  QProgressBar& ProgressBar() noexcept { return *FProgress; }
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

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

 private:
  class TListener;

  void BuildActions();
  void BuildMenus();
  void BuildWidgets();
  void updateActions();
  void RunTests(const std::vector<TResultNode*>& ATests);
  void ShowCounts(std::size_t ARun, std::size_t ATotal, std::size_t AFailures, std::size_t AErrors,
                  double ASeconds);
  void ResetProgress(std::size_t ATotal);
  void SetProgressFailed(bool AFailed);
  void StyleProgress();
  // Fits the colours that are not the palette's own (outcomes, the bar) to the palette.
  void ApplyPalette();
  void LoadSettings();
  void ApplyExpansion();
  void SaveReportWithDialog();
  TResultNode* CurrentNode() const;
  void ShowExpanded(const QModelIndex& AViewIndex);
  // The ticked tests that the filter shows, in tree order.
  std::vector<TResultNode*> TickedVisibleTests() const;

  testing::TTestRegistry& FRegistry;
  QString FSettingsFile;
  QString FSettingsProblem;
  QByteArray FOriginalSettings;  // the file as read, until it has been written once
  TResultModel* FModel = nullptr;
  TTestFilterModel* FFilter = nullptr;
  QSet<QString> FExpanded;  // keys of the expanded nodes while no filter is set
  bool FApplyingExpansion = false;

  QTreeView* FTree = nullptr;
  QLineEdit* FFilterEdit = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FCountsLabel = nullptr;
  QPlainTextEdit* FReportView = nullptr;
  QPushButton* FCopyButton = nullptr;
  QPushButton* FSaveButton = nullptr;
  QSplitter* FSplitter = nullptr;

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

  struct TCounts {
    std::size_t Run = 0, Total = 0, Failures = 0, Errors = 0;
    double Seconds = 0;
  };
  TCounts FCounts;  // as shown, to show them again in a new palette's colours
  bool FProgressFailed = false;

  bool FRunning = false;
  bool FStopRequested = false;
  bool FHasRun = false;
  testing::TRunResults FLastResults;
  QByteArray FReport;
};

}  // namespace orvane::runner

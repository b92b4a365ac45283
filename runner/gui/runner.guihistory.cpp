// The window's part of the test history: the History column and its filter, the loading of the
// history off the GUI thread, and the record of each run.
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <sstream>

#include "runner.externalsource.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.history.store.hpp"
#include "runner.historyrun.hpp"
#include "runner.isolatedrun.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

// Called from BuildTreePane once FTree has its model, but before FNoMatch exists, so nothing here
// may touch FNoMatch directly; the lambdas that use it run later. It hands the reading of the file
// to FHistoryLoader and leaves the column hidden until a result arrives.
void TGUITestRunner::BuildHistory(QWidget* ATreePane, QLayout* AFilterRow) {
  FHistoryFile = history::HistoryFile(QProcessEnvironment::systemEnvironment());
  FHistoryFilterBox = new QComboBox(ATreePane);
  FHistoryFilterBox->setObjectName(QStringLiteral("historyFilter"));
  FHistoryFilterBox->addItem(tr("All tests"), static_cast<int>(THistoryFilter::All));
  FHistoryFilterBox->addItem(tr("Only flaky"), static_cast<int>(THistoryFilter::Flaky));
  FHistoryFilterBox->addItem(tr("Only failing"), static_cast<int>(THistoryFilter::Failing));
  FHistoryFilterBox->addItem(tr("Only slowed down"), static_cast<int>(THistoryFilter::SlowedDown));
  FHistoryFilterBox->setToolTip(
      tr("Show only the tests that the history calls flaky, failing "
         "or slowed down"));
  // Connected after the items are added: the first addItem moves the current index from -1 to 0,
  // which would otherwise run this lambda while FNoMatch is not built yet.
  connect(FHistoryFilterBox, &QComboBox::currentIndexChanged, this, [this] {
    FFilter->SetHistoryFilter(
        static_cast<THistoryFilter>(FHistoryFilterBox->currentData().toInt()));
    // Rows that come back through the filter start out collapsed, so the kept expansion is applied
    // again.
    ApplyExpansion();
    // The filter text plays no part here, as the history filter can empty the tree by itself.
    FNoMatch->setVisible(FFilter->rowCount() == 0);
    updateActions();
  });
  AFilterRow->addWidget(FHistoryFilterBox);

  auto* delegate = new THistoryDelegate(FTree);
  FTree->setItemDelegateForColumn(TResultModel::HistoryColumn, delegate);
  // Fixed, so the user cannot drag it: FitColumns picks its width, from the delegate's hint down
  // to 0.
  FTree->header()->setSectionResizeMode(TResultModel::HistoryColumn, QHeaderView::Fixed);
  FTree->header()->resizeSection(TResultModel::HistoryColumn,
                                 delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()).width());
  // Shown once there is a history to show.
  FTree->header()->setSectionHidden(TResultModel::HistoryColumn, true);

  FHistoryLoader = new THistoryLoader(this);
  connect(FHistoryLoader, &THistoryLoader::Loaded, this,
          [this](std::shared_ptr<const THistoryIndex> AIndex, const QStringList& AWarnings) {
            // Read before the move below, which may leave AIndex null.
            const bool any = !AIndex->empty();
            FModel->SetHistory(std::move(AIndex));
            FTree->viewport()->update();
            FTree->header()->setSectionHidden(TResultModel::HistoryColumn, !any);
            // Follows the hiding or showing, because FitColumns gives a hidden column no room. In
            // a viewport 600 wide, a shown one gets at most 600 - 240 - 190 - 90 = 80.
            FitColumns(FTree->viewport()->width());
            // The same filter is set again, now that the model holds the index it has to go by.
            FFilter->SetHistoryFilter(FFilter->HistoryFilter());
            if (!AWarnings.isEmpty())
              statusBar()->showMessage(AWarnings.join(QLatin1Char(' ')));
            UpdateDetails();
            Q_EMIT HistoryLoaded();
          });
  // After the constructor, so that the program's name given right after it is the source read.
  QTimer::singleShot(0, this, [this] { LoadHistory(); });
}

// An empty name turns the history off: LoadHistory then clears the model, and RecordHistory
// returns at once.
void TGUITestRunner::SetHistoryFile(const QString& AFile) {
  FHistoryFile = AFile;
  LoadHistory();
}

bool TGUITestRunner::HistoryLoading() const noexcept {
  return FHistoryLoader->Loading();
}

// Without a file, HistoryLoaded is emitted before this returns; otherwise it comes from the Loaded
// handler. A listener must therefore be connected before the call.
void TGUITestRunner::LoadHistory() {
  if (FHistoryFile.isEmpty()) {
    FModel->SetHistory(nullptr);
    FTree->viewport()->update();
    FTree->header()->setSectionHidden(TResultModel::HistoryColumn, true);
    UpdateDetails();
    Q_EMIT HistoryLoaded();
    return;
  }
  // An executable's tests are recorded under its own name, as the command line records them.
  std::set<std::string> executables;
  for (const auto& source : FSources)
    executables.insert(source->Name().toStdString());
  FHistoryLoader->Load(FHistoryFile, FReportName.toStdString(), std::move(executables));
}

void TGUITestRunner::RecordHistory(const testing::TRunResults& AResults) {
  if (FHistoryFile.isEmpty())
    return;
  THistoryOptions options;
  options.File = FHistoryFile;
  std::ostringstream warnings;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  RecordRun(options, FReportName, AResults,
            now - static_cast<std::int64_t>(AResults.ElapsedSeconds * 1000), warnings,
            [this](const testing::TTestNode* ATest) -> std::optional<TTestOrigin> {
              // The first source that lists the test gives its origin; a test that no source lists
              // gets none.
              for (const auto& source : FSources)
                if (source->Listed(ATest) != nullptr)
                  return TTestOrigin{source->Name().toStdString(), source->Program()};
              return std::nullopt;
            });
  // Appended, so that the message already shown stays readable.
  if (!warnings.str().empty())
    statusBar()->showMessage(statusBar()->currentMessage() + QLatin1Char(' ') +
                             QString::fromLocal8Bit(warnings.str()).trimmed());
  // Read back so that the column takes in the run just recorded.
  LoadHistory();
}

void TGUITestRunner::RetryFailed(testing::TRunResults& AResults) {
  std::ostringstream report;
  testing::TTestListener quiet;
  // Qualified, since the plain name would find this method and hide the free function.
  orvane::runner::RetryFailed(
      FRetries,
      [this](const std::vector<testing::TTestNode*>& ATests,
             const std::vector<unsigned>& AIterations,
             testing::TTestListener& AListener) -> testing::TRunResults {
        statusBar()->showMessage(
            tr("Running %n failed test(s) again", "", static_cast<int>(ATests.size())));
        // One foreign test is enough to send the whole batch to the isolated run.
        if (!RunsIsolated() &&
            std::none_of(ATests.begin(), ATests.end(),
                         [this](const testing::TTestNode* ATest) { return IsForeign(ATest); }))
          return testing::RunTests(ATests, &AListener);
        // A worker of its own, so that the retried test starts in a fresh process.
        TIsolatedRun again(FWorker);
        again.SetTimeout(FSettings.TimeoutSeconds);
        again.SetJobs(FSettings.Jobs);
        // Borrowed pointers: FSources keeps the ownership and outlives the local run.
        std::vector<TTestSource*> sources;
        for (const auto& source : FSources)
          sources.push_back(source.get());
        again.SetSources(std::move(sources));
        return again.Run(ATests, &AListener, AIterations);
      },
      quiet, report, AResults);
  // Only tests with a second attempt can differ from what their row shows; a test without a node
  // is passed over.
  for (const testing::TTestResult& result : AResults.Results)
    if (result.Attempts > 1)
      if (TResultNode* node = FModel->Tree().Find(result.Test))
        FModel->SetResult(*node, result);
}

}  // namespace orvane::runner

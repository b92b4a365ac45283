#include "runner.guitestrunner.hpp"

#include <QAction>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "runner.isolatedrun.hpp"
#include "testing.xml.hpp"

namespace orvane::runner {

using testing::TTestOutcome;

namespace {

// The widths and heights the window keeps for the tree when space runs short.
constexpr int kNameWidth = 240;  // the Test column, at the least
constexpr int kResultWidth = 190, kResultMinWidth = 110;
constexpr int kTimeWidth = 90, kTimeMinWidth = 70;
constexpr int kTreePaneHeight = 240;  // the filter box, the header and some rows

// Splits the tree from the report. When the window gets lower, the report gives up its room
// first, down to its minimum, while the tree keeps kTreePaneHeight; when it grows again, the
// report gets back to the height the user gave it.
class TPaneSplitter : public QSplitter {
 public:
  explicit TPaneSplitter(QWidget* AParent) : QSplitter(Qt::Vertical, AParent) {
    connect(this, &QSplitter::splitterMoved, this, [this] { FReportHeight = sizes().value(1); });
  }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override {
    QSplitter::resizeEvent(AEvent);
    const QList<int> now = sizes();
    if (count() != 2 || now.value(0) + now.value(1) <= 0)
      return;
    if (FReportHeight < 0)
      FReportHeight = now[1];  // the first layout's, or the one the settings restored
    const int total = now[0] + now[1];
    const int report = std::max(widget(1)->minimumSizeHint().height(),
                                std::min(FReportHeight, total - kTreePaneHeight));
    setSizes({total - report, report});
  }

 private:
  int FReportHeight = -1;
};

QString Key(const TResultNode& ANode) {
  return QString::fromStdString(ANode.Key());
}

// Nodes whose expansion is kept: those that hold nodes of the registry.
bool KeepsExpansion(const TResultNode& ANode) {
  return !ANode.IsDetail() && !ANode.IsTest() && ANode.Parent() != nullptr;
}

// The mean colour of an image's opaque pixels.
QColor MeanOpaqueColour(const QImage& AImage) {
  double red = 0, green = 0, blue = 0;
  int count = 0;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x)
      if (const QColor c = AImage.pixelColor(x, y); c.alpha() > 200) {
        red += c.redF();
        green += c.greenF();
        blue += c.blueF();
        ++count;
      }
  if (count == 0)
    return {};
  return QColor::fromRgbF(static_cast<float>(red / count), static_cast<float>(green / count),
                          static_cast<float>(blue / count));
}

// The style's icons are drawn for a light theme; a monochrome one that would not stand out on
// APalette's window colour (a dark play arrow on a dark tool bar) is redrawn in the button
// text colour.
QIcon ReadableIcon(const QIcon& AIcon, const QPalette& APalette) {
  QList<QSize> sizes = AIcon.availableSizes();
  if (sizes.isEmpty())
    sizes = {QSize(16, 16), QSize(24, 24), QSize(32, 32)};
  const QColor window = APalette.color(QPalette::Window);
  QIcon readable;
  for (const QSize& size : sizes) {
    QPixmap pixmap = AIcon.pixmap(size);
    const QColor mean = MeanOpaqueColour(pixmap.toImage());
    // Only monochrome icons are redrawn; a coloured one would lose its drawing.
    if (mean.isValid() && mean.hslSaturation() < 64 && ContrastRatio(mean, window) < 3.0) {
      QPainter painter(&pixmap);
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pixmap.rect(), APalette.color(QPalette::ButtonText));
    }
    readable.addPixmap(pixmap);
  }
  return readable;
}

template <typename F>
void ForEachNode(TResultNode& ANode, const F& AVisit) {
  AVisit(ANode);
  for (const auto& child : ANode.Children())
    ForEachNode(*child, AVisit);
}

}  // namespace

// Shows each test's result as it ends. A run on the GUI thread also lets the window repaint
// between tests; a run in a worker need not, as the window's event loop goes on meanwhile.
class TGUITestRunner::TListener : public testing::TTestListener {
 public:
  TListener(TGUITestRunner& AWindow, std::size_t ATotal, bool AInProcess)
      : FWindow(AWindow), FTotal(ATotal), FInProcess(AInProcess) {
    FClock.start();
  }

  void TestStarted(const testing::TTestNode& ATest) override {
    const QString path = QString::fromStdString(ATest.Path("/"));
    FWindow.statusBar()->showMessage(tr("Running %1").arg(path));
    Q_EMIT FWindow.TestStarted(path);
    if (FInProcess)
      QCoreApplication::processEvents();
  }

  void TestEnded(const testing::TTestResult& AResult) override {
    ++FRun;
    FFailures += AResult.Outcome == TTestOutcome::Failed;
    FErrors += AResult.Outcome == TTestOutcome::Error;
    TResultModel& model = FWindow.Model();
    if (TResultNode* node = model.Tree().Find(AResult.Test)) {
      model.SetResult(*node, AResult);
      if (AResult.Outcome == TTestOutcome::Failed || AResult.Outcome == TTestOutcome::Error)
        FWindow.ShowExpanded(FWindow.ViewIndexOf(node));
    }
    FWindow.FProgress->setValue(static_cast<int>(FRun));
    FWindow.SetProgressFailed(FFailures + FErrors > 0);
    FWindow.ShowCounts(FRun, FTotal, FFailures, FErrors,
                       static_cast<double>(FClock.nsecsElapsed()) / 1e9);
    if (FInProcess)
      QCoreApplication::processEvents();
  }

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

  connect(FTree, &QTreeView::expanded, this, [this](const QModelIndex& AIndex) {
    if (FApplyingExpansion || !FFilter->Text().isEmpty())
      return;
    if (TResultNode* node = FModel->NodeOf(FFilter->mapToSource(AIndex));
        node && KeepsExpansion(*node))
      FExpanded.insert(Key(*node));
  });
  connect(FTree, &QTreeView::collapsed, this, [this](const QModelIndex& AIndex) {
    if (FApplyingExpansion || !FFilter->Text().isEmpty())
      return;
    if (TResultNode* node = FModel->NodeOf(FFilter->mapToSource(AIndex)))
      FExpanded.remove(Key(*node));
  });
  connect(FModel, &QAbstractItemModel::dataChanged, this, [this] { updateActions(); });
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(); });
  FTree->setCurrentIndex(FFilter->index(0, 0));
  ShowCounts(0, FModel->Tree().Tests(FModel->Tree().Root()).size(), 0, 0, 0);
  ApplyPalette();
  statusBar()->showMessage(FSettingsProblem.isEmpty() ? tr("Ready") : FSettingsProblem);
  updateActions();
}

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

  FInProcessAction = NewAction(
      {tr("Run Tests &In-Process"),
       {},
       tr("Run the tests on the window's own thread, as a debugger wants them; a crashing test "
          "then ends the program")},
      [this] { SetInProcess(FInProcessAction->isChecked()); });
  FInProcessAction->setCheckable(true);
  FTimeoutAction = NewAction({tr("Time &Limit per Test...")}, [this] { ChooseTimeout(); });

  FTickAll =
      NewAction({tr("&Tick All")}, [this] { FModel->SetTicked(FModel->Tree().Root(), true); });
  FUntickAll =
      NewAction({tr("&Untick All")}, [this] { FModel->SetTicked(FModel->Tree().Root(), false); });
  FExpandAll = NewAction({tr("&Expand All")}, [this] { FTree->expandAll(); });
  FCollapseAll = NewAction({tr("C&ollapse All")}, [this] {
    FTree->collapseAll();
    FTree->expand(FFilter->index(0, 0));
  });
  FFocusFilter =
      NewAction({tr("&Filter Tests"), QKeySequence::keyBindings(QKeySequence::Find)}, [this] {
        FFilterEdit->setFocus();
        FFilterEdit->selectAll();
      });
  FQuit = NewAction({tr("&Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}}, [this] { close(); });
}

void TGUITestRunner::BuildTreeActions() {
  FSortByTime = new QAction(tr("Sort by &Time, Longest First"), this);
  FSortByTime->setCheckable(true);
  FSortByTime->setToolTip(tr("Order the tree by time; the tests still run in their own order"));
  connect(FSortByTime, &QAction::toggled, this, [this](bool AOn) { SetSortedByTime(AOn); });
}

void TGUITestRunner::BuildContextMenu() {
  FContextMenu = new QMenu(this);
  FRunNode = FContextMenu->addAction(tr("&Run"), this, [this] {
    if (FContextNode != nullptr)
      RunTests(FModel->Tree().Tests(*FContextNode));
  });
  FContextMenu->addSeparator();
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
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& APosition) {
    if (QMenu* menu = ContextMenuFor(FTree->indexAt(APosition)))
      menu->popup(FTree->viewport()->mapToGlobal(APosition));
  });
}

QMenu* TGUITestRunner::ContextMenuFor(const QModelIndex& AViewIndex) {
  TResultNode* node = FModel->NodeOf(FFilter->mapToSource(AViewIndex));
  // A detail row stands for its test; registry nodes live as long as the window.
  FContextNode = node != nullptr && node->IsDetail() ? node->Parent() : node;
  UpdateContextActions();
  return FContextNode != nullptr ? FContextMenu : nullptr;
}

void TGUITestRunner::UpdateContextActions() {
  if (FContextMenu == nullptr)
    return;
  const TResultNode* node = FContextNode;
  const bool test = !FRunning && node != nullptr && node->IsTest();
  FRunNode->setEnabled(!FRunning && node != nullptr && !FModel->Tree().Tests(*node).empty());
  FCopyMessage->setEnabled(test && !node->Result().Message.empty());
  FCopyLocation->setEnabled(test && !node->Result().Location().empty());
  FCopyPath->setEnabled(test);
}

void TGUITestRunner::SetSortedByTime(bool AOn) {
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
  file->addAction(FQuit);

  QMenu* run = menuBar()->addMenu(tr("&Run"));
  run->addAction(FRunTicked);
  run->addAction(FRunHighlighted);
  run->addAction(FRerunFailed);
  run->addSeparator();
  run->addAction(FStop);
  run->addSeparator();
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
  bar->setObjectName(QStringLiteral("runToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addAction(FRunTicked);
  bar->addAction(FRunHighlighted);
  bar->addAction(FRerunFailed);
  bar->addAction(FStop);
  bar->addSeparator();
  bar->addAction(FSaveReport);
}

void TGUITestRunner::BuildWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 4);

  FProgress = new QProgressBar(central);
  FProgress->setTextVisible(true);
  ResetProgress(FModel->Tree().Tests(FModel->Tree().Root()).size());
  FProgress->setMinimumHeight(22);
  SetProgressFailed(false);
  layout->addWidget(FProgress);

  FCountsLabel = new QLabel(central);
  FCountsLabel->setTextFormat(Qt::RichText);
  FCountsLabel->setContentsMargins(2, 2, 2, 4);
  FCountsLabel->setToolTip(
      tr("Wall time: the clock time of the whole run, from the first test's start to the last "
         "test's end"));
  layout->addWidget(FCountsLabel);

  FSplitter = new TPaneSplitter(central);
  FSplitter->setObjectName(QStringLiteral("splitter"));
  FSplitter->setChildrenCollapsible(false);

  auto* treePane = new QWidget(FSplitter);
  auto* treeLayout = new QVBoxLayout(treePane);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  FFilterEdit = new QLineEdit(treePane);
  FFilterEdit->setPlaceholderText(tr("Filter tests by name (Ctrl+F)"));
  FFilterEdit->setClearButtonEnabled(true);
  connect(FFilterEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    FFilter->SetText(AText);
    ApplyExpansion();
    FNoMatch->setVisible(FFilter->rowCount() == 0 && !FFilter->Text().isEmpty());
    updateActions();
  });
  FFilterEdit->installEventFilter(this);
  treeLayout->addWidget(FFilterEdit);

  FTree = new QTreeView(treePane);
  FTree->setModel(FFilter);
  FTree->setAlternatingRowColors(true);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  FTree->setUniformRowHeights(true);
  FTree->setAllColumnsShowFocus(true);
  FTree->header()->setStretchLastSection(false);
  FTree->header()->setSectionResizeMode(TResultModel::NameColumn, QHeaderView::Stretch);
  FTree->header()->setSectionResizeMode(TResultModel::ResultColumn, QHeaderView::Interactive);
  FTree->header()->setSectionResizeMode(TResultModel::TimeColumn, QHeaderView::Interactive);
  FTree->header()->resizeSection(TResultModel::ResultColumn, kResultWidth);
  FTree->header()->resizeSection(TResultModel::TimeColumn, kTimeWidth);
  FTree->setMinimumWidth(kNameWidth + kResultMinWidth + kTimeMinWidth +
                         style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                         2 * FTree->frameWidth());
  FTree->setIconSize(QSize(16, 16));
  treeLayout->addWidget(FTree);
  // Over the empty tree, where the rows would be.
  FNoMatch = new QLabel(tr("No tests match"), FTree->viewport());
  FNoMatch->setObjectName(QStringLiteral("noMatch"));
  FNoMatch->setAlignment(Qt::AlignCenter);
  FNoMatch->setForegroundRole(QPalette::PlaceholderText);
  FNoMatch->hide();
  FTree->viewport()->installEventFilter(this);

  auto* reportPane = new QGroupBox(tr("XML report of the last run"), FSplitter);
  auto* reportLayout = new QVBoxLayout(reportPane);
  FReportView = new QPlainTextEdit(reportPane);
  FReportView->setReadOnly(true);
  FReportView->setLineWrapMode(QPlainTextEdit::NoWrap);
  FReportView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FReportView->setPlaceholderText(tr("Run tests to see their report here."));
  reportLayout->addWidget(FReportView);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  FCopyButton = new QPushButton(tr("Copy"), reportPane);
  FCopyButton->setToolTip(tr("Copy the report to the clipboard (Ctrl+Shift+C)"));
  connect(FCopyButton, &QPushButton::clicked, this, [this] { CopyReport(); });
  FSaveButton = new QPushButton(tr("Save..."), reportPane);
  FSaveButton->setToolTip(tr("Save the report to a file (Ctrl+S)"));
  connect(FSaveButton, &QPushButton::clicked, this, [this] { SaveReportWithDialog(); });
  buttons->addWidget(FCopyButton);
  buttons->addWidget(FSaveButton);
  reportLayout->addLayout(buttons);

  FSplitter->addWidget(treePane);
  FSplitter->addWidget(reportPane);
  FSplitter->setStretchFactor(0, 3);
  FSplitter->setStretchFactor(1, 1);
  layout->addWidget(FSplitter, 1);
  setCentralWidget(central);
}

QString TGUITestRunner::CountOfTests(std::size_t ACount) {
  return ACount == 1 ? tr("1 test") : tr("%1 tests").arg(ACount);
}

QString TGUITestRunner::RunSummary(const testing::TRunResults& AResults, std::size_t APlanned,
                                   bool AStopped) {
  const std::size_t run = AResults.RunCount();
  const std::size_t failed = AResults.FailureCount() + AResults.ErrorCount();
  QString summary;
  if (run == 0)
    summary = tr("No tests ran.");
  else if (failed == 0)
    summary = run == 1 ? tr("The test passed.") : tr("All %1 passed.").arg(CountOfTests(run));
  else
    summary = run == 1 ? tr("The test did not pass.")
                       : tr("%1 of %2 did not pass.").arg(failed).arg(CountOfTests(run));
  if (AStopped)
    summary = tr("Stopped after %1 of %2. ").arg(run).arg(CountOfTests(APlanned)) + summary;
  return summary;
}

QString TGUITestRunner::CountsText() const {
  return FCountsLabel->text();
}

void TGUITestRunner::ShowCounts(std::size_t ARun, std::size_t ATotal, std::size_t AFailures,
                                std::size_t AErrors, double ASeconds) {
  FCounts = {ARun, ATotal, AFailures, AErrors, ASeconds};
  const QColor background = palette().color(QPalette::Window);
  auto colour = [&](std::size_t ACount, TTestOutcome AOutcome) {
    if (ACount == 0)
      return QStringLiteral("<b>%1</b>").arg(ACount);
    return QStringLiteral("<b style=\"color:%1\">%2</b>")
        .arg(ReadableOn(OutcomeColour(AOutcome), {background}).name())
        .arg(ACount);
  };
  FCountsLabel->setText(
      tr("Tests run: <b>%1</b> of %2&nbsp;&nbsp;&nbsp;&nbsp;Failures: %3&nbsp;&nbsp;&nbsp;&nbsp;"
         "Errors: %4&nbsp;&nbsp;&nbsp;&nbsp;Wall time: <b>%5</b>")
          .arg(ARun)
          .arg(ATotal)
          .arg(colour(AFailures, TTestOutcome::Failed), colour(AErrors, TTestOutcome::Error))
          .arg(FormatSeconds(ASeconds)));
}

void TGUITestRunner::ResetProgress(std::size_t ATotal) {
  // A range of 0..0 would make the bar a busy indicator; an empty tree shows an empty bar.
  FProgress->setRange(0, std::max<int>(1, static_cast<int>(ATotal)));
  FProgress->setValue(0);
  FProgress->setFormat(ATotal == 0   ? tr("No tests")
                       : ATotal == 1 ? tr("%v of 1 test")
                                     : tr("%v of %m tests"));
}

QColor TGUITestRunner::ProgressColour() const {
  // The bar's text runs over the chunk too, so the chunk is fitted to the text colour.
  return ReadableOn(OutcomeColour(FProgressFailed ? TTestOutcome::Failed : TTestOutcome::Passed),
                    {palette().color(QPalette::Text)});
}

void TGUITestRunner::SetProgressFailed(bool AFailed) {
  // Restyling repolishes the bar; done only when the colour changes, not after every test.
  if (!FProgress->styleSheet().isEmpty() && FProgressFailed == AFailed)
    return;
  FProgressFailed = AFailed;
  FProgress->setProperty("failed", AFailed);
  StyleProgress();
}

void TGUITestRunner::StyleProgress() {
  const QPalette colours = palette();
  FProgress->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 3px; "
                     "text-align: center; background: %2; color: %3; }"
                     "QProgressBar::chunk { background-color: %4; }")
          .arg(colours.color(QPalette::Mid).name(), colours.color(QPalette::Base).name(),
               colours.color(QPalette::Text).name(), ProgressColour().name()));
}

void TGUITestRunner::ApplyPalette() {
  const std::pair<QAction*, QStyle::StandardPixmap> icons[] = {
      {FRunTicked, QStyle::SP_MediaPlay},         {FRunHighlighted, QStyle::SP_MediaSeekForward},
      {FRerunFailed, QStyle::SP_BrowserReload},   {FStop, QStyle::SP_MediaStop},
      {FSaveReport, QStyle::SP_DialogSaveButton},
  };
  for (const auto& [action, icon] : icons)
    action->setIcon(ReadableIcon(style()->standardIcon(icon), palette()));
  // The window's: its children get a new palette only after the window has handled it.
  FModel->SetPalette(palette());
  StyleProgress();
  ShowCounts(FCounts.Run, FCounts.Total, FCounts.Failures, FCounts.Errors, FCounts.Seconds);
}

void TGUITestRunner::FitColumns(int AWidth) {
  // The Test column stretches; below kNameWidth the Result column, then the Time column, give
  // up their room first.
  QHeaderView* header = FTree->header();
  const int shownResult = header->sectionSize(TResultModel::ResultColumn);
  const int shownTime = header->sectionSize(TResultModel::TimeColumn);
  if (AWidth - shownResult - shownTime >= kNameWidth && shownResult >= kResultWidth &&
      shownTime >= kTimeWidth)
    return;  // room enough: the widths the user gave stay
  const int spare = AWidth - kNameWidth;
  const int result = std::clamp(spare - kTimeWidth, kResultMinWidth, kResultWidth);
  const int time = std::clamp(spare - result, kTimeMinWidth, kTimeWidth);
  header->resizeSection(TResultModel::ResultColumn, result);
  header->resizeSection(TResultModel::TimeColumn, time);
}

bool TGUITestRunner::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (FTree != nullptr && AWatched == FTree->viewport() && AEvent->type() == QEvent::Resize) {
    FNoMatch->setGeometry(FTree->viewport()->rect());
    FitColumns(FTree->viewport()->width());
  }
  if (AWatched == FFilterEdit &&
      (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress)) {
    // Esc in a filter box with text clears it; otherwise, and always during a run, it stops.
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !FRunning &&
        !FFilterEdit->text().isEmpty()) {
      AEvent->accept();
      if (AEvent->type() == QEvent::KeyPress)
        FFilterEdit->clear();
      return AEvent->type() == QEvent::KeyPress;
    }
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

void TGUITestRunner::changeEvent(QEvent* AEvent) {
  QMainWindow::changeEvent(AEvent);
  // A theme change reaches the window as a new palette; the colours picked for the old one go.
  if (AEvent->type() == QEvent::PaletteChange && FProgress != nullptr)
    ApplyPalette();
}

void TGUITestRunner::ShowExpanded(const QModelIndex& AViewIndex) {
  FTree->expand(AViewIndex);
  // After the rows a node had went and new ones came (a rerun's failures), the view can keep
  // the node marked expanded over an outdated layout that does not show the new rows.
  if (FFilter->rowCount(AViewIndex) > 0 && FTree->indexBelow(AViewIndex).parent() != AViewIndex)
    FTree->doItemsLayout();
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

void TGUITestRunner::updateActions() {
  const bool anyTicked = !TickedVisibleTests().empty();
  TResultNode* current = CurrentNode();
  const bool anyFailed = FLastResults.FailureCount() + FLastResults.ErrorCount() > 0;
  FRunTicked->setEnabled(!FRunning && anyTicked);
  FRunHighlighted->setEnabled(!FRunning && current != nullptr &&
                              !FModel->Tree().Tests(*current).empty());
  FRerunFailed->setEnabled(!FRunning && anyFailed);
  FStop->setEnabled(FRunning && !FStopRequested);
  FSaveReport->setEnabled(!FRunning && FHasRun);
  FCopyReport->setEnabled(!FRunning && FHasRun);
  FCopyButton->setEnabled(FCopyReport->isEnabled());
  FSaveButton->setEnabled(FSaveReport->isEnabled());
  FInProcessAction->setEnabled(!FRunning && !FWorker.IsEmpty());
  FInProcessAction->setChecked(!RunsIsolated());
  FTimeoutAction->setEnabled(!FRunning);
  UpdateContextActions();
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
  FSettings.TimeoutSeconds = ASeconds > 0 ? ASeconds : 0;
  ShowTimeout();
}

void TGUITestRunner::ShowTimeout() {
  const double seconds = FSettings.TimeoutSeconds;
  FTimeoutAction->setText(
      seconds > 0 ? tr("Time &Limit per Test (%1 s)...").arg(QString::number(seconds, 'g', 12))
                  : tr("Time &Limit per Test (none)..."));
}

void TGUITestRunner::ChooseTimeout() {
  bool ok = false;
  const double seconds = QInputDialog::getDouble(
      this, tr("Time Limit per Test"),
      tr("Seconds a test may run in its worker before it counts as an error (0: no limit):"),
      FSettings.TimeoutSeconds, 0, 86400, 1, &ok);
  if (ok)
    SetTimeoutSeconds(seconds);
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

  std::vector<testing::TTestNode*> nodes;
  nodes.reserve(ATests.size());
  for (TResultNode* test : ATests)
    nodes.push_back(test->Test());
  FRunTotal = ATests.size();
  const bool isolated = RunsIsolated();
  FListener = std::make_unique<TListener>(*this, ATests.size(), !isolated);
  if (isolated) {
    // The window's event loop goes on; FinishRun follows the worker's last report.
    FIsolatedRun->SetTimeout(FSettings.TimeoutSeconds);
    FIsolatedRun->Start(std::move(nodes), FListener.get());
    return;
  }
  FinishRun(testing::RunTests(nodes, FListener.get()), {});
}

void TGUITestRunner::FinishRun(const testing::TRunResults& AResults, const QStringList& AProblems) {
  FLastResults = AResults;
  FRunning = false;
  FHasRun = true;

  FReport = testing::XmlReport(FLastResults, FReportName);
  FReportView->setPlainText(QString::fromUtf8(FReport));
  ShowCounts(FLastResults.RunCount(), FRunTotal, FLastResults.FailureCount(),
             FLastResults.ErrorCount(), FLastResults.ElapsedSeconds);
  QString summary = RunSummary(FLastResults, FRunTotal, FStopRequested);
  if (!AProblems.isEmpty())
    summary += QLatin1Char(' ') + AProblems.join(QLatin1Char(' '));
  statusBar()->showMessage(summary);
  FStopRequested = false;
  updateActions();
  Q_EMIT RunFinished();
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

void TGUITestRunner::ApplyExpansion() {
  FApplyingExpansion = true;
  if (!FFilter->Text().isEmpty()) {
    FTree->expandAll();
  } else {
    FTree->expand(FFilter->index(0, 0));
    ForEachNode(FModel->Tree().Root(), [this](TResultNode& ANode) {
      if (!KeepsExpansion(ANode))
        return;
      const QModelIndex index = ViewIndexOf(&ANode);
      FTree->setExpanded(index, FExpanded.contains(Key(ANode)));
    });
  }
  FApplyingExpansion = false;
}

void TGUITestRunner::LoadSettings() {
  // First start, or nothing usable: every test ticked, the tree expanded down to the tests.
  ForEachNode(FModel->Tree().Root(), [this](TResultNode& ANode) {
    if (KeepsExpansion(ANode))
      FExpanded.insert(Key(ANode));
  });
  resize(1000, 840);
  FSettings.Load();
  FSettingsProblem = FSettings.Problem();
  ShowTimeout();
  const QSet<QString> known(FSettings.Known.begin(), FSettings.Known.end());
  const QSet<QString> ticked(FSettings.Ticked.begin(), FSettings.Ticked.end());
  const QSet<QString> expanded(FSettings.Expanded.begin(), FSettings.Expanded.end());
  // A node the file does not know (new since it was written) keeps its first-start state;
  // names in the file that no longer exist are simply not found.
  ForEachNode(FModel->Tree().Root(), [&](TResultNode& ANode) {
    const QString key = Key(ANode);
    if (!known.contains(key))
      return;
    if (ANode.IsTest())
      FModel->SetTicked(ANode, ticked.contains(key));
    else if (KeepsExpansion(ANode) && !expanded.contains(key))
      FExpanded.remove(key);
  });
  if (!FSettings.Geometry.isEmpty())
    restoreGeometry(FSettings.Geometry);
  if (!FSettings.Splitter.isEmpty())
    FSplitter->restoreState(FSettings.Splitter);
}

void TGUITestRunner::SaveSettings() {
  QStringList known, ticked, expanded;
  ForEachNode(FModel->Tree().Root(), [&](TResultNode& ANode) {
    if (ANode.IsDetail() || ANode.Parent() == nullptr)
      return;
    const QString key = Key(ANode);
    known << key;
    if (ANode.IsTest() && FModel->Tree().Tick(ANode) == TTickState::Ticked)
      ticked << key;
    if (KeepsExpansion(ANode) && FExpanded.contains(key))
      expanded << key;
  });
  FSettings.Known = known;
  FSettings.Ticked = ticked;
  FSettings.Expanded = expanded;
  FSettings.Geometry = saveGeometry();
  FSettings.Splitter = FSplitter->saveState();
  FSettings.Save();
  FSettingsProblem = FSettings.Problem();
  if (!FSettingsProblem.isEmpty() && !FRunning)
    statusBar()->showMessage(FSettingsProblem);
}

void TGUITestRunner::closeEvent(QCloseEvent* AEvent) {
  // A run in progress ends after its current test; the settings are kept either way.
  Stop();
  SaveSettings();
  AEvent->accept();
}

}  // namespace orvane::runner

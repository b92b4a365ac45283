// The window's widgets and their looks: the layout of the progress bar, the counts line, the
// filter box, the tree and the report pane; the columns' widths in a small window; the
// progress bar's and the counts' colours; and the fitting of colours and icons to the palette,
// so that a dark theme reads as well as a light one.
#include "runner.guitestrunner.hpp"

#include <QAction>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "runner.detailspane.hpp"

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

}  // namespace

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
  QWidget* treePane = BuildTreePane(FSplitter);
  BuildBottomTabs(FSplitter);
  FSplitter->addWidget(treePane);
  FSplitter->addWidget(FBottomTabs);
  FSplitter->setStretchFactor(0, 3);
  FSplitter->setStretchFactor(1, 1);
  layout->addWidget(FSplitter, 1);
  setCentralWidget(central);
}

QWidget* TGUITestRunner::BuildTreePane(QWidget* AParent) {
  auto* treePane = new QWidget(AParent);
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
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(FFilterEdit, 1);
  treeLayout->addLayout(filterRow);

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
  BuildHistory(treePane, filterRow);
  // Over the empty tree, where the rows would be.
  FNoMatch = new QLabel(tr("No tests match"), FTree->viewport());
  FNoMatch->setObjectName(QStringLiteral("noMatch"));
  FNoMatch->setAlignment(Qt::AlignCenter);
  FNoMatch->setForegroundRole(QPalette::PlaceholderText);
  FNoMatch->hide();
  FTree->viewport()->installEventFilter(this);
  return treePane;
}

void TGUITestRunner::BuildBottomTabs(QWidget* AParent) {
  // Below the tree: the current test's details, and the report of the last run.
  FBottomTabs = new QTabWidget(AParent);
  FBottomTabs->setObjectName(QStringLiteral("bottomTabs"));
  FDetails = new TDetailsPane(FBottomTabs);
  FHistoryDetails = new THistoryDetails(FDetails);
  FDetails->layout()->addWidget(FHistoryDetails);
  connect(FDetails, &TDetailsPane::Status, this,
          [this](const QString& AMessage) { statusBar()->showMessage(AMessage, 10000); });
  FBottomTabs->addTab(FDetails, tr("&Details"));
  FBottomTabs->addTab(BuildReportPane(FBottomTabs), tr("&XML Report of the Last Run"));
}

QWidget* TGUITestRunner::BuildReportPane(QWidget* AParent) {
  auto* reportPane = new QWidget(AParent);
  auto* reportLayout = new QVBoxLayout(reportPane);
  reportLayout->setContentsMargins(4, 4, 4, 4);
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
  return reportPane;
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
  // A pass after a failed attempt is a pass, but one worth seeing.
  if (const std::size_t flaky = AResults.FlakyCount(); flaky > 0)
    summary = summary.chopped(1) + tr(", %1 flaky.").arg(flaky);
  if (AStopped)
    summary = tr("Stopped after %1 of %2. ").arg(run).arg(CountOfTests(APlanned)) + summary;
  return summary;
}

QString TGUITestRunner::CountsText() const {
  return FCountsLabel->text();
}

void TGUITestRunner::ShowCounts(std::size_t ARun, std::size_t ATotal, std::size_t AFailures,
                                std::size_t AErrors, std::size_t ASkipped, double ASeconds) {
  FCounts = {ARun, ATotal, AFailures, AErrors, ASkipped, ASeconds};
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
         "Errors: %4&nbsp;&nbsp;&nbsp;&nbsp;Skipped: %5&nbsp;&nbsp;&nbsp;&nbsp;"
         "Wall time: <b>%6</b>")
          .arg(ARun)
          .arg(ATotal)
          .arg(colour(AFailures, TTestOutcome::Failed), colour(AErrors, TTestOutcome::Error),
               colour(ASkipped, TTestOutcome::Skipped), FormatSeconds(ASeconds)));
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
  ShowCounts(FCounts.Run, FCounts.Total, FCounts.Failures, FCounts.Errors, FCounts.Skipped,
             FCounts.Seconds);
}

void TGUITestRunner::FitColumns(int AWidth) {
  // The Test column stretches; below kNameWidth the Result column, then the Time column, give
  // up their room first.
  QHeaderView* header = FTree->header();
  // The History column gives up its room before the others do.
  if (!header->isSectionHidden(TResultModel::HistoryColumn)) {
    const int history = std::clamp(AWidth - kNameWidth - kResultWidth - kTimeWidth, 0,
                                   FTree->itemDelegateForColumn(TResultModel::HistoryColumn)
                                       ->sizeHint(QStyleOptionViewItem(), QModelIndex())
                                       .width());
    if (header->sectionSize(TResultModel::HistoryColumn) != history)
      header->resizeSection(TResultModel::HistoryColumn, history);
    AWidth -= history;
  }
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

}  // namespace orvane::runner

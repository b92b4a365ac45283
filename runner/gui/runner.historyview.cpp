/*
 * Loads the run history of tests and draws it. THistoryLoader reads the store on a worker thread,
 * builds an index of entries by test path and emits it as Loaded on its own thread. The delegate
 * and the filter work from an entry's summary, while THistoryDetails lists the latest runs and
 * gives the same runs to its THistoryPlot. MarkColour serves marks, dots and list text alike, so a
 * run looks the same in each. Runs are held oldest first, and the list walks them backwards.
 */
#include "runner.historyview.hpp"

#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextBrowser>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "runner.history.report.hpp"
#include "runner.history.store.hpp"
#include "runner.resultmodel.hpp"

namespace orvane::runner {

using history::TOutcome;

// All is answered before the null check, so a test without history passes All and fails the other
// filters.
bool PassesHistoryFilter(const THistoryEntry* AEntry, THistoryFilter AFilter) {
  if (AFilter == THistoryFilter::All)
    return true;
  if (AEntry == nullptr)
    return false;
  const history::TSummary& summary = AEntry->Summary;
  switch (AFilter) {
    case THistoryFilter::Flaky:
      return summary.Has(history::kFlaky);
    case THistoryFilter::Failing:
      return summary.LastBad();
    case THistoryFilter::SlowedDown:
      return summary.SlowedDown;
    case THistoryFilter::All:
      break;
  }
  return true;
}

// Flaky is tested first, so a flaky run that passed is violet and not green. FlakyIcon's ring
// repeats this violet; change both to keep them alike.
QColor MarkColour(const history::TMark& AMark) {
  if (AMark.Flaky)
    return QColor(0x8e, 0x44, 0xad);
  switch (AMark.Outcome) {
    case TOutcome::Passed:
      return OutcomeColour(testing::TTestOutcome::Passed);
    case TOutcome::Failed:
      return OutcomeColour(testing::TTestOutcome::Failed);
    case TOutcome::Error:
      return OutcomeColour(testing::TTestOutcome::Error);
    case TOutcome::Skipped:
      return OutcomeColour(testing::TTestOutcome::Skipped);
  }
  return Qt::gray;
}

namespace {

// value() gives null when the role holds no such pointer, so callers must check.
// TTestFilterModel::Matches unpacks the same role in the same way, and a change of the stored type
// has to reach both.
const THistoryEntry* EntryOf(const QModelIndex& AIndex) {
  return static_cast<const THistoryEntry*>(
      AIndex.data(TResultModel::HistoryRole).value<const void*>());
}

QString Percent(double ARate) {
  return QStringLiteral("%1%").arg(qRound(ARate * 100));
}

}  // namespace

void THistoryDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                             const QModelIndex& AIndex) const {
  // The base class paints the cell first, as its background would cover marks drawn earlier.
  QStyledItemDelegate::paint(APainter, AOption, AIndex);
  const THistoryEntry* entry = EntryOf(AIndex);
  if (entry == nullptr)
    return;
  APainter->save();
  APainter->setRenderHint(QPainter::Antialiasing);
  const QRect area = AOption.rect.adjusted(4, 0, -4, 0);
  // Marks are at most 12 pixels high and centred: a 20 pixel row gives height 12, starting 4 below
  // the row's top.
  const int height = std::min(area.height() - 6, 12);
  const int top = area.top() + (area.height() - height) / 2;
  int x = area.left();
  for (const history::TMark& mark : entry->Summary.Last) {
    const QRectF box(x, top, kMarkWidth, height);
    APainter->setPen(Qt::NoPen);
    APainter->setBrush(MarkColour(mark));
    // A skipped run is a short mark; a pass after a retry has a ring round it.
    APainter->drawRoundedRect(
        mark.Outcome == TOutcome::Skipped ? box.adjusted(0, height / 3.0, 0, 0) : box, 1.5, 1.5);
    x += kMarkWidth + kMarkGap;
  }
  // The text starts after room for a full window of marks, not after the last one drawn, so the
  // rates line up in rows with fewer runs.
  x = area.left() + static_cast<int>(history::kWindow) * (kMarkWidth + kMarkGap) + 4;
  if (entry->Summary.FlakyRate > 0) {
    APainter->setPen(AOption.palette.color(
        AOption.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    APainter->drawText(QRect(x, area.top(), area.right() - x, area.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       tr("%1 flaky").arg(Percent(entry->Summary.FlakyRate)));
  }
  APainter->restore();
}

QSize THistoryDelegate::sizeHint(const QStyleOptionViewItem& AOption,
                                 const QModelIndex& AIndex) const {
  // Only the height comes from the base class. The width allows for a full window of marks and the
  // widest rate, so it is the same for each row; it has to follow paint()'s layout or the rate is
  // cut off.
  QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
  size.setWidth(static_cast<int>(history::kWindow) * (kMarkWidth + kMarkGap) + 8 +
                AOption.fontMetrics.horizontalAdvance(tr("100% flaky")) + 8);
  return size;
}

THistoryPlot::THistoryPlot(QWidget* AParent) : QWidget(AParent) {
  setMinimumHeight(56);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void THistoryPlot::SetRuns(std::vector<history::TRun> ARuns) {
  FRuns = std::move(ARuns);
  setVisible(!FRuns.empty());
  update();
}

void THistoryPlot::paintEvent(QPaintEvent*) {
  if (FRuns.empty())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(8, 14, -8, -6);
  double most = 0;
  for (const history::TRun& run : FRuns)
    most = std::max(most, run.DurationSeconds);
  // Heights are divided by this value, so runs that all took no time need a divisor other than
  // zero; they then lie on the bottom edge.
  if (most <= 0)
    most = 1;
  const QColor text = palette().color(QPalette::WindowText);
  painter.setPen(text);
  painter.drawText(QRectF(8, 0, width() - 16, 14), Qt::AlignLeft | Qt::AlignTop,
                   tr("Duration of the last %1 runs, up to %2")
                       .arg(FRuns.size())
                       .arg(QString::fromStdString(history::FormatSeconds(most))));
  // Places a run by its position and its share of the longest duration. In a plot 320 wide the
  // area is 304, so five runs stand 76 apart, and one half as long as the longest sits halfway up.
  // A single run gets step 0, as size() - 1 would be a zero divisor.
  const auto point = [&](std::size_t AIndex) {
    const double step = FRuns.size() > 1 ? area.width() / static_cast<double>(FRuns.size() - 1) : 0;
    return QPointF(area.left() + step * static_cast<double>(AIndex),
                   area.bottom() - area.height() * FRuns[AIndex].DurationSeconds / most);
  };
  QPainterPath line;
  line.moveTo(point(0));
  for (std::size_t i = 1; i < FRuns.size(); ++i)
    line.lineTo(point(i));
  painter.setPen(QPen(MixedColour(text, palette().color(QPalette::Window), 0.5), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(line);
  const std::vector<bool> flaky = history::FlakyRuns(FRuns);
  painter.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < FRuns.size(); ++i) {
    painter.setBrush(MarkColour({FRuns[i].Outcome, flaky[i], FRuns[i].Attempts > 1, 0}));
    painter.drawEllipse(point(i), 3.5, 3.5);
  }
}

THistoryDetails::THistoryDetails(QWidget* AParent) : QWidget(AParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A few lines high and scrolled, so that the test's own details keep the pane's room.
  FList = new QTextBrowser(this);
  FList->setMaximumHeight(fontMetrics().lineSpacing() * 8);
  FList->setFrameShape(QFrame::NoFrame);
  FPlot = new THistoryPlot(this);
  layout->addWidget(FPlot);
  layout->addWidget(FList);
  // Has to come last, as Show() uses both FList and FPlot.
  Show(nullptr);
}

void THistoryDetails::Show(const THistoryEntry* AEntry) {
  setVisible(AEntry != nullptr && !AEntry->Runs.empty());
  // The list is cleared as well as hidden, since Text() reads from it and would still return the
  // previous test's runs.
  if (AEntry == nullptr || AEntry->Runs.empty()) {
    FList->clear();
    FPlot->SetRuns({});
    return;
  }
  // The oldest run shown. The loader asks for up to kWindow + 1 runs, and an entry with that many
  // gives 1; with fewer it is 0, and the unsigned subtraction that would wrap is not reached.
  const std::size_t first =
      AEntry->Runs.size() > history::kWindow ? AEntry->Runs.size() - history::kWindow : 0;
  std::vector<history::TRun> shown(AEntry->Runs.begin() + static_cast<std::ptrdiff_t>(first),
                                   AEntry->Runs.end());
  // Worked out over all the runs and not just the shown ones, so the flags share their index with
  // AEntry->Runs in the loop below.
  const std::vector<bool> flaky = history::FlakyRuns(AEntry->Runs);
  const history::TSummary& summary = AEntry->Summary;
  QStringList labels;
  for (const char* label : history::LabelNames(summary))
    labels << QString::fromLatin1(label);
  QString html =
      tr("<p><b>Last runs</b>: fail rate %1, flaky rate %2, median %3, p90 %4%5</p><table>")
          .arg(Percent(summary.FailRate), Percent(summary.FlakyRate),
               QString::fromStdString(history::FormatSeconds(summary.MedianSeconds)),
               QString::fromStdString(history::FormatSeconds(summary.P90Seconds)),
               labels.isEmpty() ? QString() : QStringLiteral(" (") + labels.join(", ") + ")");
  // The index is compared before it is lowered, so the body never sees a wrapped value: three runs
  // with first at 0 give 2, 1, 0.
  for (std::size_t i = AEntry->Runs.size(); i-- > first;) {
    const history::TRun& run = AEntry->Runs[i];
    const QString outcome = run.PassedAfterRetry()
                                ? tr("flaky (attempt %1)").arg(run.Attempts)
                                : QString::fromLatin1(history::OutcomeName(run.Outcome)) +
                                      (flaky[i] ? tr(", flaky") : QString());
    // One arg() call fills all five places in a single pass; chained calls would also replace a %1
    // that occurs inside a failure line. That line is escaped because its angle brackets would be
    // read as HTML.
    html += QStringLiteral(
                "<tr><td>%1</td><td><font color=\"%2\">%3</font></td>"
                "<td align=\"right\">%4</td><td>%5</td></tr>")
                .arg(QDateTime::fromMSecsSinceEpoch(run.TimeUtcMs, Qt::UTC)
                         .toLocalTime()
                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                     MarkColour({run.Outcome, flaky[i], run.Attempts > 1, 0}).name(),
                     outcome.toHtmlEscaped(),
                     QString::fromStdString(history::FormatSeconds(run.DurationSeconds)),
                     QString::fromStdString(run.FirstFailure).toHtmlEscaped());
  }
  FList->setHtml(html + QStringLiteral("</table>"));
  FPlot->SetRuns(std::move(shown));
}

QString THistoryDetails::Text() const {
  return FList->toPlainText();
}

THistoryLoader::THistoryLoader(QObject* AParent) : QObject(AParent) {}

// The wait comes first because a QThread must not be destroyed while it runs, so the caller is
// held up until the read ends. A result still queued by then is dropped with the loader.
THistoryLoader::~THistoryLoader() {
  if (FThread != nullptr) {
    FThread->wait();
    delete FThread;
  }
}

// The request is stored before the check, so only the last of several made during a read is kept:
// with A running, B and then C lead to A's result followed by C's. Nothing here is locked, so call
// it on the loader's thread.
void THistoryLoader::Load(const QString& AFile, const std::string& AProgram,
                          std::set<std::string> AExecutables) {
  FFile = AFile;
  FSource = AProgram;
  FExecutables = std::move(AExecutables);
  if (FThread != nullptr) {
    FAgain = true;
    return;
  }
  Start();
}

void THistoryLoader::Start() {
  auto index = std::make_shared<THistoryIndex>();
  auto warnings = std::make_shared<QStringList>();
  // The lambda holds copies of the request, as Load() may overwrite the members while the thread
  // runs.
  FThread = QThread::create(
      [file = FFile, source = FSource, executables = FExecutables, index, warnings] {
        history::TStore store(file);
        const std::optional<std::vector<history::TTestRuns>> tests =
            store.Read(history::kWindow + 1, [&](const std::string& ASource, const std::string&) {
              return ASource == source || executables.contains(ASource);
            });
        *warnings = store.Warnings();
        if (!tests)
          return;
        index->reserve(tests->size());
        for (const history::TTestRuns& test : *tests) {
          // Lets an executable's runs win in either order: the program's record is skipped when
          // the path is taken, while an executable's replaces what is there.
          const auto [entry, fresh] = index->try_emplace(test.Path);
          if (!fresh && test.Source == source)
            continue;
          entry->second.Runs = test.Runs;
          entry->second.Summary = history::Summarize(entry->second.Runs);
        }
      });
  // The thread hands its result over here, on the loader's own thread, and only here: the
  // thread shares nothing but index and warnings, which it no longer touches once it has
  // finished, and the queued call's event (posted under the event queue's lock after the
  // thread's last write) orders those writes before every read on this side.
  connect(
      FThread, &QThread::finished, this,
      [this, index, warnings] {
        FThread->deleteLater();
        FThread = nullptr;
        Q_EMIT Loaded(index, *warnings);
        // The flag is cleared before the restart, so however many requests came in, they cost one
        // further read.
        if (std::exchange(FAgain, false))
          Start();
      },
      Qt::QueuedConnection);
  FThread->start(QThread::LowPriority);
}

}  // namespace orvane::runner

namespace orvane::runner {

// Built on the first call and then shared. The shapes are laid out on a 16 unit grid and scaled by
// s: at 32 pixels s is 2, and the ring's 2.2 becomes 4.4.
QIcon FlakyIcon() {
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 24, 32, 48}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      const double s = size / 16.0;
      // A pass that needed another attempt: the pass's tick inside a violet ring.
      painter.setPen(QPen(QColor(0x8e, 0x44, 0xad), 2.2 * s));
      painter.setBrush(OutcomeColour(testing::TTestOutcome::Passed));
      painter.drawEllipse(QRectF(1.6 * s, 1.6 * s, 12.8 * s, 12.8 * s));
      painter.setPen(QPen(Qt::white, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      QPainterPath tick;
      tick.moveTo(5.0 * s, 8.2 * s);
      tick.lineTo(7.1 * s, 10.3 * s);
      tick.lineTo(11.0 * s, 5.9 * s);
      painter.drawPath(tick);
      painter.end();
      made.addPixmap(pixmap);
    }
    return made;
  }();
  return icon;
}

}  // namespace orvane::runner

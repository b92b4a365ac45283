// What TResultModel answers for each row and role: a node's name, result, time, tick, icon,
// font and colours, and a detail row's text and colour.
#include <QBrush>
#include <QFont>

#include <algorithm>

#include "runner.resultmodel.hpp"

namespace orvane::runner {

using testing::TTestOutcome;

// An invalid index has no node and gets an empty QVariant. Detail rows branch off first because
// they have no registry node, key or outcome of their own.
QVariant TResultModel::data(const QModelIndex& AIndex, int ARole) const {
  const TResultNode* node = NodeOf(AIndex);
  if (node == nullptr)
    return {};
  return node->IsDetail() ? DetailData(*node, AIndex.column(), ARole)
                          : NodeData(*node, AIndex.column(), ARole);
}

// The whole text sits in the name column, so the other columns stay blank. Roles without a case,
// HistoryRole among them, get an empty QVariant.
QVariant TResultModel::DetailData(const TResultNode& ANode, int AColumn, int ARole) const {
  const QString text = QString::fromStdString(ANode.Text());
  const TDetailKind kind = ANode.Detail();
  switch (ARole) {
    case Qt::DisplayRole:
      if (AColumn != NameColumn)
        return {};
      // The prefix belongs to the display text only; the tooltip gives the bare text.
      if (kind == TDetailKind::Location)
        return tr("at %1").arg(text);
      if (kind == TDetailKind::Message || kind == TDetailKind::Failure)
        return text;
      return tr("Exception class: %1").arg(text);
    case Qt::ToolTipRole:
      return AColumn == NameColumn ? text : QVariant();
    case Qt::ForegroundRole:
      return DetailForeground(ANode);
    case IsDetailRole:
      return true;
    case SecondsRole:
      return 0.0;
    case IsTestRole:
    case RunningRole:
      return false;
    case KeyRole:
      return QString();
    default:
      return {};
  }
}

QBrush TResultModel::DetailForeground(const TResultNode& ANode) const {
  // The message in the failure colour, the place in the link colour; the class as secondary
  // text, between the palette's text and its base.
  switch (ANode.Detail()) {
    // A Message row serves both a failure and a skip reason, so the kind alone can't pick the
    // colour; the stored result of the test above decides.
    case TDetailKind::Message:
    case TDetailKind::Failure:
      // A skipped test's reason in the skip colour; it is not a failure.
      return QBrush(ReadableText(OutcomeColour(
          ANode.Parent() != nullptr && ANode.Parent()->Result().Outcome == TTestOutcome::Skipped
              ? TTestOutcome::Skipped
              : TTestOutcome::Failed)));
    case TDetailKind::Location:
      return QBrush(ReadableText(FPalette.color(QPalette::Link)));
    default:
      return QBrush(ReadableText(
          MixedColour(FPalette.color(QPalette::Text), FPalette.color(QPalette::Base), 0.45)));
  }
}

// The outcome is worked out for each request, which for a suite walks the nodes below it. The
// running flag is true for tests alone: a suite with a running test keeps its outcome icon, while
// RunningRole still answers true for it.
QVariant TResultModel::NodeData(const TResultNode& ANode, int AColumn, int ARole) const {
  const TTestOutcome outcome = FTree.Outcome(ANode);
  const bool running = ANode.IsTest() && ANode.IsRunning();
  switch (ARole) {
    case Qt::DisplayRole:
      return NodeDisplay(ANode, AColumn);
    case Qt::DecorationRole:
      if (AColumn != NameColumn)
        return {};
      // While a test runs, its stored result is still the earlier one, so the flaky icon has to
      // wait until the test has ended.
      if (ANode.IsTest() && !running && ANode.Result().Flaky())
        return FlakyIcon();
      return running ? RunningIcon() : OutcomeIcon(outcome);
    case Qt::CheckStateRole:
      return AColumn == NameColumn ? NodeCheckState(ANode) : QVariant();
    case Qt::ToolTipRole:
      if (AColumn == HistoryColumn)
        return HistoryToolTip(ANode);
      // The root's key is empty, so its tooltip falls back to its name.
      return QString::fromStdString(ANode.Key().empty() ? ANode.Text() : ANode.Key());
    case Qt::FontRole:
      if (!ANode.IsTest() && AColumn == NameColumn) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::ForegroundRole:
      // Asked before the outcome, since a test being run again may still hold Failed from its
      // previous run.
      if (AColumn == ResultColumn && running)
        return QBrush(ReadableText(RunningColour()));
      if (AColumn == ResultColumn &&
          (outcome == TTestOutcome::Failed || outcome == TTestOutcome::Error))
        return QBrush(ReadableText(OutcomeColour(outcome)));
      return {};
    case Qt::TextAlignmentRole:
      if (AColumn == TimeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return NodeRoleData(ANode, ARole);
  }
}

// Whatever gets past the first three checks is the time column.
QVariant TResultModel::NodeDisplay(const TResultNode& ANode, int AColumn) const {
  if (AColumn == HistoryColumn)
    return {};  // drawn by the column's delegate
  if (AColumn == NameColumn)
    return QString::fromStdString(ANode.Text());
  if (AColumn == ResultColumn)
    return ResultText(ANode);
  if (ANode.IsTest() && ANode.IsRunning())
    return FormatSeconds(RunningSeconds(ANode));
  // Leaves the cell blank instead of showing a zero time. A suite whose first test is still
  // running has the outcome NotRun too, so its time stays blank until a test below it has a
  // result.
  if (FTree.Outcome(ANode) == TTestOutcome::NotRun)
    return QString();
  return FormatSeconds(ANode.IsTest() ? ANode.Result().ElapsedSeconds : Seconds(ANode));
}

// Qt's tick state is derived on each call; the empty value after the switch is only for a value
// outside the enum.
QVariant TResultModel::NodeCheckState(const TResultNode& ANode) const {
  switch (FTree.Tick(ANode)) {
    case TTickState::Ticked:
      return Qt::Checked;
    case TTickState::PartlyTicked:
      return Qt::PartiallyChecked;
    case TTickState::Unticked:
      return Qt::Unchecked;
  }
  return {};
}

QVariant TResultModel::NodeRoleData(const TResultNode& ANode, int ARole) const {
  switch (ARole) {
    case KeyRole:
      return QString::fromStdString(ANode.Key());
    case OutcomeRole:
      return static_cast<int>(FTree.Outcome(ANode));
    case IsTestRole:
      return ANode.IsTest();
    case IsDetailRole:
      return false;
    // The variant carries a bare pointer and does not keep the entry alive. Without an entry it
    // holds a null pointer, which is still a valid QVariant.
    case HistoryRole:
      return QVariant::fromValue(static_cast<const void*>(HistoryOf(ANode)));
    // Tests returns the node itself when it is a test, so one expression serves tests and suites
    // alike.
    case RunningRole: {
      const std::vector<const TResultNode*> tests = FTree.Tests(ANode);
      return std::any_of(tests.begin(), tests.end(),
                         [](const TResultNode* ATest) { return ATest->IsRunning(); });
    }
    // The plain number, for comparing: as display text, "2.000 s" would sort before "900.000 ms".
    case SecondsRole:
      if (ANode.IsTest() && ANode.IsRunning())
        return RunningSeconds(ANode);
      return ANode.IsTest() ? ANode.Result().ElapsedSeconds : Seconds(ANode);
    default:
      return {};
  }
}

// A test without history says so; a suite without an entry gets no tooltip.
QVariant TResultModel::HistoryToolTip(const TResultNode& ANode) const {
  const THistoryEntry* entry = HistoryOf(ANode);
  if (entry == nullptr)
    return ANode.IsTest() ? tr("No earlier runs") : QVariant();
  const history::TSummary& summary = entry->Summary;
  // Each arg call fills the lowest numbered marker left, so the calls must keep the order of the
  // numbers. Rates are fractions: 0.125 becomes 12.5 and is shown as 13%. The last marker follows
  // the p90 directly because its text brings its own semicolon, or is empty.
  return tr("%1 runs kept; of the last %2: %3% failed, %4% flaky; median %5, p90 %6%7")
      .arg(summary.Recorded)
      .arg(summary.Last.size())
      .arg(qRound(summary.FailRate * 100))
      .arg(qRound(summary.FlakyRate * 100))
      .arg(FormatSeconds(summary.MedianSeconds), FormatSeconds(summary.P90Seconds),
           summary.SlowedDown ? tr("; the last run was slower") : QString());
}

}  // namespace orvane::runner

// TResultModel, the item model over the result tree, and TTestFilterModel, the view's proxy that
// filters by name and sorts by time. How outcomes look is in runner.outcomelooks.cpp, and what
// each row shows in runner.resultmodeldata.cpp.
#include "runner.resultmodel.hpp"

#include <QBrush>
#include <QFont>

#include <algorithm>

namespace orvane::runner {

using testing::TTestOutcome;

TResultModel::TResultModel(testing::TTestNode& ARoot, QObject* AParent)
    : QAbstractItemModel(AParent), FTree(ARoot) {}

// Fits the colour to both row backgrounds, as a row may be drawn on either. The answer depends on
// FPalette, which is why SetPalette has the foregrounds read again.
QColor TResultModel::ReadableText(const QColor& AColour) const {
  return ReadableOn(AColour,
                    {FPalette.color(QPalette::Base), FPalette.color(QPalette::AlternateBase)});
}

// The clocks in FStarted are keyed by node address, so they must go with the old tree; TickRunning
// would otherwise build indexes from nodes that are gone. FHistory stays, as it is looked up by
// key.
void TResultModel::Rebuild(testing::TTestNode& ARoot) {
  beginResetModel();
  FStarted.clear();
  FTree = TResultTree(ARoot);
  endResetModel();
}

// The index carries the node's address, which NodeOf reads back, so it is good only while the node
// lives. A null node gives the invalid index.
QModelIndex TResultModel::IndexOf(const TResultNode* ANode, int AColumn) const {
  if (ANode == nullptr)
    return {};
  return createIndex(ANode->Row(), AColumn, const_cast<TResultNode*>(ANode));
}

// An index of another model, such as the filter proxy's, is turned away because its internal
// pointer is not a TResultNode.
TResultNode* TResultModel::NodeOf(const QModelIndex& AIndex) const {
  if (!AIndex.isValid() || AIndex.model() != this)
    return nullptr;
  return static_cast<TResultNode*>(AIndex.internalPointer());
}

QModelIndex TResultModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  if (ARow < 0 || AColumn < 0 || AColumn >= ColumnCount)
    return {};
  // The tree has a single top row, its root, so without a parent only row 0 exists. rowCount()
  // answers 1 to match.
  if (!AParent.isValid())
    return ARow == 0 ? IndexOf(&FTree.Root(), AColumn) : QModelIndex();
  // Children hang under the name column alone. rowCount() keeps the same rule, and the two must
  // agree.
  if (AParent.column() != NameColumn)
    return {};
  const TResultNode* parent = NodeOf(AParent);
  if (parent == nullptr || ARow >= static_cast<int>(parent->Children().size()))
    return {};
  return createIndex(ARow, AColumn, parent->Children()[static_cast<std::size_t>(ARow)].get());
}

QModelIndex TResultModel::parent(const QModelIndex& AIndex) const {
  const TResultNode* node = NodeOf(AIndex);
  // The root has no parent node and gets the invalid index, the counterpart of index() giving it
  // out for an invalid parent.
  if (node == nullptr || node->Parent() == nullptr)
    return {};
  return IndexOf(node->Parent());
}

int TResultModel::rowCount(const QModelIndex& AParent) const {
  if (!AParent.isValid())
    return 1;
  if (AParent.column() != NameColumn)
    return 0;
  const TResultNode* node = NodeOf(AParent);
  return node != nullptr ? static_cast<int>(node->Children().size()) : 0;
}

int TResultModel::columnCount(const QModelIndex&) const {
  return ColumnCount;
}

// For a test, running comes before any outcome, then the reason for not running, then the number
// of failures if above one. For a group it sums up the tests below: of five with three passed, one
// failed and one not run it says "3/5 passed, 1 failed".
QString TResultModel::ResultText(const TResultNode& ANode) const {
  if (ANode.IsTest()) {
    if (ANode.IsRunning())
      return tr("running");
    // A test that did not run may say why, as one stopped while it ran does.
    const testing::TTestResult& result = ANode.Result();
    if (result.Outcome == TTestOutcome::NotRun && !result.Message.empty())
      return QString::fromStdString(result.Message).toLower();
    if (result.Outcome == TTestOutcome::Failed && result.Failures.size() > 1)
      return tr("failed (%1 failures)").arg(result.Failures.size());
    return QString::fromLatin1(testing::OutcomeName(result.Outcome));
  }
  int passed = 0, failed = 0, errors = 0, skipped = 0, running = 0, total = 0;
  for (const TResultNode* test : FTree.Tests(ANode)) {
    ++total;
    // Running is counted apart from the outcome, so a test that is running and still holds an
    // earlier result adds to both. One that has not run adds to the total alone.
    running += test->IsRunning();
    passed += test->Result().Outcome == TTestOutcome::Passed;
    failed += test->Result().Outcome == TTestOutcome::Failed;
    errors += test->Result().Outcome == TTestOutcome::Error;
    skipped += test->Result().Outcome == TTestOutcome::Skipped;
  }
  if (passed + failed + errors + skipped == 0)
    return running == 0 ? tr("not run") : tr("%1 running").arg(running);
  QString text = tr("%1/%2 passed").arg(passed).arg(total);
  if (failed > 0)
    text += tr(", %1 failed").arg(failed);
  if (errors > 0)
    text += errors == 1 ? tr(", 1 error") : tr(", %1 errors").arg(errors);
  if (skipped > 0)
    text += tr(", %1 skipped").arg(skipped);
  if (running > 0)
    text += tr(", %1 running").arg(running);
  return text;
}

// Adds up stored results only; the clock of a test still running is read through RunningSeconds.
double TResultModel::Seconds(const TResultNode& ANode) const {
  double seconds = 0;
  for (const TResultNode* test : FTree.Tests(ANode))
    seconds += test->Result().ElapsedSeconds;
  return seconds;
}

bool TResultModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  TResultNode* node = NodeOf(AIndex);
  if (node == nullptr || node->IsDetail() || ARole != Qt::CheckStateRole ||
      AIndex.column() != NameColumn)
    return false;
  // A partly checked value ticks the node too, as only Unchecked clears it. SetTicked sends the
  // change signals, so none is needed here.
  SetTicked(*node, static_cast<Qt::CheckState>(AValue.toInt()) != Qt::Unchecked);
  return true;
}

Qt::ItemFlags TResultModel::flags(const QModelIndex& AIndex) const {
  const TResultNode* node = NodeOf(AIndex);
  if (node == nullptr)
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!node->IsDetail() && AIndex.column() == NameColumn)
    flags |= Qt::ItemIsUserCheckable;
  // Follows the children as they are now: a test loses this flag once SetResult gives it details.
  if (node->Children().empty())
    flags |= Qt::ItemNeverHasChildren;
  return flags;
}

QVariant TResultModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
    return {};
  switch (ASection) {
    case NameColumn:
      return tr("Test");
    case ResultColumn:
      return tr("Result");
    case TimeColumn:
      return tr("Time");
    case HistoryColumn:
      return tr("History");
    default:
      return {};
  }
}

void TResultModel::EmitRowChanged(const TResultNode& ANode) {
  emit dataChanged(IndexOf(&ANode, NameColumn), IndexOf(&ANode, TimeColumn));
}

// A group's text and time are drawn from the tests below it, so a change in one test touches each
// row up to the root.
void TResultModel::EmitAncestorsChanged(const TResultNode& ANode) {
  for (const TResultNode* node = ANode.Parent(); node != nullptr; node = node->Parent())
    EmitRowChanged(*node);
}

// A dataChanged range must lie under one parent, so each group sends one range for its children. A
// group of 100 tests takes two signals, its own row and the range. Details below a test are not
// announced.
void TResultModel::EmitSubtreeChanged(const TResultNode& ANode) {
  EmitRowChanged(ANode);
  const auto& children = ANode.Children();
  if (children.empty() || ANode.IsTest())
    return;
  emit dataChanged(IndexOf(children.front().get(), NameColumn),
                   IndexOf(children.back().get(), TimeColumn));
  for (const auto& child : children)
    if (!child->Children().empty() && !child->IsTest())
      EmitSubtreeChanged(*child);
}

// Unlike EmitSubtreeChanged this goes on into the details, whose colours change too, and leaves
// out ANode itself; SetPalette announces the root separately.
void TResultModel::EmitEveryRowChanged(const TResultNode& ANode) {
  const auto& children = ANode.Children();
  if (children.empty())
    return;
  emit dataChanged(IndexOf(children.front().get(), NameColumn),
                   IndexOf(children.back().get(), TimeColumn), {Qt::ForegroundRole});
  for (const auto& child : children)
    EmitEveryRowChanged(*child);
}

void TResultModel::SetPalette(const QPalette& APalette) {
  // Stored before the signals, since views may ask for the new colours while handling them.
  FPalette = APalette;
  emit dataChanged(IndexOf(&FTree.Root(), NameColumn), IndexOf(&FTree.Root(), TimeColumn),
                   {Qt::ForegroundRole});
  EmitEveryRowChanged(FTree.Root());
}

void TResultModel::ResetResults() {
  for (TResultNode* test : FTree.Tests(FTree.Root())) {
    if (!test->Children().empty()) {
      // The last row is inclusive, so three details are rows 0 to 2. The call must come before the
      // tree drops them, and the check for children keeps the range from being empty.
      beginRemoveRows(IndexOf(test), 0, static_cast<int>(test->Children().size()) - 1);
      FTree.RemoveDetails(*test);
      endRemoveRows();
    }
    testing::TTestResult notRun;
    notRun.Test = test->Test();
    FTree.SetResult(*test, notRun);
  }
  FStarted.clear();
  // One pass over the tree at the end replaces a signal to each ancestor for each test.
  EmitSubtreeChanged(FTree.Root());
}

// Old details go first, then the result is stored, then the new details come in, each step between
// its begin and end calls so that views never see rows that were not announced. The index stays
// good throughout, as the test's own row does not move.
void TResultModel::SetResult(TResultNode& ATest, const testing::TTestResult& AResult) {
  if (!ATest.IsTest())
    return;
  const QModelIndex index = IndexOf(&ATest);
  if (!ATest.Children().empty()) {
    beginRemoveRows(index, 0, static_cast<int>(ATest.Children().size()) - 1);
    FTree.RemoveDetails(ATest);
    endRemoveRows();
  }
  FTree.SetResult(ATest, AResult);
  FStarted.remove(&ATest);
  // The number is needed before AddDetails creates the rows, because beginInsertRows has to name
  // them in advance. With none, the range would end at -1, so the step is skipped.
  if (const int details = FTree.DetailCount(ATest); details > 0) {
    beginInsertRows(index, 0, details - 1);
    FTree.AddDetails(ATest);
    endInsertRows();
  }
  EmitRowChanged(ATest);
  EmitAncestorsChanged(ATest);
}

void TResultModel::SetRunning(TResultNode& ATest) {
  if (!ATest.IsTest())
    return;
  FTree.SetRunning(ATest, true);
  // Creates the test's clock, or starts it again from zero if there is one.
  FStarted[&ATest].start();
  EmitRowChanged(ATest);
  EmitAncestorsChanged(ATest);
}

// Takes away the running mark and the clock without storing a result, unlike SetResult.
void TResultModel::ClearRunning() {
  for (TResultNode* test : FTree.RunningTests(FTree.Root())) {
    FTree.SetRunning(*test, false);
    FStarted.remove(test);
    EmitRowChanged(*test);
    EmitAncestorsChanged(*test);
  }
}

// Refreshes only the time cells of tests with a clock, so a tick costs as much as there are tests
// running, not rows in the tree. SecondsRole is named because the proxy's lessThan compares it.
void TResultModel::TickRunning() {
  for (auto it = FStarted.cbegin(); it != FStarted.cend(); ++it) {
    const QModelIndex time = IndexOf(it.key(), TimeColumn);
    emit dataChanged(time, time, {Qt::DisplayRole, SecondsRole});
  }
}

// Answers 0 for a test without a clock. constFind is used because a lookup with [] would add one,
// and TickRunning would then refresh that test.
double TResultModel::RunningSeconds(const TResultNode& ATest) const {
  const auto it = FStarted.constFind(&ATest);
  return it == FStarted.cend() ? 0.0 : static_cast<double>(it->nsecsElapsed()) / 1e9;
}

void TResultModel::SetTicked(TResultNode& ANode, bool ATicked) {
  FTree.SetTicked(ANode, ATicked);
  EmitSubtreeChanged(ANode);
  EmitAncestorsChanged(ANode);
}

TTestFilterModel::TTestFilterModel(QObject* AParent) : QSortFilterProxyModel(AParent) {
  // Matches accepts only tests and their details, so suites stay visible just through this
  // setting, which keeps a row when something below it is accepted.
  setRecursiveFilteringEnabled(true);
}

void TResultModel::SetHistory(std::shared_ptr<const THistoryIndex> AHistory) {
  FHistory = std::move(AHistory);
  // A dataChanged per row would have the view measure every row of a big tree again (and each
  // suite row asks for its tests' outcomes): the column's views repaint it instead.
  emit headerDataChanged(Qt::Horizontal, HistoryColumn, HistoryColumn);
}

// The pointer leads into FHistory and is good only while that index lives, so don't keep it across
// SetHistory. Null stands for no history loaded, a row that is not a test, or a test without an
// entry.
const THistoryEntry* TResultModel::HistoryOf(const TResultNode& ANode) const {
  if (FHistory == nullptr || !ANode.IsTest())
    return nullptr;
  const auto it = FHistory->find(ANode.Key());
  return it == FHistory->end() ? nullptr : &it->second;
}

void TTestFilterModel::SetHistoryFilter(THistoryFilter AFilter) {
  FHistoryFilter = AFilter;
  invalidateFilter();
}

void TTestFilterModel::SetText(const QString& AText) {
  // Blank text becomes empty and so filters nothing by name.
  FText = AText.trimmed();
  invalidateFilter();
}

bool TTestFilterModel::Matches(const QModelIndex& ASourceIndex) const {
  if (FText.isEmpty() && FHistoryFilter == THistoryFilter::All)
    return true;
  const QAbstractItemModel* source = sourceModel();
  QModelIndex index = ASourceIndex;
  // A detail is judged by its test, so the two are shown or hidden together.
  if (source->data(index, TResultModel::IsDetailRole).toBool())
    index = index.parent();
  // The text and the history filter must both agree. With no text the first is met by any key, and
  // the history alone decides.
  return source->data(index, TResultModel::IsTestRole).toBool() &&
         source->data(index, TResultModel::KeyRole)
             .toString()
             .contains(FText, Qt::CaseInsensitive) &&
         PassesHistoryFilter(
             static_cast<const THistoryEntry*>(
                 source->data(index, TResultModel::HistoryRole).value<const void*>()),
             FHistoryFilter);
}

bool TTestFilterModel::lessThan(const QModelIndex& ALeft, const QModelIndex& ARight) const {
  // The proxy compares rows of one parent only, so looking at the left one is enough.
  if (ALeft.data(TResultModel::IsDetailRole).toBool()) {
    // A descending sort reverses what this answers; the details' own order stays either way.
    return sortOrder() == Qt::AscendingOrder ? ALeft.row() < ARight.row()
                                             : ALeft.row() > ARight.row();
  }
  // Compared as numbers, because as text "2.000 s" would come before "500.000 ms".
  if (ALeft.column() == TResultModel::TimeColumn)
    return ALeft.data(TResultModel::SecondsRole).toDouble() <
           ARight.data(TResultModel::SecondsRole).toDouble();
  return QSortFilterProxyModel::lessThan(ALeft, ARight);
}

bool TTestFilterModel::filterAcceptsRow(int ARow, const QModelIndex& AParent) const {
  return Matches(sourceModel()->index(ARow, 0, AParent));
}

}  // namespace orvane::runner

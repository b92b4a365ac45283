/// @file
/// The item model over the runner's result tree: column 0 is the node with its tick and status
/// icon, column 1 its result, column 2 its time. The one top-level row is the registry's root.
/// A running test says so, with the running icon and the time since it started, which TickRunning
/// brings up to date.
/// Detail rows are removed and added with beginRemoveRows/beginInsertRows; everything else
/// that changes is announced with dataChanged.
#pragma once

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPalette>

#include <QSortFilterProxyModel>
#include <initializer_list>
#include <memory>

#include "runner.historyview.hpp"
#include "runner.resulttree.hpp"

namespace orvane::runner {

class TResultModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum TColumn { NameColumn, ResultColumn, TimeColumn, HistoryColumn, ColumnCount };
  enum TRole {
    KeyRole = Qt::UserRole + 1,  // QString: the node's registry path, empty for details
    OutcomeRole,                 // int: a testing::TTestOutcome
    IsTestRole,                  // bool
    IsDetailRole,                // bool
    SecondsRole,                 // double: the time column's value; 0 for details
    RunningRole,                 // bool: a running test, or a node with one below it
    HistoryRole,  // const void*: the test's const THistoryEntry (runner.historyview.hpp), or null
  };

  explicit TResultModel(testing::TTestNode& ARoot, QObject* AParent = nullptr);

  TResultTree& Tree() noexcept { return FTree; }
  // Mirrors ARoot anew, after nodes were added below it or taken away; every row is new, ticked
  // and without a result.
  void Rebuild(testing::TTestNode& ARoot);

  // The tests' earlier runs, by path, for the History column; null for none. Announced as a
  // change of the column's header: a view repaints the column then.
  void SetHistory(std::shared_ptr<const THistoryIndex> AHistory);
  const THistoryEntry* HistoryOf(const TResultNode& ANode) const;

  QModelIndex IndexOf(const TResultNode* ANode, int AColumn = NameColumn) const;
  // The node of a valid index of this model, or null.
  TResultNode* NodeOf(const QModelIndex& AIndex) const;

  // Every test back to "not run", detail rows gone.
  void ResetResults();
  // Stores a test's result and shows its detail rows when it failed or erred.
  void SetResult(TResultNode& ATest, const testing::TTestResult& AResult);
  // Shows a test as running from now on, until its result comes.
  void SetRunning(TResultNode& ATest);
  // Every running test back to its state before it started (a run that ended without them).
  void ClearRunning();
  // Announces the new elapsed time of each running test.
  void TickRunning();
  std::size_t RunningCount() const noexcept { return static_cast<std::size_t>(FStarted.size()); }
  // The seconds since a running test started; 0 for another node.
  double RunningSeconds(const TResultNode& ATest) const;
  // Ticks or unticks ANode and everything below it.
  void SetTicked(TResultNode& ANode, bool ATicked);
  // The palette of the view; the text colours are picked to read on its Base and AlternateBase.
  void SetPalette(const QPalette& APalette);

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
  QModelIndex parent(const QModelIndex& AIndex) const override;
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

 private:
  QString ResultText(const TResultNode& ANode) const;
  double Seconds(const TResultNode& ANode) const;
  void EmitRowChanged(const TResultNode& ANode);
  void EmitAncestorsChanged(const TResultNode& ANode);
  void EmitSubtreeChanged(const TResultNode& ANode);
  void EmitEveryRowChanged(const TResultNode& ANode);
  QColor ReadableText(const QColor& AColour) const;
  QVariant DetailData(const TResultNode& ANode, int AColumn, int ARole) const;
  QBrush DetailForeground(const TResultNode& ANode) const;
  QVariant NodeData(const TResultNode& ANode, int AColumn, int ARole) const;
  QVariant NodeDisplay(const TResultNode& ANode, int AColumn) const;
  QVariant HistoryToolTip(const TResultNode& ANode) const;
  QVariant NodeCheckState(const TResultNode& ANode) const;
  QVariant NodeRoleData(const TResultNode& ANode, int ARole) const;

  TResultTree FTree;
  QPalette FPalette;
  QHash<const TResultNode*, QElapsedTimer> FStarted;  // the running tests' clocks
  std::shared_ptr<const THistoryIndex> FHistory;
};

// The view's proxy over a TResultModel: shows the tests whose registry path contains the filter
// text (case-insensitive), the nodes above them, and the detail rows of the tests shown. Sorted
// by the time column, nodes order by their time; detail rows keep their order under their test.
// Sorting changes the view only; the model's order, and so the run order, stays.
class TTestFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit TTestFilterModel(QObject* AParent = nullptr);

  void SetText(const QString& AText);
  const QString& Text() const noexcept { return FText; }
  // Only the tests that are flaky, failing or slowed down by their history.
  void SetHistoryFilter(THistoryFilter AFilter);
  THistoryFilter HistoryFilter() const noexcept { return FHistoryFilter; }
  // Whether the row of a source index passes the filter.
  bool Matches(const QModelIndex& ASourceIndex) const;

 protected:
  bool filterAcceptsRow(int ARow, const QModelIndex& AParent) const override;
  bool lessThan(const QModelIndex& ALeft, const QModelIndex& ARight) const override;

 private:
  QString FText;
  THistoryFilter FHistoryFilter = THistoryFilter::All;
};

// How outcomes look (runner.outcomelooks.cpp).

// "0.125 ms" below a second, "1.250 s" from there on; never with the locale's decimal comma.
QString FormatSeconds(double ASeconds);

// The icon of an outcome: green tick, red cross, amber exclamation mark, grey ring. Its colours
// keep a contrast of 3:1 to white and to the dark bases of dark themes.
QIcon OutcomeIcon(testing::TTestOutcome AOutcome);

// The icon of a flaky pass: a green tick on a violet ring.
QIcon FlakyIcon();

// The icon of a running test: a violet disc with a white play mark.
QIcon RunningIcon();
QColor RunningColour();

// The colours of outcomes, before they are fitted to a background.
QColor OutcomeColour(testing::TTestOutcome AOutcome);

// The contrast ratio of two colours as WCAG defines it: 1 (equal) to 21 (black on white).
double ContrastRatio(const QColor& AFirst, const QColor& ASecond);

// AFrom moved AShare (0 to 1) of the way to ATo, channel by channel.
QColor MixedColour(const QColor& AFrom, const QColor& ATo, double AShare);

// AColour made just as much lighter (on dark backgrounds) or darker (on light ones) as it takes
// to reach a contrast of AMinimum to each of ABackgrounds, which are all light or all dark.
QColor ReadableOn(const QColor& AColour, std::initializer_list<QColor> ABackgrounds,
                  double AMinimum = 4.5);

}  // namespace orvane::runner

// The window's view of the test history (runner.history.store.hpp): the History column's
// delegate, which draws a test's last outcomes as a row of small coloured marks with its flaky
// rate; the details of the selected test's last runs with a small plot of their durations; the
// filter for the flaky, failing or slowed-down tests; and the loader that reads the history off
// the GUI thread.
#pragma once

#include <QObject>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "runner.history.records.hpp"
#include "runner.history.summary.hpp"

class QTextBrowser;
class QThread;

namespace orvane::runner {

// What the window knows of one test's history.
struct THistoryEntry {
  std::vector<history::TRun> Runs;  // the oldest first
  history::TSummary Summary;
};
// By test path (Suite/Class/Test).
using THistoryIndex = std::unordered_map<std::string, THistoryEntry>;

enum class THistoryFilter { All, Flaky, Failing, SlowedDown };
// Whether a test with this history (null: none) passes the filter.
bool PassesHistoryFilter(const THistoryEntry* AEntry, THistoryFilter AFilter);

// The colour of a mark: an outcome's, or violet for a flaky run.
QColor MarkColour(const history::TMark& AMark);

class THistoryDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kMarkWidth = 6, kMarkGap = 2;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

// The durations of a test's last runs, the oldest on the left, each dot in its outcome's colour.
class THistoryPlot : public QWidget {
  Q_OBJECT

 public:
  explicit THistoryPlot(QWidget* AParent = nullptr);
  void SetRuns(std::vector<history::TRun> ARuns);
  const std::vector<history::TRun>& Runs() const noexcept { return FRuns; }
  QSize sizeHint() const override { return {320, 72}; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  std::vector<history::TRun> FRuns;
};

// The selected test's last runs: a line each (time, outcome, duration, first failure line),
// the newest first, and the plot of their durations.
class THistoryDetails : public QWidget {
  Q_OBJECT

 public:
  explicit THistoryDetails(QWidget* AParent = nullptr);
  // Null: the test has no history (or none is selected).
  void Show(const THistoryEntry* AEntry);
  QString Text() const;
  THistoryPlot& Plot() noexcept { return *FPlot; }

 private:
  QTextBrowser* FList = nullptr;
  THistoryPlot* FPlot = nullptr;
};

// Reads a source's history in a thread of its own and hands it over on the thread that owns the
// loader. A load asked for while one runs starts when it ends; the destructor waits for it.
class THistoryLoader : public QObject {
  Q_OBJECT

 public:
  explicit THistoryLoader(QObject* AParent = nullptr);
  ~THistoryLoader() override;
  // The tests of AProgram and of the executables named in AExecutables; where a path has runs
  // under both (an executable's tests recorded under the program's name by an older version),
  // the executable's own runs are the ones shown.
  void Load(const QString& AFile, const std::string& AProgram,
            std::set<std::string> AExecutables = {});
  bool Loading() const noexcept { return FThread != nullptr; }

 Q_SIGNALS:
  void Loaded(std::shared_ptr<const THistoryIndex> AIndex, const QStringList& AWarnings);

 private:
  void Start();

  QThread* FThread = nullptr;
  bool FAgain = false;
  QString FFile;
  std::string FSource;
  std::set<std::string> FExecutables;
};

}  // namespace orvane::runner

// What the window keeps between sessions: the ticked tests, the expanded nodes (followed as the
// user expands and collapses them, and shown again after a filter), the geometry and the run's
// settings, read at start and written when a run starts and when the window closes.
#include "runner.guitestrunner.hpp"

#include <QCloseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

namespace orvane::runner {

namespace {

QString Key(const TResultNode& ANode) {
  return QString::fromStdString(ANode.Key());
}

// Nodes whose expansion is kept: those that hold nodes of the registry.
bool KeepsExpansion(const TResultNode& ANode) {
  return !ANode.IsDetail() && !ANode.IsTest() && ANode.Parent() != nullptr;
}

// The mean colour of an image's opaque pixels.

template <typename F>
void ForEachNode(TResultNode& ANode, const F& AVisit) {
  AVisit(ANode);
  for (const auto& child : ANode.Children())
    ForEachNode(*child, AVisit);
}

}  // namespace

void TGUITestRunner::FollowExpansion() {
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
  ShowJobs();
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

// The window's test executables: those given on the command line, added with File > Add Test
// Executable... or kept in the settings, each listed below a top node of its own; one that
// cannot be listed is an error row under its node, whose result says why and which no run
// takes.
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

#include <algorithm>

#include "runner.externalsource.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.isolatedrun.hpp"

namespace orvane::runner {

void TGUITestRunner::AddTestExecutables(const QStringList& APaths) {
  if (FRunning)
    return;
  bool changed = false;
  const double limit = FSettings.TimeoutSeconds > 0 ? FSettings.TimeoutSeconds : 3600.0;
  for (const QString& given : APaths) {
    const QString path = QFileInfo(given).absoluteFilePath();
    const bool shown =
        std::any_of(FSources.begin(), FSources.end(),
                    [&](const auto& ASource) { return ASource->Program() == path; }) ||
        std::any_of(FExecutableErrors.begin(), FExecutableErrors.end(),
                    [&](const TExecutableError& AError) { return AError.Program == path; });
    if (shown)
      continue;
    changed = true;
    if (!FSettings.Executables.contains(path))
      FSettings.Executables << path;
    auto source = std::make_unique<TExternalSource>(path, FRegistry);
    if (source->Load(limit)) {
      FSources.push_back(std::move(source));
      continue;
    }
    // Its node holds one row, named after what went wrong.
    testing::TTestNode& node = FRegistry.AddForeign(FRegistry.Root(), testing::TTestNodeKind::Path,
                                                    QFileInfo(path).fileName().toStdString());
    testing::TTestNode& row =
        FRegistry.AddForeign(node, testing::TTestNodeKind::Test, "cannot be listed");
    FExecutableErrors.push_back({path, &row, source->Error()});
  }
  if (changed) {
    RebuildTree();
    // Their tests' history is read under their own names.
    LoadHistory();
  }
}

void TGUITestRunner::AddTestExecutableWithDialog() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Add Test Executable"));
  if (!path.isEmpty())
    AddTestExecutables({path});
}

void TGUITestRunner::RebuildTree() {
  FModel->Rebuild(FRegistry.Root());
  ShowExecutableErrors();
  ApplyExpansion();
  ShowCounts(0, FModel->Tree().Tests(FModel->Tree().Root()).size(), 0, 0, 0, 0);
  ResetProgress(FModel->Tree().Tests(FModel->Tree().Root()).size());
  if (!FExecutableErrors.empty())
    statusBar()->showMessage(QString::fromStdString(FExecutableErrors.back().Error), 10000);
  updateActions();
}

void TGUITestRunner::ShowExecutableErrors() {
  for (const TExecutableError& error : FExecutableErrors) {
    TResultNode* row = FModel->Tree().Find(error.Row);
    if (row == nullptr)
      continue;
    testing::TTestResult result;
    result.Test = error.Row;
    result.TestName = error.Row->Name();
    result.Outcome = testing::TTestOutcome::Error;
    result.Message = error.Error;
    result.ExceptionClass = "executable";
    FModel->SetResult(*row, result);
  }
}

bool TGUITestRunner::IsForeign(const testing::TTestNode* ATest) const {
  return std::any_of(FSources.begin(), FSources.end(),
                     [&](const auto& ASource) { return ASource->Listed(ATest) != nullptr; });
}

bool TGUITestRunner::IsErrorRow(const testing::TTestNode* ATest) const {
  return std::any_of(FExecutableErrors.begin(), FExecutableErrors.end(),
                     [&](const TExecutableError& AError) { return AError.Row == ATest; });
}

}  // namespace orvane::runner

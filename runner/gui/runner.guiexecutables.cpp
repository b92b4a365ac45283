// The window's test executables: those given on the command line, added with File > Add Test
// Executable... or kept in the settings, each listed below a top node of its own; one that
// cannot be listed is an error row under its node, whose result says why and which no run
// takes. Each is listed on a thread of its own, so that a program slow to list never stops the
// window; its node shows a "listing..." row until then.
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "runner.externalsource.hpp"
#include "runner.guiexecutables.internal.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.isolatedrun.hpp"

namespace orvane::runner {

void TGUITestRunner::AddTestExecutables(const QStringList& APaths) {
  if (FRunning)
    return;
  QStringList paths;
  const double limit = FSettings.TimeoutSeconds > 0 ? FSettings.TimeoutSeconds : 3600.0;
  for (const QString& given : APaths) {
    const QString path = QFileInfo(given).absoluteFilePath();
    const auto same = [&](const auto& AShown) { return AShown.Program == path; };
    const bool shown =
        std::any_of(FSources.begin(), FSources.end(),
                    [&](const auto& ASource) { return ASource->Program() == path; }) ||
        std::any_of(FExecutableErrors.begin(), FExecutableErrors.end(), same) ||
        std::any_of(FListings.begin(), FListings.end(),
                    [&](const auto& AListing) { return same(*AListing); });
    if (shown || paths.contains(path))
      continue;
    if (!FSettings.Executables.contains(path))
      FSettings.Executables << path;
    paths << path;
  }
  if (!paths.isEmpty())
    RebuildTree([&] {
      for (const QString& path : paths)
        StartListing(path, limit);
    });
}

void TGUITestRunner::StartListing(const QString& APath, double ASeconds) {
  auto listing = std::make_unique<TListing>();
  listing->Program = APath;
  testing::TTestNode& node = FRegistry.AddForeign(FRegistry.Root(), testing::TTestNodeKind::Path,
                                                  QFileInfo(APath).fileName().toStdString());
  listing->Row = &FRegistry.AddForeign(node, testing::TTestNodeKind::Test, "listing\u2026");
  TListing* raw = listing.get();
  // Recognising and listing run the program, up to the time limit: never on this thread.
  listing->Thread.reset(QThread::create([raw, APath, ASeconds] {
    const frameworks::TProbeStop stop(raw->Stop);
    raw->Prepared = TExternalSource::Prepare(APath, ASeconds);
  }));
  connect(raw->Thread.get(), &QThread::finished, this, [this, raw] {
    raw->Done = true;
    AdoptListings();
  });
  raw->Thread->start();
  FListings.push_back(std::move(listing));
}

void TGUITestRunner::AdoptListings() {
  // A run holds the tree's rows: what was listed meanwhile is filed when the run has ended.
  if (FRunning ||
      std::none_of(FListings.begin(), FListings.end(), [](const auto& A) { return A->Done; }))
    return;
  RebuildTree([this] {
    for (auto it = FListings.begin(); it != FListings.end();) {
      if ((*it)->Done) {
        Adopt(**it);
        it = FListings.erase(it);
      } else {
        ++it;
      }
    }
  });
  // Their tests' history is read under their own names.
  LoadHistory();
  if (FListings.empty())
    Q_EMIT ExecutablesListed();
}

void TGUITestRunner::Adopt(TListing& AListing) {
  FRegistry.RemoveForeign(*AListing.Row->Parent());
  auto source = std::make_unique<TExternalSource>(AListing.Program, FRegistry);
  if (source->Adopt(std::move(AListing.Prepared))) {
    FSources.push_back(std::move(source));
    return;
  }
  // Its node holds one row, named after what went wrong.
  testing::TTestNode& node =
      FRegistry.AddForeign(FRegistry.Root(), testing::TTestNodeKind::Path,
                           QFileInfo(AListing.Program).fileName().toStdString());
  testing::TTestNode& row =
      FRegistry.AddForeign(node, testing::TTestNodeKind::Test, "cannot be listed");
  FExecutableErrors.push_back({AListing.Program, &row, source->Error()});
}

void TGUITestRunner::AddTestExecutableWithDialog() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Add Test Executable"));
  if (!path.isEmpty())
    AddTestExecutables({path});
}

void TGUITestRunner::RebuildTree(const std::function<void()>& AChange) {
  // The user's ticks and the results shown outlive the rebuild. A test new to the tree takes
  // the tick the settings kept for it, or is ticked as on a first start.
  struct TKept {
    bool Ticked;
    testing::TTestResult Result;
  };
  std::unordered_map<std::string, TKept> kept;
  TResultTree& old = FModel->Tree();
  for (TResultNode* test : old.Tests(old.Root()))
    kept.emplace(test->Key(), TKept{old.Tick(*test) == TTickState::Ticked, test->Result()});
  // The old tree's rows point at nodes that AChange may remove: nothing reads them after it.
  if (AChange)
    AChange();
  FModel->Rebuild(FRegistry.Root());
  const QSet<QString> known(FSettings.Known.begin(), FSettings.Known.end());
  const QSet<QString> ticked(FSettings.Ticked.begin(), FSettings.Ticked.end());
  for (TResultNode* test : FModel->Tree().Tests(FModel->Tree().Root())) {
    const auto found = kept.find(test->Key());
    if (found == kept.end()) {
      const QString key = QString::fromStdString(test->Key());
      if (known.contains(key) && !ticked.contains(key))
        FModel->SetTicked(*test, false);
      continue;
    }
    if (!found->second.Ticked)
      FModel->SetTicked(*test, false);
    // The same registry node only: a key can outlive the node it named.
    if (found->second.Result.Outcome != testing::TTestOutcome::NotRun &&
        found->second.Result.Test == test->Test())
      FModel->SetResult(*test, found->second.Result);
  }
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
                     [&](const TExecutableError& AError) { return AError.Row == ATest; }) ||
         std::any_of(FListings.begin(), FListings.end(),
                     [&](const auto& AListing) { return AListing->Row == ATest; });
}

}  // namespace orvane::runner

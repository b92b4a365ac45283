// TDetailsPane: the whole story of one test beside the tree's short rows. It shows the test's
// path, outcome and time, its whole message (the tree's row is cut to the column), where it
// failed, its exception class, every failure of its checks with its place, and what it wrote to
// its standard output and standard error as far as the run captured it.
//
// A place is a link. A click opens the file through QDesktopServices, as a file: URL of its
// absolute path, so that the desktop's editor for the file's type opens it; the line cannot be
// passed that way on every desktop, so it is said in the status message. A relative path (as a
// build with -fmacro-prefix-map writes them) is taken from the current folder.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "testing.run.hpp"

class QTextBrowser;

namespace orvane::runner {

class TDetailsPane : public QWidget {
  Q_OBJECT

 public:
  explicit TDetailsPane(QWidget* AParent = nullptr);

  // Shows a test: APath is "Suite/Class/Test"; ARunningSeconds >= 0 shows it as running for
  // that long instead of its result.
  void ShowTest(const QString& APath, const testing::TTestResult& AResult,
                double ARunningSeconds = -1);
  // Shows a hint for a node that is not a test.
  void ShowNothing();

  // The text shown, as plain text.
  QString Text() const;
  QTextBrowser& View() noexcept { return *FView; }
  // The places shown as links, in their order.
  struct TPlace {
    QString File;
    std::uint_least32_t Line = 0;
  };
  const std::vector<TPlace>& Places() const noexcept { return FPlaces; }

  // The URL that opens AFile: a file: URL of its absolute path, or empty when it is not there.
  static QUrl LocationUrl(const QString& AFile);
  // Opens place AIndex of Places() in the desktop's editor; false when it cannot. Either way
  // Status says what happened.
  bool OpenPlace(std::size_t AIndex);
  // The same for any place, as the tree's location rows open theirs.
  bool OpenFile(const QString& AFile, std::uint_least32_t ALine);

 Q_SIGNALS:
  // A message for the status bar.
  void Status(const QString& AMessage);

 protected:
  void changeEvent(QEvent* AEvent) override;

 private:
  QString PlaceLink(const QString& AFile, std::uint_least32_t ALine);
  void Render();
  QString StateHtml() const;
  QString ResultHtml();

  QTextBrowser* FView = nullptr;
  std::vector<TPlace> FPlaces;
  // What is shown, to show it again in a new palette's colours.
  bool FHasTest = false;
  QString FPath;
  testing::TTestResult FResult;
  double FRunningSeconds = -1;
};

}  // namespace orvane::runner

// The window over the program's own suites after a run, and over a suite with a failure and an
// error, under the default palette and under a dark one, with the details pane of a failure, and
// in the middle of a run: each is saved as a PNG in the build folder, and the progress bar shows
// the outcome.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runner.detailspane.hpp"
#include "runner.guitestrunner.hpp"
#include "runner.resultmodel.hpp"
#include "testing.registry.hpp"

namespace shotfixture {

class TParserTestCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(ParsesEmptyInput);
  ORVANE_TEST(CountsTokens);
  ORVANE_TEST(RejectsUnknownKeyword);
  ORVANE_TEST(KeepsLineNumbers);
};
void TParserTestCase::ParsesEmptyInput() {}
void TParserTestCase::CountsTokens() {
  AssertEquals(orvane::LongInt{3}, orvane::LongInt{4});
}
void TParserTestCase::RejectsUnknownKeyword() {
  throw std::out_of_range("token index 7 of 6");
}
void TParserTestCase::KeepsLineNumbers() {}

// Called by ReadsNumbers while it runs.
std::function<void()> GWhileRunning;

class TLexerTestCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(SplitsWords);
  ORVANE_TEST(ReadsNumbers);
  ORVANE_TEST(KeepsComments);
};
void TLexerTestCase::SplitsWords() {}
void TLexerTestCase::ReadsNumbers() {
  if (GWhileRunning)
    GWhileRunning();
}
void TLexerTestCase::KeepsComments() {}

}  // namespace shotfixture

namespace orvane::runner {
namespace {

using testing::TTestOutcome;

// Whether some pixel of the bar has about this colour.
bool ShowsColour(QProgressBar& ABar, QColor AColour) {
  const QImage image = ABar.grab().toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - AColour.red()) + std::abs(c.green() - AColour.green()) +
              std::abs(c.blue() - AColour.blue()) <
          12)
        return true;
    }
  return false;
}

// The mean colour of an image's opaque pixels, without the white marks when AWithoutWhite.
QColor MeanOpaqueColour(const QImage& AImage, bool AWithoutWhite) {
  double red = 0, green = 0, blue = 0;
  int count = 0;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x) {
      const QColor c = AImage.pixelColor(x, y);
      if (c.alpha() < 255 || (AWithoutWhite && c.lightness() > 240))
        continue;
      red += c.redF();
      green += c.greenF();
      blue += c.blueF();
      ++count;
    }
  EXPECT_GT(count, 0);
  count = std::max(count, 1);
  return QColor::fromRgbF(static_cast<float>(red / count), static_cast<float>(green / count),
                          static_cast<float>(blue / count));
}

const QColor kGreen(0x2e, 0x9d, 0x4a);
const QColor kRed(0xe0, 0x44, 0x3e);

void SaveShot(TGUITestRunner& AWindow, const char* AName) {
  AWindow.resize(1000, 840);
  AWindow.show();
  // Lets the window lay out and paint the status bar before it is grabbed.
  QCoreApplication::processEvents();
  const QImage shot = AWindow.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), AWindow.size() * AWindow.devicePixelRatio());
  const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + AName;
  EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

// A window over the parser suite, with its one failure and one error, after running it all.
struct TParserSuiteRun {
  TParserSuiteRun() {
    testing::RegisterTest(Registry, "Parser",
                          testing::TestCaseClass<shotfixture::TParserTestCase>());
    Window = std::make_unique<TGUITestRunner>(Registry, Dir.filePath("runner.conf"));
    Window->RunTicked();
  }
  testing::TTestRegistry Registry;
  QTemporaryDir Dir;
  std::unique_ptr<TGUITestRunner> Window;  // last, so that it goes first
};

TEST(Screenshot, TheProgramsSuitesAfterARun) {
  QTemporaryDir dir;
  TGUITestRunner window(testing::GetTestRegistry(), dir.filePath("runner.conf"));
  window.RunTicked();
  EXPECT_EQ(window.LastResults().RunCount(), 17u);
  EXPECT_TRUE(window.LastResults().Passed());
  EXPECT_TRUE(ShowsColour(window.ProgressBar(), kGreen));
  EXPECT_FALSE(ShowsColour(window.ProgressBar(), kRed));
  SaveShot(window, "orvanetestcase.png");
}

TEST(Screenshot, ASuiteWithAFailureAndAnError) {
  TParserSuiteRun run;
  TGUITestRunner& window = *run.Window;
  EXPECT_EQ(window.LastResults().FailureCount(), 1u);
  EXPECT_EQ(window.LastResults().ErrorCount(), 1u);
  EXPECT_TRUE(ShowsColour(window.ProgressBar(), kRed));
  EXPECT_FALSE(ShowsColour(window.ProgressBar(), kGreen));
  // Under a light palette the tool bar keeps the style's own icons.
  const std::pair<QAction*, QStyle::StandardPixmap> icons[] = {
      {window.RunTickedAction(), QStyle::SP_MediaPlay},
      {window.RerunFailedAction(), QStyle::SP_BrowserReload},
      {window.SaveReportAction(), QStyle::SP_DialogSaveButton},
  };
  for (const auto& [action, icon] : icons)
    EXPECT_EQ(action->icon().pixmap(24).toImage(),
              window.style()->standardIcon(icon).pixmap(24).toImage())
        << action->text().toStdString();
  SaveShot(window, "orvanetestcase-failures.png");
}

TEST(Screenshot, TheDetailsOfAFailure) {
  TParserSuiteRun run;
  TGUITestRunner& window = *run.Window;
  TResultNode* counts = window.Model().Tree().FindByKey("Parser/TParserTestCase/CountsTokens");
  ASSERT_NE(counts, nullptr);
  window.TreeView().setCurrentIndex(window.ViewIndexOf(counts));
  EXPECT_EQ(window.BottomTabs().currentWidget(), &window.DetailsPane());
  const QString details = window.DetailsPane().Text();
  EXPECT_TRUE(details.contains("Expected: 3 but was: 4")) << details.toStdString();
  EXPECT_TRUE(details.contains("tests/gui/test_gui_screenshot.cpp:")) << details.toStdString();
  SaveShot(window, "orvanetestcase-details.png");
}

TEST(Screenshot, TestsWhileTheyRun) {
  testing::TTestRegistry registry;
  testing::RegisterTest(registry, "Parser", testing::TestCaseClass<shotfixture::TParserTestCase>());
  testing::RegisterTest(registry, "Lexer", testing::TestCaseClass<shotfixture::TLexerTestCase>());
  QTemporaryDir dir;
  TGUITestRunner window(registry, dir.filePath("runner.conf"));
  window.resize(1000, 840);
  window.show();
  TResultNode* reads = window.Model().Tree().FindByKey("Lexer/TLexerTestCase/ReadsNumbers");
  ASSERT_NE(reads, nullptr);
  window.TreeView().setCurrentIndex(window.ViewIndexOf(reads));
  bool shot = false;
  shotfixture::GWhileRunning = [&] {
    // A few ticks of the window's clock, so that the running time reads as one.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(window.Model().IndexOf(reads, TResultModel::ResultColumn).data().toString(),
              "running");
    EXPECT_TRUE(window.DetailsPane().Text().contains("running for"));
    SaveShot(window, "orvanetestcase-running.png");
    shot = true;
  };
  window.RunTicked();
  shotfixture::GWhileRunning = nullptr;
  EXPECT_TRUE(shot);
  EXPECT_TRUE(
      QFileInfo::exists(QStringLiteral(ORVANE_SCREENSHOT_DIR "/orvanetestcase-running.png")));
}

// A dark theme as desktops set it: the application's palette, restored afterwards.
class TDarkPalette {
 public:
  TDarkPalette() : FPrevious(QApplication::palette()) {
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35), base(0x23, 0x23, 0x23), text(0xe8, 0xe8, 0xe8);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      const bool disabled = group == QPalette::Disabled;
      dark.setColor(group, QPalette::Window, window);
      dark.setColor(group, QPalette::WindowText, disabled ? QColor(0x80, 0x80, 0x80) : text);
      dark.setColor(group, QPalette::Base, base);
      dark.setColor(group, QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2c));
      dark.setColor(group, QPalette::Text, disabled ? QColor(0x80, 0x80, 0x80) : text);
      dark.setColor(group, QPalette::Button, window);
      dark.setColor(group, QPalette::ButtonText, disabled ? QColor(0x80, 0x80, 0x80) : text);
      dark.setColor(group, QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
      dark.setColor(group, QPalette::HighlightedText, Qt::white);
      dark.setColor(group, QPalette::ToolTipBase, base);
      dark.setColor(group, QPalette::ToolTipText, text);
      dark.setColor(group, QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
      dark.setColor(group, QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
      dark.setColor(group, QPalette::Midlight, QColor(0x40, 0x40, 0x40));
      dark.setColor(group, QPalette::Mid, QColor(0x5a, 0x5a, 0x5a));
      dark.setColor(group, QPalette::Dark, QColor(0x20, 0x20, 0x20));
      dark.setColor(group, QPalette::Shadow, QColor(0x14, 0x14, 0x14));
      dark.setColor(group, QPalette::Link, QColor(0x6a, 0xb0, 0xff));
    }
    QApplication::setPalette(dark);
  }
  ~TDarkPalette() { QApplication::setPalette(FPrevious); }
  TDarkPalette(const TDarkPalette&) = delete;
  TDarkPalette& operator=(const TDarkPalette&) = delete;

 private:
  QPalette FPrevious;
};

TEST(Screenshot, ASuiteWithAFailureAndAnErrorUnderADarkPalette) {
  TDarkPalette dark;
  TParserSuiteRun run;
  TGUITestRunner& window = *run.Window;
  ASSERT_EQ(window.LastResults().FailureCount(), 1u);

  // The bar's text reads on its chunk, which is a red, not the light palette's.
  const QPalette palette = QApplication::palette();
  const QColor chunk = window.ProgressColour();
  EXPECT_GE(ContrastRatio(chunk, palette.color(QPalette::Text)), 4.5);
  EXPECT_GT(chunk.red(), 2 * chunk.green());
  EXPECT_TRUE(ShowsColour(window.ProgressBar(), chunk));
  EXPECT_FALSE(ShowsColour(window.ProgressBar(), kRed));

  // The message rows and the failed results read on both row colours of the dark base.
  const TResultModel& model = window.Model();
  int checked = 0;
  for (const TResultNode* test : window.Model().Tree().Tests(window.Model().Tree().Root())) {
    const QModelIndex index = model.IndexOf(test);
    std::vector<QModelIndex> coloured = {model.IndexOf(test, TResultModel::ResultColumn)};
    for (int row = 0; row < model.rowCount(index); ++row)
      coloured.push_back(model.index(row, TResultModel::NameColumn, index));
    for (const QModelIndex& cell : coloured) {
      const QVariant brush = model.data(cell, Qt::ForegroundRole);
      if (!brush.isValid())
        continue;  // the palette's own text
      ++checked;
      for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase})
        EXPECT_GE(ContrastRatio(brush.value<QBrush>().color(), palette.color(role)), 4.5)
            << cell.data().toString().toStdString();
    }
  }
  // The counts of failures and errors, in their colours, read on the window.
  const QString counts = window.CountsText();
  QRegularExpressionMatchIterator colours =
      QRegularExpression("color:(#[0-9a-f]{6})").globalMatch(counts);
  int countColours = 0;
  for (; colours.hasNext(); ++countColours)
    EXPECT_GE(ContrastRatio(QColor(colours.next().captured(1)), palette.color(QPalette::Window)),
              4.5)
        << counts.toStdString();
  EXPECT_EQ(countColours, 2) << counts.toStdString();
  EXPECT_EQ(checked, 2 + 3 + 2);  // two results; message, place and class, or message and class

  // Every outcome icon stands out on both row colours, as it does on white.
  std::vector<QIcon> statusIcons = {RunningIcon()};
  for (TTestOutcome outcome : {TTestOutcome::NotRun, TTestOutcome::Passed, TTestOutcome::Failed,
                               TTestOutcome::Error, TTestOutcome::Skipped})
    statusIcons.push_back(OutcomeIcon(outcome));
  for (std::size_t outcome = 0; outcome < statusIcons.size(); ++outcome) {
    const QColor colour = MeanOpaqueColour(statusIcons[outcome].pixmap(48).toImage(), true);
    for (const QColor& background :
         {palette.color(QPalette::Base), palette.color(QPalette::AlternateBase), QColor(Qt::white)})
      EXPECT_GE(ContrastRatio(colour, background), 3.0)
          << "icon " << outcome << " on " << background.name().toStdString();
  }
  // And so does every tool bar icon on the tool bar.
  for (QAction* action : {window.RunTickedAction(), window.RunHighlightedAction(),
                          window.RerunFailedAction(), window.SaveReportAction()}) {
    const QColor colour = MeanOpaqueColour(action->icon().pixmap(24).toImage(), false);
    EXPECT_GE(ContrastRatio(colour, palette.color(QPalette::Window)), 3.0)
        << action->text().toStdString();
  }
  SaveShot(window, "orvanetestcase-dark.png");
}

}  // namespace
}  // namespace orvane::runner

// The window over the program's own suites after a run, and over a suite with a failure and an
// error: each is saved as a PNG in the build folder, and the progress bar shows the outcome.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <stdexcept>

#include "runner.guitestrunner.hpp"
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

}  // namespace shotfixture

namespace orvane::runner {
namespace {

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

const QColor kGreen(0x2e, 0x9d, 0x4a);
const QColor kRed(0xd0, 0x31, 0x2d);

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
  testing::TTestRegistry registry;
  testing::RegisterTest(registry, "Parser", testing::TestCaseClass<shotfixture::TParserTestCase>());
  QTemporaryDir dir;
  TGUITestRunner window(registry, dir.filePath("runner.conf"));
  window.RunTicked();
  EXPECT_EQ(window.LastResults().FailureCount(), 1u);
  EXPECT_EQ(window.LastResults().ErrorCount(), 1u);
  EXPECT_TRUE(ShowsColour(window.ProgressBar(), kRed));
  EXPECT_FALSE(ShowsColour(window.ProgressBar(), kGreen));
  SaveShot(window, "orvanetestcase-failures.png");
}

}  // namespace
}  // namespace orvane::runner

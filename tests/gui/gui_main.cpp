// The main routine of the window tests: GoogleTest over a QApplication on the offscreen
// platform, with the user's real settings and files out of reach.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests at build time, where no platform need be available.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  // No window records into a test history unless its test gives it a file, also when the run
  // around the tests (make test) names one for the programs it starts.
  qputenv("ORVANE_HISTORY_FILE", "");
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

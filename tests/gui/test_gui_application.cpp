// The application object and the program without a display: a clear message and a non-zero
// exit, never QApplication's abort.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>

#include "runner.application.hpp"

namespace orvane::runner {
namespace {

// One row of the table: the three values as the environment would give them, nullptr for a
// variable that is unset and "" for one that is set but empty. Both count as missing.
struct TDisplayRow {
  const char* Platform;
  const char* Display;
  const char* Wayland;
  bool Usable;
  const char* Names;  // what the reason must name when unusable
};

TEST(MissingDisplayReason, NamesWhatIsMissingForThePlatformQtWouldUse) {
  // Options after a colon do not change the platform, so "xcb:nomitshm" still needs DISPLAY. In
  // the list "wayland;xcb" one usable entry is enough: with only ":0" set, wayland lacks its
  // variable but xcb has its own. The last three platforms need neither variable.
  const TDisplayRow rows[] = {
      {nullptr, nullptr, nullptr, false, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "", false, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {nullptr, ":0", nullptr, true, ""},
      {nullptr, nullptr, "wayland-0", true, ""},
      {"xcb", nullptr, "wayland-0", false, "DISPLAY is not set"},
      {"xcb", ":99", nullptr, true, ""},
      {"xcb:nomitshm", ":1", nullptr, true, ""},
      {"wayland", ":0", nullptr, false, "WAYLAND_DISPLAY is not set"},
      {"wayland;xcb", ":0", nullptr, true, ""},
      {"offscreen", nullptr, nullptr, true, ""},
      {"minimal", nullptr, nullptr, true, ""},
      {"vnc", nullptr, nullptr, true, ""},
  };
  for (const TDisplayRow& row : rows) {
    const std::string reason = MissingDisplayReason(row.Platform, row.Display, row.Wayland);
    SCOPED_TRACE(std::string(row.Platform ? row.Platform : "(unset)") + " " +
                 (row.Display ? row.Display : "(unset)"));
    EXPECT_EQ(reason.empty(), row.Usable) << reason;
    if (!row.Usable) {
      EXPECT_NE(reason.find(row.Names), std::string::npos) << reason;
      EXPECT_NE(reason.find("xvfb-run"), std::string::npos) << reason;
    }
  }
}

TEST(MissingDisplayReason, NamesTheProgramItIsFor) {
  const std::string reason = MissingDisplayReason(nullptr, nullptr, nullptr, "stack_tests");
  // rfind from position 0 can match only at the start, so 0 means the reason begins with this
  // text.
  EXPECT_EQ(reason.rfind("stack_tests: there is no display", 0), 0u) << reason;
  EXPECT_NE(reason.find("\"stack_tests --run\""), std::string::npos) << reason;
  EXPECT_EQ(reason.find("orvanetestcase"), std::string::npos) << reason;
}

TEST(Application, WithoutADisplayMakesNoWindowAndAnswersFailure) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char name[] = "orvanetestcase";
  char* argv[] = {name, nullptr};
  TApplication application;
  application.Initialize(argc, argv);
  // A non-null start value that is not dereferenced here: the nullptr expected below can then come
  // only from CreateForm.
  TGUITestRunner* form = reinterpret_cast<TGUITestRunner*>(&application);
  application.CreateForm(form);
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(application.Run(), EXIT_FAILURE);
}

TEST(Program, ExitsNonZeroWithAClearMessageWithoutADisplay) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(name);
  // Only the child's copy of the environment loses the variables.
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(ORVANE_PROGRAM), {});
  // This is false for a program that did not start as well as for one that ran over a minute;
  // errorString tells which.
  ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const QString error = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(error.startsWith("orvanetestcase: there is no display")) << error.toStdString();
  EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

}  // namespace
}  // namespace orvane::runner

/*
 * Brings up a test program's window in three steps: it checks the command line and environment for
 * a usable display, builds the QApplication and the window over the test registry, then runs the
 * event loop and takes both down. The steps share the state of one TApplication. Initialize must
 * come first, since it copies the options that the window is given later and ends with either
 * FApplication or FFailed set. CreateForm and Run test for that, so without a QApplication the
 * first leaves a null form and the second answers failure.
 */
#include "runner.application.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runner.commandline.hpp"
#include "runner.guitestrunner.hpp"

namespace orvane::runner {

TApplication Application;
TGUITestRunner* TestRunner = nullptr;

namespace {

bool IsSet(const char* AValue) {
  return AValue != nullptr && *AValue != '\0';
}

// The platform that Qt would pick from the command line, before QApplication reads it.
const char* PlatformArgument(int argc, char** argv) {
  // Stops one short of the end, so a trailing -platform without a value is passed over.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return argv[i + 1];
  return nullptr;
}

}  // namespace

std::string MissingDisplayReason(const char* APlatform, const char* ADisplay,
                                 const char* AWaylandDisplay, std::string_view AProgram) {
  const std::string program(AProgram);
  std::string_view platform = IsSet(APlatform) ? APlatform : "";
  // "xcb:arguments" and lists such as "wayland;xcb" name the plugins Qt tries in turn.
  const bool wantsXcb = platform.empty() || platform.find("xcb") != std::string_view::npos;
  const bool wantsWayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
  if (!wantsXcb && !wantsWayland)
    return {};  // offscreen, vnc, eglfs... need no display server
  // One matching display is enough: "wayland;xcb" passes with DISPLAY alone, but "xcb" with only
  // WAYLAND_DISPLAY set goes on to the message.
  if ((wantsXcb && IsSet(ADisplay)) || (wantsWayland && IsSet(AWaylandDisplay)))
    return {};
  std::string reason = program + ": there is no display to show the test runner window on (";
  if (wantsXcb && wantsWayland)
    reason += "neither DISPLAY nor WAYLAND_DISPLAY is set";
  else if (wantsXcb)
    reason += "DISPLAY is not set";
  else
    reason += "WAYLAND_DISPLAY is not set";
  reason += "). Start it from a desktop session, or under a virtual X server with \"xvfb-run " +
            program + "\", or run the tests without a window with \"" + program + " --run\".";
  return reason;
}

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize(int& argc, char** argv) {
  if (FApplication || FFailed)
    return;
  // Everything is read before QApplication is constructed, because that removes the options it
  // recognizes from argc and argv.
  const TCommandLine line(argc, argv);
  FProgram = line.ProgramName();
  FInProcess = line.InProcess();
  FRetries = line.History().Retries;
  FTimeout = line.TimeoutSeconds();
  FExecutables = line.Executables();
  const char* platform = PlatformArgument(argc, argv);
  if (platform == nullptr)
    platform = std::getenv("QT_QPA_PLATFORM");
  const std::string reason = MissingDisplayReason(
      platform, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), FProgram.toStdString());
  if (!reason.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    FFailed = true;
    return;
  }
  FApplication = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(FProgram);
  QApplication::setOrganizationName(QStringLiteral("orvane"));
  QApplication::setApplicationDisplayName(FProgram);
}

void TApplication::CreateForm(TGUITestRunner*& AForm) {
  AForm = nullptr;
  if (!FApplication || FForm)
    return;
  // Each program keeps its own settings and names its own report, so that a user's suite
  // program never shares them with orvanetestcase.
  FForm = std::make_unique<TGUITestRunner>(testing::GetTestRegistry(),
                                           TGUITestRunner::DefaultSettingsFile(FProgram));
  FForm->SetReportName(FProgram);
  FForm->SetWorker(TWorkerCommand::Self());
  // Called only when the option was given; otherwise the window keeps its own setting, as with the
  // timeout below.
  if (FInProcess)
    FForm->SetInProcess(true);
  FForm->SetRetries(FRetries);
  if (FTimeout)
    FForm->SetTimeoutSeconds(*FTimeout);
  FForm->AddTestExecutables(FForm->KeptExecutables() + FExecutables);
  // Remembers the caller's pointer, so that Run can null it before the window it points to is
  // destroyed.
  FFormReference = &AForm;
  AForm = FForm.get();
  FForm->show();
}

int TApplication::Run() {
  if (FFailed || !FApplication)
    return EXIT_FAILURE;
  const int code = FApplication->exec();
  if (FFormReference != nullptr)
    *FFormReference = nullptr;
  // The window goes first: a widget must not outlive its QApplication.
  FForm.reset();
  FApplication.reset();
  return code;
}

}  // namespace orvane::runner

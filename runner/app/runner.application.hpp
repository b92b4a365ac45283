/// @file
/// The application object of the program: a thin layer over QApplication that the main routine
/// drives with three calls, Initialize, CreateForm and Run.
///
/// Without a display to show a window on, Initialize prints why to stderr and Run answers 1;
/// QApplication is then never constructed (it would abort the program instead).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

class QApplication;

namespace orvane::runner {

class TGUITestRunner;

// Why no window can be shown with these values of QT_QPA_PLATFORM (or -platform), DISPLAY and
// WAYLAND_DISPLAY; empty when one can. Null stands for "not set". AProgram names the program
// in the message.
std::string MissingDisplayReason(const char* APlatform, const char* ADisplay,
                                 const char* AWaylandDisplay,
                                 std::string_view AProgram = "orvanetestcase");

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes the QApplication, and reads the window's options (--in-process, --timeout) from the
  // command line. argc and argv must outlive Run, as main's own do.
  void Initialize(int& argc, char** argv);
  // Makes the runner window over the program's test registry, with this program as its worker,
  // shows it and stores it in AForm.
  void CreateForm(TGUITestRunner*& AForm);
  // Runs the event loop until the window is closed; answers the exit code. The window and the
  // QApplication are destroyed before it returns.
  int Run();

 private:
  std::unique_ptr<QApplication> FApplication;
  std::unique_ptr<TGUITestRunner> FForm;
  TGUITestRunner** FFormReference = nullptr;
  QString FProgram;  // the file name the program was started as
  bool FFailed = false;
  bool FInProcess = false;
  unsigned FRetries = 0;
  std::optional<double> FTimeout;
  QStringList FExecutables;  // the test executables given as arguments
};

// The program's application object and its runner window (null outside CreateForm..Run).
extern TApplication Application;
extern TGUITestRunner* TestRunner;

}  // namespace orvane::runner

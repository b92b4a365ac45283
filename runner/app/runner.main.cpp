// The main routine of a test program: the runner window over the program's test registry, or,
// with options, the tests run on the command line (see runner.commandline.hpp). A program that
// links orvane::runner_main and registers its tests gets this main, and is its own worker.
#include "runner.application.hpp"
#include "runner.commandline.hpp"

int main(int argc, char** argv) {
  // The worker and the command-line modes need no display.
  if (const std::optional<int> status = orvane::runner::RunWithoutWindow(argc, argv))
    return *status;
  orvane::runner::Application.Initialize(argc, argv);
  orvane::runner::Application.CreateForm(orvane::runner::TestRunner);
  return orvane::runner::Application.Run();
}

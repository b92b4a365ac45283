// The main routine of a test program: the runner window over the program's test registry.
// A program that links orvane::runner_main and registers its tests gets this main.
#include "runner.application.hpp"

int main(int argc, char** argv) {
  orvane::runner::Application.Initialize(argc, argv);
  orvane::runner::Application.CreateForm(orvane::runner::TestRunner);
  return orvane::runner::Application.Run();
}

// orvanetestcase: the runner window over the registered suites.
#include "runner.application.hpp"

int main(int argc, char** argv) {
  orvane::runner::Application.Initialize(argc, argv);
  orvane::runner::Application.CreateForm(orvane::runner::TestRunner);
  return orvane::runner::Application.Run();
}

// The program's own registry as a source of tests (runner.testsource.hpp): its child is the
// program itself started as its worker (runner.worker.hpp), which lives for as many tests as it
// is handed on its standard input and reports in the frames of runner.protocol.hpp. Its tests
// are every test that no other source holds.
//
// The worker's tests write to two files that the reader of each child makes and names in the
// child's environment; the worker sends what they wrote in its frames after each test, and what
// is left in the files when the child dies belongs to the test it was running.
#pragma once

#include <QProcessEnvironment>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runner.testsource.hpp"
#include "runner.worker.hpp"

namespace orvane::runner {

class TOwnSource : public TTestSource {
 public:
  // How many tests a worker holds at once at most, the one it runs included.
  static constexpr std::size_t kMostAhead = 32;

  explicit TOwnSource(TWorkerCommand AWorker) : FWorker(std::move(AWorker)) {}

  const TWorkerCommand& Worker() const noexcept { return FWorker; }

  // "The test worker", as the messages about it say.
  QString Name() const override;
  testing::TTestNode* Root() const override { return nullptr; }
  std::size_t MaxBatch() const override { return kMostAhead; }
  bool FedOnInput() const override { return true; }
  std::string HandOver(std::size_t APosition, const testing::TTestNode& ATest) const override;
  bool ShowsOwnOutput() const override { return true; }
  TChildCommand BatchCommand(const std::vector<const testing::TTestNode*>& ABatch) const override;
  std::unique_ptr<TEventReader> NewReader(const std::vector<const testing::TTestNode*>& ABatch,
                                          TEventSink ASink) const override;

 private:
  TWorkerCommand FWorker;
};

// The environment of every worker: the runner's own, fitted for a test that crashes.
QProcessEnvironment WorkerEnvironment();

}  // namespace orvane::runner

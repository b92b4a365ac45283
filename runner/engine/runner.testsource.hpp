// The seam between the scheduler and the sources of tests. A source lists its tests (as nodes
// of the one test tree, below a node of its own) and runs a batch of them in a child process,
// whose output a reader of the source turns into one stream of events:
//
//   Started(test)               the test began; what follows until its Ended is its own
//   Output(stream, data)        what the child wrote, inside a test or outside any
//   Failure(file, line, text)   one failure of the running test; a test may fail several times
//   Skipped(text)               the running test skipped itself, with its reason
//   Ended(outcome)              the running test ended so
//   Crashed(how)                the child died ("Crashed: signal 11 (Segmentation fault)",
//                               "Exited with status 3"): the scheduler ends with it, as an error
//                               with the tail of its output, the test that started and did
//                               not end
//
// A test is named in an event by its position in the batch the child was given, so that two
// tests of one name stay two. The scheduler (runner.isolatedrun.hpp) knows sources only
// through this interface: the program's own registry is one source, its worker taking tests on
// its standard input as they come; a test executable of GoogleTest, Catch2 or doctest is another
// (runner.externalsource.hpp), whose child takes its batch in its arguments.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing.run.hpp"

namespace orvane::runner {

enum class TOutputStream { Stdout, Stderr };

struct TTestEvent {
  enum class TKind { Started, Output, Failure, Skipped, Ended, Crashed };
  static constexpr std::size_t kNoTest = static_cast<std::size_t>(-1);

  TKind Kind = TKind::Output;
  // The test's position in the batch; kNoTest for output outside any test.
  std::size_t Test = kNoTest;
  TOutputStream Stream = TOutputStream::Stdout;  // Output
  std::string Data;                              // Output: the bytes as written
  std::string File;                              // Failure, Skipped: empty when not known
  std::uint_least32_t Line = 0;
  std::string Message;                                            // Failure, Skipped, Crashed
  testing::TTestOutcome Outcome = testing::TTestOutcome::Passed;  // Ended
  // Ended, for a source whose child reports whole results (the program's own worker does): the
  // result as the child gives it; Outcome is then its outcome.
  bool HasResult = false;
  testing::TTestResult Result;
};
using TEventSink = std::function<void(const TTestEvent&)>;

// Reads one child's standard output and error as they come and tells the sink of each event.
// Feed takes chunks cut anywhere; Finish is called once, when the child has ended. The sink
// never calls back into the reader.
class TEventReader {
 public:
  virtual ~TEventReader() = default;
  virtual void Feed(TOutputStream AStream, std::string_view AData) = 0;
  virtual void Finish() = 0;
};

// The child that runs a batch: the program, its arguments, and its environment.
struct TChildCommand {
  QString Program;
  QStringList Arguments;
  QProcessEnvironment Environment;
};

// A source of tests that is another program. The scheduler starts one child per batch, feeds
// its output to a reader made for that batch, and blames a crash or a time-out on the test that
// started and did not end; the tests of the batch that never started go to another child.
class TTestSource {
 public:
  virtual ~TTestSource() = default;

  // The name the tree and the messages give it: the program's file name.
  virtual QString Name() const = 0;
  // The node of the test tree that holds this source's tests, and only them.
  virtual testing::TTestNode* Root() const = 0;
  // The most tests one child may run; 1 runs each test in a process of its own.
  virtual std::size_t MaxBatch() const = 0;
  // How many tests from the front of ABatch one child can run (at least one): a command line
  // has a length, and a framework's selection may not pick every set of tests at once.
  virtual std::size_t Fit(const std::vector<const testing::TTestNode*>& ABatch) const {
    return ABatch.size();
  }
  // The child that runs exactly ABatch (tests of this source, none twice, as Fit allows).
  virtual TChildCommand BatchCommand(
      const std::vector<const testing::TTestNode*>& ABatch) const = 0;
  // A reader of that child's output, naming the tests by their position in ABatch.
  virtual std::unique_ptr<TEventReader> NewReader(
      const std::vector<const testing::TTestNode*>& ABatch, TEventSink ASink) const = 0;
};

}  // namespace orvane::runner

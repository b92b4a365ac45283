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
//   Ready                       a child that says so is ready for tests (before it, the
//                               scheduler counts it as starting)
//   Problem(text)               something went wrong outside any test, such as a suite
//                               fixture's tear-down
//   Done                        the child has run all it was given and is about to exit
//
// A test is named in an event by its position in the batch the child was given, so that two
// tests of one name stay two. The scheduler (runner.isolatedrun.hpp) knows sources only
// through this interface, and drives every child alike. A child takes its batch whole in its
// arguments (a test executable of GoogleTest, Catch2 or doctest, runner.externalsource.hpp), or
// is fed its tests on its standard input as they are handed out, for as long as it lives (the
// program's own registry, runner.ownsource.hpp), its batch growing by one with each.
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
  enum class TKind { Started, Output, Failure, Skipped, Ended, Crashed, Ready, Problem, Done };
  static constexpr std::size_t kNoTest = static_cast<std::size_t>(-1);
  // Output: whichever test is running, if any, for what the child wrote outside its reports
  // (its own standard error, the files its tests' output went to).
  static constexpr std::size_t kRunningTest = static_cast<std::size_t>(-2);

  TKind Kind = TKind::Output;
  // The test's position in the batch; kNoTest for output outside any test.
  std::size_t Test = kNoTest;
  TOutputStream Stream = TOutputStream::Stdout;  // Output
  std::string Data;                              // Output: the bytes as written
  std::string File;                              // Failure, Skipped: empty when not known
  std::uint_least32_t Line = 0;
  std::string Message;  // Failure, Skipped, Crashed, Problem
  testing::TTestOutcome Outcome = testing::TTestOutcome::Passed;  // Ended
  // Ended, for a source whose child reports whole results (the program's own worker does): the
  // result as the child gives it; Outcome is then its outcome.
  bool HasResult = false;
  testing::TTestResult Result;
};
using TEventSink = std::function<void(const TTestEvent&)>;

// The child that runs a batch: the program, its arguments, and its environment.
struct TChildCommand {
  QString Program;
  QStringList Arguments;
  QProcessEnvironment Environment;
  // Whether its standard error is read apart from its standard output: a child whose standard
  // output is a protocol keeps it apart. Otherwise one channel keeps the order in which the
  // child wrote, so that what a test writes to its standard error stays with that test.
  bool ErrorApart = false;
};

// Reads one child's standard output and error as they come and tells the sink of each event.
// Feed takes chunks cut anywhere; Finish is called once, when the child has ended. A reader
// that reads more than the child's pipes (files that the child writes) names them in the
// child's command in Prepare, before the child starts. The sink never calls back into the
// reader.
class TEventReader {
 public:
  virtual ~TEventReader() = default;
  virtual void Prepare(TChildCommand& /*ACommand*/) {}
  virtual void Feed(TOutputStream AStream, std::string_view AData) = 0;
  virtual void Finish() = 0;
};

// A source of tests run by another process. The scheduler starts one child per batch, feeds
// its output to a reader made for that batch, and blames a crash or a time-out on the test that
// started and did not end; the tests of the batch that never started go to another child.
class TTestSource {
 public:
  virtual ~TTestSource() = default;

  // The name the tree and the messages give it: the program's file name.
  virtual QString Name() const = 0;
  // The node of the test tree that holds this source's tests, and only them; null for the
  // source of every test that no other source holds.
  virtual testing::TTestNode* Root() const = 0;
  // The most tests one child may run (for a child fed on its input: hold at once, the one it
  // runs included); 1 runs each test in a process of its own.
  virtual std::size_t MaxBatch() const = 0;
  // Whether a child is fed its tests on its standard input as they are handed out, and runs
  // as many as it is given until its input ends, rather than taking a batch in its arguments.
  virtual bool FedOnInput() const { return false; }
  // For a child fed on its input: what to write there to hand it ATest, at APosition of its
  // batch.
  virtual std::string HandOver(std::size_t /*APosition*/,
                               const testing::TTestNode& /*ATest*/) const {
    return {};
  }
  // Whether what a child writes outside its tests is shown with theirs: another program's
  // banners and summaries are not.
  virtual bool ShowsOwnOutput() const { return false; }
  // How many tests from the front of ABatch one child can run (at least one): a command line
  // has a length, and a framework's selection may not pick every set of tests at once.
  virtual std::size_t Fit(const std::vector<const testing::TTestNode*>& ABatch) const {
    return ABatch.size();
  }
  // The child that runs exactly ABatch (tests of this source, none twice, as Fit allows); for
  // a child fed on its input, ABatch is empty.
  virtual TChildCommand BatchCommand(
      const std::vector<const testing::TTestNode*>& ABatch) const = 0;
  // A reader of that child's output, naming the tests by their position in ABatch (or in the
  // order handed over).
  virtual std::unique_ptr<TEventReader> NewReader(
      const std::vector<const testing::TTestNode*>& ABatch, TEventSink ASink) const = 0;
};

}  // namespace orvane::runner

#include "runner.worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner.protocol.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

namespace {

bool WriteAll(int ADescriptor, std::string_view AText) {
  std::size_t written = 0;
  while (written < AText.size()) {
    const ssize_t n = ::write(ADescriptor, AText.data() + written, AText.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The frames' own descriptor: the standard output the worker was started with.
class TFrameWriter {
 public:
  explicit TFrameWriter(int ADescriptor) : FDescriptor(ADescriptor) {}

  void Queue(const protocol::TFrame& AFrame) { FPending += protocol::Encode(AFrame); }

  // Everything queued, in one write where the pipe allows. False when the runner is gone.
  bool Flush() {
    const bool written = WriteAll(FDescriptor, FPending);
    FPending.clear();
    return written;
  }

 private:
  int FDescriptor;
  std::string FPending;
};

bool ReadAll(int ADescriptor, std::string& AText) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(ADescriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    AText.append(buffer, static_cast<std::size_t>(n));
  }
}

testing::TTestResult NotATest(const std::string& APath) {
  testing::TTestResult result;
  const std::size_t slash = APath.rfind('/');
  result.TestName = slash == std::string::npos ? APath : APath.substr(slash + 1);
  result.Outcome = testing::TTestOutcome::Error;
  result.Message = "\"" + APath + "\" is not a test of this program.";
  result.ExceptionClass = "std::invalid_argument";
  return result;
}

}  // namespace

TWorkerCommand TWorkerCommand::Self() {
  return {QCoreApplication::applicationFilePath(), {QString::fromLatin1(kWorkerOption)}};
}

bool IsWorkerInvocation(int argc, char** argv) noexcept {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], kWorkerOption) == 0)
      return true;
  return false;
}

int RunWorker(testing::TTestRegistry& ARegistry) {
  // The frames keep the standard output; the tests' writes to it join their standard error.
  std::cout.flush();
  std::fflush(stdout);
  const int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "orvane worker: cannot set up its output: %s\n", std::strerror(errno));
    return 2;
  }
  TFrameWriter writer(frames);

  std::string input;
  if (!ReadAll(STDIN_FILENO, input)) {
    std::fprintf(stderr, "orvane worker: cannot read the tests to run: %s\n", std::strerror(errno));
    return 2;
  }
  const std::vector<std::string> paths = protocol::DecodeTestList(input);
  // One pass over the registry, rather than a walk down the tree per path.
  std::unordered_map<std::string, testing::TTestNode*> tests;
  for (testing::TTestNode* test : ARegistry.Root().Tests())
    tests.emplace(test->Path("/"), test);

  writer.Queue(protocol::TFrame{std::string(protocol::kHello), {}}.Add(
      "version", std::to_string(protocol::kVersion)));
  testing::TTestSession session;  // a class's suite fixture once per worker
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The start goes out before the test runs, so that the runner knows which test a crash
    // belongs to; a result waits for the next start, which saves a write per test.
    std::fflush(stderr);
    if (!WriteAll(STDERR_FILENO, protocol::kStartMark))
      return 2;
    writer.Queue(protocol::StartedFrame(i));
    if (!writer.Flush())
      return 2;
    const auto found = tests.find(paths[i]);
    const testing::TTestResult result =
        found != tests.end() ? session.Run(*found->second) : NotATest(paths[i]);
    std::cout.flush();
    std::fflush(stdout);
    writer.Queue(protocol::EndedFrame(i, result));
  }
  writer.Queue(protocol::TFrame{std::string(protocol::kDone), {}});
  if (!writer.Flush())
    return 2;
  ::close(frames);
  return 0;
}

}  // namespace orvane::runner

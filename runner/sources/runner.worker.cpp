#include "runner.worker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <stdexcept>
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

// The runner's commands, read as they come: "run" frames, and the end of the input.
class TCommandReader {
 public:
  explicit TCommandReader(int ADescriptor) : FDescriptor(ADescriptor) {}

  // Reads what is there (ABlock: waits for something or the end); false when the input fails.
  bool Pump(bool ABlock) {
    for (;;) {
      pollfd poll{FDescriptor, POLLIN, 0};
      const int ready = ::poll(&poll, 1, ABlock ? -1 : 0);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return false;
      if (ready == 0)
        return true;
      char buffer[65536];
      const ssize_t n = ::read(FDescriptor, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n < 0)
        return false;
      if (n == 0) {
        FEnded = true;
        return true;
      }
      FBuffer.append(buffer, static_cast<std::size_t>(n));
      Split();
      // One read is enough when not waiting; a blocked reader has what it waited for.
      return true;
    }
  }

  bool Ended() const noexcept { return FEnded; }
  std::deque<protocol::TFrame>& Commands() noexcept { return FCommands; }

 private:
  void Split() {
    std::size_t start = 0;
    for (std::size_t end; (end = FBuffer.find('\n', start)) != std::string::npos; start = end + 1)
      FCommands.push_back(protocol::Decode(std::string_view(FBuffer).substr(start, end - start)));
    FBuffer.erase(0, start);
  }

  int FDescriptor;
  std::string FBuffer;
  std::deque<protocol::TFrame> FCommands;
  bool FEnded = false;
};

// A file that a standard stream of the tests goes to, read back and emptied after each test.
class TCapture {
 public:
  TCapture(const char* AStream, int ATarget) : FStream(AStream), FTarget(ATarget) {}
  ~TCapture() {
    if (FDescriptor >= 0)
      ::close(FDescriptor);
  }
  TCapture(const TCapture&) = delete;
  TCapture& operator=(const TCapture&) = delete;

  // Sends ATarget (1 or 2) to APath from now on; false when it cannot.
  bool Open(const char* APath) {
    FDescriptor = ::open(APath, O_RDWR | O_APPEND | O_CLOEXEC);
    return FDescriptor >= 0 && ::dup2(FDescriptor, FTarget) >= 0;
  }

  // What the tests wrote since the last call, as output frames, and the file emptied.
  void Drain(TFrameWriter& AWriter, std::size_t AIndex) {
    struct stat status {};
    if (FDescriptor < 0 || ::fstat(FDescriptor, &status) != 0 || status.st_size <= 0)
      return;
    std::string chunk(kChunkBytes, '\0');
    for (off_t at = 0; at < status.st_size;) {
      const ssize_t n = ::pread(FDescriptor, chunk.data(), chunk.size(), at);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      AWriter.Queue(protocol::OutputFrame(
          AIndex, FStream, std::string_view(chunk.data(), static_cast<std::size_t>(n))));
      at += n;
      // A flood is sent as it is read rather than held whole.
      AWriter.Flush();
    }
    // Writes go to the file's end (O_APPEND), so the next ones start again at 0.
    (void)::ftruncate(FDescriptor, 0);
  }

 private:
  static constexpr std::size_t kChunkBytes = 1 << 16;
  const char* FStream;
  int FTarget;
  int FDescriptor = -1;
};

void FlushStandardStreams() {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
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

std::string DescribeFixtureProblem(const testing::TTestResult& ATearDown) {
  std::string message = ATearDown.ClassName + "/" + ATearDown.TestName + " failed: ";
  if (!ATearDown.ExceptionClass.empty())
    message += ATearDown.ExceptionClass + ": ";
  return message + ATearDown.Message;
}

bool IsWorkerInvocation(int argc, char** argv) noexcept {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], kWorkerOption) == 0)
      return true;
  return false;
}

namespace {

// The frames keep the standard output and the commands the standard input; the tests get
// neither. Their output goes to the capture files the runner named, or to standard error.
bool SetUpChannels(int& AFrames, int& ACommands, TCapture& AOut, TCapture& AErr) {
  FlushStandardStreams();
  AFrames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  ACommands = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (AFrames < 0 || ACommands < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) {
    std::fprintf(stderr, "orvane worker: cannot set up its input and output: %s\n",
                 std::strerror(errno));
    return false;
  }
  ::close(nothing);
  const char* outPath = std::getenv(kCaptureStdoutVariable);
  const char* errPath = std::getenv(kCaptureStderrVariable);
  const bool captured = outPath != nullptr && errPath != nullptr && *outPath && *errPath;
  if (captured ? !AOut.Open(outPath) || !AErr.Open(errPath)
               : ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "orvane worker: cannot set up the tests' output: %s\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Runs the tests of the commands as they come, until the runner closes the input; false when
// the channel to the runner fails. A command that cannot be read raises std::invalid_argument.
bool ServeCommands(TCommandReader& AReader, TFrameWriter& AWriter,
                   const std::unordered_map<std::string, testing::TTestNode*>& ATests,
                   testing::TTestSession& ASession,
                   const std::function<void(std::size_t)>& ADrain) {
  for (;;) {
    if (!AReader.Pump(false))
      return false;
    if (AReader.Commands().empty()) {
      if (AReader.Ended())
        return true;
      // Nothing to do until the runner sends more: what is queued must reach it first.
      if (!AWriter.Flush() || !AReader.Pump(true))
        return false;
      continue;
    }
    const protocol::TFrame command = std::move(AReader.Commands().front());
    AReader.Commands().pop_front();
    if (command.Kind != protocol::kRun)
      continue;
    const std::size_t index = protocol::IndexOf(command);
    const std::string* path = command.Field("path");
    // The start goes out before the test runs, so that the runner knows which test a crash
    // belongs to; a result waits for the next start, which saves a write per test.
    AWriter.Queue(protocol::StartedFrame(index));
    if (!AWriter.Flush())
      return false;
    const auto found = path != nullptr ? ATests.find(*path) : ATests.end();
    const testing::TTestResult result = found != ATests.end()
                                            ? ASession.Run(*found->second)
                                            : NotATest(path != nullptr ? *path : std::string());
    ADrain(index);
    AWriter.Queue(protocol::EndedFrame(index, result));
  }
}

}  // namespace

int RunWorker(testing::TTestRegistry& ARegistry) {
  int frames = -1, commands = -1;
  TCapture out("stdout", STDOUT_FILENO), err("stderr", STDERR_FILENO);
  if (!SetUpChannels(frames, commands, out, err))
    return 2;
  TFrameWriter writer(frames);
  TCommandReader reader(commands);

  // One pass over the registry, rather than a walk down the tree per path.
  std::unordered_map<std::string, testing::TTestNode*> tests;
  for (testing::TTestNode* test : ARegistry.Root().Tests())
    tests.emplace(test->Path("/"), test);

  writer.Queue(protocol::TFrame{std::string(protocol::kHello), {}}.Add(
      "version", std::to_string(protocol::kVersion)));
  testing::TTestSession session;
  const std::function<void(std::size_t)> drain = [&](std::size_t AIndex) {
    FlushStandardStreams();
    out.Drain(writer, AIndex);
    err.Drain(writer, AIndex);
  };
  try {
    if (!ServeCommands(reader, writer, tests, session, drain))
      return 2;
  } catch (const std::invalid_argument& e) {
    writer.Flush();
    std::fprintf(stderr, "orvane worker: a command that cannot be read: %s\n", e.what());
    return 2;
  }
  // A suite fixture's tear-down belongs to no test; the runner reports it as a problem of the run.
  for (const testing::TTestResult& teardown : session.Finish())
    writer.Queue(protocol::TFrame{std::string(protocol::kProblem), {}}.Add(
        "message", DescribeFixtureProblem(teardown)));
  drain(std::string_view::npos);
  writer.Queue(protocol::TFrame{std::string(protocol::kDone), {}});
  if (!writer.Flush())
    return 2;
  ::close(frames);
  return 0;
}

}  // namespace orvane::runner

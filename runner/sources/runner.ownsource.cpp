// The program's own registry as a source of tests: the worker's command and environment, the
// tests handed to it in "run" frames, and its frames, standard error and capture files read
// back as the events of the one stream.
#include "runner.ownsource.hpp"

#include <QDir>
#include <QTemporaryFile>

#include <stdexcept>
#include <string_view>

#include "runner.protocol.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_RUNNER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_RUNNER_ASAN 1
#endif
#endif

namespace orvane::runner {

namespace {

// One worker's frames, its standard error, and its tests' capture files.
class TFrameReader : public TEventReader {
 public:
  explicit TFrameReader(TEventSink ASink) : FSink(std::move(ASink)) {}

  void Prepare(TChildCommand& ACommand) override {
    // The tests' output goes to files rather than pipes: a test that floods them never blocks
    // on a reader, and what a test wrote before it crashed is still there to read.
    const QString pattern = QDir::tempPath() + QStringLiteral("/orvane-worker-XXXXXX");
    FOut = std::make_unique<QTemporaryFile>(pattern + QStringLiteral(".out"));
    FErr = std::make_unique<QTemporaryFile>(pattern + QStringLiteral(".err"));
    if (FOut->open() && FErr->open()) {
      ACommand.Environment.insert(QString::fromLatin1(kCaptureStdoutVariable), FOut->fileName());
      ACommand.Environment.insert(QString::fromLatin1(kCaptureStderrVariable), FErr->fileName());
    } else {
      // Then the worker sends both to its own standard error, which is read all the same.
      FOut.reset();
      FErr.reset();
    }
  }

  void Feed(TOutputStream AStream, std::string_view AData) override {
    if (AStream == TOutputStream::Stderr) {
      EmitOutput(TTestEvent::kRunningTest, TOutputStream::Stderr, std::string(AData));
      return;
    }
    FFrames.append(AData);
    std::size_t start = 0;
    for (std::size_t end; (end = FFrames.find('\n', start)) != std::string::npos;) {
      const std::string_view line(FFrames.data() + start, end - start);
      start = end + 1;
      Handle(protocol::Decode(line));
    }
    FFrames.erase(0, start);
  }

  void Finish() override {
    // What the worker's tests wrote since it last emptied the files: the running test's
    // output, or what came after its last test.
    for (QTemporaryFile* file : {FOut.get(), FErr.get()})
      if (file != nullptr && file->seek(0))
        EmitOutput(TTestEvent::kRunningTest,
                   file == FOut.get() ? TOutputStream::Stdout : TOutputStream::Stderr,
                   file->readAll().toStdString());
  }

 private:
  void Handle(const protocol::TFrame& AFrame);
  void EmitOutput(std::size_t ATest, TOutputStream AStream, std::string AData) {
    if (AData.empty())
      return;
    TTestEvent event;
    event.Kind = TTestEvent::TKind::Output;
    event.Test = ATest;
    event.Stream = AStream;
    event.Data = std::move(AData);
    FSink(event);
  }

  TEventSink FSink;
  std::string FFrames;  // what came and is not yet split into frames
  std::unique_ptr<QTemporaryFile> FOut, FErr;
};

void TFrameReader::Handle(const protocol::TFrame& AFrame) {
  TTestEvent event;
  if (AFrame.Kind == protocol::kHello) {
    const std::string* version = AFrame.Field("version");
    if (version == nullptr || *version != std::to_string(protocol::kVersion))
      throw std::invalid_argument("it speaks version " + (version ? *version : std::string("?")) +
                                  " of the protocol, not " + std::to_string(protocol::kVersion));
    event.Kind = TTestEvent::TKind::Ready;
  } else if (AFrame.Kind == protocol::kProblem) {
    const std::string* message = AFrame.Field("message");
    event.Kind = TTestEvent::TKind::Problem;
    event.Message = message != nullptr ? *message : "a problem without a message";
  } else if (AFrame.Kind == protocol::kDone) {
    event.Kind = TTestEvent::TKind::Done;
  } else if (AFrame.Kind == protocol::kOutput) {
    const std::string* data = AFrame.Field("data");
    const std::string* stream = AFrame.Field("stream");
    if (data != nullptr && stream != nullptr)
      EmitOutput(AFrame.Field("index") != nullptr ? protocol::IndexOf(AFrame) : TTestEvent::kNoTest,
                 *stream == "stdout" ? TOutputStream::Stdout : TOutputStream::Stderr, *data);
    return;
  } else if (AFrame.Kind == protocol::kStarted) {
    event.Kind = TTestEvent::TKind::Started;
    event.Test = protocol::IndexOf(AFrame);
  } else if (AFrame.Kind == protocol::kEnded) {
    event.Kind = TTestEvent::TKind::Ended;
    event.Test = protocol::IndexOf(AFrame);
    event.HasResult = true;
    event.Result = protocol::ResultOf(AFrame);
    event.Outcome = event.Result.Outcome;
  } else {
    return;  // a kind this side does not know
  }
  FSink(event);
}

}  // namespace

QProcessEnvironment WorkerEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef ORVANE_RUNNER_ASAN
  // A test that crashes is an expected outcome here: the signal must end the worker as it
  // would without the sanitizers, so that the runner can name it, instead of becoming a
  // sanitizer report with exit status 1. Real memory errors are still reported on stderr.
  const QString noSignalHandlers = QStringLiteral(
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const QString key = QString::fromLatin1(name);
    const QString current = environment.value(key);
    environment.insert(
        key, current.isEmpty() ? noSignalHandlers : current + QLatin1Char(':') + noSignalHandlers);
  }
#endif
  return environment;
}

QString TOwnSource::Name() const {
  return QStringLiteral("The test worker");
}

std::string TOwnSource::HandOver(std::size_t APosition, const testing::TTestNode& ATest) const {
  return protocol::Encode(protocol::RunFrame(APosition, ATest.Path("/")));
}

TChildCommand TOwnSource::BatchCommand(
    const std::vector<const testing::TTestNode*>& /*ABatch*/) const {
  TChildCommand command{FWorker.Program, FWorker.Arguments, WorkerEnvironment()};
  command.ErrorApart = true;  // its standard output is frames
  return command;
}

std::unique_ptr<TEventReader> TOwnSource::NewReader(
    const std::vector<const testing::TTestNode*>& /*ABatch*/, TEventSink ASink) const {
  return std::make_unique<TFrameReader>(std::move(ASink));
}

}  // namespace orvane::runner

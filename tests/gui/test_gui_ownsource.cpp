// The program's own registry as a source of tests: its worker's command, the frame that hands
// it a test, and the reader that turns the worker's frames, its standard error and its tests'
// capture files into the events of the one stream, however the output is cut.
#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>
#include <string>
#include <vector>

#include "runner.ownsource.hpp"
#include "runner.protocol.hpp"
#include "testing.registry.hpp"

namespace orvane::runner {
namespace {

using Kind = TTestEvent::TKind;

// What a worker says over one session: its greeting, one test with its output, output between
// tests, a problem, a kind this side does not know, and its end.
std::string Session() {
  // The test fails, with a message of its own, so that the ended frame has an outcome and a text
  // which the reader must both bring back.
  testing::TTestResult result;
  result.Outcome = testing::TTestOutcome::Failed;
  result.Message = "expected 1, got 2";
  std::string frames = protocol::Encode(
      protocol::TFrame{"hello", {}}.Add("version", std::to_string(protocol::kVersion)));
  frames += protocol::Encode(protocol::StartedFrame(0));
  frames += protocol::Encode(protocol::OutputFrame(0, "stderr", "in the test\n"));
  frames += protocol::Encode(protocol::EndedFrame(0, result));
  // Here npos stands in the frame for "no test"; the reader is expected to turn it into kNoTest.
  frames += protocol::Encode(protocol::OutputFrame(std::string::npos, "stdout", "after it"));
  frames += protocol::Encode(protocol::TFrame{"problem", {}}.Add("message", "tear-down failed"));
  // The reader must skip this frame without an event: eight frames go in and seven events come
  // out.
  frames += protocol::Encode(protocol::TFrame{"later-kind", {}}.Add("x", "1"));
  frames += protocol::Encode(protocol::TFrame{"done", {}});
  return frames;
}

// Gathers what a reader reports. The callback holds this object's address, so a TReading must stay
// where it was built. Events is declared before Reader and so outlives it.
struct TReading {
  std::vector<TTestEvent> Events;
  std::unique_ptr<TEventReader> Reader;

  TReading() {
    // The source is a temporary that is gone after this statement, while the reader is fed long
    // afterwards, so a reader must not depend on the source that made it.
    Reader = TOwnSource({}).NewReader(
        {}, [this](const TTestEvent& AEvent) { Events.push_back(AEvent); });
  }
};

TEST(OwnSourceReader, FramesCutAnywhereBecomeTheSameEvents) {
  const std::string session = Session();
  // One byte at a time cuts inside every word, seven bytes cut at shifting places, and the full
  // size delivers the session in one piece.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, session.size()}) {
    SCOPED_TRACE(chunk);
    TReading reading;
    // substr shortens the last piece by itself when the size is no multiple of the chunk.
    for (std::size_t at = 0; at < session.size(); at += chunk)
      reading.Reader->Feed(TOutputStream::Stdout, std::string_view(session).substr(at, chunk));
    reading.Reader->Finish();
    const std::vector<TTestEvent>& events = reading.Events;
    // This must stop the test on a mismatch, because the lines below index up to the seventh event
    // and the kinds array has seven entries.
    ASSERT_EQ(events.size(), 7u);
    const Kind kinds[] = {Kind::Ready,  Kind::Started, Kind::Output, Kind::Ended,
                          Kind::Output, Kind::Problem, Kind::Done};
    for (std::size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(events[i].Kind, kinds[i]) << i;
    EXPECT_EQ(events[1].Test, 0u);
    EXPECT_EQ(events[2].Test, 0u);
    EXPECT_EQ(events[2].Stream, TOutputStream::Stderr);
    EXPECT_EQ(events[2].Data, "in the test\n");
    EXPECT_EQ(events[3].Test, 0u);
    EXPECT_TRUE(events[3].HasResult);
    EXPECT_EQ(events[3].Outcome, testing::TTestOutcome::Failed);
    EXPECT_EQ(events[3].Result.Message, "expected 1, got 2");
    EXPECT_EQ(events[4].Test, TTestEvent::kNoTest);
    EXPECT_EQ(events[4].Stream, TOutputStream::Stdout);
    EXPECT_EQ(events[4].Data, "after it");
    EXPECT_EQ(events[5].Message, "tear-down failed");
  }
}

TEST(OwnSourceReader, ItsStandardErrorBelongsToTheRunningTest) {
  TReading reading;
  // The empty piece must give no event, and the half line must be passed on at once rather than
  // held until its newline: together they make exactly one event.
  reading.Reader->Feed(TOutputStream::Stderr, "");
  reading.Reader->Feed(TOutputStream::Stderr, "half a li");
  ASSERT_EQ(reading.Events.size(), 1u);
  EXPECT_EQ(reading.Events[0].Kind, Kind::Output);
  EXPECT_EQ(reading.Events[0].Test, TTestEvent::kRunningTest);
  EXPECT_EQ(reading.Events[0].Stream, TOutputStream::Stderr);
  EXPECT_EQ(reading.Events[0].Data, "half a li");
}

TEST(OwnSourceReader, WhatCannotBeReadRaises) {
  // In order: a version that is not spoken here, no version, an index that is no number, an end
  // without its fields, and an escape whose digits are not hexadecimal.
  const std::string bad[] = {
      protocol::Encode(protocol::TFrame{"hello", {}}.Add("version", "1")),
      protocol::Encode(protocol::TFrame{"hello", {}}),
      "started index=x\n",
      "ended\n",
      "output index=0 stream=stdout data=%zz\n",
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    // A new reader for each line keeps one refusal from influencing the next.
    TReading reading;
    EXPECT_THROW(reading.Reader->Feed(TOutputStream::Stdout, line), std::invalid_argument);
    EXPECT_TRUE(reading.Events.empty());
  }
}

TEST(OwnSourceReader, TheCaptureFilesItNamesAreReadBackWhenTheWorkerEnds) {
  TReading reading;
  TChildCommand command{QStringLiteral("worker"), {}, QProcessEnvironment()};
  // Prepare writes the two capture paths into the command's environment, so the paths can be read
  // from there only after this call.
  reading.Reader->Prepare(command);
  const QString out = command.Environment.value(QString::fromLatin1(kCaptureStdoutVariable));
  const QString err = command.Environment.value(QString::fromLatin1(kCaptureStderrVariable));
  ASSERT_FALSE(out.isEmpty());
  ASSERT_FALSE(err.isEmpty());
  ASSERT_NE(out, err);
  // The test plays the worker here: it leaves text in both files without sending a single frame.
  for (const auto& [path, text] : {std::pair{out, "left on stdout"}, std::pair{err, "on stderr"}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write(text);
  }
  // Finish reads the files back, standard output first; until then nothing has been reported.
  reading.Reader->Finish();
  ASSERT_EQ(reading.Events.size(), 2u);
  EXPECT_EQ(reading.Events[0].Stream, TOutputStream::Stdout);
  EXPECT_EQ(reading.Events[0].Data, "left on stdout");
  EXPECT_EQ(reading.Events[1].Stream, TOutputStream::Stderr);
  EXPECT_EQ(reading.Events[1].Data, "on stderr");
  for (const TTestEvent& event : reading.Events)
    EXPECT_EQ(event.Test, TTestEvent::kRunningTest);
  // Gone with the reader.
  reading.Reader.reset();
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_FALSE(QFile::exists(err));
}

TEST(OwnSource, ItsWorkerIsFedOneRunFrameATestAndKeepsItsStandardErrorApart) {
  testing::TTestRegistry registry;
  testing::TTestNode& suite =
      registry.AddForeign(registry.Root(), testing::TTestNodeKind::Suite, "Suite");
  testing::TTestNode& test = registry.AddForeign(suite, testing::TTestNodeKind::Test, "a b");
  // The source is given its program and arguments directly, so the path need not exist: nothing is
  // started here.
  const TOwnSource source({QStringLiteral("/bin/worker"), {QStringLiteral("--orvane-worker")}});
  EXPECT_TRUE(source.FedOnInput());
  EXPECT_TRUE(source.ShowsOwnOutput());
  EXPECT_EQ(source.Root(), nullptr);
  // The index is the caller's number, not the node's position, which would be 0. The blank in the
  // name reaches RunFrame as it is.
  EXPECT_EQ(source.HandOver(5, test), protocol::Encode(protocol::RunFrame(5, "Suite/a b")));
  const TChildCommand command = source.BatchCommand({});
  EXPECT_EQ(command.Program, QStringLiteral("/bin/worker"));
  EXPECT_EQ(command.Arguments, QStringList{QStringLiteral("--orvane-worker")});
  EXPECT_TRUE(command.ErrorApart);
  // The worker's environment builds on that of this process instead of starting empty.
  EXPECT_EQ(command.Environment.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
}

}  // namespace
}  // namespace orvane::runner

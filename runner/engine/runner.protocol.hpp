// What a worker process tells the runner, as frames on its standard output, one per line:
//
//   hello version=2
//   started index=0
//   output index=0 stream=stdout data=what%20the%20test%20wrote%0A
//   ended index=0 suite=TActionManager class=TActionManagerTestCase test=Run outcome=passed ...
//   problem message=TCase/TearDownSuite%20failed:%20...
//   done
//
// A value is escaped, so that no text a test produces can end a frame or a field early: '%',
// space, '=', DEL and every byte below 0x20 become %XX; other bytes, those that are not UTF-8
// too, travel as they are. A reader skips kinds and fields it does not know, and a missing field
// keeps its default, so a field is added on both sides by one line in the result table.
//
// The runner hands the worker its tests one by one, as it goes, in frames of the same form on
// the worker's standard input: "run index=I path=Suite/Class/Test". The index is the runner's
// own and comes back in the test's frames. The worker runs them in the order received; the end
// of its input means that no more will come, and the worker then ends its session (the suite
// fixtures' teardown), says done and exits.
//
// What a test writes to its standard output and standard error comes in "output" frames before
// its "ended" frame, stream "stdout" or "stderr"; an output frame without an index is written
// between tests (a suite fixture's teardown, for instance).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing.run.hpp"

namespace orvane::runner::protocol {

inline constexpr std::string_view kHello = "hello";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kEnded = "ended";
inline constexpr std::string_view kDone = "done";
// What went wrong outside any test, such as a suite fixture's tear-down: "problem message=...".
inline constexpr std::string_view kProblem = "problem";
inline constexpr std::string_view kOutput = "output";
inline constexpr std::string_view kRun = "run";
inline constexpr int kVersion = 2;

struct TFrame {
  std::string Kind;
  std::vector<std::pair<std::string, std::string>> Fields;

  // The value of the first field of this name, or null.
  const std::string* Field(std::string_view AName) const noexcept;
  TFrame& Add(std::string_view AName, std::string_view AValue);
};

std::string Escape(std::string_view AValue);
// Throws std::invalid_argument for a '%' not followed by two hex digits.
std::string Unescape(std::string_view AValue);

// The frame as one line, with its line feed.
std::string Encode(const TFrame& AFrame);
// One line without its line feed. Throws std::invalid_argument for a line that is no frame.
TFrame Decode(std::string_view ALine);

// "started index=I".
TFrame StartedFrame(std::size_t AIndex);
// "ended index=I" and every field of the result but its Test.
TFrame EndedFrame(std::size_t AIndex, const testing::TTestResult& AResult);
// The result an ended frame carries (Test null). Throws std::invalid_argument for a field that
// is present but unreadable.
testing::TTestResult ResultOf(const TFrame& AFrame);
// The index field of a started or ended frame. Throws std::invalid_argument when it is missing.
std::size_t IndexOf(const TFrame& AFrame);

// "run index=I path=P", which the runner sends.
TFrame RunFrame(std::size_t AIndex, std::string_view APath);
// "output [index=I] stream=S data=D"; AIndex npos: output between tests.
TFrame OutputFrame(std::size_t AIndex, std::string_view AStream, std::string_view AData);

// A list of paths, one escaped path a line, and back.
std::string EncodeTestList(const std::vector<std::string>& APaths);
std::vector<std::string> DecodeTestList(std::string_view AText);

}  // namespace orvane::runner::protocol

// What a worker process tells the runner, as frames on its standard output, one per line:
//
//   hello version=1
//   started index=0
//   ended index=0 suite=TActionManager class=TActionManagerTestCase test=Run outcome=passed ...
//   done
//
// A value is escaped, so that no text a test produces can end a frame or a field early: '%',
// space, '=', DEL and every byte below 0x20 become %XX; other bytes, those that are not UTF-8
// too, travel as they are. A reader skips kinds and fields it does not know, and a missing field
// keeps its default, so a field is added on both sides by one line in the result table.
//
// The runner sends the worker the tests to run on its standard input: one escaped path
// ("Suite/Class/Test") per line. Before each start the worker also writes kStartMark to its
// standard error, so that the runner can tell what each test wrote there however the two pipes
// are interleaved when it reads them; the runner removes the marks.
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
inline constexpr int kVersion = 1;
inline constexpr std::string_view kStartMark = "\x1F<orvane test starts>\x1F\n";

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

// The worker's input: the paths, one escaped path a line, and back.
std::string EncodeTestList(const std::vector<std::string>& APaths);
std::vector<std::string> DecodeTestList(std::string_view AText);

}  // namespace orvane::runner::protocol

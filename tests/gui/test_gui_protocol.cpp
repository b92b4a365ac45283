// The worker's protocol: every byte survives a frame, no value can end a frame or a field
// early, a result comes back field for field, and a reader skips what it does not know.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runner.protocol.hpp"

namespace orvane::runner::protocol {
namespace {

using testing::TTestOutcome;
using testing::TTestResult;

// Holds the values 0 to 255 once each, in order, so a NUL, a line feed (10), a space (32), a '%'
// (37) and a '=' (61) are all in it.
std::string EveryByte() {
  std::string bytes;
  // The counter is an int because a char-sized one would wrap before 256 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c)
    bytes += static_cast<char>(c);
  return bytes;
}

TEST(Escape, EveryByteComesBackAndNoDelimiterIsLeft) {
  // The NUL value is given its length, 3 + 1 + 6 = 10, because a plain literal would be cut at the
  // NUL. "%%41" must come back as those four characters, not as a decoded 'A'.
  const std::string values[] = {"",
                                "plain",
                                EveryByte(),
                                "%",
                                "%%41",
                                "a b=c\nd\re",
                                std::string("nul\0inside", 10),
                                "\xff\xfe\xc3"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string escaped = Escape(value);
    // These characters mark the structure of a frame: a line feed ends it, a space parts its
    // fields and '=' parts name from value.
    for (const char forbidden : {'\n', '\r', ' ', '=', '\0'})
      EXPECT_EQ(escaped.find(forbidden), std::string::npos) << int(forbidden);
    EXPECT_EQ(Unescape(escaped), value);
  }
}

TEST(Escape, ABadEscapeRaises) {
  // In turn: no digit after '%', one digit, two that are not hexadecimal, a bad digit after plain
  // text, and a line feed in place of the second digit.
  for (const char* bad : {"%", "%4", "%zz", "ok%g0", "%4\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Unescape(bad), std::invalid_argument);
  }
}

TEST(Frame, EncodesToOneLineAndDecodesBack) {
  TFrame frame{"ended", {}};
  // Names are escaped as values are: "a=b" must not be split at its own '='.
  frame.Add("index", "7").Add("message", EveryByte()).Add("empty", "").Add("a=b", "c d");
  const std::string line = Encode(frame);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The message holds a line feed of its own, so finding the first one at the very end proves that
  // it was escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Decode takes the line without its closing line feed, as a reader that splits its input at line
  // feeds would pass it.
  const TFrame back = Decode(std::string_view(line).substr(0, line.size() - 1));
  EXPECT_EQ(back.Kind, frame.Kind);
  EXPECT_EQ(back.Fields, frame.Fields);
  ASSERT_NE(back.Field("message"), nullptr);
  EXPECT_EQ(*back.Field("message"), EveryByte());
  EXPECT_EQ(back.Field("missing"), nullptr);
}

TEST(Frame, AMalformedLineRaises) {
  // Among these are a line with no kind before the space, a field without '=', a field without a
  // name and a value with a bad escape.
  for (const char* bad : {"", " index=1", "started index", "started =1", "started index=%x1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Decode(bad), std::invalid_argument);
  }
}

// Gives the scalar fields values unlike their defaults, so that a field lost on the way shows up
// as a difference. Test and Failures are left as they are.
TTestResult FullResult() {
  TTestResult result;
  result.SuitePath = "Suite path/with space";
  result.ClassName = "TCase";
  result.TestName = "Test=Name";
  result.Outcome = TTestOutcome::Failed;
  // The text imitates a field of a frame; read unescaped, it would end the line and bring in a
  // second index.
  result.Message = "line\nbreak\r% ended index=0\n" + EveryByte();
  result.ExceptionClass = "orvane::testing::EAssertionFailed";
  result.File = "/src/my file.cpp";
  result.Line = 4242;
  // The seconds are compared exactly later on, so the frame has to carry enough digits to restore
  // the same double.
  result.ElapsedSeconds = 0.1234567890123;
  return result;
}

TEST(ResultFrame, CarriesEveryFieldOfAResult) {
  for (TTestOutcome outcome :
       {TTestOutcome::NotRun, TTestOutcome::Passed, TTestOutcome::Failed, TTestOutcome::Error}) {
    SCOPED_TRACE(testing::OutcomeName(outcome));
    TTestResult result = FullResult();
    result.Outcome = outcome;
    const std::string line = Encode(EndedFrame(3, result));
    const TFrame frame = Decode(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(frame.Kind, kEnded);
    EXPECT_EQ(IndexOf(frame), 3u);
    const TTestResult back = ResultOf(frame);
    // The pointer to the registry's test does not travel; the receiver finds the test by the
    // frame's index.
    EXPECT_EQ(back.Test, nullptr);
    EXPECT_EQ(back.SuitePath, result.SuitePath);
    EXPECT_EQ(back.ClassName, result.ClassName);
    EXPECT_EQ(back.TestName, result.TestName);
    EXPECT_EQ(back.Outcome, result.Outcome);
    EXPECT_EQ(back.Message, result.Message);
    EXPECT_EQ(back.ExceptionClass, result.ExceptionClass);
    EXPECT_EQ(back.File, result.File);
    EXPECT_EQ(back.Line, result.Line);
    EXPECT_EQ(back.ElapsedSeconds, result.ElapsedSeconds);
  }
}

TEST(ResultFrame, CarriesTheFailureListInOrderWithEveryByte) {
  // The order of the records counts. The third one has line feeds, spaces and '=' in its text and
  // 4294967295, the largest 32-bit unsigned number, as its line.
  const std::vector<testing::TFailureRecord> lists[] = {
      {},
      {{"only one", "/src/a.cpp", 7}},
      {{"Expected: 3 but was: 4", "/src/my file.cpp", 12},
       {"", "", 0},
       {"line\nbreak % ended index=0 failures=x", "with\nbreak.cpp", 4294967295u},
       {EveryByte(), EveryByte(), 1}},
  };
  for (const auto& failures : lists) {
    SCOPED_TRACE(failures.size());
    TTestResult result = FullResult();
    result.Failures = failures;
    const std::string line = Encode(EndedFrame(0, result));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const TTestResult back = ResultOf(Decode(std::string_view(line).substr(0, line.size() - 1)));
    ASSERT_EQ(back.Failures.size(), failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_EQ(back.Failures[i].Message, failures[i].Message) << i;
      EXPECT_EQ(back.Failures[i].File, failures[i].File) << i;
      EXPECT_EQ(back.Failures[i].Line, failures[i].Line) << i;
    }
    // The message is carried apart from the list, so a long list leaves it as it was.
    EXPECT_EQ(back.Message, result.Message);
  }
  // These escapes are valid and the lines split into fields; it is the unescaped lists, such as "a
  // 1" and "a x m", that cannot be read as records.
  for (const char* bad : {"ended index=0 failures=a%201", "ended index=0 failures=a%20x%20m",
                          "ended index=0 failures=nothing"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ResultOf(Decode(bad)), std::invalid_argument);
  }
}

TEST(ResultFrame, UnknownFieldsAreSkippedAndMissingOnesKeepTheirDefaults) {
  // The last name has an escaped space: an unknown name is unescaped and skipped like the unknown
  // "colour".
  const TTestResult result =
      ResultOf(Decode("ended index=0 test=Only colour=blue outcome=error future%20field=1"));
  EXPECT_EQ(result.TestName, "Only");
  EXPECT_EQ(result.Outcome, TTestOutcome::Error);
  EXPECT_EQ(result.Message, "");
  EXPECT_EQ(result.Line, 0u);
  EXPECT_EQ(result.ElapsedSeconds, 0.0);
}

TEST(ResultFrame, AnUnreadableValueRaises) {
  // A number must be read to its end: "12x" raises rather than giving 12, and "-1" does not wrap
  // to a large line number.
  for (const char* bad : {"ended index=0 outcome=splendid", "ended index=0 seconds=soon",
                          "ended index=0 line=-1", "ended index=0 line=12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ResultOf(Decode(bad)), std::invalid_argument);
  }
  // The index has no default: a frame without one raises, unlike a result's missing fields.
  EXPECT_THROW(IndexOf(Decode("started")), std::invalid_argument);
  EXPECT_THROW(IndexOf(Decode("started index=two")), std::invalid_argument);
}

TEST(TestList, EveryPathComesBackInOrder) {
  const std::vector<std::string> paths = {"A/TCase/One", "With space/TCase/Two", "",
                                          "Line\nbreak/TCase/Three", EveryByte()};
  EXPECT_EQ(DecodeTestList(EncodeTestList(paths)), paths);
  EXPECT_TRUE(DecodeTestList("").empty());
}

TEST(Commands, RunAndOutputFramesCarryTheirFieldsWhateverTheBytes) {
  for (const std::string& path :
       {std::string("A/TCase/One"), std::string("With space/T C/x=y"), EveryByte()}) {
    const std::string line = Encode(RunFrame(17, path));
    // Asserted, not expected, because the next line cuts off the last byte on the strength of it.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    const TFrame frame = Decode(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(frame.Kind, kRun);
    EXPECT_EQ(IndexOf(frame), 17u);
    ASSERT_NE(frame.Field("path"), nullptr);
    EXPECT_EQ(*frame.Field("path"), path);

    const std::string output = Encode(OutputFrame(3, "stderr", path));
    const TFrame back = Decode(std::string_view(output).substr(0, output.size() - 1));
    EXPECT_EQ(back.Kind, kOutput);
    EXPECT_EQ(IndexOf(back), 3u);
    EXPECT_EQ(*back.Field("stream"), "stderr");
    EXPECT_EQ(*back.Field("data"), path);
  }
  // Output between tests has no index.
  const std::string between = Encode(OutputFrame(std::string_view::npos, "stdout", "x"));
  // The position npos stands for "no test" and leaves the field out, where writing it as a number
  // would give a huge index.
  EXPECT_EQ(Decode(std::string_view(between).substr(0, between.size() - 1)).Field("index"),
            nullptr);
}

}  // namespace
}  // namespace orvane::runner::protocol

// GoogleTest's plain output, read line by line as it is written.
#include "runner.googletest.hpp"

#include <array>
#include <charconv>

namespace orvane::runner::frameworks::googletest {

namespace {

enum class TMarker { Run, Ok, Failed, Skipped };
constexpr std::array<std::pair<std::string_view, TMarker>, 4> kMarkers = {{
    {"[ RUN      ] ", TMarker::Run},
    {"[       OK ] ", TMarker::Ok},
    {"[  FAILED  ] ", TMarker::Failed},
    {"[  SKIPPED ] ", TMarker::Skipped},
}};

// The longest a line is held back for want of its line feed: a test that prints megabytes
// without one still has its output passed on.
constexpr std::size_t kLineLimit = 1 << 20;
// The most of a failure's text kept as its message (all of it still goes out as output).
constexpr std::size_t kMessageLimit = 64 * 1024;

class TGoogleTestParser final : public TOutputParser {
 public:
  explicit TGoogleTestParser(TEventSink ASink) : FSink(std::move(ASink)) {}

  void Feed(TStream AStream, std::string_view AData) override;
  void Finish() override;
  bool OpenTest(std::string* ASuite, std::string* AName) const override {
    if (!FOpen)
      return false;
    *ASuite = FSuite;
    *AName = FName;
    return true;
  }
  std::size_t StartedCount() const noexcept override { return FStarted; }

 private:
  TEventSink FSink;
  std::string FLine;  // stdout since the last line feed
  bool FOpen = false;
  std::string FSuite, FName;
  std::size_t FStarted = 0;
  // The failure or skip being read: its lines run to the next header or marker.
  bool FInPart = false;
  bool FPartSkip = false;
  std::string FPartFile, FPartMessage;
  int FPartLine = 0;

  void Output(std::string_view AText) {
    if (!AText.empty())
      FSink(TEvent::Output(TStream::Stdout, std::string(AText)));
  }
  void Line(std::string_view ALine, bool ANewline);
  bool Marker(std::string_view ALine);
  bool PartHeader(std::string_view ALine);
  void EndPart();
  void EndTest(TVerdict AVerdict);
};

void TGoogleTestParser::Feed(TStream AStream, std::string_view AData) {
  if (AStream == TStream::Stderr) {
    if (!AData.empty())
      FSink(TEvent::Output(TStream::Stderr, std::string(AData)));
    return;
  }
  while (!AData.empty()) {
    const std::size_t end = AData.find('\n');
    if (end == std::string_view::npos) {
      FLine.append(AData);
      if (FLine.size() > kLineLimit) {
        Line(FLine, false);
        FLine.clear();
      }
      return;
    }
    FLine.append(AData.substr(0, end));
    if (!FLine.empty() && FLine.back() == '\r')
      FLine.pop_back();
    Line(FLine, true);
    FLine.clear();
    AData.remove_prefix(end + 1);
  }
}

void TGoogleTestParser::Finish() {
  if (!FLine.empty())
    Line(FLine, false);
  FLine.clear();
  EndPart();
}

// A "file:line: Failure" or "file:line: Skipped" line (or "unknown file: Failure").
bool TGoogleTestParser::PartHeader(std::string_view ALine) {
  const bool failure = ALine.ends_with(": Failure");
  if (!failure && !ALine.ends_with(": Skipped"))
    return false;
  std::string_view place = ALine.substr(0, ALine.size() - 9);
  int line = 0;
  std::string file;
  if (const std::size_t colon = place.rfind(':');
      colon != std::string_view::npos &&
      std::from_chars(place.data() + colon + 1, place.data() + place.size(), line).ec ==
          std::errc() &&
      colon > 0) {
    file = place.substr(0, colon);
  } else if (place == "unknown file") {
    line = 0;
  } else {
    return false;
  }
  EndPart();
  FInPart = true;
  FPartSkip = !failure;
  FPartFile = std::move(file);
  FPartLine = line;
  FPartMessage.clear();
  return true;
}

void TGoogleTestParser::EndPart() {
  if (!FInPart)
    return;
  FInPart = false;
  while (!FPartMessage.empty() && FPartMessage.back() == '\n')
    FPartMessage.pop_back();
  FSink(FPartSkip ? TEvent::Skipped(FPartFile, FPartLine, FPartMessage)
                  : TEvent::Failure(FPartFile, FPartLine, FPartMessage));
}

void TGoogleTestParser::EndTest(TVerdict AVerdict) {
  EndPart();
  FOpen = false;
  FSink(TEvent::Ended(FSuite, FName, AVerdict));
}

// A marker in ALine: what is before it is the test's output; the rest names the test. A RUN
// while a test is open, or an end marker while none is, is not GoogleTest's (a test printed it,
// or it is the summary after the run) and stays output.
bool TGoogleTestParser::Marker(std::string_view ALine) {
  for (const auto& [text, marker] : kMarkers) {
    const std::size_t at = ALine.find(text);
    if (at == std::string_view::npos || (marker == TMarker::Run) == FOpen)
      continue;
    std::string_view rest = ALine.substr(at + text.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
      continue;
    if (marker == TMarker::Run) {
      Output(ALine.substr(0, at));
      FSuite = rest.substr(0, dot);
      FName = rest.substr(dot + 1);
      FOpen = true;
      ++FStarted;
      FSink(TEvent::Started(FSuite, FName));
      return true;
    }
    // "S.T (0 ms)", "S.T, where TypeParam = int (0 ms)": the open test's name must lead.
    const std::string full = FSuite + "." + FName;
    if (!rest.starts_with(full) ||
        (rest.size() > full.size() && rest[full.size()] != ' ' && rest[full.size()] != ','))
      continue;
    if (at > 0) {
      if (FInPart)
        FPartMessage.append(ALine.substr(0, at)).push_back('\n');
      Output(ALine.substr(0, at));
    }
    EndTest(marker == TMarker::Ok        ? TVerdict::Passed
            : marker == TMarker::Skipped ? TVerdict::Skipped
                                         : TVerdict::Failed);
    return true;
  }
  return false;
}

void TGoogleTestParser::Line(std::string_view ALine, bool ANewline) {
  if (Marker(ALine))
    return;
  if (FOpen && PartHeader(ALine)) {
    Output(std::string(ALine) + (ANewline ? "\n" : ""));
    return;
  }
  if (FInPart && FPartMessage.size() < kMessageLimit)
    FPartMessage.append(ALine.substr(0, kMessageLimit)).push_back('\n');
  Output(std::string(ALine) + (ANewline ? "\n" : ""));
}

}  // namespace

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink) {
  return std::make_unique<TGoogleTestParser>(std::move(ASink));
}

}  // namespace orvane::runner::frameworks::googletest

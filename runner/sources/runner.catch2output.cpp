// Catch2's XML reporter, read as it is written: a test starts at <TestCase>, fails at each
// failed <Expression>, <Exception>, <FatalErrorCondition> and <Failure>, is skipped by <Skip>
// (v3), and ends at </TestCase> with the verdict of its <OverallResult>. What the tests print
// with printf comes between the tags, raw; what they write to std::cout and std::cerr comes
// escaped in <StdOut> and <StdErr>.
#include "runner.catch2.hpp"

namespace orvane::runner::frameworks::catch2 {

namespace {

using TTag = TXmlTagStream::TTag;

class TCatch2Parser final : public TOutputParser {
 public:
  explicit TCatch2Parser(TEventSink ASink)
      : FSink(std::move(ASink)),
        FXml(
            {"?xml",
             "Catch",
             "Catch2TestRun",
             "Group",
             "TestCase",
             "Section",
             "Expression",
             "Original",
             "Expanded",
             "Exception",
             "FatalErrorCondition",
             "Failure",
             "Skip",
             "Warning",
             "Info",
             "OverallResult",
             "OverallResults",
             "OverallResultsCases",
             "StdOut",
             "StdErr",
             "BenchmarkResults",
             "mean",
             "standardDeviation",
             "outliers"},
            [this](const TTag& ATag) { OnTag(ATag); },
            [this](std::string_view AText) { OnText(AText); }) {}

  void Feed(TStream AStream, std::string_view AData) override {
    if (AStream == TStream::Stdout)
      FXml.Feed(AData);
    else if (!AData.empty())
      Emit(TEvent::Output(TStream::Stderr, std::string(AData)));
  }
  void Finish() override { FXml.Finish(); }
  bool OpenTest(std::string* ASuite, std::string* AName) const override {
    if (!FOpen && !FHeld)
      return false;
    ASuite->clear();
    *AName = FName;
    return true;
  }
  std::size_t StartedCount() const noexcept override { return FStarted; }

 private:
  TEventSink FSink;
  TXmlTagStream FXml;
  bool FOpen = false;
  std::string FName;
  std::size_t FStarted = 0;
  TVerdict FVerdict = TVerdict::Passed;
  // The failure being read: its place, its kind, and the element whose text is being kept.
  std::string FFile, FType, FElement, FOriginal, FExpanded, FText;
  int FLine = 0;
  bool FFailing = false;
  // A signal was caught in the test: the program is about to die of it, and the test is held
  // open for the caller to blame, unless another test starts after all.
  bool FFatal = false;
  bool FHeld = false;
  // The verdict was given: only now does a </TestCase> end the test, not one a test printed.
  bool FVerdictSeen = false;

  void Emit(TEvent AEvent) { FSink(AEvent); }
  void OnTag(const TTag& ATag);
  void OnText(std::string_view AText);
  void StartTest(const TTag& ATag);
  void EndTest();
  void StartFailure(const TTag& ATag);
  void EndElement(const std::string& AName);
};

void TCatch2Parser::OnText(std::string_view AText) {
  if (!FElement.empty()) {
    FText.append(AText);
    return;
  }
  // Between tags: the reporter's own indentation, or what a test printed past the capture.
  if (const std::string_view printed = detail::BetweenTags(AText); !printed.empty())
    Emit(TEvent::Output(TStream::Stdout, std::string(printed)));
}

void TCatch2Parser::StartTest(const TTag& ATag) {
  if (FHeld) {
    FHeld = false;
    Emit(TEvent::Ended({}, FName, TVerdict::Failed));
  }
  FFatal = false;
  FOpen = true;
  FName = ATag.Attribute("name");
  FVerdict = TVerdict::Passed;
  FVerdictSeen = false;
  ++FStarted;
  Emit(TEvent::Started({}, FName));
}

void TCatch2Parser::EndTest() {
  if (!FOpen)
    return;
  FOpen = false;
  if (FFatal) {
    FHeld = true;
    return;
  }
  Emit(TEvent::Ended({}, FName, FVerdict));
}

void TCatch2Parser::StartFailure(const TTag& ATag) {
  FFile = ATag.Attribute("filename");
  FLine = std::atoi(std::string(ATag.Attribute("line")).c_str());
  FType = ATag.Attribute("type");
  FOriginal.clear();
  FExpanded.clear();
}

void TCatch2Parser::OnTag(const TTag& ATag) {
  const std::string& name = ATag.Name;
  if (name == "TestCase" && (ATag.Closing ? !FOpen || !FVerdictSeen : FOpen)) {
    Emit(TEvent::Output(TStream::Stdout, ATag.Raw));  // a test printed it
    return;
  }
  if (ATag.Closing) {
    EndElement(name);
    return;
  }
  if (name == "TestCase") {
    StartTest(ATag);
  } else if (name == "Expression") {
    FFailing = ATag.Attribute("success") == "false";
    StartFailure(ATag);
  } else if (name == "Exception" || name == "FatalErrorCondition" || name == "Failure" ||
             name == "Skip") {
    StartFailure(ATag);
    FFatal = FFatal || name == "FatalErrorCondition";
    FElement = name;
    FText.clear();
  } else if (name == "Original" || name == "Expanded" || name == "StdOut" || name == "StdErr") {
    FElement = name;
    FText.clear();
  } else if (name == "OverallResult" && FOpen) {
    FVerdictSeen = true;
    if (ATag.Attribute("success") == "false")
      FVerdict = TVerdict::Failed;
    else if (const std::string_view skips = ATag.Attribute("skips"); !skips.empty() && skips != "0")
      FVerdict = TVerdict::Skipped;
  }
  if (ATag.SelfClosing)
    EndElement(name);
}

void TCatch2Parser::EndElement(const std::string& AName) {
  if (AName == "TestCase") {
    EndTest();
    return;
  }
  if (AName != FElement && AName != "Expression")
    return;
  FElement.clear();
  std::string text = detail::TrimmedBlock(detail::DecodeXmlText(FText));
  FText.clear();
  if (AName == "Original") {
    FOriginal = std::move(text);
  } else if (AName == "Expanded") {
    FExpanded = std::move(text);
  } else if (AName == "StdOut" || AName == "StdErr") {
    if (!text.empty())
      Emit(TEvent::Output(AName == "StdOut" ? TStream::Stdout : TStream::Stderr,
                          std::move(text) + "\n"));
  } else if (AName == "Expression") {
    if (FFailing && FOpen)
      Emit(TEvent::Failure(FFile, FLine,
                           FType + "( " + FOriginal + " )\nwith expansion:\n  " + FExpanded));
    FFailing = false;
  } else if (FOpen) {  // a failure belongs to a test; the reporter writes none outside one
    Emit(AName == "Skip" ? TEvent::Skipped(FFile, FLine, std::move(text))
                         : TEvent::Failure(FFile, FLine, std::move(text)));
  }
}

}  // namespace

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink) {
  return std::make_unique<TCatch2Parser>(std::move(ASink));
}

}  // namespace orvane::runner::frameworks::catch2

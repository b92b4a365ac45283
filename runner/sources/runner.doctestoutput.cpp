// doctest's XML reporter, read as it is written: <TestSuite name> sets the suite of the tests
// inside it, a test starts at <TestCase>, fails at each failed <Expression>, at <Exception> and
// at a failing <Message>, and ends at </TestCase> with the verdict of <OverallResultsAsserts>.
// A test that is not run comes as a <TestCase skipped="true"/> of its own: a skip.
#include "runner.doctest.hpp"

namespace orvane::runner::frameworks::doctest {

namespace {

using TTag = TXmlTagStream::TTag;

class TDoctestParser final : public TOutputParser {
 public:
  explicit TDoctestParser(TEventSink ASink)
      : FSink(std::move(ASink)),
        FXml(
            {"?xml", "doctest", "Options", "TestSuite", "TestCase", "SubCase", "Expression",
             "Original", "Expanded", "Exception", "ExpectedException", "ExpectedExceptionString",
             "Message", "Text", "Info", "OverallResultsAsserts", "OverallResultsTestCases"},
            [this](const TTag& ATag) { OnTag(ATag); },
            [this](std::string_view AText) { OnText(AText); }) {}

  void Feed(TStream AStream, std::string_view AData) override {
    if (AStream == TStream::Stdout)
      FXml.Feed(AData);
    else if (!AData.empty())
      FSink(TEvent::Output(TStream::Stderr, std::string(AData)));
  }
  void Finish() override { FXml.Finish(); }
  bool OpenTest(std::string* ASuite, std::string* AName) const override {
    if (!FOpen && !FHeld)
      return false;
    *ASuite = FOpen ? FSuite : FHeldSuite;
    *AName = FName;
    return true;
  }
  std::size_t StartedCount() const noexcept override { return FStarted; }

 private:
  TEventSink FSink;
  TXmlTagStream FXml;
  bool FOpen = false;
  std::string FSuite, FName;
  std::size_t FStarted = 0;
  TVerdict FVerdict = TVerdict::Passed;
  std::string FFile, FType, FElement, FOriginal, FExpanded, FText;
  int FLine = 0;
  bool FFailing = false;
  // A signal was caught in the test: the program is about to die of it, and the test is held
  // open for the caller to blame, unless another test starts after all.
  bool FFatal = false;
  bool FHeld = false;
  std::string FHeldSuite;
  // The verdict was given: only now does a </TestCase> end the test, not one a test printed.
  bool FVerdictSeen = false;

  void OnTag(const TTag& ATag);
  // A tag that the reporter cannot have written here: a test printed it.
  bool OutOfPlace(const TTag& ATag) const {
    if (ATag.Name == "TestCase")
      return ATag.Closing ? !FOpen || !FVerdictSeen : FOpen;
    return ATag.Name == "TestSuite" && FOpen;
  }
  void OnText(std::string_view AText);
  void StartTest(const TTag& ATag);
  void EndTest();
  void EndElement(const std::string& AName);
  // A failure belongs to a test; the reporter writes none outside one.
  void Failure(std::string AMessage) {
    if (FOpen)
      FSink(TEvent::Failure(FFile, FLine, std::move(AMessage)));
  }
};

void TDoctestParser::OnText(std::string_view AText) {
  if (!FElement.empty()) {
    FText.append(AText);
    return;
  }
  if (const std::string_view printed = detail::BetweenTags(AText); !printed.empty())
    FSink(TEvent::Output(TStream::Stdout, std::string(printed)));
}

void TDoctestParser::StartTest(const TTag& ATag) {
  if (FHeld) {
    FHeld = false;
    FSink(TEvent::Ended(FHeldSuite, FName, TVerdict::Failed));
  }
  FFatal = false;
  FOpen = true;
  FName = ATag.Attribute("name");
  FVerdict = TVerdict::Passed;
  FFailing = false;
  FVerdictSeen = ATag.SelfClosing;
  ++FStarted;
  FSink(TEvent::Started(FSuite, FName));
  if (ATag.SelfClosing && ATag.Attribute("skipped") == "true") {
    FVerdict = TVerdict::Skipped;
    FSink(TEvent::Skipped(std::string(ATag.Attribute("filename")),
                          std::atoi(std::string(ATag.Attribute("line")).c_str()), "skipped"));
  }
}

void TDoctestParser::EndTest() {
  if (!FOpen)
    return;
  FOpen = false;
  if (FFatal) {
    FHeld = true;
    FHeldSuite = FSuite;
    return;
  }
  FSink(TEvent::Ended(FSuite, FName, FVerdict));
}

void TDoctestParser::OnTag(const TTag& ATag) {
  const std::string& name = ATag.Name;
  if (OutOfPlace(ATag)) {
    FSink(TEvent::Output(TStream::Stdout, ATag.Raw));
    return;
  }
  if (ATag.Closing) {
    EndElement(name);
    return;
  }
  if (name == "TestSuite") {
    FSuite = ATag.Attribute("name");
  } else if (name == "TestCase") {
    StartTest(ATag);
  } else if (name == "Expression" || name == "Message") {
    FFailing = name == "Expression"
                   ? ATag.Attribute("success") == "false"
                   : ATag.Attribute("type").find("FAIL") != std::string_view::npos ||
                         ATag.Attribute("type").find("ERROR") != std::string_view::npos;
    FFile = ATag.Attribute("filename");
    FLine = std::atoi(std::string(ATag.Attribute("line")).c_str());
    FType = ATag.Attribute("type");
    FOriginal.clear();
    FExpanded.clear();
  } else if (name == "Original" || name == "Expanded" || name == "Text" || name == "Exception") {
    FFatal = FFatal || (name == "Exception" && ATag.Attribute("crash") == "true");
    if (name == "Exception" && !FFailing) {
      FFile.clear();
      FLine = 0;
    }
    FElement = name;
    FText.clear();
  } else if (name == "OverallResultsAsserts" && FOpen) {
    FVerdictSeen = true;
    if (ATag.Attribute("test_case_success") == "false")
      FVerdict = TVerdict::Failed;
  }
  if (ATag.SelfClosing)
    EndElement(name);
}

void TDoctestParser::EndElement(const std::string& AName) {
  if (AName == "TestCase") {
    EndTest();
  } else if (AName == "TestSuite") {
    FSuite.clear();
  } else if (AName == FElement) {
    FElement.clear();
    std::string text = detail::TrimmedBlock(detail::DecodeXmlText(FText));
    FText.clear();
    if (AName == "Original")
      FOriginal = std::move(text);
    else if (AName == "Expanded" || AName == "Text")
      FExpanded = std::move(text);
    else if (!FFailing)  // an exception outside a failed expression: it ended the test
      Failure(std::move(text));
  } else if ((AName == "Expression" || AName == "Message") && FFailing) {
    Failure(AName == "Message" ? FExpanded
                               : FType + "( " + FOriginal + " ) is NOT correct!\n  values: " +
                                     FType + "( " + FExpanded + " )");
    FFailing = false;
  }
}

}  // namespace

std::unique_ptr<TOutputParser> MakeOutputParser(TEventSink ASink) {
  return std::make_unique<TDoctestParser>(std::move(ASink));
}

}  // namespace orvane::runner::frameworks::doctest

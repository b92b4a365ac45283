// doctest's XML reporter, read as it is written: <TestSuite name> sets the suite of the tests
// inside it, a test starts at <TestCase>, fails at each failed <Expression>, at <Exception> and
// at a failing <Message>, and ends at </TestCase> with the verdict of <OverallResultsAsserts>.
// A test that is not run comes as a <TestCase skipped="true"/> of its own: a skip.
#include "runner.doctest.hpp"
#include "runner.xmlreporter.internal.hpp"

namespace orvane::runner::frameworks::doctest {

namespace {

class TDoctestParser final : public detail::TXmlReporterParser {
 public:
  explicit TDoctestParser(TEventSink ASink)
      : TXmlReporterParser(
            std::move(ASink),
            {"?xml", "doctest", "Options", "TestSuite", "TestCase", "SubCase", "Expression",
             "Original", "Expanded", "Exception", "ExpectedException", "ExpectedExceptionString",
             "Message", "Text", "Info", "OverallResultsAsserts", "OverallResultsTestCases"}) {}

 private:
  void OnTag(const TTag& ATag) override;
  // A tag that the reporter cannot have written here: a test printed it.
  bool OutOfPlace(const TTag& ATag) const {
    if (ATag.Name == "TestCase")
      return ATag.Closing ? !FOpen || !FVerdictSeen : FOpen;
    return ATag.Name == "TestSuite" && FOpen;
  }
  void StartTest(const TTag& ATag);
  void EndElement(const std::string& AName);
  // A failure belongs to a test; the reporter writes none outside one.
  void Failure(std::string AMessage) {
    if (FOpen)
      Emit(TEvent::Failure(FFile, FLine, std::move(AMessage)));
  }
};

void TDoctestParser::StartTest(const TTag& ATag) {
  BeginTest(std::string(ATag.Attribute("name")));
  FFailing = false;
  FVerdictSeen = ATag.SelfClosing;
  if (ATag.SelfClosing && ATag.Attribute("skipped") == "true") {
    FVerdict = TVerdict::Skipped;
    Emit(TEvent::Skipped(std::string(ATag.Attribute("filename")),
                         std::atoi(std::string(ATag.Attribute("line")).c_str()), "skipped"));
  }
}

void TDoctestParser::OnTag(const TTag& ATag) {
  const std::string& name = ATag.Name;
  if (OutOfPlace(ATag)) {
    Emit(TEvent::Output(TStream::Stdout, ATag.Raw));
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
    KeepText(name);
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
    std::string text = TakeText();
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

// Catch2's XML reporter, read as it is written: a test starts at <TestCase>, fails at each
// failed <Expression>, <Exception>, <FatalErrorCondition> and <Failure>, is skipped by <Skip>
// (v3), and ends at </TestCase> with the verdict of its <OverallResult>. What the tests print
// with printf comes between the tags, raw; what they write to std::cout and std::cerr comes
// escaped in <StdOut> and <StdErr>.
#include "runner.catch2.hpp"
#include "runner.xmlreporter.internal.hpp"

namespace orvane::runner::frameworks::catch2 {

namespace {

// Turns the reporter's tags into events for the sink, keeping the test and failure being read in
// the fields it shares with its base class. OnTag handles opening tags: it starts tests, notes the
// place of a failure, asks for an element's text to be kept and records the verdict. Closing tags
// go to EndElement, which takes the kept text and emits the event, so an event with text comes out
// only once its element is complete.
class TCatch2Parser final : public detail::TXmlReporterParser {
 public:
  explicit TCatch2Parser(TEventSink ASink)
      : TXmlReporterParser(std::move(ASink), {"?xml",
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
                                              "outliers"}) {}

 private:
  void OnTag(const TTag& ATag) override;
  void StartFailure(const TTag& ATag);
  void EndElement(const std::string& AName);
};

// Notes the place and type now, because the closing tag that emits the failure has no attributes.
// Clearing the two texts keeps an earlier expression's words out of this one. A missing or
// non-numeric line becomes 0.
void TCatch2Parser::StartFailure(const TTag& ATag) {
  FFile = ATag.Attribute("filename");
  FLine = std::atoi(std::string(ATag.Attribute("line")).c_str());
  FType = ATag.Attribute("type");
  FOriginal.clear();
  FExpanded.clear();
}

void TCatch2Parser::OnTag(const TTag& ATag) {
  const std::string& name = ATag.Name;
  // The reporter does not nest tests and writes the verdict before the closing tag. So a
  // <TestCase> within an open test, or a </TestCase> before the verdict, is passed on raw as
  // output, and the open test goes on.
  if (name == "TestCase" && (ATag.Closing ? !FOpen || !FVerdictSeen : FOpen)) {
    Emit(TEvent::Output(TStream::Stdout, ATag.Raw));  // a test printed it
    return;
  }
  if (ATag.Closing) {
    EndElement(name);
    return;
  }
  if (name == "TestCase") {
    BeginTest(std::string(ATag.Attribute("name")));
  } else if (name == "Expression") {
    // A passing expression can be reported too; it leaves FFailing false, and EndElement then
    // emits nothing for it.
    FFailing = ATag.Attribute("success") == "false";
    StartFailure(ATag);
  } else if (name == "Exception" || name == "FatalErrorCondition" || name == "Failure" ||
             name == "Skip") {
    StartFailure(ATag);
    // Kept with "or", so a plain <Failure> after a fatal error does not clear the mark.
    FFatal = FFatal || name == "FatalErrorCondition";
    KeepText(name);
  } else if (name == "Original" || name == "Expanded" || name == "StdOut" || name == "StdErr") {
    KeepText(name);
  } else if (name == "OverallResult" && FOpen) {
    FVerdictSeen = true;
    // Failure is checked first and wins: success="false" with skips="1" is Failed, while
    // success="true" with skips="1" is Skipped. An absent or "0" skips leaves the verdict as it
    // was.
    if (ATag.Attribute("success") == "false")
      FVerdict = TVerdict::Failed;
    else if (const std::string_view skips = ATag.Attribute("skips"); !skips.empty() && skips != "0")
      FVerdict = TVerdict::Skipped;
  }
  // A self-closing element gets no closing tag, so its end is handled here; without this, a
  // <Skip/> with no message would be lost.
  if (ATag.SelfClosing)
    EndElement(name);
}

void TCatch2Parser::EndElement(const std::string& AName) {
  if (AName == "TestCase") {
    EndTest();
    return;
  }
  // The end of any other element, such as Section or Info, must not take the text being kept.
  // Expression passes although its text sits in its children, because its end is where the failure
  // is put together.
  if (AName != FElement && AName != "Expression")
    return;
  std::string text = TakeText();
  if (AName == "Original") {
    FOriginal = std::move(text);
  } else if (AName == "Expanded") {
    FExpanded = std::move(text);
  } else if (AName == "StdOut" || AName == "StdErr") {
    // An empty block gives no event; the added newline lets whatever follows start on its own
    // line.
    if (!text.empty())
      Emit(TEvent::Output(AName == "StdOut" ? TStream::Stdout : TStream::Stderr,
                          std::move(text) + "\n"));
  } else if (AName == "Expression") {
    // With type REQUIRE, original a == b and expanded 1 == 2, the message reads "REQUIRE( a == b
    // )", then "with expansion:", then "1 == 2" indented.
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

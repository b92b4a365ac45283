// What reading Catch2's and doctest's XML reporters has in common: the standard output goes
// through a TXmlTagStream, the standard error is the tests' output as it is; a test is open from
// its <TestCase> to its </TestCase>, and one in which a signal was caught is held open at its
// end for the caller to blame, unless another test starts after all. Each framework's parser
// reads its own elements (OnTag) and keeps the failure being read in the fields below.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner.framework.hpp"
#include "runner.xmlstream.hpp"

namespace orvane::runner::frameworks::detail {

class TXmlReporterParser : public TOutputParser {
 public:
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
    *ASuite = FOpen ? FSuite : FHeldSuite;
    *AName = FName;
    return true;
  }
  std::size_t StartedCount() const noexcept override { return FStarted; }

 protected:
  using TTag = TXmlTagStream::TTag;

  TXmlReporterParser(TEventSink ASink, std::vector<std::string> AKnownNames)
      : FSink(std::move(ASink)),
        FXml(
            std::move(AKnownNames), [this](const TTag& ATag) { OnTag(ATag); },
            [this](std::string_view AText) { OnText(AText); }) {}

  virtual void OnTag(const TTag& ATag) = 0;

  void Emit(const TEvent& AEvent) { FSink(AEvent); }

  // The test AName of the current suite starts; a test held open ends first, failed.
  void BeginTest(std::string AName) {
    if (FHeld) {
      FHeld = false;
      Emit(TEvent::Ended(FHeldSuite, FName, TVerdict::Failed));
    }
    FFatal = false;
    FOpen = true;
    FName = std::move(AName);
    FVerdict = TVerdict::Passed;
    FVerdictSeen = false;
    ++FStarted;
    Emit(TEvent::Started(FSuite, FName));
  }

  // The open test ends with its verdict, or is held open when a signal was caught in it.
  void EndTest() {
    if (!FOpen)
      return;
    FOpen = false;
    if (FFatal) {
      FHeld = true;
      FHeldSuite = FSuite;
      return;
    }
    Emit(TEvent::Ended(FSuite, FName, FVerdict));
  }

  // From here on the text up to AElement's end is kept.
  void KeepText(std::string AElement) {
    FElement = std::move(AElement);
    FText.clear();
  }
  // The kept element's text, decoded and without the reporter's indentation; nothing is kept
  // any more.
  std::string TakeText() {
    FElement.clear();
    std::string text = TrimmedBlock(DecodeXmlText(FText));
    FText.clear();
    return text;
  }

  bool FOpen = false;
  std::string FSuite, FName;
  TVerdict FVerdict = TVerdict::Passed;
  // A signal was caught in the open test: the program is about to die of it.
  bool FFatal = false;
  // The verdict was given: only now does a </TestCase> end the test, not one a test printed.
  bool FVerdictSeen = false;
  // The element whose text is being kept, if any.
  std::string FElement;
  // The failure being read: its place, its kind, and its expression.
  std::string FFile, FType, FOriginal, FExpanded;
  int FLine = 0;
  bool FFailing = false;

 private:
  void OnText(std::string_view AText) {
    if (!FElement.empty()) {
      FText.append(AText);
      return;
    }
    // Between tags: the reporter's own indentation, or what a test printed past the capture.
    if (const std::string_view printed = BetweenTags(AText); !printed.empty())
      Emit(TEvent::Output(TStream::Stdout, std::string(printed)));
  }

  TEventSink FSink;
  TXmlTagStream FXml;
  std::size_t FStarted = 0;
  bool FHeld = false;
  std::string FHeldSuite;
  std::string FText;
};

}  // namespace orvane::runner::frameworks::detail

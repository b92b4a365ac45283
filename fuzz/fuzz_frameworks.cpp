// The framework units' readers of untrusted output: the live-result parsers of GoogleTest,
// Catch2 and doctest and the three listings. The first byte picks the reader, the second cuts
// the rest into chunks; the model is the same reader fed the whole input at once.
//
// Checked: a parser's events nest (a test's output, failures and skips between its start and
// its end, no start while a test is open), its open test after Finish is the one that started
// and did not end, its events do not depend on where the input was cut, and a listing is
// either tests or an error, never both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner.catch2.hpp"
#include "runner.doctest.hpp"
#include "runner.googletest.hpp"
#include "support/fuzz.check.hpp"

namespace {

namespace fw = orvane::runner::frameworks;

std::unique_ptr<fw::TOutputParser> Parser(int AKind, fw::TEventSink ASink) {
  if (AKind == 0)
    return fw::googletest::MakeOutputParser(std::move(ASink));
  if (AKind == 1)
    return fw::catch2::MakeOutputParser(std::move(ASink));
  return fw::doctest::MakeOutputParser(std::move(ASink));
}

// Adjacent output of one stream as one event.
void Append(std::vector<fw::TEvent>& AEvents, const fw::TEvent& AEvent) {
  if (AEvent.Kind == fw::TEvent::TKind::Output && !AEvents.empty() &&
      AEvents.back().Kind == fw::TEvent::TKind::Output && AEvents.back().Stream == AEvent.Stream)
    AEvents.back().Data += AEvent.Data;
  else
    AEvents.push_back(AEvent);
}

struct TParsed {
  std::vector<fw::TEvent> Events;
  bool Open = false;
  std::string Suite, Name;
};

TParsed Parse(int AKind, std::string_view AText, std::uint8_t ACut) {
  TParsed parsed;
  auto parser = Parser(AKind, [&](const fw::TEvent& AEvent) { Append(parsed.Events, AEvent); });
  std::uint32_t state = ACut | 1u;
  for (std::size_t at = 0; at < AText.size();) {
    std::size_t n = AText.size() - at;
    if (ACut != 0) {
      state = state * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (state >> 16) % (ACut % 64 + 1));
    }
    parser->Feed(fw::TStream::Stdout, AText.substr(at, n));
    at += n;
  }
  parser->Finish();
  parsed.Open = parser->OpenTest(&parsed.Suite, &parsed.Name);
  return parsed;
}

void CheckNesting(const TParsed& AParsed) {
  bool open = false;
  std::string suite, name;
  for (const fw::TEvent& e : AParsed.Events) {
    switch (e.Kind) {
      case fw::TEvent::TKind::Started:
        FUZZ_CHECK(!open);
        open = true;
        suite = e.Suite;
        name = e.Name;
        break;
      case fw::TEvent::TKind::Ended:
        FUZZ_CHECK(open && e.Suite == suite && e.Name == name);
        open = false;
        break;
      case fw::TEvent::TKind::Failure:
      case fw::TEvent::TKind::Skipped:
        FUZZ_CHECK(open);
        break;
      case fw::TEvent::TKind::Output:
        FUZZ_CHECK(!e.Data.empty());
        break;
    }
  }
  FUZZ_CHECK(AParsed.Open == open);
  if (open)
    FUZZ_CHECK(AParsed.Suite == suite && AParsed.Name == name);
}

void CheckListing(const fw::TListing& AListing) {
  FUZZ_CHECK(AListing.Ok() || AListing.Tests.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 2)
    return 0;
  const int kind = AData[0] % 7;
  const std::uint8_t cut = AData[1];
  const std::string_view text(reinterpret_cast<const char*>(AData) + 2, ASize - 2);
  if (kind < 3) {
    const TParsed whole = Parse(kind, text, 0);
    CheckNesting(whole);
    const TParsed cutUp = Parse(kind, text, cut);
    CheckNesting(cutUp);
    FUZZ_CHECK(cutUp.Events == whole.Events);
  } else if (kind == 3) {
    CheckListing(fw::googletest::ParseListing(text));
  } else if (kind == 4 || kind == 5) {
    // For v2 the input's first line is the listing of visible tests, the rest the whole one.
    const std::size_t split = text.find('\n');
    const std::string_view visible = text.substr(0, split);
    const std::string_view all = split == std::string_view::npos ? "" : text.substr(split + 1);
    CheckListing(
        fw::catch2::ParseListing(kind == 4 ? fw::TFramework::Catch2v2 : fw::TFramework::Catch2v3,
                                 kind == 4 ? all : text, visible));
  } else {
    CheckListing(fw::doctest::ParseListing(text));
  }
  return 0;
}

// The framework units' costs: listing a GoogleTest program of 10,000 tests (its start, its JSON
// listing and our reading of it), reading listings of 10,000 and 150,000 tests, and reading the
// live output of 10,000 tests of each framework, fed in pipe-sized chunks.
#include <benchmark/benchmark.h>

#include <string>

#include "runner.catch2.hpp"
#include "runner.doctest.hpp"
#include "runner.googletest.hpp"

namespace {

namespace fw = orvane::runner::frameworks;

// Each pass runs the program named by ORVANE_GTEST_MANY, so a pass costs a process start as well
// as the reading.
void ListTenThousandTestProgram(benchmark::State& AState) {
  for (auto _ : AState) {
    const fw::TListing listing = fw::googletest::ListTests(ORVANE_GTEST_MANY, 60);
    // A listing that reads well but has another size fails as "wrong count"; one that failed gives
    // its own error text.
    if (listing.Tests.size() != 10000)
      AState.SkipWithError(listing.Ok() ? "wrong count" : listing.Error.c_str());
    benchmark::DoNotOptimize(listing.Tests.data());
  }
}
// The work is partly done in a child process, whose CPU time is not counted here, so wall time is
// the measure.
BENCHMARK(ListTenThousandTestProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds suites of 1000 tests until ATests is reached: 2500 would give suites 0 and 1 in full and
// 500 tests in suite 2. Each suite still states "tests":1000, so keep ATests a multiple of 1000,
// as both registered sizes are.
std::string JsonListing(int ATests) {
  std::string json = R"({"tests":)" + std::to_string(ATests) + R"(,"testsuites":[)";
  for (int s = 0; s * 1000 < ATests; ++s) {
    // The std::string in the middle is needed: two plain character pointers cannot be added.
    json += (s ? "," : "") + std::string(R"({"name":"Inst/Suite)") + std::to_string(s) +
            R"(","tests":1000,"testsuite":[)";
    for (int t = 0; t < 1000 && s * 1000 + t < ATests; ++t)
      json += (t ? "," : "") + std::string(R"({"name":"Test/)") + std::to_string(t) +
              R"(","value_param":"42","file":"/src/a_test.cpp","line":)" + std::to_string(t + 1) +
              "}";
    json += "]}";
  }
  return json + "]}";
}

void ParseGoogleTestListing(benchmark::State& AState) {
  // Made ahead of the loop, so building the text is not timed.
  const std::string json = JsonListing(static_cast<int>(AState.range(0)));
  // The listing is a temporary, so each pass also pays for freeing it.
  for (auto _ : AState)
    benchmark::DoNotOptimize(fw::googletest::ParseListing(json).Tests.data());
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(ParseGoogleTestListing)->Arg(10000)->Arg(150000)->Unit(benchmark::kMillisecond);

// Times one parser over the whole text, cut into pieces of AChunk bytes; substr shortens the last,
// so 10,000 bytes arrive as 4096, 4096 and 1808. ATests only scales the items per second, so it
// must match the number of tests in AText.
template <typename TMake>
void Feed(benchmark::State& AState, const std::string& AText, TMake AMake,
          std::size_t AChunk = 4096, std::int64_t ATests = 10000) {
  std::size_t events = 0;
  for (auto _ : AState) {
    // A fresh parser for each pass, since Finish ends the stream; making it is timed too.
    auto parser = AMake([&](const fw::TEvent&) { ++events; });
    for (std::size_t at = 0; at < AText.size(); at += AChunk)
      parser->Feed(fw::TStream::Stdout, std::string_view(AText).substr(at, AChunk));
    parser->Finish();
  }
  // The count runs on over all passes and is not checked; it only gives the callback work that
  // must be kept.
  benchmark::DoNotOptimize(events);
  AState.SetItemsProcessed(AState.iterations() * ATests);
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(AText.size()));
}

void ReadGoogleTestOutput(benchmark::State& AState) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "Range/Many.Trivial/" + std::to_string(i);
    text += "[ RUN      ] " + name + "\n[       OK ] " + name + " (0 ms)\n";
  }
  Feed(AState, text, fw::googletest::MakeOutputParser);
}
BENCHMARK(ReadGoogleTestOutput)->Unit(benchmark::kMillisecond);

void ReadCatch2Output(benchmark::State& AState) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Catch name=\"p\">\n  <Group name=\"p\">\n";
  for (int i = 0; i < 10000; ++i)
    text += "    <TestCase name=\"test number " + std::to_string(i) +
            "\" filename=\"/src/a_test.cpp\" line=\"12\">\n      <OverallResult "
            "success=\"true\"/>\n    </TestCase>\n";
  // The joined text is a temporary that lives until Feed returns, so passing it by reference
  // holds.
  Feed(AState, text + "  </Group>\n</Catch>\n", fw::catch2::MakeOutputParser);
}
BENCHMARK(ReadCatch2Output)->Unit(benchmark::kMillisecond);

// A child that writes a byte at a time, with test names of 10 KiB: a tag is read again only
// when a '>' comes, so this stays linear in the output.
void ReadCatch2OutputByteByByte(benchmark::State& AState) {
  std::string text = "<Catch name=\"p\">\n  <Group name=\"p\">\n";
  // 100 names of 10 KiB make over a million bytes, and so over a million calls of the parser's
  // Feed in a pass.
  for (int i = 0; i < 100; ++i)
    text += "    <TestCase name=\"" + std::string(10240, 'n') + std::to_string(i) +
            "\" filename=\"/src/a_test.cpp\" line=\"12\">\n      <OverallResult "
            "success=\"true\"/>\n    </TestCase>\n";
  // The 100 repeats the loop's bound; change both together or the items per second will be wrong.
  Feed(AState, text + "  </Group>\n</Catch>\n", fw::catch2::MakeOutputParser, 1, 100);
}
BENCHMARK(ReadCatch2OutputByteByByte)->Unit(benchmark::kMillisecond);

void ReadDoctestOutput(benchmark::State& AState) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doctest binary=\"p\">\n  <TestSuite>\n";
  for (int i = 0; i < 10000; ++i)
    text += "    <TestCase name=\"test number " + std::to_string(i) +
            "\" filename=\"/src/a_test.cpp\" line=\"12\">\n      <OverallResultsAsserts "
            "successes=\"1\" failures=\"0\" test_case_success=\"true\"/>\n    </TestCase>\n";
  Feed(AState, text + "  </TestSuite>\n</doctest>\n", fw::doctest::MakeOutputParser);
}
BENCHMARK(ReadDoctestOutput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

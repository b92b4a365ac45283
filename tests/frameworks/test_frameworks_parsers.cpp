// The framework units' parsers fed as a pipe feeds them: real fixture output cut into chunks of
// every size gives the same events as the whole; and the awkward lines, tags and names each
// parser must take apart, case by case.
#include <gtest/gtest.h>

#include <random>

#include "framework_run.hpp"
#include "runner.xmlstream.hpp"

namespace orvane::runner::frameworks {
namespace {

using test::TKindOf;

// Adjacent output of one stream as one event: how output is cut into events may follow the
// chunks, what it says may not.
std::vector<TEvent> Coalesced(const std::vector<TEvent>& AEvents) {
  // An Output event is appended to the previous one only if that is also Output of the same
  // stream. Output "ab" followed by "c" on stdout becomes one "abc", while an event of another
  // kind or stream between them keeps them apart.
  std::vector<TEvent> out;
  for (const TEvent& e : AEvents) {
    if (e.Kind == TEvent::TKind::Output && !out.empty() &&
        out.back().Kind == TEvent::TKind::Output && out.back().Stream == e.Stream)
      out.back().Data += e.Data;
    else
      out.push_back(e);
  }
  return out;
}

// Feeds AText to a fresh parser in pieces of random length from 1 to AMaxChunk bytes, so a cut can
// fall inside a tag, a line end or a multi-byte character. ARandom is taken by reference, so its
// state moves on and each call cuts in other places.
std::vector<TEvent> FedInChunks(TKindOf AKind, const std::string& AText, std::mt19937& ARandom,
                                std::size_t AMaxChunk) {
  std::vector<TEvent> events;
  auto parser = test::ParserFor(AKind, [&](const TEvent& AEvent) { events.push_back(AEvent); });
  // The lower bound of 1 makes each round of the loop advance; a piece of length 0 would not.
  std::uniform_int_distribution<std::size_t> size(1, AMaxChunk);
  for (std::size_t at = 0; at < AText.size();) {
    // The last piece is clipped to what is left: with 3 bytes to go and 7 drawn, 3 are fed.
    const std::size_t n = std::min(size(ARandom), AText.size() - at);
    parser->Feed(TStream::Stdout, std::string_view(AText).substr(at, n));
    at += n;
  }
  // A parser may hold back an unfinished tag or line until it knows that nothing follows, so the
  // events are complete only after this call.
  parser->Finish();
  return Coalesced(events);
}

// Takes the events of the uncut output as the reference and compares them with those of 20 chunked
// feeds per case, four rounds for each of five chunk sizes.
TEST(ParsersInChunks, RealOutputGivesTheSameEventsWhereverItIsCut) {
  ::setenv("FIXTURE_HOSTILE", "1", 1);  // the crash too: output that ends inside a test
  struct TCase {
    TKindOf Kind;
    const char* Program;
    QStringList Arguments;
  };
  // The filters of the GoogleTest and doctest cases leave out the hanging test, which would
  // otherwise use up the time limit of the run.
  const std::vector<TCase> cases = {
      {TKindOf::GoogleTest,
       ORVANE_GTEST_FIXTURE,
       {QStringLiteral("--gtest_filter=Plain.*:Typed*:*Valued*:Twice.*:Hostile.Crashes")}},
      {TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE, {QStringLiteral("--gtest_filter=-Hostile.*")}},
      {TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, {QStringLiteral("-r"), QStringLiteral("xml")}},
      {TKindOf::Catch2,
       ORVANE_CATCH2_FIXTURE,
       {QStringLiteral("-r"), QStringLiteral("xml"), QStringLiteral("noisy,crashes")}},
      {TKindOf::Doctest,
       ORVANE_DOCTEST_FIXTURE,
       {QStringLiteral("--reporters=xml"), QStringLiteral("-tce=hangs")}},
  };
  // The fixed seed repeats the same sequence of random numbers from run to run, which helps to
  // reproduce a failing cut.
  std::mt19937 random(20270102);
  for (const TCase& c : cases) {
    // The program runs once per case and both sides parse that one text. Times printed by a second
    // run could differ and make the events unequal for reasons unrelated to the chunks.
    const TProbeResult process = ProbeProgram(c.Program, c.Arguments, 30);
    const std::string text = process.Stdout.toStdString();
    const std::vector<TEvent> whole = Coalesced(test::Parse(c.Kind, text).Events);
    // Without this check a program that printed nothing would pass, since two empty event lists
    // are equal.
    ASSERT_GT(whole.size(), 5u) << c.Program;
    // A maximum of 1 feeds each byte alone, the finest cut there is; the larger sizes let whole
    // tags and lines arrive together with parts of their neighbours.
    for (const std::size_t maxChunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{200}, std::size_t{4096}})
      for (int round = 0; round < 4; ++round)
        ASSERT_EQ(FedInChunks(c.Kind, text, random, maxChunk), whole)
            << c.Program << " " << c.Arguments.join(' ').toStdString() << " chunks up to "
            << maxChunk;
  }
  ::unsetenv("FIXTURE_HOSTILE");
}

// Writes the events as one line of text, each closed by "|", so that a table can hold the expected
// result as a string: "start S.A|out abc|end S.A passed|". Output is joined first, so an
// expectation does not depend on how many events carried it.
std::string Describe(const std::vector<TEvent>& AEvents) {
  std::string out;
  for (const TEvent& e : Coalesced(AEvents)) {
    switch (e.Kind) {
      case TEvent::TKind::Started:
        out += "start " + e.Suite + "." + e.Name;
        break;
      case TEvent::TKind::Ended:
        // Suite and name are joined by a dot even when the suite is empty, which is why the Catch2
        // expectations read "start .a".
        out += "end " + e.Suite + "." + e.Name +
               (e.Verdict == TVerdict::Passed   ? " passed"
                : e.Verdict == TVerdict::Failed ? " failed"
                                                : " skipped");
        break;
      case TEvent::TKind::Output:
        out += "out " + e.Data;
        break;
      case TEvent::TKind::Failure:
        out += "fail " + e.File + ":" + std::to_string(e.Line) + " " + e.Message;
        break;
      case TEvent::TKind::Skipped:
        out += "skip " + e.Message;
        break;
    }
    out += "|";
  }
  return out;
}

TEST(GoogleTestParser, AwkwardLines) {
  struct TCase {
    const char* What;
    std::string Input;
    std::string Events;
  };
  // What a line means depends on the open test. While S.A is open, a RUN line or the end of S.AB
  // is plain output, and only an end line with the exact name S.A closes it. In "abc[       OK ]
  // S.A (1 ms)" the text before the marker becomes output and the marker still ends the test. The
  // "unknown file" failure is given twice, as output and as a failure event whose message leaves
  // out the header line.
  const std::vector<TCase> cases = {
      {"typed end line", "[ RUN      ] T/0.A\n[  FAILED  ] T/0.A, where TypeParam = int (0 ms)\n",
       "start T/0.A|end T/0.A failed|"},
      {"marker after output without newline", "[ RUN      ] S.A\nabc[       OK ] S.A (1 ms)\n",
       "start S.A|out abc|end S.A passed|"},
      {"summary after the run is output", "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.A\n",
       "out [  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.A\n|"},
      {"a RUN printed inside a test is output",
       "[ RUN      ] S.A\n[ RUN      ] S.B\n[       OK ] S.A (0 ms)\n",
       "start S.A|out [ RUN      ] S.B\n|end S.A passed|"},
      {"the end of another test is output",
       "[ RUN      ] S.A\n[       OK ] S.AB (0 ms)\n[       OK ] S.A (0 ms)\n",
       "start S.A|out [       OK ] S.AB (0 ms)\n|end S.A passed|"},
      {"unknown file failure",
       "[ RUN      ] S.A\nunknown file: Failure\nC++ exception thrown\n[  FAILED  ] S.A (0 ms)\n",
       "start S.A|out unknown file: Failure\nC++ exception thrown\n|fail :0 C++ exception "
       "thrown|end S.A failed|"},
      {"cut inside a test", "[ RUN      ] S.A\nhalf a li", "start S.A|out half a li|"},
      {"CRLF line ends", "[ RUN      ] S.A\r\n[       OK ] S.A (0 ms)\r\n",
       "start S.A|end S.A passed|"},
      {"a failure header outside a test is output", "a.cpp:1: Failure\n",
       "out a.cpp:1: Failure\n|"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Describe(test::Parse(TKindOf::GoogleTest, c.Input).Events), c.Events) << c.What;
}

// The output stops with no end line, so the test stays open after Finish, and the caller can learn
// which test was running. The full name is split at the dot: "Inst/S.T/3" gives the suite "Inst/S"
// and the name "T/3", each keeping its own slash.
TEST(GoogleTestParser, ACutStreamLeavesTheTestOpen) {
  const test::TRun run = test::Parse(TKindOf::GoogleTest, "[ RUN      ] Inst/S.T/3\nabout to");
  EXPECT_TRUE(run.Open);
  EXPECT_EQ(run.OpenSuite, "Inst/S");
  EXPECT_EQ(run.OpenName, "T/3");
}

TEST(XmlReportParsers, ForgedAndBrokenTags) {
  struct TCase {
    const char* What;
    TKindOf Kind;
    std::string Input;
    std::string Events;
  };
  // Opens a Catch2 report down to its first test case. None of these tags or the line ends between
  // them may show up in the events.
  const std::string catchHead = "<Catch name=\"p\">\n<Group name=\"p\">\n";
  // A closing TestCase tag counts only after the verdict, so in the first row "x</TestCase>y" is
  // output of the test. The line end right after an opening tag is dropped, but one at the end of
  // captured output stays, as in "<x>\n". A skips attribute of "1" turns success="true" into
  // skipped. After a doctest crash the end is held back even though verdict and closing tag have
  // arrived; it is given as failed once another test case starts, and otherwise the test stays
  // open.
  const std::vector<TCase> cases = {
      {"catch2: a closing tag printed before the verdict", TKindOf::Catch2,
       catchHead +
           "<TestCase name=\"a\">\nx</TestCase>y<OverallResult success=\"true\"/>\n</TestCase>",
       "start .a|out x</TestCase>y|end .a passed|"},
      {"catch2: a bare < and & are output", TKindOf::Catch2,
       catchHead + "<TestCase name=\"a\">1 < 2 & <b> <Unknown x=\"1\"/>\n<OverallResult "
                   "success=\"false\"/></TestCase>",
       "start .a|out 1 < 2 & <b> <Unknown x=\"1\"/>\n|end .a failed|"},
      {"catch2: a tag cut at the end is output", TKindOf::Catch2,
       catchHead + "<TestCase name=\"a\">\n<Expression success=\"false\" file",
       "start .a|out <Expression success=\"false\" file|"},
      {"catch2: escaped names and captured output", TKindOf::Catch2,
       catchHead +
           "<TestCase name=\"a &amp; &lt;b&gt; &#x41;&#66;\"><OverallResult success=\"true\">"
           "<StdOut>\n&lt;x&gt;\n</StdOut></OverallResult></TestCase>",
       "start .a & <b> AB|out <x>\n|end .a & <b> AB passed|"},
      {"catch2 v3: skipped", TKindOf::Catch2,
       catchHead + "<TestCase name=\"a\"><Skip filename=\"f.cpp\" line=\"3\">\nlater\n</Skip>"
                   "<OverallResult success=\"true\" skips=\"1\"/></TestCase>",
       "start .a|skip later|end .a skipped|"},
      {"doctest: a test case printed inside a test", TKindOf::Doctest,
       "<doctest><TestSuite name=\"s\"><TestCase name=\"a\"><TestCase name=\"b\"/><TestSuite "
       "name=\"t\">"
       "<OverallResultsAsserts test_case_success=\"true\"/></TestCase></TestSuite>",
       "start s.a|out <TestCase name=\"b\"/><TestSuite name=\"t\">|end s.a passed|"},
      {"doctest: a crash held open", TKindOf::Doctest,
       "<doctest><TestSuite><TestCase name=\"a\"><Exception crash=\"true\">SIGSEGV</Exception>"
       "<OverallResultsAsserts test_case_success=\"false\"/></TestCase></TestSuite>",
       "start .a|fail :0 SIGSEGV|"},
      {"doctest: a crash that did not end the program", TKindOf::Doctest,
       "<doctest><TestSuite><TestCase name=\"a\"><Exception crash=\"true\">SIGSEGV</Exception>"
       "<OverallResultsAsserts test_case_success=\"false\"/></TestCase>"
       "<TestCase name=\"b\"><OverallResultsAsserts test_case_success=\"true\"/></TestCase>",
       "start .a|fail :0 SIGSEGV|end .a failed|start .b|end .b passed|"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Describe(test::Parse(c.Kind, c.Input).Events), c.Events) << c.What;
}

TEST(XmlTagStream, TagsOfKnownNamesOnly) {
  std::string seen;
  // Takes the tag names to recognise, a callback for tags and a callback for the text between
  // them.
  TXmlTagStream stream(
      {"A", "B"},
      [&](const TXmlTagStream::TTag& ATag) {
        // Tags are noted in square brackets and text in parentheses, one pair per call, so the
        // expected string also fixes how the text is divided between calls.
        seen += "[" + std::string(ATag.Closing ? "/" : "") + ATag.Name;
        for (const auto& [name, value] : ATag.Attributes)
          seen += " " + name + "=" + value;
        seen += ATag.SelfClosing ? "/]" : "]";
      },
      [&](std::string_view AText) { seen += "(" + std::string(AText) + ")"; });
  // The unknown <C> stays part of the text around it, and so do <A x=unquoted>, whose value lacks
  // quotes, and "<A/ >", with a space inside its end. "</B >" is still a closing tag. The last tag
  // breaks off inside a quoted value and comes out as text when the stream is finished.
  stream.Feed("x<A a=\"1 &amp; 2\" b='q'>y<C>z</A><B/><A x=unquoted><A/ ><</B ><A a=\"open");
  stream.Finish();
  EXPECT_EQ(seen, "(x)[A a=1 & 2 b=q](y<C>z)[/A][B/](<A x=unquoted><A/ ><)[/B](<A a=\"open)");
}

TEST(XmlText, Decoding) {
  // Numbers that are no valid character, such as 0, the surrogate D800 and 110000, which is past
  // the end of Unicode, become the replacement character EF BF BD. Malformed references stay as
  // written, including "&amp" without its semicolon and the twenty-digit number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;", "a <b> & \"c\" '"},
      {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"&#0; &#xD800; &#x110000;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"& &; &unknown; &#; &#x; &#12a; &amp", "& &; &unknown; &#; &#x; &#12a; &amp"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
  };
  for (const auto& [input, output] : cases)
    EXPECT_EQ(detail::DecodeXmlText(input), output) << input;
}

TEST(BatchMatcher, MatchesInOrderAndLeavesOutTheUnasked) {
  // Entries 0 and 1 are the same test name twice, and entry 2 has no suite.
  std::vector<TListedTest> batch(3);
  batch[0].Suite = batch[1].Suite = "S";
  batch[0].Name = batch[1].Name = "T";
  batch[2].Name = "Mixed Case";
  TBatchMatcher exact(batch);
  // Equal names are handed out in batch order, each entry once: the first report gets 0, the
  // second 1, and a third finds nothing left. A report that differs by case does not match.
  EXPECT_EQ(exact.Match("S", "T"), 0u);
  EXPECT_EQ(exact.Match("S", "T"), 1u);
  EXPECT_EQ(exact.Match("S", "T"), TBatchMatcher::npos);
  EXPECT_EQ(exact.Match("", "mixed case"), TBatchMatcher::npos);
  EXPECT_EQ(exact.Match("S", ""), TBatchMatcher::npos);
  // Entry 2 was never claimed, because the only report close to it was written in lower case.
  EXPECT_EQ(exact.Unmatched(), std::vector<std::size_t>{2});
  // Catch2 selects "foo" and "Foo" together; each report is its own test, in either order.
  std::vector<TListedTest> cased(2);
  cased[0].Name = "foo";
  cased[1].Name = "Foo";
  TBatchMatcher both(cased);
  EXPECT_EQ(both.Match("", "Foo"), 1u);
  EXPECT_EQ(both.Match("", "foo"), 0u);
  // Only "foo" was asked for, so the report of "Foo" is refused, and it must not use up the entry:
  // "foo" still gets 0 afterwards.
  TBatchMatcher one(std::vector<TListedTest>{cased[0]});
  EXPECT_EQ(one.Match("", "Foo"), TBatchMatcher::npos);
  EXPECT_EQ(one.Match("", "foo"), 0u);
}

TEST(ChildEnvironment, ClearsEveryFrameworkVariableAndKeepsTheRest) {
  QProcessEnvironment parent;
  // Everything here must go: names that begin with GTEST_, down to the bare prefix, and the names
  // without that prefix that GoogleTest also reads.
  for (const char* name :
       {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_",
        "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE",
        "TESTBRIDGE_TEST_ONLY", "TEST_PREMATURE_EXIT_FILE"})
    parent.insert(QString::fromLatin1(name), QStringLiteral("1"));
  // Near misses that must stay: another case, the prefix in the middle of a name, and TEST_SHARD,
  // which is merely the beginning of a listed name.
  for (const char* name :
       {"PATH", "HOME", "gtest_filter", "MY_GTEST_FILTER", "TEST_SHARD", "ORVANE_WORKER_INDEX"})
    parent.insert(QString::fromLatin1(name), QStringLiteral("kept"));
  const QProcessEnvironment child = ChildEnvironment(parent);
  QStringList keys = child.keys();
  // Sorting makes the comparison independent of the order in which keys() returns the names;
  // capitals come before small letters, so gtest_filter is last.
  keys.sort();
  EXPECT_EQ(keys.join(' ').toStdString(),
            "HOME MY_GTEST_FILTER ORVANE_WORKER_INDEX PATH TEST_SHARD gtest_filter");
}

TEST(Selection, Catch2SpecsAndDoctestFilterItems) {
  // The whole name is put in quotes, and commas, brackets, stars, tildes, hashes, quotes and
  // backslashes each get a backslash. Spaces stay as they are.
  const std::vector<std::pair<std::string, std::string>> catch2Cases = {
      {"plain", "\"plain\""},
      {"a, b", "\"a\\, b\""},
      {"[x] *y* ~z #w", "\"\\[x\\] \\*y\\* \\~z \\#w\""},
      {"q\"uote\\", "\"q\\\"uote\\\\\""},
  };
  for (const auto& [name, spec] : catch2Cases)
    EXPECT_EQ(catch2::QuoteName(name), spec) << name;
  // A doctest filter item gets no quotes; the comma, which separates items, and the backslash are
  // escaped.
  EXPECT_EQ(doctest::EscapeFilterItem("a, b\\c"), "a\\, b\\\\c");
}

TEST(Recognition, FromStringsInTheProgram) {
  struct TCase {
    std::string Bytes;
    bool Found;
    TFramework Framework;
  };
  // Either a piece of a framework's own text or one of its mangled symbol names is enough to
  // recognise it. The row with "list_tests@D" beside the Catch2 description shows that this
  // fragment does not make a GoogleTest program.
  const std::vector<TCase> cases = {
      {"  @G--gtest_list_tests@D\n      List the names", true, TFramework::GoogleTest},
      {"..._ZN7testing8internal12UnitTestImpl...", true, TFramework::GoogleTest},
      {"description: A Catch2 test executable\n", true, TFramework::Catch2v2},
      {"..._ZN5Catch7Session3runEv...", true, TFramework::Catch2v2},
      {"[doctest] doctest version is \"2.4.9\"", true, TFramework::Doctest},
      {"..._ZN7doctest6detail...", true, TFramework::Doctest},
      {"...list_tests@D...A Catch2 test executable...", true, TFramework::Catch2v2},
      // The options a runner passes to each framework: a program built on this runner holds
      // them all, and is none of the three.
      {"--gtest_list_tests --gtest_output=json:", false, TFramework::GoogleTest},
      {"--list-test-names-only", false, TFramework::GoogleTest},
      {"--list-test-cases --reporters=xml", false, TFramework::GoogleTest},
      {"an ordinary program --list --help", false, TFramework::GoogleTest},
      {"", false, TFramework::GoogleTest},
  };
  for (const TCase& c : cases) {
    TFramework framework = TFramework::GoogleTest;
    EXPECT_EQ(FrameworkFromBinary(c.Bytes, &framework), c.Found) << c.Bytes;
    // The framework is compared only for recognised programs; in the other rows the third column
    // just fills its place.
    if (c.Found) {
      EXPECT_STREQ(FrameworkName(framework), FrameworkName(c.Framework)) << c.Bytes;
    }
  }
}

TEST(Recognition, ExecutableImagesByTheirMagic) {
  // The literals are split after \x7f because a hex escape takes in all hex digits that follow,
  // and the E of ELF is one. The "MZ" row ends at its \x00 when the string is built, so three
  // bytes are passed. Scripts, a cut-off magic and empty input are no images.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       true},
      {"\xcf\xfa\xed\xfe....", true},
      {"MZ\x90\x00", true},
      {"cmake_minimum_required(VERSION 3.25)\nfind_package(GTest)\n", false},
      {"#!/bin/sh\nexec ./gtest_list_tests", false},
      {"\x7f"
       "EL",
       false},
      {"", false},
  };
  for (const auto& [bytes, image] : cases)
    EXPECT_EQ(IsProgramImage(bytes), image) << bytes;
}

}  // namespace
}  // namespace orvane::runner::frameworks

// Selections run against the fixture programs: each awkward name alone runs exactly that test,
// a batch runs exactly its tests, and the results read live carry every failure, skip and
// output; a crash or a hang leaves its test open for the caller to blame.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>

#include "framework_run.hpp"

namespace orvane::runner::frameworks {
namespace {

using test::Parse;
using test::RunProgram;
using test::TKindOf;

// Builds batches of suite and name pairs, turns them into command lines with each framework's
// SelectionRuns, runs the fixture programs with those and checks the events that come back.
// RunProgram answers a run whose events, started count, ended list and open test are compared with
// what the fixture holds. RunAll and Matched put a TBatchMatcher between the events and the
// expectations, since a program may run or report tests outside the batch. A doctest selection
// also takes the program's full listing, so ListTests has to come before it. The closing tests
// recognise programs by path and stop a probe through a shared flag.
TListedTest Listed(std::string ASuite, std::string AName) {
  TListedTest test;
  test.Suite = std::move(ASuite);
  test.Name = std::move(AName);
  return test;
}

// What the run wrote to its standard error: the probe reads it apart from the standard output,
// so it does not come inside its test's events here.
std::string StderrOf(const test::TRun& ARun) {
  // Joins the pieces in the order of their events, so the answer does not depend on how the stream
  // was cut up; a run without such output gives an empty string.
  std::string text;
  for (const TEvent& e : ARun.Events)
    if (e.Kind == TEvent::TKind::Output && e.Stream == TStream::Stderr)
      text += e.Data;
  return text;
}

// The fixtures' two failing tests as every framework reports them: "fails by message" once with
// its message, "fails twice" at two lines of AFixtureFile, one after the other. Answers the two
// failures of "fails twice", for the framework's own wording.
std::vector<TEvent> ExpectTheFixturesFailures(const test::TRun& ARun,
                                              const std::string& AFixtureFile) {
  // Only EXPECT works here, because ASSERT needs a function that returns void. A wrong count
  // therefore does not end the function, and the conditions around the indexing keep it within the
  // vector.
  const auto told = ARun.Of("fails by message", TEvent::TKind::Failure);
  EXPECT_EQ(told.size(), 1u);
  if (!told.empty()) {
    EXPECT_EQ(told[0].Message, "told to");
    EXPECT_GT(told[0].Line, 0);
  }
  auto failures = ARun.Of("fails twice", TEvent::TKind::Failure);
  EXPECT_EQ(failures.size(), 2u);
  if (failures.size() == 2) {
    EXPECT_TRUE(failures[0].File.ends_with(AFixtureFile)) << failures[0].File;
    // Only the distance between the two lines is fixed, so the fixture may grow above them, but
    // its two failing checks must stay on neighbouring lines.
    EXPECT_EQ(failures[1].Line, failures[0].Line + 1);
  }
  // May hold other than two failures when the check above has failed, so callers assert the size
  // before they index.
  return failures;
}

// The tests that ended and were not skipped (doctest reports each test it does not run).
std::size_t RanCount(const test::TRun& ARun) {
  std::size_t ran = 0;
  // Each entry reads name=verdict, so the ending decides: "plain passes=passed" counts one, an
  // entry that ends in "=skipped" counts nothing.
  for (const std::string& e : ARun.Ended())
    ran += e.ends_with("=skipped") ? 0 : 1;
  return ran;
}

// Runs each run of ARuns and gathers the tests that ended, matched against ABatch.
std::vector<std::string> RunAll(TKindOf AKind, const char* AProgram,
                                const std::vector<QStringList>& ARuns,
                                const std::vector<TListedTest>& ABatch) {
  // One matcher serves all runs of the batch, because SelectionRuns may spread the batch over
  // several command lines.
  TBatchMatcher matcher(ABatch);
  std::vector<std::string> ended;
  for (const QStringList& argv : ARuns) {
    const test::TRun run = RunProgram(AKind, AProgram, argv);
    // An ended test for which Match answers npos is dropped. The slash is added even for an empty
    // suite, so a Catch2 test shows up as "/plain passes" and a typed GoogleTest one as
    // "Typed/1/DefaultIsEmpty".
    for (const TEvent& e : run.Events)
      if (e.Kind == TEvent::TKind::Ended && matcher.Match(e.Suite, e.Name) != TBatchMatcher::npos)
        ended.push_back(e.Suite + "/" + e.Name);
  }
  return ended;
}

TEST(Catch2Selection, EachAwkwardNameSelectsItsTestAlone) {
  // Most of these hold characters that Catch2's test specs read as syntax: a comma separates
  // patterns, brackets enclose tags, a star at an end is a wildcard, a backslash escapes and a
  // tilde excludes. Taken raw, "a, b and c" would be the two patterns "a" and "b and c".
  for (const char* name : {"plain passes", "a, b and c", "with [brackets] inside", "#leading hash",
                           "back\\slash", "star * inside", "quote \"inside\"", "ünïcode név",
                           "ends with star*", "~tilde first", "hidden test", "PLAIN PASSES TOO"}) {
    const std::vector<TListedTest> batch = {Listed("", name)};
    const auto runs = catch2::SelectionRuns(batch);
    ASSERT_EQ(runs.size(), 1u);
    const test::TRun run = RunProgram(TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, runs[0]);
    // The started count shows that the pattern caught nothing else. The size of Ended is asserted,
    // not expected, so that front() below is not called on an empty list of events.
    EXPECT_EQ(run.Started, 1u) << name;
    ASSERT_EQ(run.Ended().size(), 1u) << name;
    // Both sides are folded because Catch2 ignores case when it selects. QString does the folding,
    // since the names hold UTF-8 letters beyond ASCII.
    EXPECT_EQ(QString::fromStdString(run.Events.front().Name).toLower(),
              QString::fromUtf8(name).toLower());
  }
}

TEST(Catch2Selection, ABatchSplitOverRunsRunsEachTestOnce) {
  std::vector<TListedTest> batch;
  for (const char* name : {"plain passes", "a, b and c", "with [brackets] inside", "#leading hash",
                           "back\\slash", "~tilde first"})
    batch.push_back(Listed("", name));
  // The limit of 40 forces the split. Counting the bare names in order, 12 + 10 fit, the next 22
  // would make 44 and open a second run; 22 + 13 fit, another 10 would make 45 and open a third.
  const auto runs = catch2::SelectionRuns(batch, 40);
  EXPECT_GT(runs.size(), 2u);
  std::vector<std::string> ended = RunAll(TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, runs, batch);
  // Sorting takes the order of the runs out of the comparison. A test selected by two runs would
  // still stand twice in the list and fail it.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"/#leading hash", "/a, b and c", "/back\\slash",
                                             "/plain passes", "/with [brackets] inside",
                                             "/~tilde first"}));
}

// Catch2 selects without regard to case: both run, and only the one asked for is matched.
TEST(Catch2Selection, ANameThatDiffersInCaseRunsButIsLeftOut) {
  for (const char* name : {"case differs", "Case Differs"}) {
    const std::vector<TListedTest> batch = {Listed("", name)};
    const auto runs = catch2::SelectionRuns(batch);
    EXPECT_EQ(RunProgram(TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, runs[0]).Started, 2u);
    // The matcher does tell the spellings apart; without it the verdict of the other test could be
    // taken for that of the one asked for.
    EXPECT_EQ(RunAll(TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, runs, batch),
              std::vector<std::string>{"/" + std::string(name)});
  }
}

TEST(Catch2Results, FailuresOutputAndVerdicts) {
  const std::vector<TListedTest> batch = {Listed("", "plain passes"), Listed("", "fails twice"),
                                          Listed("", "fails by message"), Listed("", "throws"),
                                          Listed("", "noisy")};
  // Taking only the first run relies on these five short names fitting on one command line.
  const test::TRun run =
      RunProgram(TKindOf::Catch2, ORVANE_CATCH2_FIXTURE, catch2::SelectionRuns(batch)[0]);
  EXPECT_EQ(run.Ended(),
            (std::vector<std::string>{"plain passes=passed", "fails twice=failed",
                                      "fails by message=failed", "throws=failed", "noisy=passed"}));
  const auto failures = ExpectTheFixturesFailures(run, "catch2_fixture.cpp");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Message, "CHECK( 1 == 2 )\nwith expansion:\n  1 == 2");
  const auto thrown = run.Of("throws", TEvent::TKind::Failure);
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown[0].Message, "thrown here");
  std::string output;
  for (const TEvent& e : run.Of("noisy", TEvent::TKind::Output))
    output += e.Data;
  // The noisy test prints text that looks like a reporter's XML element. It must come back
  // literally, with its angle brackets and ampersand, and must not open a test called "forged",
  // which the ended list above would show.
  EXPECT_NE(output.find("<TestCase name=\"forged\"> & cout\n"), std::string::npos) << output;
  EXPECT_NE(output.find("printf <b>bold</b> & no newline"), std::string::npos) << output;
  EXPECT_NE(output.find("to stderr"), std::string::npos) << output;
  EXPECT_FALSE(run.Open);
}

TEST(GoogleTestSelection, ExactNamesOnlyAndDisabledOnlyWhenAsked) {
  const std::vector<TListedTest> batch = {
      Listed("Plain", "Passes"), Listed("Typed/1", "DefaultIsEmpty"),
      Listed("Long/Valued", "NotEmpty/0"), Listed("Plain", "DISABLED_Off")};
  // The flag decides about DISABLED_Off, not the batch: GoogleTest leaves out a disabled test even
  // when the filter names it, unless it is also told to run disabled tests. So three of the four
  // tests end here, and all four further down.
  const auto runs = googletest::SelectionRuns(batch, false);
  ASSERT_EQ(runs.size(), 1u);
  // Colour codes would otherwise mix into the text that the results are read from.
  EXPECT_TRUE(runs[0].contains("--gtest_color=no"));
  EXPECT_FALSE(runs[0].contains("--gtest_also_run_disabled_tests"));
  EXPECT_EQ(RunAll(TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE, runs, batch),
            (std::vector<std::string>{"Plain/Passes", "Typed/1/DefaultIsEmpty",
                                      "Long/Valued/NotEmpty/0"}));
  const auto withDisabled = googletest::SelectionRuns(batch, true);
  EXPECT_TRUE(withDisabled[0].contains("--gtest_also_run_disabled_tests"));
  EXPECT_EQ(RunAll(TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE, withDisabled, batch).size(), 4u);
}

TEST(GoogleTestSelection, ALongBatchIsSplitUnderTheArgumentLimit) {
  std::vector<TListedTest> batch;
  // Each full name takes 41 characters and the digits of its number, about 224,000 in all before
  // separators. That is more than the 122,880 allowed to one filter, so at least two runs are
  // needed.
  for (int i = 0; i < 5000; ++i)
    batch.push_back(Listed("Instantiation/SomeLongSuiteName", "TestName/" + std::to_string(i)));
  const auto runs = googletest::SelectionRuns(batch, false);
  ASSERT_GT(runs.size(), 1u);
  std::size_t names = 0;
  for (const QStringList& argv : runs) {
    const QString filter = argv.filter(QStringLiteral("--gtest_filter=")).front();
    // The 16 leaves room for "--gtest_filter=", which is 15 characters long. The sum stays below
    // the 128 KiB that Linux allows a single argument.
    EXPECT_LE(filter.size(), 120 * 1024 + 16);
    // Names are joined by colons, so a filter with two colons holds three names. Summed over the
    // runs, this must give the whole batch, with nothing lost where it was split.
    names += static_cast<std::size_t>(filter.count(QLatin1Char(':'))) + 1;
  }
  EXPECT_EQ(names, batch.size());
}

TEST(GoogleTestSelection, TheSameFullNameTwiceRunsAndMatchesBoth) {
  // A filter selects by full name and cannot tell the two apart, so both run. The batch lists the
  // name twice, and both ended events have to find a match.
  const std::vector<TListedTest> batch = {Listed("Twice", "Same"), Listed("Twice", "Same")};
  EXPECT_EQ(RunAll(TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE,
                   googletest::SelectionRuns(batch, false), batch),
            (std::vector<std::string>{"Twice/Same", "Twice/Same"}));
}

TEST(GoogleTestResults, FailuresSkipsAndOutput) {
  const std::vector<TListedTest> batch = {Listed("Plain", "Passes"), Listed("Plain", "FailsTwice"),
                                          Listed("Plain", "Skips"), Listed("Plain", "Noisy")};
  const test::TRun run = RunProgram(TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE,
                                    googletest::SelectionRuns(batch, false)[0]);
  EXPECT_EQ(run.Ended(), (std::vector<std::string>{"Plain/Passes=passed", "Plain/FailsTwice=failed",
                                                   "Plain/Skips=skipped", "Plain/Noisy=passed"}));
  // Of takes the bare test name, while the entries of Ended carry the suite in front, as in
  // "Plain/FailsTwice=failed".
  const auto failures = run.Of("FailsTwice", TEvent::TKind::Failure);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_TRUE(failures[0].File.ends_with("gtest_fixture.cpp"));
  EXPECT_EQ(failures[1].Line, failures[0].Line + 1);
  // The file and line have fields of their own, so the message starts at GoogleTest's explanation.
  // It runs over several lines, with the test's own text last and no line end after it.
  EXPECT_EQ(failures[0].Message, "Expected equality of these values:\n  1\n  2\nfirst failure");
  EXPECT_EQ(failures[1].Message,
            "Value of: false\n  Actual: false\nExpected: true\nsecond failure");
  const auto skips = run.Of("Skips", TEvent::TKind::Skipped);
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].Message, "not on this machine");
  std::string output;
  for (const TEvent& e : run.Of("Noisy", TEvent::TKind::Output))
    output += e.Data;
  // GoogleTest's markers share the standard output with what the tests print. This line imitates a
  // start marker and must stay plain output; the started count of 4 below would be 5 if it had
  // opened a test.
  EXPECT_NE(output.find("[ RUN      ] Forged.Line from the test\n"), std::string::npos) << output;
  // Without a line end, GoogleTest's closing marker follows on the same line as the text, and the
  // verdict must still be read: the test is listed as passed above.
  EXPECT_NE(output.find("no newline at the end"), std::string::npos) << output;
  // An exact comparison, so a single further byte on the standard error from any of the four tests
  // would fail it.
  EXPECT_EQ(StderrOf(run), "to stderr\n");
  EXPECT_EQ(run.Started, 4u);
}

// An unknown flag makes GoogleTest print its help and exit 0 without running anything.
TEST(GoogleTestResults, AnUnknownFlagRunsNothing) {
  const test::TRun run = RunProgram(
      TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE,
      {QStringLiteral("--gtest_no_such_flag"), QStringLiteral("--gtest_filter=Plain.Passes")});
  EXPECT_EQ(run.Process.ExitCode, 0);
  // The exit status alone looks like success; the count of started tests is what shows that the
  // selected test never ran.
  EXPECT_EQ(run.Started, 0u);
  EXPECT_TRUE(run.Ended().empty());
}

// With FIXTURE_HOSTILE set the crash and the hang are real.
class Hostile : public ::testing::Test {
 protected:
  // The fixture programs inherit this process's environment, so the variable must be set before
  // RunProgram starts them. It must go again afterwards, or later tests in this process would run
  // the fixtures with it still set.
  void SetUp() override { ::setenv("FIXTURE_HOSTILE", "1", 1); }
  void TearDown() override { ::unsetenv("FIXTURE_HOSTILE"); }
};

TEST_F(Hostile, ACrashLeavesItsTestOpenAndLosesNothingBefore) {
  struct TCase {
    TKindOf Kind;
    const char* Program;
    QStringList Arguments;
    std::string Crashing;
    // Counts the tests that ran to their end, passed or failed, before the crash. In the doctest
    // case it is 2, so "noisy" ends first although the filter names it after "crashes".
    std::size_t EndedBefore;
  };
  // GoogleTest runs a batch in its own order: the Plain tests, then the crash.
  const std::vector<TCase> cases = {
      {TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE,
       googletest::SelectionRuns({Listed("Plain", "Passes"), Listed("Plain", "FailsTwice"),
                                  Listed("Hostile", "Crashes"), Listed("Plain", "Noisy")},
                                 false)[0],
       "Crashes", 3},
      {TKindOf::Catch2, ORVANE_CATCH2_FIXTURE,
       catch2::SelectionRuns({Listed("", "plain passes"), Listed("", "crashes")})[0], "crashes", 1},
      {TKindOf::Doctest,
       ORVANE_DOCTEST_FIXTURE,
       {QStringLiteral("--reporters=xml"), QStringLiteral("-tc=no suite,crashes,noisy")},
       "crashes",
       2},
  };
  for (const TCase& c : cases) {
    const test::TRun run = RunProgram(c.Kind, c.Program, c.Arguments);
    EXPECT_TRUE(run.Process.Crashed) << c.Crashing;
    // Catch2 and doctest report the signal as a failure of their own, then die by it.
    EXPECT_TRUE(run.Open) << c.Program;
    EXPECT_EQ(run.OpenName, c.Crashing);
    // Counted with RanCount because doctest also reports tests it does not run, which would
    // inflate the size of Ended.
    EXPECT_EQ(RanCount(run), c.EndedBefore) << c.Program;
  }
}

TEST_F(Hostile, AHangLeavesItsTestOpen) {
  const std::vector<std::pair<TKindOf, const char*>> programs = {
      {TKindOf::GoogleTest, ORVANE_GTEST_FIXTURE},
      {TKindOf::Catch2, ORVANE_CATCH2_FIXTURE},
      {TKindOf::Doctest, ORVANE_DOCTEST_FIXTURE}};
  // Paired with the programs above by index, so both lists must keep the same order. The doctest
  // line is written by hand because its SelectionRuns would need a listing first; in it "no suite"
  // is a test's name, and only the comma separates.
  const std::vector<QStringList> argvs = {
      googletest::SelectionRuns({Listed("Plain", "Passes"), Listed("Hostile", "Hangs")}, false)[0],
      catch2::SelectionRuns({Listed("", "plain passes"), Listed("", "hangs")})[0],
      {QStringLiteral("--reporters=xml"), QStringLiteral("-tc=no suite,hangs")}};
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // The limit of 0.5 has to cover the program's start and its first test too, since one test is
    // expected to have ended before the hang.
    const test::TRun run = RunProgram(programs[i].first, programs[i].second, argvs[i], 0.5);
    EXPECT_TRUE(run.Process.TimedOut) << programs[i].second;
    EXPECT_TRUE(run.Open) << programs[i].second;
    EXPECT_TRUE(run.OpenName == "Hangs" || run.OpenName == "hangs") << run.OpenName;
    EXPECT_EQ(RanCount(run), 1u) << programs[i].second;
  }
}

TEST(DoctestSelection, OneNameInTwoSuitesIsKeptApart) {
  const TListing listing = doctest::ListTests(ORVANE_DOCTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  struct TCase {
    std::vector<TListedTest> Batch;
    std::size_t Runs;
  };
  // doctest filters suites and test cases separately and runs whatever passes both, so one run
  // covers every pairing. Suites first and second with "same name" give exactly the third batch;
  // adding "only in first" to that run would bring in a test nobody asked for.
  const std::vector<TCase> cases = {
      {{Listed("first", "same name")}, 1},
      {{Listed("second", "same name")}, 1},
      {{Listed("first", "same name"), Listed("second", "same name")}, 1},
      // One run of both would also catch first/same name.
      {{Listed("first", "only in first"), Listed("second", "same name")}, 2},
      {{Listed("", "a, b"), Listed("", "no suite"), Listed("", "ünïcode név")}, 1},
      // Without a suite filter "same name" would run in both suites' tests too: not mixed.
      {{Listed("", "no suite"), Listed("first", "same name")}, 2},
  };
  for (const TCase& c : cases) {
    const auto runs = doctest::SelectionRuns(c.Batch, listing.Tests, false);
    EXPECT_EQ(runs.size(), c.Runs) << c.Batch.front().Name;
    // Skipped entries are dropped because doctest reports the tests it leaves out as well. The
    // verdict is cut at the last equals sign, so one inside a name survives.
    std::vector<std::string> ended;
    for (const QStringList& argv : runs)
      for (const std::string& e :
           RunProgram(TKindOf::Doctest, ORVANE_DOCTEST_FIXTURE, argv).Ended())
        if (!e.ends_with("=skipped"))
          ended.push_back(e.substr(0, e.rfind('=')));
    std::vector<std::string> expected;
    // An empty suite adds no slash here, unlike in RunAll, because these entries are compared with
    // those of Ended.
    for (const TListedTest& t : c.Batch)
      expected.push_back((t.Suite.empty() ? "" : t.Suite + "/") + t.Name);
    std::sort(ended.begin(), ended.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
  }
}

// The verdicts of a doctest batch, matched to it: "name=verdict".
std::vector<std::string> Matched(const test::TRun& ARun, const std::vector<TListedTest>& ABatch) {
  TBatchMatcher matcher(ABatch);
  std::vector<std::string> matched;
  // The events keep the program's order, not the batch's. Names come without their suite, and a
  // verdict that is neither failed nor skipped is written as passed.
  for (const TEvent& e : ARun.Events)
    if (e.Kind == TEvent::TKind::Ended && matcher.Match(e.Suite, e.Name) != TBatchMatcher::npos)
      matched.push_back(e.Name + (e.Verdict == TVerdict::Failed    ? "=failed"
                                  : e.Verdict == TVerdict::Skipped ? "=skipped"
                                                                   : "=passed"));
  return matched;
}

TEST(DoctestResults, FailuresOutputAndDisabledOnlyWhenAsked) {
  const TListing listing = doctest::ListTests(ORVANE_DOCTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  const std::vector<TListedTest> batch = {Listed("", "fails twice"), Listed("", "skipped"),
                                          Listed("", "noisy"), Listed("", "fails by message")};
  const auto forced = doctest::SelectionRuns(batch, listing.Tests, true);
  ASSERT_EQ(forced.size(), 1u);
  // In "skipped=failed" the first word is the test's name: told to run disabled tests, doctest
  // runs it and it fails. The order also differs from the batch, where "fails by message" comes
  // last.
  EXPECT_EQ(Matched(RunProgram(TKindOf::Doctest, ORVANE_DOCTEST_FIXTURE, forced[0]), batch),
            (std::vector<std::string>{"fails twice=failed", "fails by message=failed",
                                      "skipped=failed", "noisy=passed"}));
  const auto runs = doctest::SelectionRuns(batch, listing.Tests, false);
  ASSERT_EQ(runs.size(), 1u);
  const test::TRun run = RunProgram(TKindOf::Doctest, ORVANE_DOCTEST_FIXTURE, runs[0]);
  EXPECT_EQ(
      Matched(run, batch),
      (std::vector<std::string>{"fails twice=failed", "fails by message=failed", "noisy=passed"}));
  // Three of the four tests run, and the fourth must leave no start event behind even though
  // doctest mentions it.
  EXPECT_EQ(run.Started, 3u) << "tests that were not selected are reported";
  const auto failures = ExpectTheFixturesFailures(run, "doctest_fixture.cpp");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].Message, "CHECK( false ) is NOT correct!\n  values: CHECK( false )");
  std::string output;
  for (const TEvent& e : run.Of("noisy", TEvent::TKind::Output))
    output += e.Data;
  EXPECT_NE(output.find("<TestCase name=\"forged\"> & cout\n"), std::string::npos) << output;
  EXPECT_NE(output.find("printf & no newline"), std::string::npos) << output;
  EXPECT_EQ(StderrOf(run), "to stderr\n");
}

TEST(Recognition, EachFixtureIsItsFrameworkAndOtherProgramsAreNone) {
  struct TCase {
    const char* Program;
    TFramework Framework;
  };
  for (const TCase& c : std::vector<TCase>{{ORVANE_GTEST_FIXTURE, TFramework::GoogleTest},
                                           {ORVANE_CATCH2_FIXTURE, TFramework::Catch2v2},
                                           {ORVANE_DOCTEST_FIXTURE, TFramework::Doctest}}) {
    const TRecognition recognition = RecognizeProgram(c.Program, 30);
    ASSERT_TRUE(recognition.Ok()) << recognition.Error;
    EXPECT_STREQ(FrameworkName(recognition.Framework), FrameworkName(c.Framework));
  }
  const TRecognition v3 = RecognizeProgram(ORVANE_CATCH2V3_IMITATION, 30);
  ASSERT_TRUE(v3.Ok()) << v3.Error;
  EXPECT_STREQ(FrameworkName(v3.Framework), "Catch2 v3");
  // ListTests is given the framework that was recognised, so recognition has to come first.
  const TListing listing = catch2::ListTests(ORVANE_CATCH2V3_IMITATION, v3.Framework, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  ASSERT_EQ(listing.Tests.size(), 2u);
  EXPECT_EQ(listing.Tests[0].Name, "v3 test, with a comma");
  EXPECT_FALSE(listing.Tests[0].Disabled);
  EXPECT_TRUE(listing.Tests[1].Disabled);
  const TRecognition shell = RecognizeProgram(QStringLiteral("/bin/sh"), 30);
  EXPECT_EQ(shell.Error, "/bin/sh is not a GoogleTest, Catch2 or doctest program");
  const TRecognition missing = RecognizeProgram(QStringLiteral("/nonexistent"), 30);
  // A file that cannot be read has an error of its own, apart from the one for a readable program
  // that belongs to no known framework.
  EXPECT_EQ(missing.Error, "cannot read /nonexistent");
}

TEST(ProbeProgram, EndsItsProgramWhenItsThreadIsToldToStop) {
  std::atomic<bool> stop{false};
  {
    // The scope refers to the flag and does not copy it: setting the flag later changes what
    // Requested answers. The flag is declared outside the block so that it outlives the scope.
    const TProbeStop scope(stop);
    EXPECT_FALSE(TProbeStop::Requested());
    const TProbeResult quick =
        ProbeProgram(QStringLiteral("/bin/echo"), {QStringLiteral("a")}, 3600);
    EXPECT_FALSE(quick.TimedOut);
    EXPECT_EQ(quick.Stdout, "a\n");
    stop = true;
    EXPECT_TRUE(TProbeStop::Requested());
    // Far past the test's own limit, were the stop not heeded.
    const TProbeResult stopped =
        ProbeProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("3600")}, 3600);
    // The request already stands when the probe begins, yet the program is still started and then
    // ended. The result says TimedOut just as for a passed limit, so only Requested tells the two
    // apart.
    EXPECT_TRUE(stopped.Started);
    EXPECT_TRUE(stopped.TimedOut);
  }
  // The flag is still true here; the end of the scope alone withdraws the request.
  EXPECT_FALSE(TProbeStop::Requested());
}

// What only mentions a framework: a build file, the same made executable, a script that runs a
// GoogleTest program, and the runner itself, which passes every framework its options.
TEST(Recognition, WhatMentionsAFrameworkIsNoneOfThem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString& AName, const QByteArray& AText, bool AExecutable) {
    QFile file(dir.filePath(AName));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AText);
    // Closing writes out what is buffered, so the recognition below reads the whole text.
    file.close();
    if (AExecutable)
      file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return file.fileName();
  };
  QFile fixture(QStringLiteral(ORVANE_GTEST_FIXTURE));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray gtest = fixture.readAll();
  QStringList programs = {
      write(QStringLiteral("CMakeLists.txt"),
            "find_package(GTest)\n# --gtest_list_tests _ZN7testing8internal list_tests@D\n", false),
      write(QStringLiteral("mentions"), "#!/bin/sh\n# list_tests@D _ZN7testing8internal\n", true),
      // A GoogleTest program's very bytes, but not executable.
      write(QStringLiteral("copy_of_gtest"), gtest, false),
  };
#ifdef ORVANE_RUNNER_PROGRAM
  // Added only when the build defines the path of the runner.
  programs << QStringLiteral(ORVANE_RUNNER_PROGRAM);
#endif
  for (const QString& program : programs) {
    const TRecognition recognition = RecognizeProgram(program, 30);
    // All of them must give this error and not the one for unreadable files, the copy without
    // execute permission included.
    EXPECT_EQ(recognition.Error,
              program.toStdString() + " is not a GoogleTest, Catch2 or doctest program");
  }
}

}  // namespace
}  // namespace orvane::runner::frameworks

// The listings of the fixture programs: every test with its place and parameters, disabled ones
// marked, repeated names kept apart; and a listing that crashes, hangs or cannot be read is an
// error, never an empty list.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

#include "framework_run.hpp"

namespace orvane::runner::frameworks {
namespace {

// Checks how tests are listed from two directions: fixture programs are started and their listings
// compared row by row with a written-out table, and hand-made text goes straight to the listing
// parsers. Summary reduces a listing to TExpected rows, which operator== compares and PrintTo
// prints when a comparison fails. TScopedVariable changes this process's environment around a
// ListTests call, because the started program can inherit it. Where a listing must succeed, Ok()
// is asserted before its tests are examined, so a failed listing ends the test with its error
// text.
struct TExpected {
  std::string Suite;
  std::string Name;
  bool Disabled;
};

// Keeps the order and the duplicates of the listing, so comparing the result with a table also
// checks the order and the number of tests. Places and parameters are left out; the tests check
// those separately.
std::vector<TExpected> Summary(const TListing& AListing) {
  std::vector<TExpected> summary;
  for (const TListedTest& test : AListing.Tests)
    summary.push_back({test.Suite, test.Name, test.Disabled});
  return summary;
}

// The comparison of two std::vector<TExpected> finds this through the namespace of TExpected. A
// field added to the struct has to be compared here too, or a difference in it passes unnoticed.
bool operator==(const TExpected& A, const TExpected& B) {
  return A.Suite == B.Suite && A.Name == B.Name && A.Disabled == B.Disabled;
}
// GoogleTest finds this by its name and parameter types when it prints a failed comparison. The
// row {"Plain", "DISABLED_Off", true} prints as "Plain/DISABLED_Off (disabled)", and a row with an
// empty suite starts with the slash.
void PrintTo(const TExpected& A, std::ostream* AOut) {
  *AOut << A.Suite << "/" << A.Name << (A.Disabled ? " (disabled)" : "");
}

// An environment variable set for one test.
class TScopedVariable {
 public:
  // The final 1 makes setenv replace a value that is already there. The object keeps the pointer
  // AName and not a copy of the text, so the name must outlive it, as a string literal does.
  TScopedVariable(const char* AName, const char* AValue) : FName(AName) {
    ::setenv(AName, AValue, 1);
  }
  // Runs on each way out of the scope, including the return that a failed ASSERT makes, so that
  // later tests in this process do not inherit the variable. It is removed whatever it held
  // before.
  ~TScopedVariable() { ::unsetenv(FName); }
  // The destructor of a copy would unset the variable while the original still counts on it.
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* FName;
};

TEST(GoogleTestListing, ListsEveryTestWithItsPlaceAndDisabledOnes) {
  const TListing listing = googletest::ListTests(ORVANE_GTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // The marker may sit in the test's name or in the suite's: Plain.DISABLED_Off and
  // DISABLED_Suite.Off are both disabled. Typed and value-parameterised tests carry their index
  // after a slash, in the suite for Typed/0 and in the name for NotEmpty/0.
  const std::vector<TExpected> expected = {{"Plain", "Passes", false},
                                           {"Plain", "FailsTwice", false},
                                           {"Plain", "Skips", false},
                                           {"Plain", "Noisy", false},
                                           {"Plain", "DISABLED_Off", true},
                                           {"DISABLED_Suite", "Off", true},
                                           {"Hostile", "Crashes", false},
                                           {"Hostile", "Hangs", false},
                                           {"Typed/0", "DefaultIsEmpty", false},
                                           {"Typed/1", "DefaultIsEmpty", false},
                                           {"Twice", "Same", false},
                                           {"Twice", "Same", false},
                                           {"Short/Valued", "NotEmpty/0", false},
                                           {"Short/Valued", "NotEmpty/1", false},
                                           {"Long/Valued", "NotEmpty/0", false}};
  EXPECT_EQ(Summary(listing), expected);
  for (const TListedTest& test : listing.Tests) {
    EXPECT_TRUE(test.File.ends_with("gtest_fixture.cpp") ||
                test.File.ends_with("gtest_fixture_twice.cpp"))
        << test.File;
    EXPECT_GT(test.Line, 0) << test.Name;
    // GoogleTest's plain text listing writes a parameter after a '#', so a '#' in a name would
    // mean that a parameter had ended up in it.
    EXPECT_EQ(test.Name.find('#'), std::string::npos) << test.Name;
  }
  // Counted from zero, rows 10 and 11 are the two Twice.Same entries. Suite and name are equal, so
  // the source file has to tell them apart; a row added above them in the fixture shifts these
  // indexes.
  EXPECT_NE(listing.Tests[10].File, listing.Tests[11].File) << "the two Twice.Same are one test";
}

TEST(GoogleTestListing, KeepsWholeParameters) {
  const TListing listing = googletest::ListTests(ORVANE_GTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // Expects the test to be in the listing, since the result of find_if is dereferenced without a
  // comparison with end(). The lambda's deduced return type is a value, so each call gives a copy.
  const auto find = [&](const std::string& ASuite, const std::string& AName) {
    return *std::find_if(listing.Tests.begin(), listing.Tests.end(), [&](const TListedTest& t) {
      return t.Suite == ASuite && t.Name == AName;
    });
  };
  EXPECT_EQ(find("Typed/0", "DefaultIsEmpty").TypeParam, "int");
  EXPECT_EQ(find("Short/Valued", "NotEmpty/1").ValueParam, "\"b\"");
  // Binding the returned copy to a const reference extends its life to the end of the test, so it
  // can be used in the next two checks.
  const TListedTest& long_ = find("Long/Valued", "NotEmpty/0");
  // The 300 characters followed by END reveal a shortened value: a cut anywhere would lose the END
  // or the closing quote. The quotes belong to the value, as GoogleTest prints a string parameter
  // with them.
  EXPECT_EQ(long_.ValueParam, "\"" + std::string(300, 'x') + "END\"");
  EXPECT_EQ(long_.Shown(), "NotEmpty/0  [GetParam() = " + long_.ValueParam + "]");
  EXPECT_EQ(find("Typed/0", "DefaultIsEmpty").Shown(), "DefaultIsEmpty  [TypeParam = int]");
}

TEST(GoogleTestListing, IgnoresTheFrameworkVariablesOfTheRunnersEnvironment) {
  // If the started program saw these variables, GoogleTest would apply the filter, which leaves
  // one test, and then the sharding, which picks a seventh part of what is left.
  const TScopedVariable filter("GTEST_FILTER", "Plain.Passes");
  const TScopedVariable shards("GTEST_TOTAL_SHARDS", "7");
  const TScopedVariable index("GTEST_SHARD_INDEX", "3");
  const TListing listing = googletest::ListTests(ORVANE_GTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // The 15 rows of the full table in ListsEveryTestWithItsPlaceAndDisabledOnes; a test added to
  // the fixture changes both places.
  EXPECT_EQ(listing.Tests.size(), 15u);
}

TEST(GoogleTestListing, DisabledByEitherPartOfTheName) {
  struct TCase {
    const char* Suite;
    const char* Name;
    bool Disabled;
  };
  // DISABLED_ counts at the start of the test name, at the start of the suite name, or right after
  // the slash that follows an instantiation prefix, as in "Inst/DISABLED_S". Inside a word, at the
  // end of a name or in lower case it does not count.
  for (const TCase& c : std::vector<TCase>{{"S", "DISABLED_T", true},
                                           {"DISABLED_S", "T", true},
                                           {"Inst/DISABLED_S", "T/0", true},
                                           {"DISABLED_Inst/S", "T/0", true},
                                           {"S", "T_DISABLED_", false},
                                           {"S", "NotDISABLED_T", false},
                                           {"S", "disabled_T", false}})
    EXPECT_EQ(googletest::IsDisabled(c.Suite, c.Name), c.Disabled) << c.Suite << "." << c.Name;
}

TEST(Catch2Listing, ListsAwkwardNamesWithPlacesAndHiddenOnes) {
  const TListing listing = catch2::ListTests(ORVANE_CATCH2_FIXTURE, TFramework::Catch2v2, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // Catch2 tests have no suite here, so the name alone identifies them and "Case Differs" and
  // "case differs" must stay two rows. The other names hold characters with a meaning in Catch2's
  // test specs, such as commas, brackets, stars and a leading tilde, and must arrive unchanged.
  // Hidden tests count as disabled.
  const std::vector<TExpected> expected = {{"", "plain passes", false},
                                           {"", "plain passes too", false},
                                           {"", "a, b and c", false},
                                           {"", "with [brackets] inside", false},
                                           {"", "#leading hash", false},
                                           {"", "back\\slash", false},
                                           {"", "star * inside", false},
                                           {"", "quote \"inside\"", false},
                                           {"", "ünïcode név", false},
                                           {"", "ends with star*", false},
                                           {"", "Case Differs", false},
                                           {"", "case differs", false},
                                           {"", "~tilde first", false},
                                           {"", "fails twice", false},
                                           {"", "fails by message", false},
                                           {"", "throws", false},
                                           {"", "noisy", false},
                                           {"", "hidden test", true},
                                           {"", "hidden by tag", true},
                                           {"", "crashes", false},
                                           {"", "hangs", false}};
  EXPECT_EQ(Summary(listing), expected);
  for (const TListedTest& test : listing.Tests) {
    EXPECT_TRUE(test.File.ends_with("catch2_fixture.cpp")) << test.File;
    EXPECT_GT(test.Line, 0) << test.Name;
  }
}

TEST(DoctestListing, KeysOnSuiteAndNameAndListsSkippedAsDisabled) {
  const TListing listing = doctest::ListTests(ORVANE_DOCTEST_FIXTURE, 30);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // "same name" occurs in the suites "first" and "second", and "SAME NAME" differs from it by case
  // alone; all three are separate rows. A test outside a suite has an empty suite.
  const std::vector<TExpected> expected = {{"first", "same name", false},
                                           {"first", "SAME NAME", false},
                                           {"first", "only in first", false},
                                           {"second", "same name", false},
                                           {"", "no suite", false},
                                           {"", "ünïcode név", false},
                                           {"", "a, b", false},
                                           {"", "fails twice", false},
                                           {"", "fails by message", false},
                                           {"", "skipped", true},
                                           {"", "noisy", false},
                                           {"", "crashes", false},
                                           {"", "hangs", false}};
  EXPECT_EQ(Summary(listing), expected);
  for (const TListedTest& test : listing.Tests) {
    EXPECT_TRUE(test.File.ends_with("doctest_fixture.cpp")) << test.File;
    EXPECT_GT(test.Line, 0) << test.Name;
  }
  // Rows 0 and 3 are "same name" in "first" and in "second". A place looked up by name alone would
  // give both the same line.
  EXPECT_LT(listing.Tests[0].Line, listing.Tests[3].Line) << "the two \"same name\" are one test";
}

// A listing process that crashes or hangs, and output that is not a listing.
TEST(ListingErrors, CrashAndHangAreErrors) {
  {
    // Each variable lives in its own block, so the crash setting is gone before the hanging start
    // is tried.
    const TScopedVariable crash("FIXTURE_START_CRASH", "1");
    const TListing listing = googletest::ListTests(ORVANE_GTEST_FIXTURE, 30);
    EXPECT_FALSE(listing.Ok());
    EXPECT_NE(listing.Error.find("crashed (signal 6)"), std::string::npos) << listing.Error;
  }
  {
    const TScopedVariable hang("FIXTURE_START_HANG", "1");
    // Half a second instead of 30, because this call is meant to use up its whole time limit.
    const TListing listing = googletest::ListTests(ORVANE_GTEST_FIXTURE, 0.5);
    EXPECT_FALSE(listing.Ok());
    EXPECT_NE(listing.Error.find("did not end in time"), std::string::npos) << listing.Error;
  }
  // The third way to get no listing: the program cannot be started at all, and the message names
  // the path.
  const TListing missing = doctest::ListTests("/nonexistent/program", 5);
  EXPECT_FALSE(missing.Ok());
  EXPECT_NE(missing.Error.find("cannot start /nonexistent/program"), std::string::npos)
      << missing.Error;
}

TEST(ListingErrors, ProgramOfAnotherFrameworkListsNothingReadable) {
  // A doctest program asked for a GoogleTest listing writes no JSON file.
  const TListing listing = googletest::ListTests(ORVANE_DOCTEST_FIXTURE, 30);
  EXPECT_FALSE(listing.Ok());
  EXPECT_NE(listing.Error.find("wrote no GoogleTest listing"), std::string::npos) << listing.Error;
  // The mistake the other way round, with a Catch2 program asked for a doctest listing. Only the
  // failure is checked here, not its wording.
  const TListing catch2 = doctest::ListTests(ORVANE_CATCH2_FIXTURE, 30);
  EXPECT_FALSE(catch2.Ok());
}

TEST(ListingErrors, UnreadableOutputIsAnError) {
  struct TCase {
    const char* What;
    TListing Listing;
  };
  // Each text is parsed while the table is built. The rows range from text of another format,
  // through input that breaks off inside an element, to well-formed JSON that lacks what a listing
  // needs: {"tests":0} has no suites, and the test with "line":1 has no name.
  const std::vector<TCase> cases = {
      {"gtest: not JSON", googletest::ParseListing("[ RUN      ] x")},
      {"gtest: cut short", googletest::ParseListing(R"({"testsuites":[{"name":"S","testsuite":[)")},
      {"gtest: no suites", googletest::ParseListing(R"({"tests":0})")},
      {"gtest: nameless test",
       googletest::ParseListing(R"({"testsuites":[{"name":"S","testsuite":[{"line":1}]}]})")},
      {"gtest: empty", googletest::ParseListing("")},
      {"catch2 v2: no place",
       catch2::ParseListing(TFramework::Catch2v2, "All available test cases:\n", "")},
      {"catch2 v3: not XML", catch2::ParseListing(TFramework::Catch2v3, "plain text\n", "")},
      {"catch2 v3: cut short",
       catch2::ParseListing(TFramework::Catch2v3, "<MatchingTests><TestCase><Name>a", "")},
      {"doctest: not XML", doctest::ParseListing("[doctest] listing\n")},
      {"doctest: cut short", doctest::ParseListing("<doctest><TestCase name=\"a\"")},
  };
  for (const TCase& c : cases) {
    EXPECT_FALSE(c.Listing.Ok()) << c.What;
    // A partial result must not survive an error: "gtest: cut short" has already opened the suite
    // S when the text ends, and still no test may be reported.
    EXPECT_TRUE(c.Listing.Tests.empty()) << c.What;
  }
}

TEST(Catch2Listing, ReadsTheVersion3XmlListing) {
  // The first name holds an escaped ampersand and brackets, which must be decoded and not taken
  // for tags. The second test carries the tag [.], which hides it in Catch2, and so has to come
  // out as disabled, while [fast] and [slow] are ordinary tags.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<MatchingTests>
  <TestCase>
    <Name>a, b &amp; [c]</Name>
    <ClassName/>
    <Tags>[fast]</Tags>
    <SourceInfo>
      <File>/src/t.cpp</File>
      <Line>12</Line>
    </SourceInfo>
  </TestCase>
  <TestCase>
    <Name>hidden</Name>
    <ClassName/>
    <Tags>[.][slow]</Tags>
    <SourceInfo>
      <File>/src/t.cpp</File>
      <Line>20</Line>
    </SourceInfo>
  </TestCase>
</MatchingTests>
)";
  const TListing listing = catch2::ParseListing(TFramework::Catch2v3, xml, "");
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  ASSERT_EQ(listing.Tests.size(), 2u);
  EXPECT_EQ(listing.Tests[0].Name, "a, b & [c]");
  EXPECT_EQ(listing.Tests[0].File, "/src/t.cpp");
  EXPECT_EQ(listing.Tests[0].Line, 12);
  EXPECT_FALSE(listing.Tests[0].Disabled);
  EXPECT_TRUE(listing.Tests[1].Disabled);
}

// A large GoogleTest listing, as a program of parameterised tests gives it.
TEST(GoogleTestListing, ReadsAHundredAndFiftyThousandTests) {
  std::string json = R"({"tests":150000,"name":"AllTests","testsuites":[)";
  for (int s = 0; s < 150; ++s) {
    // The comma goes before each element except the first, which keeps the JSON valid without a
    // trailing comma. The std::string around the raw literal is needed because two character
    // pointers cannot be added.
    json += (s ? "," : "") + std::string(R"({"name":"Inst/Suite)") + std::to_string(s) +
            R"(","tests":1000,"testsuite":[)";
    for (int t = 0; t < 1000; ++t)
      json += (t ? "," : "") + std::string(R"({"name":"Test/)") + std::to_string(t) +
              R"(","value_param":"42","file":"/src/a.cpp","line":)" + std::to_string(t + 1) + "}";
    json += "]}";
  }
  json += "]}";
  const TListing listing = googletest::ParseListing(json);
  ASSERT_TRUE(listing.Ok()) << listing.Error;
  // 150 suites of 1000 tests each. The last one built has s = 149 and t = 999, and its line is t +
  // 1 = 1000, so the checks on back() show that the listing was read to its end with suites and
  // lines still matched.
  ASSERT_EQ(listing.Tests.size(), 150000u);
  EXPECT_EQ(listing.Tests.back().Suite, "Inst/Suite149");
  EXPECT_EQ(listing.Tests.back().Name, "Test/999");
  EXPECT_EQ(listing.Tests.back().Line, 1000);
}

}  // namespace
}  // namespace orvane::runner::frameworks

// What a test's history tells: a table of run sequences in, labels, rates and flags out; the
// table and JSON reports; the quarantine file.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

#include "runner.history.quarantine.hpp"
#include "runner.history.report.hpp"
#include "runner.history.summary.hpp"

namespace orvane::runner::history {
namespace {

// A run written as one token: an outcome letter (P passed, F failed, E error, S skipped, R
// passed after a retry), the executable number, and optionally ":milliseconds" (default 10).
std::vector<TRun> Runs(const std::vector<std::string>& ATokens) {
  std::vector<TRun> runs;
  for (const std::string& token : ATokens) {
    TRun run;
    switch (token.at(0)) {
      case 'P':
        run.Outcome = TOutcome::Passed;
        break;
      case 'R':
        run.Outcome = TOutcome::Passed;
        run.Attempts = 2;
        break;
      case 'F':
        run.Outcome = TOutcome::Failed;
        break;
      case 'E':
        run.Outcome = TOutcome::Error;
        break;
      case 'S':
        run.Outcome = TOutcome::Skipped;
        break;
      default:
        ADD_FAILURE() << "bad token " << token;
    }
    const std::size_t colon = token.find(':');
    run.Executable = std::stoll(token.substr(1, colon - 1));
    run.DurationSeconds =
        colon == std::string::npos ? 0.010 : std::stod(token.substr(colon + 1)) / 1000;
    runs.push_back(run);
  }
  return runs;
}

std::vector<std::string> Repeat(const std::string& AToken, std::size_t ACount) {
  return std::vector<std::string>(ACount, AToken);
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

struct TCase {
  const char* Name;
  std::vector<std::string> Runs;
  std::vector<std::string> Labels;  // LabelNames, "slower" included
  double FailRate;
  double FlakyRate;
};

class Classification : public ::testing::TestWithParam<TCase> {};

TEST_P(Classification, GivesLabelsAndRates) {
  const TCase& c = GetParam();
  const std::vector<TRun> runs = Runs(c.Runs);
  const TSummary summary = Summarize(runs);
  std::vector<std::string> labels;
  for (const char* label : LabelNames(summary))
    labels.push_back(label);
  EXPECT_EQ(labels, c.Labels);
  EXPECT_DOUBLE_EQ(summary.FailRate, c.FailRate);
  EXPECT_DOUBLE_EQ(summary.FlakyRate, c.FlakyRate);
  EXPECT_EQ(summary.Last.size(), std::min<std::size_t>(runs.size(), kWindow));
  EXPECT_EQ(summary.Recorded, runs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Classification,
    ::testing::Values(
        TCase{"NoRuns", {}, {}, 0, 0}, TCase{"OnePass", {"P1"}, {"new"}, 0, 0},
        TCase{"OneFailure", {"F1"}, {"new"}, 1, 0},
        TCase{"StablePasses", Repeat("P1", 5), {}, 0, 0},
        // The outcome changes between builds: a fix and a breakage, never luck.
        TCase{"FixedInANewBuild", {"F1", "F1", "P2"}, {"fixed"}, 2.0 / 3, 0},
        TCase{"BrokenInANewBuild", {"P1", "F2"}, {}, 0.5, 0},
        TCase{"StillFailing", {"P1", "F2", "E2"}, {"failing"}, 2.0 / 3, 0},
        // The same build passes and fails: each change counts.
        TCase{"FlipsOnOneBuild", {"P1", "F1", "P1", "P1"}, {"flaky"}, 0.25, 0.5},
        TCase{"FailsOnceOnOneBuild", {"P1", "P1", "F1"}, {"flaky"}, 1.0 / 3, 1.0 / 3},
        TCase{"PassAfterRetry", {"P1", "R1", "P1", "P1"}, {"flaky"}, 0, 0.25},
        // A failure and an error are both "not passed": no change between them.
        TCase{"FailureThenError", {"F1", "E1"}, {"failing"}, 1, 0},
        // Skips count for nothing and are passed over when runs are compared.
        TCase{"SkipsBetween", {"F1", "S1", "S1", "P1"}, {"fixed", "flaky"}, 0.5, 0.5},
        TCase{"OnlySkipped", {"S1", "S1"}, {}, 0, 0},
        // An unknown build (0) is never the same as another.
        TCase{"UnknownBuilds", {"P0", "F0", "P0"}, {"fixed"}, 1.0 / 3, 0},
        // Only the window counts: an old flip is forgotten after 20 runs.
        TCase{"OldFlipForgotten", Concat({"P1", "F1"}, Repeat("P2", 20)), {}, 0, 0},
        // ... but the run before the window is still what its first run is compared with.
        TCase{"FlipAtTheWindowEdge", Concat({"F1"}, Repeat("P1", 20)), {"flaky"}, 0, 0.05},
        TCase{"SlowedDown", Concat(Repeat("P1:10", 20), {"P1:25"}), {"slower"}, 0, 0},
        TCase{"TwiceIsNotSlower", Concat(Repeat("P1:10", 20), {"P1:20"}), {}, 0, 0},
        // Twice as slow by less than the timer's noise.
        TCase{"MicrosecondsAreNoise", Concat(Repeat("P1:0.01", 20), {"P1:0.5"}), {}, 0, 0},
        // The median of the 20 before the last, not of every run kept.
        TCase{"MedianOfTheTwentyBefore",
              Concat(Concat(Repeat("P1:100", 30), Repeat("P1:10", 20)), {"P1:25"}),
              {"slower"},
              0,
              0},
        TCase{"SlowFirstThenNormal", Concat({"P1:100"}, Repeat("P1:10", 5)), {}, 0, 0}),
    [](const ::testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(Classification, DurationsAreMedianAndNearestRankP90) {
  std::vector<std::string> tokens;
  for (int ms = 1; ms <= 10; ++ms)
    tokens.push_back("P1:" + std::to_string(ms));
  const TSummary summary = Summarize(Runs(tokens));
  EXPECT_DOUBLE_EQ(summary.MedianSeconds, 0.0055);
  EXPECT_DOUBLE_EQ(summary.P90Seconds, 0.009);
  EXPECT_DOUBLE_EQ(Median({3, 1, 2}), 2);
  EXPECT_DOUBLE_EQ(Percentile({5}, 90), 5);
  EXPECT_DOUBLE_EQ(Percentile({}, 90), 0);
}

TEST(Classification, SelectionsLookAtTheirOwnWindow) {
  const std::vector<TRun> runs = Runs(Concat({"P1", "F1"}, Repeat("P1", 5)));
  EXPECT_TRUE(HasFlakyRun(runs, 20));
  // The flips are the second and third runs: the last 5 hold the third, the last 4 neither.
  EXPECT_TRUE(HasFlakyRun(runs, 5));
  EXPECT_FALSE(HasFlakyRun(runs, 4));
  EXPECT_FALSE(LastRunBad(runs));
  EXPECT_TRUE(LastRunBad(Runs({"P1", "E2"})));
  EXPECT_FALSE(LastRunBad({}));
}

std::vector<TTestRuns> TwoTests() {
  TTestRuns flaky{"prog", "Suite/TCase/Flaky", Runs({"P1", "F1", "R1"})};
  flaky.Runs[1].FirstFailure = "a.cpp:3: Expected: 1 but was: 2";
  TTestRuns stable{"prog", "Suite/TCase/Stable", Runs({"P1:2", "P1:2"})};
  return {flaky, stable};
}

TEST(Report, TableHasALineOfMarksAndRatesPerTest) {
  const std::string table = HistoryTable(TwoTests());
  EXPECT_NE(table.find("Suite/TCase/Flaky"), std::string::npos) << table;
  EXPECT_NE(table.find(".F*"), std::string::npos) << table;
  EXPECT_NE(table.find("33%"), std::string::npos) << table;  // 1 failure in 3
  EXPECT_NE(table.find("67%"), std::string::npos) << table;  // two flaky runs in 3
  EXPECT_NE(table.find("flaky"), std::string::npos) << table;
  EXPECT_NE(table.find("2.0 ms"), std::string::npos) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;  // legend, heading, 2
  // A second source: every test says where it comes from.
  std::vector<TTestRuns> tests = TwoTests();
  tests[1].Source = "other";
  EXPECT_NE(HistoryTable(tests).find("other: Suite/TCase/Stable"), std::string::npos);
}

TEST(Report, JsonReadsBack) {
  const QJsonObject root = QJsonDocument::fromJson(HistoryJson(TwoTests(), "h.sqlite")).object();
  EXPECT_EQ(root["file"].toString(), "h.sqlite");
  const QJsonArray tests = root["tests"].toArray();
  ASSERT_EQ(tests.size(), 2);
  const QJsonObject flaky = tests[0].toObject();
  EXPECT_EQ(flaky["path"].toString(), "Suite/TCase/Flaky");
  EXPECT_EQ(flaky["runs"].toInt(), 3);
  EXPECT_EQ(flaky["last"].toArray(), (QJsonArray{"passed", "failed", "flaky"}));
  EXPECT_DOUBLE_EQ(flaky["fail_rate"].toDouble(), 1.0 / 3);
  EXPECT_EQ(flaky["labels"].toArray(), (QJsonArray{"fixed", "flaky"}));
  EXPECT_FALSE(flaky.contains("last_failure"));
  EXPECT_DOUBLE_EQ(tests[1].toObject()["median_seconds"].toDouble(), 0.002);
}

TEST(Report, SecondsReadAsTheirUnit) {
  EXPECT_EQ(FormatSeconds(0.000850), "850 us");
  EXPECT_EQ(FormatSeconds(0.0123), "12.3 ms");
  EXPECT_EQ(FormatSeconds(4.561), "4.56 s");
}

TEST(Quarantine, ReadsPatternsWithTheirReasons) {
  const std::vector<TQuarantineEntry> entries = ParseQuarantine(
      "# known flaky\n\n  Suite/TCase/Timing  #  races the clock  \r\n"
      "Data/TCase/Joins/2 (\"a # b\") * # values # with hashes\nNet/* #offline\n",
      "q.txt");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Pattern, "Suite/TCase/Timing");
  EXPECT_EQ(entries[0].Reason, "races the clock");
  EXPECT_EQ(entries[0].Line, 3u);
  // The reason starts at the first " #": a pattern holding one spells it with '*'.
  EXPECT_EQ(entries[1].Pattern, "Data/TCase/Joins/2 (\"a");
  EXPECT_EQ(entries[1].Reason, "b\") * # values # with hashes");
  EXPECT_EQ(entries[2].Pattern, "Net/*");
  EXPECT_EQ(entries[2].Reason, "offline");
  EXPECT_TRUE(ParseQuarantine("", "q.txt").empty());
}

TEST(Quarantine, AnEntryWithoutAReasonNamesItsLine) {
  for (const auto& [text, where] : {std::pair{"A # ok\nSuite/TCase/NoReason\n", "q.txt:2:"},
                                    std::pair{"\n\nSuite/TCase/Empty #   \n", "q.txt:3:"},
                                    std::pair{"Suite/TCase/Glued#reason\n", "q.txt:1:"}}) {
    try {
      ParseQuarantine(text, "q.txt");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EQuarantine& error) {
      EXPECT_EQ(std::string(error.what()).rfind(where, 0), 0u) << error.what();
    }
  }
  EXPECT_THROW(LoadQuarantine("/nonexistent/quarantine.txt"), EQuarantine);
}

TEST(Quarantine, AnyTextIsEntriesOrAnErrorNamingItsLine) {
  std::uint32_t state = 7;
  const char alphabet[] = "ab/* #\n\r\t\0x";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = 0; n < round % 40; ++n)
      text += alphabet[((state = state * 1664525u + 1013904223u) >> 16) % (sizeof alphabet - 1)];
    try {
      for (const TQuarantineEntry& entry : ParseQuarantine(text, "q"))
        EXPECT_TRUE(!entry.Pattern.empty() && !entry.Reason.empty() && entry.Line > 0) << text;
    } catch (const EQuarantine& error) {
      EXPECT_EQ(std::string(error.what()).rfind("q:", 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace orvane::runner::history

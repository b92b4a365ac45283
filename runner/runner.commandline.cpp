/*
 * Reads the command line and the environment into one checked set of options, then lists or runs
 * the selected tests and turns the outcome into an exit status. TCommandLine parses once, on
 * construction, and reports a bad line as mode Invalid with an error text. RunCommandLine acts on
 * the mode: it selects, shards, opens the XML file, builds a TRunPlan and hands it to RunPlan,
 * which runs the tests in workers or in-process and gathers the results in one TRunResults.
 * RunWithoutWindow is the entry that ties these together, and gives control back to its caller
 * when the window is wanted.
 */
#include "runner.commandline.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <QElapsedTimer>
#include <QFile>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>
#include <utility>

#include "orvane.version.hpp"
#include "runner.durations.hpp"
#include "runner.isolatedrun.hpp"
#include "runner.selection.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"
#include "testing.xml.hpp"

namespace orvane::runner {

namespace {

// Qt's own options of a QApplication, so that "-platform offscreen" still reaches the window.
const char* const kQtValueOptions[] = {"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "qwindowicon",
                                       "qwindowtitle",
                                       "display",
                                       "style",
                                       "stylesheet",
                                       "geometry",
                                       "session",
                                       "name",
                                       "title",
                                       "qmljsdebugger"};
// These take no value, so the argument after one is parsed on its own.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// '*' is any run of characters, everything else itself; the whole of APath must match.
bool Glob(std::string_view APath, std::string_view APattern) {
  // Matches greedily and remembers only the latest '*': `star` is its place in the pattern,
  // `resume` where the text it covers ends. Going back to an earlier '*' is not needed, since a
  // later one can absorb whatever the earlier one would have.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < APath.size()) {
    if (p < APattern.size() && APattern[p] == '*') {
      // The '*' first covers nothing; the branch for a mismatch below widens it one character at a
      // time.
      star = p++;
      resume = t;
    } else if (p < APattern.size() && APattern[p] == APath[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For "a*bc" on "abbc", the 'c' fails against the second 'b', so the '*' takes the first 'b'
      // and matching starts again at the second, which then succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the pattern may only be stars, each covering nothing.
  while (p < APattern.size() && APattern[p] == '*')
    ++p;
  return p == APattern.size();
}

std::string Text(const QString& AText) {
  return AText.toLocal8Bit().toStdString();
}

// A whole decimal number without sign or spaces, or nothing.
std::optional<std::uint64_t> Natural(const QString& AText) {
  const std::string text = AText.toStdString();
  std::uint64_t value = 0;
  // from_chars for an unsigned type takes no sign and skips no spaces, and reports a value beyond
  // 64 bits as an error. The check of `end` refuses trailing characters, as in "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Shared by bad options and by files that cannot be written, so both end with kExitUsage and a
// message that names the program.
int UsageError(const TCommandLine& ALine, const QString& AMessage, std::ostream& AErr) {
  AErr << Text(ALine.ProgramName()) << ": " << Text(AMessage) << "\n";
  AErr.flush();
  return kExitUsage;
}

}  // namespace

TCommandLine::TCommandLine(const QStringList& AArguments)
    : TCommandLine(AArguments, QProcessEnvironment::systemEnvironment()) {}

TCommandLine::TCommandLine(const QStringList& AArguments, const QProcessEnvironment& AEnvironment)
    : FParser(std::make_unique<QCommandLineParser>()) {
  Parse(AArguments, AEnvironment);
}

// Takes argv itself, as RunWithoutWindow parses before any QCoreApplication exists that could
// supply the arguments.
TCommandLine::TCommandLine(int argc, char** argv)
    : FParser(std::make_unique<QCommandLineParser>()) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  Parse(arguments, QProcessEnvironment::systemEnvironment());
}

// Defined here because unique_ptr needs the complete QCommandLineParser type to delete it.
TCommandLine::~TCommandLine() = default;

// Works in stages: declare the options, check the values one by one, settle the mode, refuse
// combinations that do not fit it, and last fill gaps from the environment. The first error ends
// the parse, so FError holds one message.
void TCommandLine::Parse(const QStringList& AArguments, const QProcessEnvironment& AEnvironment) {
  FProgramName = AArguments.isEmpty() ? QStringLiteral("orvanetestcase")
                                      : QFileInfo(AArguments.first()).fileName();
  QCommandLineParser& parser = *FParser;
  parser.setApplicationDescription(
      QStringLiteral("Runs the program's tests: in the runner window without options, or on the "
                     "command line with --run or --list."));
  // With Qt's default mode, "-platform" would be read as the bundled short options p, l, a and so
  // on.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption list(QStringLiteral("list"),
                                QStringLiteral("Prints the test paths, one a line, and exits."));
  const QCommandLineOption run(QStringLiteral("run"),
                               QStringLiteral("Runs the tests without a window; exit status 0 "
                                              "when every test passed, 1 otherwise."));
  const QCommandLineOption filter(
      QStringLiteral("filter"),
      QStringLiteral("Only the tests whose path Suite/Class/Test contains PATTERN, or matches it "
                     "as a whole when it holds a '*'. Repeatable."),
      QStringLiteral("PATTERN"));
  const QCommandLineOption exact(
      QStringLiteral("exact"),
      QStringLiteral("Only the test whose path Suite/Class/Test is PATH exactly. Repeatable; "
                     "adds to --filter."),
      QStringLiteral("PATH"));
  const QCommandLineOption xml(
      QStringLiteral("xml"),
      QStringLiteral("Writes the JUnit XML report of the run to FILE ('-': standard output)."),
      QStringLiteral("FILE"));
  const QCommandLineOption xmlLocations(
      QStringLiteral("xml-locations"),
      QStringLiteral("Adds the file and line attributes of a failure to its testcase in the XML "
                     "report, for the consumers that read them (GitLab); the strict JUnit schema "
                     "(Jenkins) rejects them."));
  const QCommandLineOption inProcess(
      QStringLiteral("in-process"),
      QStringLiteral("Runs the tests on the program's own thread instead of in a worker process."));
  const QCommandLineOption timeout(
      QStringLiteral("timeout"),
      QStringLiteral("The time limit of each test in a worker process, 0 for none (default %1).")
          .arg(kDefaultTimeoutSeconds),
      QStringLiteral("SECONDS"));
  const QCommandLineOption jobs(
      {QStringLiteral("j"), QStringLiteral("jobs")},
      QStringLiteral("How many worker processes run tests at once; 0, the default, for the "
                     "machine's logical cores."),
      QStringLiteral("N"));
  const QCommandLineOption shardCount(
      QStringLiteral("shard-count"),
      QStringLiteral("Splits the selection into N shards, every N-th test from the shard's "
                     "index on (default: GTEST_TOTAL_SHARDS or TEST_TOTAL_SHARDS)."),
      QStringLiteral("N"));
  const QCommandLineOption shardIndex(
      QStringLiteral("shard-index"),
      QStringLiteral("Which shard to run, from 0 (default: GTEST_SHARD_INDEX or "
                     "TEST_SHARD_INDEX)."),
      QStringLiteral("I"));
  const QCommandLineOption repeat(
      QStringLiteral("repeat"),
      QStringLiteral("Runs the selection N times; the report names each iteration."),
      QStringLiteral("N"));
  const QCommandLineOption untilFail(
      QStringLiteral("until-fail"),
      QStringLiteral("Runs the selection again until a test fails or errs, at most N times."),
      QStringLiteral("N"));
  const QCommandLineOption shuffle(
      QStringLiteral("shuffle"),
      QStringLiteral("Runs the tests in an order made from a seed, which the report prints."));
  const QCommandLineOption seed(QStringLiteral("seed"),
                                QStringLiteral("The seed of --shuffle, to replay an order."),
                                QStringLiteral("S"));
  const QCommandLineOption failFast(
      QStringLiteral("fail-fast"),
      QStringLiteral("Starts no test after the first failure or error; the rest are not run."));
  const QCommandLineOption durations(
      QStringLiteral("durations"), QStringLiteral("Prints the N slowest tests after the summary."),
      QStringLiteral("N"));
  for (const QCommandLineOption& option :
       {list, run, filter, exact, xml, xmlLocations, inProcess, timeout, jobs, shardCount,
        shardIndex, repeat, untilFail, shuffle, seed, failFast, durations})
    parser.addOption(option);
  // The values of these options are not read here. The parser has to know that they take one, or
  // the "offscreen" of "-platform offscreen" would be refused as an unexpected argument.
  for (const char* name : kQtValueOptions) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlagOptions) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  // Returns nothing, so that `return invalid(...)` can both record the error and leave Parse.
  auto invalid = [this](const QString& AError) {
    FMode = TMode::Invalid;
    FError = AError;
  };
  // parse() only reports an error, where QCommandLineParser::process() would print it and end the
  // program. Exit statuses and output streams thus stay with RunCommandLine.
  if (!parser.parse(AArguments))
    return invalid(parser.errorText() + QStringLiteral(" Try --help."));
  if (!parser.positionalArguments().isEmpty())
    return invalid(QStringLiteral("Unexpected argument '%1'. Try --help.")
                       .arg(parser.positionalArguments().first()));
  FFilters = parser.values(filter);
  FExactPaths = parser.values(exact);
  FInProcess = parser.isSet(inProcess);
  FXmlFile = parser.value(xml);
  FXmlLocations = parser.isSet(xmlLocations);
  if (parser.isSet(timeout)) {
    bool ok = false;
    const double seconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
      return invalid(QStringLiteral("--timeout needs a number of seconds, 0 or more, not '%1'.")
                         .arg(parser.value(timeout)));
    FTimeout = seconds;
  }
  if (parser.isSet(jobs)) {
    const std::optional<std::uint64_t> n = Natural(parser.value(jobs));
    if (!n || *n > 4096)
      return invalid(QStringLiteral("--jobs needs a number of workers from 0 to 4096, not '%1'.")
                         .arg(parser.value(jobs)));
    // Left unset without --jobs; RunCommandLine then passes 0, the same as an explicit --jobs 0.
    FJobs = static_cast<int>(*n);
  }
  // Counts of runs and tests: each must be a plain number in its range.
  struct TCount {
    const QCommandLineOption* Option;
    const char* Name;
    std::uint64_t Least;
    std::uint64_t* Value;
  };
  // Zero stands for "not given". That is unambiguous for --repeat and --until-fail, whose least
  // value is 1, and --durations 0 asks for no list anyway.
  std::uint64_t repeatValue = 0, untilFailValue = 0, durationsValue = 0;
  for (const TCount& count : {TCount{&repeat, "--repeat", 1, &repeatValue},
                              TCount{&untilFail, "--until-fail", 1, &untilFailValue},
                              TCount{&durations, "--durations", 0, &durationsValue}}) {
    if (!parser.isSet(*count.Option))
      continue;
    const QString text = parser.value(*count.Option);
    const std::optional<std::uint64_t> n = Natural(text);
    // The upper bound of 1000000000 keeps the casts to unsigned below from losing anything.
    if (!n || *n < count.Least || *n > 1000000000u)
      return invalid(QStringLiteral("%1 needs a whole number, %2 or more, not '%3'.")
                         .arg(QString::fromLatin1(count.Name))
                         .arg(count.Least)
                         .arg(text));
    *count.Value = *n;
  }
  FRepeat = static_cast<unsigned>(repeatValue);
  FUntilFail = static_cast<unsigned>(untilFailValue);
  FDurations = static_cast<std::size_t>(durationsValue);
  FShuffle = parser.isSet(shuffle);
  FFailFast = parser.isSet(failFast);
  // Kept as an optional, so that --seed 0 is a real seed and differs from no seed, for which
  // RunCommandLine draws a fresh one.
  if (parser.isSet(seed)) {
    FSeed = Natural(parser.value(seed));
    if (!FSeed)
      return invalid(
          QStringLiteral("--seed needs a whole number from 0 to 18446744073709551615, not '%1'.")
              .arg(parser.value(seed)));
  }
  if (parser.isSet(shardCount) || parser.isSet(shardIndex)) {
    if (!parser.isSet(shardCount) || !parser.isSet(shardIndex))
      return invalid(QStringLiteral("--shard-count and --shard-index go together."));
    const std::optional<std::uint64_t> count = Natural(parser.value(shardCount));
    if (!count || *count == 0)
      return invalid(QStringLiteral("--shard-count needs a number of shards, 1 or more, not '%1'.")
                         .arg(parser.value(shardCount)));
    const std::optional<std::uint64_t> index = Natural(parser.value(shardIndex));
    if (!index)
      return invalid(QStringLiteral("--shard-index needs a whole number, 0 or more, not '%1'.")
                         .arg(parser.value(shardIndex)));
    // Indexes start at 0: with --shard-count 3 the valid ones are 0, 1 and 2.
    if (*index >= *count)
      return invalid(QStringLiteral("--shard-index %1 is not below --shard-count %2.")
                         .arg(parser.value(shardIndex), parser.value(shardCount)));
    FShardCount = static_cast<std::size_t>(*count);
    FShardIndex = static_cast<std::size_t>(*index);
  }
  // The order decides which option wins: --help over --version, and both over --list and --run.
  // When no branch applies, FMode keeps its initial value.
  if (parser.isSet(help))
    FMode = TMode::Help;
  else if (parser.isSet(version))
    FMode = TMode::Version;
  else if (parser.isSet(list) && parser.isSet(run))
    invalid(QStringLiteral("--list and --run exclude each other."));
  else if (parser.isSet(list))
    FMode = TMode::List;
  else if (parser.isSet(run))
    FMode = TMode::Run;
  else if (!FFilters.isEmpty())
    invalid(QStringLiteral("--filter needs --run or --list."));
  else if (!FExactPaths.isEmpty())
    invalid(QStringLiteral("--exact needs --run or --list."));
  // Passes over a mode that is already Invalid, so that the error found first is the one reported.
  if (FMode != TMode::Run && FMode != TMode::Invalid && parser.isSet(xml))
    invalid(QStringLiteral("--xml needs --run."));
  if (FMode == TMode::Invalid)
    return;
  if (FXmlLocations && FMode != TMode::Run)
    return invalid(QStringLiteral("--xml-locations needs --xml."));
  for (const auto& [option, name] : {std::pair{&repeat, "--repeat"},
                                     {&untilFail, "--until-fail"},
                                     {&shuffle, "--shuffle"},
                                     {&seed, "--seed"},
                                     {&failFast, "--fail-fast"},
                                     {&durations, "--durations"}})
    if (FMode != TMode::Run && parser.isSet(*option))
      return invalid(QStringLiteral("%1 needs --run.").arg(QString::fromLatin1(name)));
  // Testing --shard-count is enough, since it was refused above without --shard-index.
  if (FMode != TMode::Run && FMode != TMode::List && parser.isSet(shardCount))
    return invalid(QStringLiteral("--shard-count needs --run or --list."));
  if (parser.isSet(repeat) && parser.isSet(untilFail))
    return invalid(QStringLiteral("--repeat and --until-fail exclude each other."));
  if (parser.isSet(seed) && !FShuffle)
    return invalid(QStringLiteral("--seed needs --shuffle."));
  // The other modes run and list nothing, so a malformed variable in the environment cannot make
  // --help or the window fail.
  if (FMode != TMode::Run && FMode != TMode::List)
    return;
  // Shards given as options win; the environment is then not looked at, not even for errors.
  if (FShardCount == 0)
    ParseShards(AEnvironment);
  if (FMode == TMode::Invalid)
    return;
  FShardStatusFile = AEnvironment.value(QStringLiteral("TEST_SHARD_STATUS_FILE"));
  // The variable only stands in for a missing --xml of a run. With --list it is ignored and not an
  // error, as a caller may set it for any command.
  if (FMode == TMode::Run && FXmlFile.isEmpty())
    FXmlFile = AEnvironment.value(QStringLiteral("XML_OUTPUT_FILE"));
  // Can be checked only here, because the file may have come from XML_OUTPUT_FILE just above.
  if (FXmlLocations && FXmlFile.isEmpty())
    return invalid(QStringLiteral("--xml-locations needs --xml."));
  const QString durationsVariable = QStringLiteral("ORVANE_DURATIONS_FILE");
  // Tests for presence and not for content: a variable set to nothing gives an empty file name,
  // where an unset one gives the default.
  FDurationsFile = AEnvironment.contains(durationsVariable) ? AEnvironment.value(durationsVariable)
                                                            : DefaultDurationsFile(FProgramName);
}

// Called only for --run and --list without shard options. It leaves FShardCount as it was when
// neither pair is set, and makes the mode Invalid when a pair is incomplete or out of range.
void TCommandLine::ParseShards(const QProcessEnvironment& AEnvironment) {
  // GoogleTest's names first, then Bazel's; a pair counts only whole.
  for (const auto& [countName, indexName] : {std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                             std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}}) {
    const QString countKey = QString::fromLatin1(countName),
                  indexKey = QString::fromLatin1(indexName);
    const bool hasCount = AEnvironment.contains(countKey),
               hasIndex = AEnvironment.contains(indexKey);
    // The next pair is tried only when both names of this one are absent. Half a pair is an error,
    // even if the other pair is complete.
    if (!hasCount && !hasIndex)
      continue;
    auto invalid = [this](const QString& AError) {
      FMode = TMode::Invalid;
      FError = AError;
    };
    if (!hasCount || !hasIndex)
      return invalid(QStringLiteral("%1 is set without %2.")
                         .arg(hasCount ? countKey : indexKey, hasCount ? indexKey : countKey));
    const QString countText = AEnvironment.value(countKey),
                  indexText = AEnvironment.value(indexKey);
    const std::optional<std::uint64_t> count = Natural(countText);
    if (!count || *count == 0)
      return invalid(QStringLiteral("%1 needs a number of shards, 1 or more, not '%2'.")
                         .arg(countKey, countText));
    const std::optional<std::uint64_t> index = Natural(indexText);
    if (!index)
      return invalid(
          QStringLiteral("%1 needs a whole number, 0 or more, not '%2'.").arg(indexKey, indexText));
    if (*index >= *count)
      return invalid(QStringLiteral("%1 %2 is not below %3 %4.")
                         .arg(indexKey, indexText, countKey, countText));
    FShardCount = static_cast<std::size_t>(*count);
    FShardIndex = static_cast<std::size_t>(*index);
    // The first complete pair settles it, so GTEST_TOTAL_SHARDS hides TEST_TOTAL_SHARDS when both
    // are set.
    return;
  }
}

// The parser is kept as a member after Parse for this, as it holds the option descriptions.
QString TCommandLine::HelpText() const {
  return FParser->helpText();
}

// "Math" matches "Core/Math/Adds" anywhere in it, but "Math*" does not, since a pattern with a '*'
// must cover the path from its start; "*Math*" does. A '*' crosses '/' as well, and an empty
// pattern matches every path.
bool MatchesFilter(std::string_view APath, const QString& APattern) {
  const std::string pattern = APattern.toStdString();
  if (pattern.find('*') != std::string::npos)
    return Glob(APath, pattern);
  return APath.find(pattern) != std::string_view::npos;
}

std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters) {
  return SelectTests(ARegistry, AFilters, {});
}

// A test is taken when any filter or any exact path fits it, and without either all are taken. The
// order is that of the registry and not of the patterns, and a test that fits several is still
// listed once.
std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters,
                                             const QStringList& AExactPaths) {
  std::vector<testing::TTestNode*> tests;
  for (testing::TTestNode* test : ARegistry.Root().Tests()) {
    const std::string path = test->Path("/");
    bool selected = AFilters.isEmpty() && AExactPaths.isEmpty();
    for (const QString& pattern : AFilters)
      selected = selected || MatchesFilter(path, pattern);
    for (const QString& exactPath : AExactPaths)
      selected = selected || exactPath.toStdString() == path;
    if (selected)
      tests.push_back(test);
  }
  return tests;
}

namespace {

// What one --run does besides the tests: how often, in which order, when to stop.
struct TRunPlan {
  // The exact number of iterations for --repeat, but an upper limit when UntilFail is set.
  unsigned Iterations = 1;
  bool UntilFail = false;  // iterations one after another until one fails
  bool Shuffle = false;
  // The seed of the first iteration; later ones count up from it. Not used unless Shuffle is set.
  std::uint64_t Seed = 0;
  bool FailFast = false;
};

// Skipped and not-run tests do not count here, so neither stops a --fail-fast run nor ends an
// --until-fail.
bool Bad(const testing::TTestResult& AResult) noexcept {
  return AResult.Outcome == testing::TTestOutcome::Failed ||
         AResult.Outcome == testing::TTestOutcome::Error;
}

// Passes a run on to the text report, with a stop after the first failure for --fail-fast. The
// report hears of the end from RunPlan, once for all the runs of an --until-fail.
class TPlanListener : public testing::TTestListener {
 public:
  TPlanListener(testing::TTextListener& AText, bool AFailFast)
      : FText(AText), FFailFast(AFailFast) {}

  void RunStarted(std::size_t ACount) override { FText.RunStarted(ACount); }
  void TestStarted(const testing::TTestNode& ATest) override { FText.TestStarted(ATest); }
  void TestEnded(const testing::TTestResult& AResult) override {
    FFailed = FFailed || Bad(AResult);
    FText.TestEnded(AResult);
  }
  // Whoever runs the tests has to ask: RunInProcess does so after each test, so the failing test
  // itself still finishes and is reported.
  bool StopRequested() override { return FFailFast && FFailed; }

  bool Failed() const noexcept { return FFailed; }

 private:
  testing::TTextListener& FText;
  bool FFailFast;
  bool FFailed = false;
};

// The in-process counterpart of TIsolatedRun::Run, which tags each result with its iteration.
// A suite fixture's failed tear-down is a problem of the run, as a worker reports it.
testing::TRunResults RunInProcess(const std::vector<testing::TTestNode*>& ATests,
                                  const std::vector<unsigned>& AIterations,
                                  testing::TTestListener& AListener, QStringList& AProblems) {
  // ATests and AIterations are parallel: entry i of one belongs to entry i of the other, and both
  // must have the same length. After a stop the results are simply shorter; AddNotRun fills the
  // gap.
  testing::TRunResults results;
  results.Results.reserve(ATests.size());
  QElapsedTimer clock;
  clock.start();
  AListener.RunStarted(ATests.size());
  {
    // The session lives in its own block so that its end, with the fixtures' tear-down, falls
    // inside the measured time.
    testing::TTestSession session;
    for (std::size_t i = 0; i < ATests.size(); ++i) {
      AListener.TestStarted(*ATests[i]);
      results.Results.push_back(session.Run(*ATests[i]));
      results.Results.back().Iteration = AIterations[i];
      AListener.TestEnded(results.Results.back());
      if (AListener.StopRequested())
        break;
    }
    // Reached after an early stop too, so that fixtures already set up are still torn down.
    for (const testing::TTestResult& teardown : session.Finish()) {
      const QString problem = QString::fromStdString(DescribeFixtureProblem(teardown));
      // AProblems is carried through the rounds of an --until-fail, so a fixture that fails in the
      // same way each round is named once.
      if (!AProblems.contains(problem))
        AProblems << problem;
    }
  }
  results.ElapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  AListener.RunEnded(results);
  return results;
}

// The tests of ATests that ARun has no result for, as not run, where they stand in ATests.
void AddNotRun(const std::vector<testing::TTestNode*>& ATests,
               const std::vector<unsigned>& AIterations, std::vector<testing::TTestResult> ARun,
               std::vector<testing::TTestResult>& AInto) {
  // ARun is in the order of ATests, with gaps.
  std::size_t next = 0;
  // Walks both lists together. With tests a, b, c and results for a and c, a is moved over, b does
  // not match the waiting c and becomes not run, then c is moved over. Results out of this order
  // would be taken for missing.
  for (std::size_t i = 0; i < ATests.size(); ++i) {
    // The iteration is compared as well, because --repeat puts the same test in the list several
    // times.
    if (next < ARun.size() && ARun[next].Test == ATests[i] &&
        ARun[next].Iteration == AIterations[i]) {
      AInto.push_back(std::move(ARun[next++]));
      continue;
    }
    testing::TTestResult result;
    result.Test = ATests[i];
    result.SuitePath = ATests[i]->SuitePath();
    result.ClassName = ATests[i]->ClassName();
    result.TestName = ATests[i]->Name();
    result.Outcome = testing::TTestOutcome::NotRun;
    // RunPlan counts these results by the start of this text, so the two must change together.
    result.Message = "Not run: an earlier test failed (--fail-fast)";
    result.Iteration = AIterations[i];
    AInto.push_back(std::move(result));
  }
}

// Runs the plan's iterations of ATests; AResults gets every result in the order run, the tests
// that --fail-fast kept from starting included, as not run.
void RunPlan(const TRunPlan& APlan, const std::vector<testing::TTestNode*>& ATests,
             TIsolatedRun* AIsolated, testing::TTextListener& AText, std::ostream& AReport,
             testing::TRunResults& AResults, QStringList& AProblems) {
  QElapsedTimer clock;
  clock.start();
  // With seed 42, iteration 3 is shuffled with 44. A run with --seed 44 therefore makes the same
  // call for its first iteration, which replays that one order alone.
  const auto order = [&](unsigned AIteration) {
    // Each iteration its own order, all of them replayed by the one seed.
    return APlan.Shuffle ? ShuffledTests(ATests, APlan.Seed + AIteration - 1) : ATests;
  };
  // Without this, results carry iteration 0, meaning a plain run. An --until-fail is tagged even
  // when its limit is 1.
  const bool tagged = APlan.Iterations > 1 || APlan.UntilFail;
  std::size_t notRun = 0;
  // --repeat is one run of every iteration, so that the workers stay busy across them;
  // --until-fail must see an iteration end before it starts the next.
  const unsigned rounds = APlan.UntilFail ? APlan.Iterations : 1;
  // With tests a and b, --repeat 3 makes one round of a b a b a b, tagged 1 1 2 2 3 3, while
  // --until-fail 3 makes up to three rounds of a b.
  const unsigned perRound = APlan.UntilFail ? 1 : APlan.Iterations;
  for (unsigned round = 1; round <= rounds; ++round) {
    std::vector<testing::TTestNode*> tests;
    std::vector<unsigned> iterations;
    for (unsigned k = 1; k <= perRound; ++k) {
      const unsigned iteration = APlan.UntilFail ? round : k;
      const std::vector<testing::TTestNode*> ordered = order(iteration);
      tests.insert(tests.end(), ordered.begin(), ordered.end());
      iterations.insert(iterations.end(), ordered.size(), tagged ? iteration : 0);
    }
    // A fresh listener for each round, so its failure flag speaks of this round alone.
    TPlanListener listener(AText, APlan.FailFast);
    testing::TRunResults run = AIsolated != nullptr
                                   ? AIsolated->Run(tests, &listener, iterations)
                                   : RunInProcess(tests, iterations, listener, AProblems);
    if (AIsolated != nullptr)
      AProblems << AIsolated->Problems();
    // Marks where this round's results begin, so that not-run tests of earlier rounds are not
    // counted twice.
    const std::size_t before = AResults.Results.size();
    AddNotRun(tests, iterations, std::move(run.Results), AResults.Results);
    // The text is compared because a test can be NotRun for another reason, and the line printed
    // below speaks only of --fail-fast.
    for (std::size_t i = before; i < AResults.Results.size(); ++i)
      notRun += AResults.Results[i].Outcome == testing::TTestOutcome::NotRun &&
                AResults.Results[i].Message.rfind("Not run: an earlier", 0) == 0;
    // This is what ends an --until-fail. For --repeat there is a single round, so the break
    // changes nothing.
    if (listener.Failed())
      break;
  }
  // Measured over all rounds, in place of the time of any single run.
  AResults.ElapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (notRun > 0)
    AReport << notRun << (notRun == 1 ? " test" : " tests")
            << " not run after the first failure (--fail-fast)\n";
  // Comes last, so that the line about tests not run stands before the closing summary. AResults
  // now holds the results of all rounds, together with the properties that the caller put in.
  AText.RunEnded(AResults);
}

}  // namespace

// Whatever can fail without running a test is tried first: the selection, the shard status file
// and the XML file. After the run, only writing the XML report can still end in kExitUsage.
int RunCommandLine(const TCommandLine& ALine, testing::TTestRegistry& ARegistry,
                   const TWorkerCommand& AWorker, std::ostream& AOut, std::ostream& AErr) {
  using TMode = TCommandLine::TMode;
  switch (ALine.Mode()) {
    case TMode::Invalid:
      return UsageError(ALine, ALine.Error(), AErr);
    case TMode::Help:
      AOut << Text(ALine.HelpText());
      AOut.flush();
      return kExitPassed;
    case TMode::Version:
      AOut << Text(ALine.ProgramName()) << " " << ORVANE_VERSION_STRING << "\n";
      AOut.flush();
      return kExitPassed;
    case TMode::Window:
      return UsageError(ALine, QStringLiteral("the window cannot be opened here."), AErr);
    case TMode::List:
    case TMode::Run:
      break;
  }

  std::vector<testing::TTestNode*> tests =
      SelectTests(ARegistry, ALine.Filters(), ALine.ExactPaths());
  // Checked before sharding: a filter that matches nothing is likely a typing error, while a shard
  // left without tests is normal and handled below. An empty registry without filters is not an
  // error either.
  if (tests.empty() && !(ALine.Filters().isEmpty() && ALine.ExactPaths().isEmpty()))
    return UsageError(ALine,
                      QStringLiteral("no test matches %1.")
                          .arg((ALine.Filters() + ALine.ExactPaths()).join(", ")),
                      AErr);
  const bool sharded = ALine.ShardCount() > 0;
  if (sharded)
    tests = ShardTests(tests, ALine.ShardCount(), ALine.ShardIndex());
  // The runner that sets it wants to know that sharding is understood.
  if (!ALine.ShardStatusFile().isEmpty()) {
    // Append creates the file when it is missing and leaves existing content alone; nothing is
    // written to it.
    QFile status(ALine.ShardStatusFile());
    if (!status.open(QIODevice::Append))
      return UsageError(ALine,
                        QStringLiteral("cannot create TEST_SHARD_STATUS_FILE %1: %2.")
                            .arg(ALine.ShardStatusFile(), status.errorString()),
                        AErr);
  }
  // Placed after sharding, so that --list prints just the tests that --run would take with the
  // same options.
  if (ALine.Mode() == TMode::List) {
    for (const testing::TTestNode* test : tests)
      AOut << test->Path("/") << "\n";
    AOut.flush();
    return kExitPassed;
  }

  // The report's file is opened before the run, so that a path that cannot be written costs
  // no run; it replaces the old file only once complete.
  const bool xmlToOut = ALine.XmlFile() == QLatin1String("-");
  // Until commit() the content goes to a temporary file, so leaving early keeps an older report as
  // it was.
  QSaveFile xmlFile(xmlToOut ? QString() : ALine.XmlFile());
  if (!ALine.XmlFile().isEmpty() && !xmlToOut && !xmlFile.open(QIODevice::WriteOnly))
    return UsageError(ALine,
                      QStringLiteral("cannot write the XML report to %1: %2.")
                          .arg(ALine.XmlFile(), xmlFile.errorString()),
                      AErr);

  // With --xml - the standard output must hold nothing but the XML, so the text report moves to
  // the error stream.
  std::ostream& report = xmlToOut ? AErr : AOut;
  // Without a command to start a worker there is no choice but to run in-process.
  const bool inProcess = ALine.InProcess() || AWorker.IsEmpty();
  std::unique_ptr<TIsolatedRun> isolated;
  if (!inProcess) {
    isolated = std::make_unique<TIsolatedRun>(AWorker);
    isolated->SetTimeout(ALine.TimeoutSeconds().value_or(kDefaultTimeoutSeconds));
    isolated->SetJobs(ALine.Jobs().value_or(0));
    // A shuffled order is the one to run in, not the longest tests first.
    isolated->SetDurationsFile(ALine.Shuffle() ? QString() : ALine.DurationsFile());
    // The tests' own output, as a run in-process would show it.
    isolated->SetOutputHandler([&AErr](const QByteArray& AOutput) {
      AErr.write(AOutput.constData(), AOutput.size());
      AErr.flush();
    });
  }

  TRunPlan plan;
  plan.Shuffle = ALine.Shuffle();
  // Chosen here and not in the parser, so that the seed printed and stored below is the one used.
  plan.Seed = ALine.Seed().value_or(plan.Shuffle ? FreshSeed() : 0);
  // ALine.Repeat() is 0 when the option was not given, which becomes one iteration.
  plan.Iterations = ALine.UntilFail() > 0 ? ALine.UntilFail() : std::max(ALine.Repeat(), 1u);
  plan.UntilFail = ALine.UntilFail() > 0;
  plan.FailFast = ALine.FailFast();

  // Filled in two steps: the properties here, then the results and the time by RunPlan, which
  // leaves the properties alone.
  testing::TRunResults results;
  const auto property = [&results](const char* AName, const std::string& AValue) {
    results.Properties.emplace_back(AName, AValue);
  };
  if (plan.Shuffle) {
    property("seed", std::to_string(plan.Seed));
    report << "Shuffled with seed " << plan.Seed << " (--shuffle --seed " << plan.Seed
           << " replays the order)\n";
  }
  property("jobs", std::to_string(isolated ? isolated->Jobs() : 1));
  if (sharded)
    property("shard",
             std::to_string(ALine.ShardIndex()) + "/" + std::to_string(ALine.ShardCount()));
  if (ALine.Repeat() > 0)
    property("repeat", std::to_string(ALine.Repeat()));
  if (plan.UntilFail)
    property("until-fail", std::to_string(ALine.UntilFail()));

  testing::TTextListener text(report);
  text.SetSlowest(ALine.Durations());
  QStringList problems;
  // Skips the run but not what follows, so an empty shard still writes the XML report that was
  // asked for.
  if (tests.empty() && sharded) {
    report << "Shard " << ALine.ShardIndex() << " of " << ALine.ShardCount()
           << " has no tests: nothing to run.\n";
    report.flush();
  } else {
    RunPlan(plan, tests, isolated.get(), text, report, results, problems);
  }
  for (const QString& problem : problems)
    AErr << Text(ALine.ProgramName()) << ": " << Text(problem) << "\n";

  if (!ALine.XmlFile().isEmpty()) {
    const QByteArray xml =
        testing::XmlReport(results, ALine.ProgramName(), {.Locations = ALine.XmlLocations()});
    if (xmlToOut) {
      AOut.write(xml.constData(), xml.size());
      AOut.flush();
    } else if (xmlFile.write(xml) != xml.size() || !xmlFile.commit()) {
      // The commit puts the new report in place of the old one. A failure here overrides the
      // outcome of the tests in the exit status.
      return UsageError(ALine,
                        QStringLiteral("cannot write the XML report to %1: %2.")
                            .arg(ALine.XmlFile(), xmlFile.errorString()),
                        AErr);
    }
  }
  // A problem of the run, such as a failed fixture tear-down, fails it even when the tests
  // themselves passed.
  return results.Passed() && problems.isEmpty() ? kExitPassed : kExitFailed;
}

// Returns the exit status, or nothing when the caller should open the window.
std::optional<int> RunWithoutWindow(int& argc, char** argv, testing::TTestRegistry& ARegistry) {
  // Comes before the parsing, so that a worker's arguments never reach the option parser, which
  // could refuse them.
  if (IsWorkerInvocation(argc, argv)) {
    QCoreApplication application(argc, argv);
    return RunWorker(ARegistry);
  }
  const TCommandLine line(argc, argv);
  // Returns before an application object is made: Qt allows one per process, and the caller needs
  // a different kind for a window.
  if (line.Mode() == TCommandLine::TMode::Window)
    return std::nullopt;
  QCoreApplication application(argc, argv);
  return RunCommandLine(line, ARegistry, TWorkerCommand::Self(), std::cout, std::cerr);
}

}  // namespace orvane::runner

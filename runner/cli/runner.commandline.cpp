// TCommandLine: the options of the program read into a mode and its settings, with a plain
// message for each usage error. Running a mode is in runner.commandrun.cpp.
#include "runner.commandline.hpp"

#include <QCommandLineParser>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "runner.durations.hpp"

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
// These take no value. Registered with one, they would swallow the argument after them, such as a
// test executable.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// A whole decimal number without sign or spaces, or nothing.
std::optional<std::uint64_t> Natural(const QString& AText) {
  // from_chars accepts neither a leading space nor a plus sign, and no minus sign for an unsigned
  // type, so the text needs no check of its own for these.
  const std::string text = AText.toStdString();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so "12x" reads as 12 with end
  // before the x and is refused here. A number above 64 bits sets error instead of wrapping.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

// Every option of the program, in the order --help shows them.
struct TCommandLine::TOptions {
  // This and version are only placeholders: AddOptions replaces both with the options that the
  // parser itself makes.
  QCommandLineOption help{QStringLiteral("help")};
  QCommandLineOption version{QStringLiteral("version")};
  QCommandLineOption list{QStringLiteral("list"),
                          QStringLiteral("Prints the test paths, one a line, and exits.")};
  QCommandLineOption run{QStringLiteral("run"),
                         QStringLiteral("Runs the tests without a window; exit status 0 "
                                        "when every test passed, 1 otherwise.")};
  QCommandLineOption filter{
      QStringLiteral("filter"),
      QStringLiteral("Only the tests whose path Suite/Class/Test contains PATTERN, or matches it "
                     "as a whole when it holds a '*'. Repeatable."),
      QStringLiteral("PATTERN")};
  QCommandLineOption exact{
      QStringLiteral("exact"),
      QStringLiteral("Only the test whose path Suite/Class/Test is PATH exactly. Repeatable; "
                     "adds to --filter."),
      QStringLiteral("PATH")};
  QCommandLineOption xml{
      QStringLiteral("xml"),
      QStringLiteral("Writes the JUnit XML report of the run to FILE ('-': standard output)."),
      QStringLiteral("FILE")};
  QCommandLineOption xmlLocations{
      QStringLiteral("xml-locations"),
      QStringLiteral("Adds the file and line attributes of a failure to its testcase in the XML "
                     "report, for the consumers that read them (GitLab); the strict JUnit schema "
                     "(Jenkins) rejects them.")};
  QCommandLineOption inProcess{
      QStringLiteral("in-process"),
      QStringLiteral("Runs the tests on the program's own thread instead of in a worker process.")};
  QCommandLineOption timeout{
      QStringLiteral("timeout"),
      QStringLiteral("The time limit of each test in a worker process, 0 for none (default %1).")
          .arg(kDefaultTimeoutSeconds),
      QStringLiteral("SECONDS")};
  // Both names belong to one option, so "-j 4" and "--jobs 4" are read by the same lookup.
  QCommandLineOption jobs{
      {QStringLiteral("j"), QStringLiteral("jobs")},
      QStringLiteral("How many worker processes run tests at once; 0, the default, for the "
                     "machine's logical cores."),
      QStringLiteral("N")};
  QCommandLineOption shardCount{
      QStringLiteral("shard-count"),
      QStringLiteral("Splits the selection into N shards, every N-th test from the shard's "
                     "index on (default: GTEST_TOTAL_SHARDS or TEST_TOTAL_SHARDS)."),
      QStringLiteral("N")};
  QCommandLineOption shardIndex{
      QStringLiteral("shard-index"),
      QStringLiteral("Which shard to run, from 0 (default: GTEST_SHARD_INDEX or "
                     "TEST_SHARD_INDEX)."),
      QStringLiteral("I")};
  QCommandLineOption repeat{
      QStringLiteral("repeat"),
      QStringLiteral("Runs the selection N times; the report names each iteration."),
      QStringLiteral("N")};
  QCommandLineOption untilFail{
      QStringLiteral("until-fail"),
      QStringLiteral("Runs the selection again until a test fails or errs, at most N times."),
      QStringLiteral("N")};
  QCommandLineOption shuffle{
      QStringLiteral("shuffle"),
      QStringLiteral("Runs the tests in an order made from a seed, which the report prints.")};
  QCommandLineOption seed{QStringLiteral("seed"),
                          QStringLiteral("The seed of --shuffle, to replay an order."),
                          QStringLiteral("S")};
  QCommandLineOption failFast{
      QStringLiteral("fail-fast"),
      QStringLiteral("Starts no test after the first failure or error; the rest are not run.")};
  QCommandLineOption durations{QStringLiteral("durations"),
                               QStringLiteral("Prints the N slowest tests after the summary."),
                               QStringLiteral("N")};

  QCommandLineOption isolateEach{
      QStringLiteral("isolate-each"),
      QStringLiteral("Runs each test of a test executable in a process of its own.")};
  QCommandLineOption alsoRunDisabled{
      QStringLiteral("also-run-disabled"),
      QStringLiteral("Runs the disabled tests of the test executables too.")};

  // The options that only a run uses, by the name they are given.
  std::vector<std::pair<const QCommandLineOption*, const char*>> RunOnly() const {
    // The pointers lead into this object and are valid only as long as it lives. --timeout and
    // --in-process are left out because the window uses them too. A new option that makes sense
    // only with --run belongs here, or CheckCombinations will accept it in the other modes.
    return {{&repeat, "--repeat"},           {&untilFail, "--until-fail"},
            {&shuffle, "--shuffle"},         {&seed, "--seed"},
            {&failFast, "--fail-fast"},      {&durations, "--durations"},
            {&isolateEach, "--isolate-each"}};
  }
};

// Uses the environment of the process; the constructor below takes one from the caller, so the
// shard and report variables can be chosen freely.
TCommandLine::TCommandLine(const QStringList& AArguments)
    : TCommandLine(AArguments, QProcessEnvironment::systemEnvironment()) {}

TCommandLine::TCommandLine(const QStringList& AArguments, const QProcessEnvironment& AEnvironment)
    : FParser(std::make_unique<QCommandLineParser>()), FOptions(std::make_unique<TOptions>()) {
  Parse(AArguments, AEnvironment);
}

// Decodes the arguments from the local 8-bit encoding, program name included, since Parse expects
// that name as the first entry.
TCommandLine::TCommandLine(int argc, char** argv)
    : FParser(std::make_unique<QCommandLineParser>()), FOptions(std::make_unique<TOptions>()) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  Parse(arguments, QProcessEnvironment::systemEnvironment());
}

// Defined here because deleting FOptions needs the complete TOptions, which only this file has.
TCommandLine::~TCommandLine() = default;

// Answers false so that a parsing step can end with "return Invalid(...)", which also stops the
// chain in Parse. The first error found is therefore the one reported.
bool TCommandLine::Invalid(const QString& AError) {
  FMode = TMode::Invalid;
  FError = AError;
  return false;
}

// The order of the steps matters. ParseMode looks at the filters that ParseValues stored,
// CheckCombinations needs the mode and FShuffle, and the environment comes last because it only
// fills in what the command line left open. Each step runs only if those before it succeeded.
void TCommandLine::Parse(const QStringList& AArguments, const QProcessEnvironment& AEnvironment) {
  // Only the file name is kept, so "/opt/bin/suite" becomes "suite"; it also goes into the choice
  // of the default durations file.
  FProgramName = AArguments.isEmpty() ? QStringLiteral("orvanetestcase")
                                      : QFileInfo(AArguments.first()).fileName();
  AddOptions();
  // parse() reports an unknown option or a missing value by answering false, whereas process()
  // would print the error and end the program itself.
  if (!FParser->parse(AArguments)) {
    Invalid(FParser->errorText() + QStringLiteral(" Try --help."));
    return;
  }
  if (ParseArguments() && ParseValues() && ParseCounts() && ParseShardOptions() && ParseMode() &&
      CheckCombinations())
    ParseEnvironment(AEnvironment);
}

// Must run before the parser sees the arguments, since it refuses options that it was not told
// about.
void TCommandLine::AddOptions() {
  QCommandLineParser& parser = *FParser;
  const TOptions& o = *FOptions;
  parser.setApplicationDescription(
      QStringLiteral("Runs the program's tests and those of the test executables given "
                     "(GoogleTest, Catch2, doctest): in the runner window without options, or on "
                     "the command line with --run or --list."));
  parser.addPositionalArgument(QStringLiteral("executables"),
                               QStringLiteral("Test executables whose tests to run as well."),
                               QStringLiteral("[EXECUTABLE...]"));
  // Makes "-platform offscreen" mean the same as "--platform offscreen"; by default Qt would read
  // the word after a single dash as a row of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Keeps the options Qt registered, with all the names it gave them, so that ParseMode asks about
  // exactly these.
  FOptions->help = parser.addHelpOption();
  FOptions->version = parser.addVersionOption();
  // The parser gets copies. The members of FOptions still work for lookups afterwards, because the
  // parser finds an option by its name.
  for (const QCommandLineOption& option :
       {o.list, o.run, o.filter, o.exact, o.xml, o.xmlLocations, o.inProcess, o.timeout, o.jobs,
        o.shardCount, o.shardIndex, o.repeat, o.untilFail, o.shuffle, o.seed, o.failFast,
        o.durations, o.isolateEach, o.alsoRunDisabled})
    parser.addOption(option);
  // Registered only so that the parser accepts them and takes the value along, rather than
  // counting it as a test executable. Their values are not read in this class.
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
}

// Nothing here can fail; it answers true to fit into the chain in Parse.
bool TCommandLine::ParseArguments() {
  FExecutables = FParser->positionalArguments();
  FIsolateEach = FParser->isSet(FOptions->isolateEach);
  FAlsoRunDisabled = FParser->isSet(FOptions->alsoRunDisabled);
  return true;
}

bool TCommandLine::ParseValues() {
  const QCommandLineParser& parser = *FParser;
  const TOptions& o = *FOptions;
  // values() collects every occurrence of a repeatable option, while value(), used for the single
  // ones, answers the last occurrence.
  FFilters = parser.values(o.filter);
  FExactPaths = parser.values(o.exact);
  FInProcess = parser.isSet(o.inProcess);
  FXmlFile = parser.value(o.xml);
  FXmlLocations = parser.isSet(o.xmlLocations);
  FShuffle = parser.isSet(o.shuffle);
  FFailFast = parser.isSet(o.failFast);
  if (parser.isSet(o.timeout)) {
    bool ok = false;
    const double seconds = parser.value(o.timeout).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
      return Invalid(QStringLiteral("--timeout needs a number of seconds, 0 or more, not '%1'.")
                         .arg(parser.value(o.timeout)));
    // Set only when the option was given, so that an explicit 0, meaning no limit, stays distinct
    // from the default.
    FTimeout = seconds;
  }
  if (parser.isSet(o.jobs)) {
    const std::optional<std::uint64_t> n = Natural(parser.value(o.jobs));
    // The upper limit is checked on the 64-bit value, before the cast to int below could change
    // it.
    if (!n || *n > 4096)
      return Invalid(QStringLiteral("--jobs needs a number of workers from 0 to 4096, not '%1'.")
                         .arg(parser.value(o.jobs)));
    FJobs = static_cast<int>(*n);
  }
  return true;
}

// Handles the three counts by one table, then the seed. A count that was not given stays 0.
bool TCommandLine::ParseCounts() {
  // Counts of runs and tests: each must be a plain number in its range.
  struct TCount {
    const QCommandLineOption* Option;
    const char* Name;
    std::uint64_t Least;
    std::uint64_t* Value;
  };
  const TOptions& o = *FOptions;
  // For --repeat and --until-fail, 0 can only mean "not given", because their least value is 1;
  // for --durations, an explicit 0 is the same as leaving it out.
  std::uint64_t repeatValue = 0, untilFailValue = 0, durationsValue = 0;
  for (const TCount& count : {TCount{&o.repeat, "--repeat", 1, &repeatValue},
                              TCount{&o.untilFail, "--until-fail", 1, &untilFailValue},
                              TCount{&o.durations, "--durations", 0, &durationsValue}}) {
    if (!FParser->isSet(*count.Option))
      continue;
    const QString text = FParser->value(*count.Option);
    const std::optional<std::uint64_t> n = Natural(text);
    // "--repeat 0" parses but is below its least value 1 and is refused, while "--durations 0"
    // passes. The upper limit keeps the casts to unsigned below from cutting anything off.
    if (!n || *n < count.Least || *n > 1000000000u)
      return Invalid(QStringLiteral("%1 needs a whole number, %2 or more, not '%3'.")
                         .arg(QString::fromLatin1(count.Name))
                         .arg(count.Least)
                         .arg(text));
    *count.Value = *n;
  }
  FRepeat = static_cast<unsigned>(repeatValue);
  FUntilFail = static_cast<unsigned>(untilFailValue);
  FDurations = static_cast<std::size_t>(durationsValue);
  if (FParser->isSet(o.seed)) {
    // The seed has no range check beyond Natural's own, as any 64-bit value will do.
    FSeed = Natural(FParser->value(o.seed));
    if (!FSeed)
      return Invalid(
          QStringLiteral("--seed needs a whole number from 0 to 18446744073709551615, not '%1'.")
              .arg(FParser->value(o.seed)));
  }
  return true;
}

// Accepts the two shard options only as a pair. Without them FShardCount keeps its value, and
// ParseEnvironment may then look for the pair in the environment.
bool TCommandLine::ParseShardOptions() {
  const QCommandLineParser& parser = *FParser;
  const TOptions& o = *FOptions;
  if (!parser.isSet(o.shardCount) && !parser.isSet(o.shardIndex))
    return true;
  if (!parser.isSet(o.shardCount) || !parser.isSet(o.shardIndex))
    return Invalid(QStringLiteral("--shard-count and --shard-index go together."));
  const std::optional<std::uint64_t> count = Natural(parser.value(o.shardCount));
  // Refusing 0 here is also what lets ParseEnvironment take a zero FShardCount to mean that no
  // shard was chosen.
  if (!count || *count == 0)
    return Invalid(QStringLiteral("--shard-count needs a number of shards, 1 or more, not '%1'.")
                       .arg(parser.value(o.shardCount)));
  const std::optional<std::uint64_t> index = Natural(parser.value(o.shardIndex));
  if (!index)
    return Invalid(QStringLiteral("--shard-index needs a whole number, 0 or more, not '%1'.")
                       .arg(parser.value(o.shardIndex)));
  // Indexes start at 0: with a count of 3, 0 to 2 are accepted and 3 is refused.
  if (*index >= *count)
    return Invalid(QStringLiteral("--shard-index %1 is not below --shard-count %2.")
                       .arg(parser.value(o.shardIndex), parser.value(o.shardCount)));
  FShardCount = static_cast<std::size_t>(*count);
  FShardIndex = static_cast<std::size_t>(*index);
  return true;
}

// The first match decides: --help wins over --version, and both win over --list and --run, even
// when those two are given together. With none of the four, FMode keeps its initial value, and
// filters or exact paths are then an error because there is nothing for them to select from.
bool TCommandLine::ParseMode() {
  const QCommandLineParser& parser = *FParser;
  const TOptions& o = *FOptions;
  if (parser.isSet(o.help))
    FMode = TMode::Help;
  else if (parser.isSet(o.version))
    FMode = TMode::Version;
  else if (parser.isSet(o.list) && parser.isSet(o.run))
    return Invalid(QStringLiteral("--list and --run exclude each other."));
  else if (parser.isSet(o.list))
    FMode = TMode::List;
  else if (parser.isSet(o.run))
    FMode = TMode::Run;
  else if (!FFilters.isEmpty())
    return Invalid(QStringLiteral("--filter needs --run or --list."));
  else if (!FExactPaths.isEmpty())
    return Invalid(QStringLiteral("--exact needs --run or --list."));
  if (FMode != TMode::Run && parser.isSet(o.xml))
    return Invalid(QStringLiteral("--xml needs --run."));
  return true;
}

// Refuses options that have no effect in the chosen mode, so that a mistyped command line is
// reported rather than partly ignored.
bool TCommandLine::CheckCombinations() {
  const QCommandLineParser& parser = *FParser;
  const TOptions& o = *FOptions;
  // Only the mode is checked here. Whether there is a report file at all is settled in
  // ParseEnvironment, because XML_OUTPUT_FILE may still name one.
  if (FXmlLocations && FMode != TMode::Run)
    return Invalid(QStringLiteral("--xml-locations needs --xml."));
  // For example, "--list --shuffle" ends with "--shuffle needs --run."
  for (const auto& [option, name] : o.RunOnly())
    if (FMode != TMode::Run && parser.isSet(*option))
      return Invalid(QStringLiteral("%1 needs --run.").arg(QString::fromLatin1(name)));
  if (FMode != TMode::Run && FMode != TMode::List && parser.isSet(o.alsoRunDisabled))
    return Invalid(QStringLiteral("--also-run-disabled needs --run or --list."));
  // Testing the count alone is enough, since ParseShardOptions has already refused an index
  // without it.
  if (FMode != TMode::Run && FMode != TMode::List && parser.isSet(o.shardCount))
    return Invalid(QStringLiteral("--shard-count needs --run or --list."));
  if (parser.isSet(o.repeat) && parser.isSet(o.untilFail))
    return Invalid(QStringLiteral("--repeat and --until-fail exclude each other."));
  if (parser.isSet(o.seed) && !FShuffle)
    return Invalid(QStringLiteral("--seed needs --shuffle."));
  return true;
}

void TCommandLine::ParseEnvironment(const QProcessEnvironment& AEnvironment) {
  // The other modes do not look at these variables, so a malformed shard variable cannot keep
  // --help from working.
  if (FMode != TMode::Run && FMode != TMode::List)
    return;
  // Shards given on the command line win, and the variables are then not even checked.
  if (FShardCount == 0)
    ParseShards(AEnvironment);
  // ParseShards returns nothing and reports an error through FMode, which is tested here so that
  // its message stays the one reported.
  if (FMode == TMode::Invalid)
    return;
  FShardStatusFile = AEnvironment.value(QStringLiteral("TEST_SHARD_STATUS_FILE"));
  // --xml takes precedence over the variable, and --list ignores the variable because it writes no
  // report.
  if (FMode == TMode::Run && FXmlFile.isEmpty())
    FXmlFile = AEnvironment.value(QStringLiteral("XML_OUTPUT_FILE"));
  if (FXmlLocations && FXmlFile.isEmpty()) {
    Invalid(QStringLiteral("--xml-locations needs --xml."));
    return;
  }
  const QString durationsVariable = QStringLiteral("ORVANE_DURATIONS_FILE");
  // Tests whether the variable exists, not whether it has text: set to nothing, it gives an empty
  // path rather than the default file.
  FDurationsFile = AEnvironment.contains(durationsVariable) ? AEnvironment.value(durationsVariable)
                                                            : DefaultDurationsFile(FProgramName);
}

// Takes the first pair of variables of which at least one is set. If GTEST_TOTAL_SHARDS is set
// alone, that is an error, even when Bazel's pair is complete.
void TCommandLine::ParseShards(const QProcessEnvironment& AEnvironment) {
  // GoogleTest's names first, then Bazel's; a pair counts only whole.
  for (const auto& [countName, indexName] : {std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                             std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}}) {
    const QString countKey = QString::fromLatin1(countName),
                  indexKey = QString::fromLatin1(indexName);
    const bool hasCount = AEnvironment.contains(countKey),
               hasIndex = AEnvironment.contains(indexKey);
    if (!hasCount && !hasIndex)
      continue;
    // Does the work of Invalid but returns void, so that "return invalid(...)" is possible in this
    // void function.
    auto invalid = [this](const QString& AError) {
      FMode = TMode::Invalid;
      FError = AError;
    };
    // The message names the variable that is present first, then its absent partner, whichever way
    // round they are.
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
    // An index equal to the count is refused too: shard 4 of 4 does not exist, as the last one is
    // 3.
    if (*index >= *count)
      return invalid(QStringLiteral("%1 %2 is not below %3 %4.")
                         .arg(indexKey, indexText, countKey, countText));
    FShardCount = static_cast<std::size_t>(*count);
    FShardIndex = static_cast<std::size_t>(*index);
    // A valid pair ends the search, so Bazel's variables are not read after GoogleTest's.
    return;
  }
}

// Works in every mode, even after a usage error, because Parse adds the options before it reads
// any argument. The Qt options are left out of the text by their hidden flag.
QString TCommandLine::HelpText() const {
  return FParser->helpText();
}

}  // namespace orvane::runner

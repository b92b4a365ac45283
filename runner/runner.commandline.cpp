#include "runner.commandline.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <iostream>
#include <string>

#include "runner.isolatedrun.hpp"
#include "testing.run.hpp"
#include "testing.textreport.hpp"
#include "testing.xml.hpp"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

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
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// '*' is any run of characters, everything else itself; the whole of APath must match.
bool Glob(std::string_view APath, std::string_view APattern) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < APath.size()) {
    if (p < APattern.size() && APattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < APattern.size() && APattern[p] == APath[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < APattern.size() && APattern[p] == '*')
    ++p;
  return p == APattern.size();
}

std::string Text(const QString& AText) {
  return AText.toLocal8Bit().toStdString();
}

int UsageError(const TCommandLine& ALine, const QString& AMessage, std::ostream& AErr) {
  AErr << Text(ALine.ProgramName()) << ": " << Text(AMessage) << "\n";
  AErr.flush();
  return kExitUsage;
}

}  // namespace

TCommandLine::TCommandLine(const QStringList& AArguments)
    : FParser(std::make_unique<QCommandLineParser>()) {
  Parse(AArguments);
}

TCommandLine::TCommandLine(int argc, char** argv)
    : FParser(std::make_unique<QCommandLineParser>()) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  Parse(arguments);
}

TCommandLine::~TCommandLine() = default;

void TCommandLine::Parse(const QStringList& AArguments) {
  FProgramName = AArguments.isEmpty() ? QStringLiteral("orvanetestcase")
                                      : QFileInfo(AArguments.first()).fileName();
  QCommandLineParser& parser = *FParser;
  parser.setApplicationDescription(
      QStringLiteral("Runs the program's tests: in the runner window without options, or on the "
                     "command line with --run or --list."));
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
  for (const QCommandLineOption& option :
       {list, run, filter, exact, xml, xmlLocations, inProcess, timeout})
    parser.addOption(option);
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

  auto invalid = [this](const QString& AError) {
    FMode = TMode::Invalid;
    FError = AError;
  };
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
  if (FMode != TMode::Run && FMode != TMode::Invalid && parser.isSet(xml))
    invalid(QStringLiteral("--xml needs --run."));
  else if (FMode != TMode::Invalid && FXmlLocations && !parser.isSet(xml))
    invalid(QStringLiteral("--xml-locations needs --xml."));
}

QString TCommandLine::HelpText() const {
  return FParser->helpText();
}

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
      AOut << Text(ALine.ProgramName()) << " " << ORVANE_VERSION << "\n";
      AOut.flush();
      return kExitPassed;
    case TMode::Window:
      return UsageError(ALine, QStringLiteral("the window cannot be opened here."), AErr);
    case TMode::List:
    case TMode::Run:
      break;
  }

  const std::vector<testing::TTestNode*> tests =
      SelectTests(ARegistry, ALine.Filters(), ALine.ExactPaths());
  if (tests.empty() && !(ALine.Filters().isEmpty() && ALine.ExactPaths().isEmpty()))
    return UsageError(ALine,
                      QStringLiteral("no test matches %1.")
                          .arg((ALine.Filters() + ALine.ExactPaths()).join(", ")),
                      AErr);
  if (ALine.Mode() == TMode::List) {
    for (const testing::TTestNode* test : tests)
      AOut << test->Path("/") << "\n";
    AOut.flush();
    return kExitPassed;
  }

  // The report's file is opened before the run, so that a path that cannot be written costs
  // no run; it replaces the old file only once complete.
  const bool xmlToOut = ALine.XmlFile() == QLatin1String("-");
  QSaveFile xmlFile(xmlToOut ? QString() : ALine.XmlFile());
  if (!ALine.XmlFile().isEmpty() && !xmlToOut && !xmlFile.open(QIODevice::WriteOnly))
    return UsageError(ALine,
                      QStringLiteral("cannot write the XML report to %1: %2.")
                          .arg(ALine.XmlFile(), xmlFile.errorString()),
                      AErr);

  std::ostream& report = xmlToOut ? AErr : AOut;
  testing::TTextListener listener(report);
  testing::TRunResults results;
  QStringList problems;
  if (ALine.InProcess() || AWorker.IsEmpty()) {
    results = testing::RunTests(tests, &listener);
  } else {
    TIsolatedRun run(AWorker);
    run.SetTimeout(ALine.TimeoutSeconds().value_or(kDefaultTimeoutSeconds));
    // The tests' own output, as a run in-process would show it.
    run.SetOutputHandler([&AErr](const QByteArray& AOutput) {
      AErr.write(AOutput.constData(), AOutput.size());
      AErr.flush();
    });
    results = run.Run(tests, &listener);
    problems = run.Problems();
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
      return UsageError(ALine,
                        QStringLiteral("cannot write the XML report to %1: %2.")
                            .arg(ALine.XmlFile(), xmlFile.errorString()),
                        AErr);
    }
  }
  return results.Passed() && problems.isEmpty() ? kExitPassed : kExitFailed;
}

std::optional<int> RunWithoutWindow(int& argc, char** argv, testing::TTestRegistry& ARegistry) {
  if (IsWorkerInvocation(argc, argv)) {
    QCoreApplication application(argc, argv);
    return RunWorker(ARegistry);
  }
  const TCommandLine line(argc, argv);
  if (line.Mode() == TCommandLine::TMode::Window)
    return std::nullopt;
  QCoreApplication application(argc, argv);
  return RunCommandLine(line, ARegistry, TWorkerCommand::Self(), std::cout, std::cerr);
}

}  // namespace orvane::runner

// Test executables of GoogleTest, Catch2 and doctest as sources of tests, through the command
// line of orvanetestcase and of orvane-runner, started as CI starts them: each listed below its
// file's name, run in batches that survive a crash or a hang, never reached by the shard and
// report variables of the runner's own environment, and their bad programs told apart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <string>

#include "program_run.hpp"
#include "runner.commandline.hpp"
#include "runner.externalsource.hpp"
#include "runner.isolatedrun.hpp"

namespace orvane::runner {
namespace {

using testsupport::TEnvironment;
using TOutput = testsupport::TProgramOutput;

// The fixture paths are compiled in as macros, so these tests run against the programs that the
// build named. The same path serves as a command-line argument for the runner and, further down,
// as the argument of a TExternalSource.
const QString kGoogleTest = QStringLiteral(ORVANE_GTEST_FIXTURE);
const QString kCatch2 = QStringLiteral(ORVANE_CATCH2_FIXTURE);
const QString kDoctest = QStringLiteral(ORVANE_DOCTEST_FIXTURE);
const QString kMisbehaving = QStringLiteral(ORVANE_MISBEHAVING_FIXTURE);

// Runs orvane-runner to its end and hands back its status and both streams. AEnvironment holds the
// variables a test wants set for that run, and by default there are none.
TOutput Runner(const QStringList& AArguments, const TEnvironment& AEnvironment = {}) {
  return testsupport::RunProgram(QStringLiteral(ORVANE_RUNNER_PROGRAM), AArguments, AEnvironment);
}

// Empty parts are dropped, so the newline that ends the output does not count as one more path.
// The tests use the size of this list as the number of tests listed.
QStringList Lines(const QString& AText) {
  return AText.split('\n', Qt::SkipEmptyParts);
}

// Each testcase of a JUnit report, "classname/name", with what it ended as: "passed", "failure",
// "skipped", or "error:TYPE".
std::map<QString, QString> Cases(const QByteArray& AXml) {
  // The key is the only identity a testcase has here: two testcases with the same classname and
  // name would fall into one entry. Comparing the size of this map with a listing therefore checks
  // for repeats as well as for losses.
  std::map<QString, QString> cases;
  QXmlStreamReader xml(AXml);
  // Kept across turns of the loop, because a failure, skipped or error element arrives as a later
  // token than the testcase it belongs to.
  QString current;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement)
      continue;
    const auto attributes = xml.attributes();
    if (xml.name() == u"testcase") {
      current =
          attributes.value("classname").toString() + '/' + attributes.value("name").toString();
      // A test that passed has no child element to say so, so each testcase starts as passed and a
      // child read later overwrites that. With several children the last one read decides.
      cases[current] = QStringLiteral("passed");
    } else if (xml.name() == u"failure") {
      cases[current] = QStringLiteral("failure");
    } else if (xml.name() == u"skipped") {
      cases[current] = QStringLiteral("skipped");
    } else if (xml.name() == u"error") {
      // The type attribute becomes part of the outcome: an error element of type "crash" gives
      // "error:crash", which is the form the tests compare with.
      cases[current] = QStringLiteral("error:") + attributes.value("type").toString();
    }
  }
  // An empty document is an error for the reader, so a report that was never written fails here
  // and does not pass for a run with no tests. The check is not fatal, and the caller still gets
  // the cases read so far.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return cases;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Cases then reports
// the XML error, and the tests that search the bytes fail on their first search.
QByteArray ReadFile(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Executables, EachIsListedBelowItsFileBesideTheProgramsOwnTests) {
  const TOutput own = testsupport::RunProgram(QStringLiteral(ORVANE_PROGRAM), {"--list"});
  const TOutput list =
      testsupport::RunProgram(QStringLiteral(ORVANE_PROGRAM), {"--list", kGoogleTest, kDoctest});
  ASSERT_EQ(list.Status, kExitPassed) << list.Err.toStdString();
  const QStringList paths = Lines(list.Out);
  // The program's own tests must come first and in the order they have without executables. The
  // listing is cut to as many lines as the plain one has and compared line by line.
  EXPECT_EQ(paths.mid(0, Lines(own.Out).size()), Lines(own.Out));
  // The paths cover the naming rules: a second test of the same name gets " (2)", the value or
  // type parameter follows the name after two spaces, and two doctest cases of one name stay apart
  // through their suites.
  for (const char* path :
       {"gtest_fixture/Plain/Passes", "gtest_fixture/Twice/Same", "gtest_fixture/Twice/Same (2)",
        "gtest_fixture/Typed/0/DefaultIsEmpty  [TypeParam = int]",
        "gtest_fixture/Short/Valued/NotEmpty/0  [GetParam() = \"a\"]",
        "doctest_fixture/first/same name", "doctest_fixture/second/same name"})
    EXPECT_TRUE(paths.contains(QString::fromUtf8(path))) << path << "\n" << list.Out.toStdString();
  // Disabled tests are listed only with the option that runs them, as CTest would run them.
  EXPECT_FALSE(list.Out.contains("DISABLED_")) << list.Out.toStdString();
  const TOutput disabled = testsupport::RunProgram(QStringLiteral(ORVANE_PROGRAM),
                                                   {"--list", "--also-run-disabled", kGoogleTest});
  EXPECT_TRUE(Lines(disabled.Out).contains("gtest_fixture/Plain/DISABLED_Off"))
      << disabled.Out.toStdString();
  // The whole value, not the listing's 250 characters.
  EXPECT_TRUE(list.Out.contains(QString(300, 'x') + "END")) << list.Out.toStdString();

  // The runner lists nothing of its own, so with one executable given each line has to lie below
  // that file's name.
  const TOutput runner = Runner({"--list", kCatch2});
  ASSERT_EQ(runner.Status, kExitPassed) << runner.Err.toStdString();
  for (const QString& path : Lines(runner.Out))
    EXPECT_TRUE(path.startsWith("catch2_fixture/")) << path.toStdString();
  // A comma separates alternatives in a Catch2 test filter, so a name that holds one shows that it
  // is carried as a single test.
  EXPECT_TRUE(Lines(runner.Out).contains("catch2_fixture/a, b and c")) << runner.Out.toStdString();
}

TEST(Executables, TwoProgramsOfOneFileNameAreTwoNodes) {
  QTemporaryDir folder;
  // The copy has the same file name in another folder, so the name alone cannot tell the two
  // programs apart.
  const QString copy = folder.filePath("gtest_fixture");
  ASSERT_TRUE(QFile::copy(kGoogleTest, copy));
  const TOutput run = Runner({"--run", "--filter", "Twice/Same", kGoogleTest, copy});
  EXPECT_EQ(run.Status, kExitPassed) << run.Out.toStdString() << run.Err.toStdString();
  // The first "(2)" marks the second program of that name, the other one the second test of that
  // name within it. The filter matches Same and Same (2) in both programs, which makes the 4 runs
  // counted below.
  EXPECT_TRUE(run.Out.contains("passed  gtest_fixture (2)/Twice/Same (2)"))
      << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains("4 run, 0 failures, 0 errors")) << run.Out.toStdString();
}

// One executable with the tests to look up after a hostile run. The keys have the form Cases
// builds, and their first part differs by framework: the suite for GoogleTest, the file name for
// Catch2 and for a doctest case outside a suite.
struct TCrashRow {
  QString Program;
  QString Crash, Hang, Passed;  // testcase keys in the report
  // How many tests --list must give, or 0 where no number is fixed. With 0 the report is still
  // compared with the listing.
  std::size_t Runnable;
};

TEST(Executables, ACrashOrAHangInTheMiddleOfABatchLosesNothing) {
  const TCrashRow rows[] = {
      {kGoogleTest, "Hostile/Crashes", "Hostile/Hangs", "Plain/Passes", 13},
      {kCatch2, "catch2_fixture/crashes", "catch2_fixture/hangs", "catch2_fixture/plain passes",
       19},
      {kDoctest, "doctest_fixture/crashes", "doctest_fixture/hangs", "first/same name", 0},
  };
  for (const TCrashRow& row : rows) {
    SCOPED_TRACE(row.Program.toStdString());
    QTemporaryDir folder;
    const QString report = folder.filePath("report.xml");
    // One job, so that the crash and the hang fall in the middle of one batch.
    const TOutput run =
        Runner({"--run", "--jobs", "1", "--timeout", "2", "--xml", report, row.Program},
               {{"FIXTURE_HOSTILE", "1"}});
    EXPECT_EQ(run.Status, kExitFailed) << run.Out.toStdString() << run.Err.toStdString();
    const std::map<QString, QString> cases = Cases(ReadFile(report));
    // What --list gives is what --run runs.
    const std::size_t expected = Lines(Runner({"--list", row.Program}).Out).size();
    if (row.Runnable != 0) {
      EXPECT_EQ(expected, row.Runnable);
    }
    // Equal sizes mean that the tests queued behind the crash and the hang were still run and
    // reported. A batch given up at the crash would leave fewer cases than lines listed.
    EXPECT_EQ(cases.size(), expected) << run.Out.toStdString();
    // This has to be fatal, since at() throws for a key that is not in the map.
    ASSERT_TRUE(cases.count(row.Crash) && cases.count(row.Hang) && cases.count(row.Passed))
        << run.Out.toStdString();
    EXPECT_EQ(cases.at(row.Crash), "error:crash");
    EXPECT_EQ(cases.at(row.Hang), "error:timeout");
    EXPECT_EQ(cases.at(row.Passed), "passed");
    EXPECT_TRUE(run.Out.contains("Crashed: signal")) << run.Out.toStdString();
    // Reading the children is the runner's own business: no warning of Qt's reaches the user.
    EXPECT_FALSE(run.Err.contains("QProcess::")) << run.Err.toStdString();
  }
}

// The program's own tests and an executable's in one run share its slots, one or several:
// every test ends once, with its own outcome, while the executable's crash and hang end only
// themselves.
TEST(Executables, TheProgramsOwnTestsAndAnExecutablesShareTheSlots) {
  // One job makes the two kinds of test take turns in a single slot, three let them run side by
  // side. The expected results are the same for both.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    QTemporaryDir folder;
    const QString report = folder.filePath("report.xml");
    const TOutput run = testsupport::RunProgram(
        QStringLiteral(ORVANE_PROGRAM),
        {"--run", "--jobs", jobs, "--timeout", "2", "--xml", report, kGoogleTest},
        {{"FIXTURE_HOSTILE", "1"}});
    EXPECT_EQ(run.Status, kExitFailed) << run.Out.toStdString() << run.Err.toStdString();
    const std::map<QString, QString> cases = Cases(ReadFile(report));
    const TOutput listed =
        testsupport::RunProgram(QStringLiteral(ORVANE_PROGRAM), {"--list", kGoogleTest});
    EXPECT_EQ(cases.size(), Lines(listed.Out).size()) << run.Out.toStdString();
    std::size_t own = 0;
    // The program's own tests are recognised by their key, which starts with T and contains
    // "TestCase/". The fixture's keys, such as Plain/Passes, do not match, so a new fixture suite
    // must not be named in that way.
    for (const auto& [name, outcome] : cases)
      if (name.startsWith(QLatin1Char('T')) && name.contains(QStringLiteral("TestCase/"))) {
        ++own;
        EXPECT_EQ(outcome, "passed") << name.toStdString();
      }
    // The count is compared with a listing made without the executable, so an own test that is
    // missing from the shared run shows up even though the ones found have passed.
    EXPECT_EQ(
        own, Lines(testsupport::RunProgram(QStringLiteral(ORVANE_PROGRAM), {"--list"}).Out).size());
    const std::pair<const char*, const char*> expected[] = {{"Plain/Passes", "passed"},
                                                            {"Plain/FailsTwice", "failure"},
                                                            {"Hostile/Crashes", "error:crash"},
                                                            {"Hostile/Hangs", "error:timeout"}};
    for (const auto& [name, outcome] : expected) {
      ASSERT_TRUE(cases.count(name)) << name << "\n" << run.Out.toStdString();
      EXPECT_EQ(cases.at(name), outcome) << name;
    }
  }
}

TEST(Executables, ACrashedTestKeepsTheTailOfItsOutput) {
  QTemporaryDir folder;
  const QString report = folder.filePath("report.xml");
  // The status is not looked at, because the crash is expected and the report holds what is
  // checked. The path given to --exact begins with the file name, while the report's key for the
  // same test does not.
  Runner({"--run", "--exact", "gtest_fixture/Hostile/Crashes", "--xml", report, kGoogleTest},
         {{"FIXTURE_HOSTILE", "1"}});
  const QByteArray xml = ReadFile(report);
  EXPECT_TRUE(xml.contains("about to crash")) << xml.toStdString();
  // Signal 6 is SIGABRT on Linux, the signal that abort() raises.
  EXPECT_TRUE(xml.contains("Crashed: signal 6")) << xml.toStdString();
}

// The first two variables are meant for the runner, which picks its third of the tests by them.
// The others would make a GoogleTest child write a report, repeat or filter by itself. Names seen
// once and a total of 13 over the three shards show that the split was made exactly once.
TEST(Executables, ShardAndReportVariablesNeverReachAChild) {
  QTemporaryDir folder;
  const QString leak = folder.filePath("leak.xml"), premature = folder.filePath("premature");
  // Both live outside the loop, as they gather over all three shards. A single shard cannot show
  // that a test ran twice or was left out.
  std::set<QString> seen;
  std::size_t total = 0;
  for (int shard = 0; shard < 3; ++shard) {
    SCOPED_TRACE(shard);
    const QString report = folder.filePath(QStringLiteral("shard%1.xml").arg(shard));
    const TOutput run = Runner({"--run", "--xml", report, kGoogleTest},
                               {{"GTEST_TOTAL_SHARDS", "3"},
                                {"GTEST_SHARD_INDEX", QString::number(shard)},
                                {"GTEST_OUTPUT", "xml:" + leak},
                                {"GTEST_REPEAT", "2"},
                                {"GTEST_FILTER", "Nothing.AtAll"},
                                {"TEST_PREMATURE_EXIT_FILE", premature},
                                {"TESTBRIDGE_TEST_ONLY", "Nothing.AtAll"}});
    const std::map<QString, QString> cases = Cases(ReadFile(report));
    for (const auto& [name, outcome] : cases) {
      EXPECT_TRUE(seen.insert(name).second) << name.toStdString() << " in two shards";
      // A child that shards, repeats or filters by itself would run none or twice.
      EXPECT_NE(outcome, "error:protocol") << name.toStdString();
      EXPECT_NE(outcome, "error:worker") << name.toStdString() << run.Err.toStdString();
    }
    total += cases.size();
  }
  EXPECT_EQ(total, 13u);
  EXPECT_FALSE(QFileInfo::exists(leak));
  EXPECT_FALSE(QFileInfo::exists(premature));
}

TEST(Executables, AProgramThatRunsNoneOfItsListedTestsFailsTheRun) {
  // In this mode the program lists its tests and then runs none of them. Both listed tests must
  // become errors, so that a child which ends without running anything cannot look like success.
  const TOutput run = Runner({"--run", kMisbehaving}, {{"ORVANE_FIXTURE_MODE", "run-none"}});
  EXPECT_EQ(run.Status, kExitFailed) << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains("listed tests but ran none")) << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains("2 run, 0 failures, 2 errors")) << run.Out.toStdString();
  EXPECT_FALSE(run.Out.contains("passed")) << run.Out.toStdString();
}

TEST(Executables, AProgramThatHangsAfterItsTestsKeepsThemAndEnds) {
  const TOutput run =
      Runner({"--run", "--timeout", "2", kMisbehaving}, {{"ORVANE_FIXTURE_MODE", "hang-at-exit"}});
  // Both tests ended with a result before the hang, so they stay counted without an error. The run
  // fails all the same, and the reason stands on the error stream rather than in a test.
  EXPECT_EQ(run.Status, kExitFailed) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains("2 run, 0 failures, 0 errors")) << run.Out.toStdString();
  EXPECT_TRUE(run.Err.contains("gtest_misbehaving did not go on within 2 s after a test"))
      << run.Err.toStdString();
}

// Mode is the value of ORVANE_FIXTURE_MODE that spoils the listing, and Says is a text that the
// first error line naming the program must contain.
struct TBadRow {
  const char* Mode;
  const char* Says;
};

TEST(Executables, ABadListingIsOneLineAndTheOtherExecutablesStillRun) {
  const TBadRow rows[] = {
      {"crash-listing", "signal"},
      {"hang-listing", "did not end in time"},
      {"garbage-listing", "gtest_misbehaving"},
  };
  for (const TBadRow& row : rows) {
    SCOPED_TRACE(row.Mode);
    const TOutput run = Runner({"--run", "--timeout", "2", kMisbehaving, kDoctest},
                               {{"ORVANE_FIXTURE_MODE", row.Mode}});
    EXPECT_EQ(run.Status, kExitFailed);
    const QStringList errors = Lines(run.Err).filter("gtest_misbehaving");
    // Fatal, because first() must not be called on an empty list.
    ASSERT_FALSE(errors.isEmpty()) << run.Err.toStdString();
    EXPECT_TRUE(errors.first().contains(row.Says)) << run.Err.toStdString();
    // The doctest program comes after the bad one on the command line, so its passed test shows
    // that the bad listing did not end the run.
    EXPECT_TRUE(run.Out.contains("passed  doctest_fixture/first/same name"))
        << run.Out.toStdString();
  }
}

TEST(Executables, WhatIsNoTestProgramIsAUsageError) {
  QTemporaryDir folder;
  const QString text = folder.filePath("notes.txt");
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("just some notes\n");
  // Closing writes out the buffered text, so the runner finds the finished file and not an empty
  // one.
  file.close();
  // The two paths fail in different ways: the text file is no program at all, while /bin/sh starts
  // but is not a test program. Both must end with the same message.
  for (const QString& path : {text, QStringLiteral("/bin/sh")}) {
    SCOPED_TRACE(path.toStdString());
    const TOutput run = Runner({"--run", path});
    EXPECT_EQ(run.Status, kExitUsage);
    // The whole error stream is compared, so a further line, for instance from the failed start,
    // would fail the test.
    EXPECT_EQ(Lines(run.Err), QStringList{"orvane-runner: " + path +
                                          " is not a GoogleTest, Catch2 or doctest program"});
  }
}

struct TOptionRow {
  QStringList Arguments;
  const char* Summary;  // the report's last line starts so
};

TEST(Executables, TheRunOptionsWorkForThem) {
  // The numbers follow from the fixture. Valued matches 3 tests, so --repeat 3 gives 9 runs. Plain
  // matches 4, of which one fails, so --until-fail 5 stops after the first round with 4 runs. The
  // disabled test adds one run and one failure. Shard 1 of 2 gets 1 of the 3 Valued tests. A test
  // added to these suites changes the rows.
  const TOptionRow rows[] = {
      {{"--exact", "gtest_fixture/Twice/Same (2)"}, "1 run, 0 failures, 0 errors"},
      {{"--filter", "Valued"}, "3 run, 0 failures, 0 errors"},
      {{"--filter", "Valued", "--repeat", "3"}, "9 run, 0 failures, 0 errors"},
      {{"--filter", "Plain", "--until-fail", "5"}, "4 run, 1 failure, 0 errors"},
      {{"--filter", "Plain", "--also-run-disabled"}, "5 run, 2 failures, 0 errors"},
      {{"--filter", "Plain", "--isolate-each"}, "4 run, 1 failure, 0 errors"},
      {{"--shard-count", "2", "--shard-index", "1", "--filter", "Valued"},
       "1 run, 0 failures, 0 errors"},
  };
  for (const TOptionRow& row : rows) {
    SCOPED_TRACE(row.Arguments.join(' ').toStdString());
    const TOutput run = Runner(QStringList{"--run"} + row.Arguments + QStringList{kGoogleTest});
    const QStringList lines = Lines(run.Out);
    ASSERT_FALSE(lines.isEmpty()) << run.Err.toStdString();
    // One line has to match, so a repeated run gives a single summary over its rounds and not one
    // for each.
    EXPECT_TRUE(lines.filter(row.Summary).size() == 1) << run.Out.toStdString();
  }
}

TEST(Executables, FailFastKeepsTheRestFromStarting) {
  // FailsTwice is the second test of the program: with one job the rest do not run.
  const TOutput run =
      Runner({"--run", "--jobs", "1", "--fail-fast", "--filter", "Plain", kGoogleTest});
  EXPECT_EQ(run.Status, kExitFailed);
  EXPECT_TRUE(run.Out.contains("not run after the first failure (--fail-fast)"))
      << run.Out.toStdString();
}

TEST(Executables, AShuffleReplaysFromItsSeed) {
  // With one job and a process for each test, the order of the output lines is the order of the
  // runs. Several jobs could finish in another order from one run to the next, even with the same
  // seed.
  const QStringList arguments = {"--run",  "--jobs", "1",        "--isolate-each", "--shuffle",
                                 "--seed", "42",     "--filter", "Valued",         kGoogleTest};
  const TOutput first = Runner(arguments), second = Runner(arguments);
  QStringList a = Lines(first.Out).filter("passed"), b = Lines(second.Out).filter("passed");
  EXPECT_EQ(a, b);
  // Two empty lists would be equal too, so the three Valued tests must really be there.
  EXPECT_EQ(a.size(), 3);
}

TEST(Executables, FailuresKeepEachPlaceAndMessage) {
  QTemporaryDir folder;
  const QString report = folder.filePath("report.xml");
  // The test reports two failures, and the report has to keep both with the file they came from.
  // The run is bound to fail, so its status is not looked at.
  Runner({"--run", "--exact", "gtest_fixture/Plain/FailsTwice", "--xml", report, kGoogleTest});
  const QByteArray xml = ReadFile(report);
  EXPECT_TRUE(xml.contains("gtest_fixture.cpp:")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("first failure") && xml.contains("second failure")) << xml.toStdString();
}

// Batches through the engine itself: one child for a whole program, one per test when isolated.
TEST(Executables, TestsOfOneExecutableShareAProcessUnlessIsolated) {
  for (const bool isolate : {false, true}) {
    SCOPED_TRACE(isolate);
    // Declared before the source that is built on it, so that it is destroyed after it.
    testing::TTestRegistry registry;
    TExternalSource source(kGoogleTest, registry);
    ASSERT_TRUE(source.Load(30)) << source.Error();
    source.SetIsolateEach(isolate);
    std::vector<testing::TTestNode*> tests;
    for (testing::TTestNode* test : source.Root()->Tests())
      if (!source.IsDisabled(test) && test->Parent()->Name() != "Hostile")
        tests.push_back(test);
    // The worker command can stay empty, as the tests passed to Run all come from the external
    // source.
    TIsolatedRun run(TWorkerCommand{});
    // With a single slot, a whole program's tests are expected in one child, which is the count of
    // 1 checked below.
    run.SetJobs(1);
    run.SetSources({&source});
    const testing::TRunResults& results = run.Run(tests);
    EXPECT_EQ(results.Results.size(), tests.size());
    EXPECT_EQ(run.WorkersStarted(), isolate ? static_cast<int>(tests.size()) : 1);
    // Results come back in the order of the list given to Run, index for index.
    for (std::size_t i = 0; i < tests.size(); ++i)
      EXPECT_EQ(results.Results[i].Test, tests[i]);
  }
}

// A program gone between its listing and its run: each of its tests says so, none passes.
TEST(Executables, AProgramThatCannotStartFailsItsTestsAndNoOthers) {
  QTemporaryDir folder;
  // The copy has a name of its own, so that its messages can be told from those of any other
  // program.
  const QString copy = folder.filePath("gone_tests");
  ASSERT_TRUE(QFile::copy(kGoogleTest, copy));
  testing::TTestRegistry registry;
  TExternalSource gone(copy, registry), doctest(kDoctest, registry);
  ASSERT_TRUE(gone.Load(30)) << gone.Error();
  ASSERT_TRUE(doctest.Load(30)) << doctest.Error();
  // The order matters: both programs are loaded while the copy exists, and it is removed before
  // Run. The listing thus succeeds and only the start of the child fails.
  ASSERT_TRUE(QFile::remove(copy));
  std::vector<testing::TTestNode*> tests = gone.Root()->Tests();
  const std::vector<testing::TTestNode*> others = doctest.Root()->Tests();
  tests.insert(tests.end(), others.begin(), others.end());
  TIsolatedRun run(TWorkerCommand{});
  run.SetJobs(2);
  run.SetSources({&gone, &doctest});
  const testing::TRunResults& results = run.Run(tests);
  ASSERT_EQ(results.Results.size(), tests.size());
  for (const testing::TTestResult& result : results.Results) {
    SCOPED_TRACE(result.Test->Path("/"));
    // Listed gives null for a test that is not of this source, which sorts the mixed results by
    // program.
    if (gone.Listed(result.Test) != nullptr) {
      EXPECT_EQ(result.Outcome, testing::TTestOutcome::Error);
      EXPECT_NE(result.Message.find("gone_tests could not be started"), std::string::npos)
          << result.Message;
    } else {
      // The other program's tests ran, as they would alone.
      EXPECT_NE(result.ExceptionClass, "worker") << result.Message;
      // The doctest results are not required to pass, only to be free of the other program's
      // failure.
      EXPECT_EQ(result.Message.find("gone_tests"), std::string::npos) << result.Message;
    }
  }
}

}  // namespace
}  // namespace orvane::runner

int main(int argc, char** argv) {
  // The engine tests run child processes from within this program, so the application object is
  // created before the first test and lives until the last has ended. It also keeps a reference to
  // argc, which therefore has to outlive it.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

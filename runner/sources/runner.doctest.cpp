// doctest: listing and selection.
#include "runner.doctest.hpp"

#include <QXmlStreamReader>

#include <set>
#include <utility>

namespace orvane::runner::frameworks::doctest {

// Lists a doctest program's tests and works out the command lines that select a batch of them.
// ListTests runs the program and hands its XML to ParseListing. SelectionRuns then works on pairs
// of suite and name: it places each wanted pair in the first run that has room and where
// CatchesOthers finds no unwanted test, opening a new run when there is none. Arguments writes
// each finished run as one argv.
QStringList ListArguments() {
  return {QStringLiteral("--list-test-cases"), QStringLiteral("--reporters=xml"),
          QStringLiteral("--no-skip")};
}

TListing ParseListing(std::string_view AOutput) {
  TListing listing;
  QXmlStreamReader xml(QByteArray(AOutput.data(), static_cast<qsizetype>(AOutput.size())));
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("doctest"))
    return TListing::Failure("the doctest listing is not its XML reporter's");
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("TestCase")) {
      const QXmlStreamAttributes a = xml.attributes();
      TListedTest test;
      test.Name = a.value(QLatin1String("name")).toString().toStdString();
      test.Suite = a.value(QLatin1String("testsuite")).toString().toStdString();
      test.File = a.value(QLatin1String("filename")).toString().toStdString();
      test.Line = a.value(QLatin1String("line")).toInt();
      test.Disabled = a.value(QLatin1String("skipped")) == QLatin1String("true");
      listing.Tests.push_back(std::move(test));
    }
    // Needed for test cases as well, since only their attributes were read; it moves the reader
    // past the element so that the next turn finds its sibling.
    xml.skipCurrentElement();
  }
  // Broken or truncated XML also ends the loop, and must not pass for a complete listing.
  if (xml.hasError())
    return TListing::Failure("unreadable doctest listing: " + xml.errorString().toStdString());
  return listing;
}

TListing ListTests(const QString& AProgram, double ASeconds) {
  const TProbeResult result = ProbeProgram(AProgram, ListArguments(), ASeconds);
  if (std::string error = ListingProcessError(result, AProgram); !error.empty())
    return TListing::Failure(std::move(error));
  return ParseListing(result.Stdout.toStdString());
}

// The backslash is doubled so that it cannot escape what follows it: a,b\c becomes a\,b\\c.
std::string EscapeFilterItem(std::string_view AItem) {
  std::string out;
  for (const char c : AItem) {
    if (c == ',' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

using TKey = std::pair<std::string, std::string>;  // suite, name

// One run being built: its suites and names, and whether it filters on suites (a run of tests
// without a suite cannot: doctest has no filter for the empty suite).
struct TRun {
  // Sets, so a suite or name shared by several tests is written once.
  std::set<std::string> Suites, Names;
  bool BySuite = true;
  std::size_t Bytes = 0;
};

// Whether adding AKey to ARun would select a listed test that is not in the batch.
bool CatchesOthers(const TRun& ARun, const TKey& AKey, const std::set<TKey>& AOthers,
                   const std::set<std::string>& AOtherSuites) {
  // Without a suite filter the name selects in every suite, so an unwanted test of that name in
  // any suite is a conflict.
  if (!ARun.BySuite)
    return std::any_of(AOtherSuites.begin(), AOtherSuites.end(), [&](const std::string& suite) {
      return AOthers.count({suite, AKey.second}) != 0;
    });
  // Only the pairs that AKey adds are checked, as earlier ones were checked when they came in.
  // With suite A and name x in the run, adding (B, y) also selects (B, x) and (A, y); if either is
  // listed but not wanted, the key must go elsewhere.
  for (const std::string& name : ARun.Names)
    if (AOthers.count({AKey.first, name}))
      return true;
  for (const std::string& suite : ARun.Suites)
    if (AOthers.count({suite, AKey.second}))
      return true;
  return AOthers.count(AKey) != 0;
}

QStringList Arguments(const TRun& ARun, bool AAlsoRunDisabled) {
  const auto list = [](const std::set<std::string>& AItems) {
    std::string joined;
    for (const std::string& item : AItems)
      joined += (joined.empty() ? "" : ",") + EscapeFilterItem(item);
    return QString::fromStdString(joined);
  };
  // Without --no-skipped-summary doctest reports every test it does not run, the whole listing
  // for each batch; without --case-sensitive a name also selects those that differ in case.
  QStringList argv = {
      QStringLiteral("--reporters=xml"), QStringLiteral("--no-skipped-summary=true"),
      QStringLiteral("--case-sensitive=true"), QStringLiteral("-tc=") + list(ARun.Names)};
  if (ARun.BySuite)
    argv << QStringLiteral("-ts=") + list(ARun.Suites);
  if (AAlsoRunDisabled)
    argv << QStringLiteral("--no-skip");
  return argv;
}

}  // namespace

std::vector<QStringList> SelectionRuns(const std::vector<TListedTest>& ABatch,
                                       const std::vector<TListedTest>& AListing,
                                       bool AAlsoRunDisabled, std::size_t AMaxArgumentBytes) {
  // The set drops duplicates and sorts by suite, then name, so the runs follow this order and not
  // the batch's.
  std::set<TKey> wanted;
  for (const TListedTest& test : ABatch)
    wanted.insert({test.Suite, test.Name});
  std::set<TKey> others;
  std::set<std::string> otherSuites;
  for (const TListedTest& test : AListing)
    if (!wanted.count({test.Suite, test.Name})) {
      others.insert({test.Suite, test.Name});
      otherSuites.insert(test.Suite);
    }
  std::vector<TRun> runs;
  for (const TKey& key : wanted) {
    const bool bySuite = !key.first.empty();
    // An estimate: suite "io" and name "reads" count 2 + 5 + 8 = 15. A suite already in the run is
    // counted again, and backslashes added by escaping are not counted.
    const std::size_t bytes = key.first.size() + key.second.size() + 8;
    TRun* fit = nullptr;
    // Every earlier run is tried again for each key. If (A, x), (A, y) and (B, x) are wanted and
    // (B, y) is listed but not wanted, the first two share a run and (B, x) opens a second, since
    // beside y it would also select (B, y).
    for (TRun& run : runs)
      if (run.BySuite == bySuite && run.Bytes + bytes <= AMaxArgumentBytes &&
          !CatchesOthers(run, key, others, otherSuites)) {
        fit = &run;
        break;
      }
    // A key that fits nowhere gets its own run, even when it alone is over the limit. Growing the
    // vector may move the runs, so the pointer is good only for this turn of the loop.
    if (fit == nullptr)
      fit = &runs.emplace_back(TRun{{}, {}, bySuite, 0});
    fit->Names.insert(key.second);
    if (bySuite)
      fit->Suites.insert(key.first);
    fit->Bytes += bytes;
  }
  std::vector<QStringList> argvs;
  for (const TRun& run : runs)
    argvs.push_back(Arguments(run, AAlsoRunDisabled));
  return argvs;
}

}  // namespace orvane::runner::frameworks::doctest

// TExternalSource and the adapters of the three frameworks: the program's listing filed in the
// test tree, the child that runs a batch, and the reader that turns the framework's events,
// named by suite and name, into the scheduler's, named by their place in the batch.
#include "runner.externalsource.hpp"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <map>
#include <utility>

#include "runner.catch2.hpp"
#include "runner.doctest.hpp"
#include "runner.googletest.hpp"

namespace orvane::runner {

namespace fw = frameworks;

namespace {

// Makes a test program of another framework look like a source of tests to the runner. The
// adapters hide how each framework lists, selects and reports. Prepare recognises and lists the
// program, and Adopt files the result in the registry, where each test node leads through FIndex
// to its entry in FListing. For a batch of nodes, Fit tells how many from the front one command
// can run, BatchCommand builds the child's command, and NewReader gives the reader that translates
// the child's output.
class TGoogleTestAdapter : public TFrameworkAdapter {
 public:
  fw::TFramework Framework() const noexcept override { return fw::TFramework::GoogleTest; }
  fw::TListing List(const QString& AProgram, double ASeconds) const override {
    return fw::googletest::ListTests(AProgram, ASeconds);
  }
  std::vector<QStringList> RunArguments(const std::vector<fw::TListedTest>& ABatch,
                                        const std::vector<fw::TListedTest>&,
                                        bool AAlsoRunDisabled) const override {
    return fw::googletest::SelectionRuns(ABatch, AAlsoRunDisabled);
  }
  std::unique_ptr<fw::TOutputParser> NewParser(fw::TEventSink ASink) const override {
    return fw::googletest::MakeOutputParser(std::move(ASink));
  }
};

// One class serves v2 and v3: the version matters for listing, while selection and output parsing
// are the same for both.
class TCatch2Adapter : public TFrameworkAdapter {
 public:
  explicit TCatch2Adapter(fw::TFramework AVersion) : FVersion(AVersion) {}
  fw::TFramework Framework() const noexcept override { return FVersion; }
  fw::TListing List(const QString& AProgram, double ASeconds) const override {
    return fw::catch2::ListTests(AProgram, FVersion, ASeconds);
  }
  std::vector<QStringList> RunArguments(const std::vector<fw::TListedTest>& ABatch,
                                        const std::vector<fw::TListedTest>&, bool) const override {
    // A hidden test runs when its name is given; the batch holds only what is to run.
    return fw::catch2::SelectionRuns(ABatch);
  }
  std::unique_ptr<fw::TOutputParser> NewParser(fw::TEventSink ASink) const override {
    return fw::catch2::MakeOutputParser(std::move(ASink));
  }

 private:
  fw::TFramework FVersion;
};

class TDoctestAdapter : public TFrameworkAdapter {
 public:
  fw::TFramework Framework() const noexcept override { return fw::TFramework::Doctest; }
  fw::TListing List(const QString& AProgram, double ASeconds) const override {
    return fw::doctest::ListTests(AProgram, ASeconds);
  }
  std::vector<QStringList> RunArguments(const std::vector<fw::TListedTest>& ABatch,
                                        const std::vector<fw::TListedTest>& AListing,
                                        bool AAlsoRunDisabled) const override {
    // Here the listing is passed on, because doctest combines every given name with every given
    // suite, and only the whole listing shows which unwanted tests that would catch.
    return fw::doctest::SelectionRuns(ABatch, AListing, AAlsoRunDisabled);
  }
  std::unique_ptr<fw::TOutputParser> NewParser(fw::TEventSink ASink) const override {
    return fw::doctest::MakeOutputParser(std::move(ASink));
  }
};

// The framework's events, named by suite and name, as the scheduler's, named by their place in
// the batch. A test that the run reports and the batch does not hold (a name the selection also
// caught) is left out, with what it wrote.
class TBatchReader : public TEventReader {
 public:
  // The parser's sink holds the address of this reader, so a reader must not be copied or moved
  // once built; NewReader creates it on the heap and hands out a pointer.
  TBatchReader(const TFrameworkAdapter& AAdapter, const std::vector<fw::TListedTest>& ABatch,
               TEventSink ASink)
      : FMatcher(ABatch),
        FSink(std::move(ASink)),
        FParser(AAdapter.NewParser([this](const fw::TEvent& AEvent) { Translate(AEvent); })) {}

  void Feed(TOutputStream AStream, std::string_view AData) override {
    FParser->Feed(AStream == TOutputStream::Stdout ? fw::TStream::Stdout : fw::TStream::Stderr,
                  AData);
  }
  void Finish() override { FParser->Finish(); }

 private:
  // FInTest and FCurrent together tell three states apart: between tests (false, npos), in a test
  // of the batch (true, its place) and in a test the batch does not hold (true, npos). Events of
  // the third state are dropped, while output between tests is passed on as belonging to no test.
  void Translate(const fw::TEvent& AEvent) {
    TTestEvent event;
    switch (AEvent.Kind) {
      case fw::TEvent::TKind::Started:
        // Set before the match is tried, so that the output of an unmatched test is dropped and
        // not taken for output between tests.
        FInTest = true;
        FCurrent = FMatcher.Match(AEvent.Suite, AEvent.Name);
        if (FCurrent == fw::TBatchMatcher::npos)
          return;
        event.Kind = TTestEvent::TKind::Started;
        break;
      case fw::TEvent::TKind::Output:
        if (FInTest && FCurrent == fw::TBatchMatcher::npos)
          return;
        event.Kind = TTestEvent::TKind::Output;
        event.Stream =
            AEvent.Stream == fw::TStream::Stdout ? TOutputStream::Stdout : TOutputStream::Stderr;
        event.Data = AEvent.Data;
        break;
      case fw::TEvent::TKind::Failure:
      case fw::TEvent::TKind::Skipped:
        // Unlike output, a failure or skip needs a test to belong to, so it is dropped between
        // tests too.
        if (!FInTest || FCurrent == fw::TBatchMatcher::npos)
          return;
        event.Kind = AEvent.Kind == fw::TEvent::TKind::Failure ? TTestEvent::TKind::Failure
                                                               : TTestEvent::TKind::Skipped;
        event.File = AEvent.File;
        // The target type is unsigned: a line of -1 would turn into a huge number, so anything
        // below 1 becomes 0, for no known line.
        event.Line = AEvent.Line > 0 ? static_cast<std::uint_least32_t>(AEvent.Line) : 0;
        event.Message = AEvent.Message;
        break;
      case fw::TEvent::TKind::Ended:
        // Cleared even when the ended test is not in the batch; otherwise output after it would
        // still be dropped.
        FInTest = false;
        if (FCurrent == fw::TBatchMatcher::npos)
          return;
        event.Kind = TTestEvent::TKind::Ended;
        event.Outcome = AEvent.Verdict == fw::TVerdict::Passed   ? testing::TTestOutcome::Passed
                        : AEvent.Verdict == fw::TVerdict::Failed ? testing::TTestOutcome::Failed
                                                                 : testing::TTestOutcome::Skipped;
        break;
    }
    // An end has already cleared FInTest, so its kind is checked as well, or it would name no
    // test. For the test at place 2, its start, output and end all carry 2, and output after the
    // end carries kNoTest.
    event.Test = FInTest || event.Kind == TTestEvent::TKind::Ended ? FCurrent : TTestEvent::kNoTest;
    // Reset only after the event has taken the place. A second end without a new start then finds
    // npos and is dropped.
    if (event.Kind == TTestEvent::TKind::Ended)
      FCurrent = fw::TBatchMatcher::npos;
    FSink(event);
  }

  fw::TBatchMatcher FMatcher;
  TEventSink FSink;
  std::unique_ptr<fw::TOutputParser> FParser;
  bool FInTest = false;
  std::size_t FCurrent = fw::TBatchMatcher::npos;
};

}  // namespace

// With no default label, a compiler can warn here when a framework is added to the enumeration
// without an adapter.
std::unique_ptr<TFrameworkAdapter> MakeAdapter(fw::TFramework AFramework) {
  switch (AFramework) {
    case fw::TFramework::GoogleTest:
      return std::make_unique<TGoogleTestAdapter>();
    case fw::TFramework::Catch2v2:
    case fw::TFramework::Catch2v3:
      return std::make_unique<TCatch2Adapter>(AFramework);
    case fw::TFramework::Doctest:
      return std::make_unique<TDoctestAdapter>();
  }
  return nullptr;
}

TExternalSource::TExternalSource(QString AProgram, testing::TTestRegistry& ARegistry,
                                 std::unique_ptr<TFrameworkAdapter> AAdapter)
    : FProgram(std::move(AProgram)), FRegistry(ARegistry), FAdapter(std::move(AAdapter)) {}

// Takes this source's nodes out of the registry, which is held by reference and so must outlive
// the source.
TExternalSource::~TExternalSource() {
  Unfile();
}

QString TExternalSource::Name() const {
  return QFileInfo(FProgram).fileName();
}

// Works on its arguments alone and touches neither the members nor the registry; what it finds
// takes effect only through Adopt. A given adapter skips the recognition step, and a null one
// makes the program be recognised first.
TExternalSource::TPrepared TExternalSource::Prepare(const QString& AProgram, double ASeconds,
                                                    std::unique_ptr<TFrameworkAdapter> AAdapter) {
  TPrepared prepared;
  if (AAdapter == nullptr) {
    const fw::TRecognition recognition = fw::RecognizeProgram(AProgram, ASeconds);
    if (!recognition.Ok()) {
      prepared.Error = recognition.Error;
      return prepared;
    }
    AAdapter = MakeAdapter(recognition.Framework);
  }
  prepared.Listing = AAdapter->List(AProgram, ASeconds);
  // Handed back even when the listing failed, so that Adopt can keep it and a later Load need not
  // recognise the program again.
  prepared.Adapter = std::move(AAdapter);
  if (!prepared.Listing.Ok()) {
    const std::string program = AProgram.toStdString();
    const std::string& error = prepared.Listing.Error;
    // The path is put in front only when the error does not name the program already, so it does
    // not appear twice.
    prepared.Error = error.find(program) == std::string::npos ? program + ": " + error : error;
  }
  return prepared;
}

// The old tests are taken out first, so after a failure the source is empty and does not show a
// stale listing. The adapter is stored before the error is looked at, because Load has moved it
// out of FAdapter and would otherwise lose it.
bool TExternalSource::Adopt(TPrepared APrepared) {
  Unfile();
  FError = std::move(APrepared.Error);
  if (APrepared.Adapter != nullptr)
    FAdapter = std::move(APrepared.Adapter);
  if (!FError.empty())
    return false;
  File(APrepared.Listing);
  return true;
}

bool TExternalSource::Load(double ASeconds) {
  return Adopt(Prepare(FProgram, ASeconds, std::move(FAdapter)));
}

void TExternalSource::File(const fw::TListing& AListing) {
  using testing::TTestNodeKind;
  // FIndex stores positions in this copy, so it must not be reordered or shortened while the nodes
  // are filed.
  FListing = AListing.Tests;
  // Two programs of one file name, from two folders, are two nodes, the later named "NAME (2)".
  const std::string name = Name().toStdString();
  std::string unique = name;
  // The numbers rise until a name is free: with "tests" and "tests (2)" already under the root,
  // the next becomes "tests (3)".
  for (int count = 2;
       std::any_of(FRegistry.Root().Children().begin(), FRegistry.Root().Children().end(),
                   [&](const auto& AChild) { return AChild->Name() == unique; });
       ++count)
    unique = name + " (" + std::to_string(count) + ")";
  FRoot = &FRegistry.AddForeign(FRegistry.Root(), TTestNodeKind::Path, unique);
  std::map<std::string, testing::TTestNode*> suites;
  // Counts names under each parent, so equal names in different suites stay as they are.
  std::map<std::pair<const testing::TTestNode*, std::string>, int> seen;
  for (std::size_t i = 0; i < FListing.size(); ++i) {
    const fw::TListedTest& listed = FListing[i];
    testing::TTestNode* parent = FRoot;
    if (!listed.Suite.empty()) {
      // A reference into the map: the node assigned below is stored there, and later tests of the
      // suite find it.
      testing::TTestNode*& suite = suites[listed.Suite];
      if (suite == nullptr)
        suite = &FRegistry.AddForeign(*FRoot, TTestNodeKind::Suite, listed.Suite);
      parent = suite;
    }
    std::string name = listed.Shown();
    // Two tests shown as "adds" under one parent become "adds" and "adds (2)". Only the node's
    // name changes; the listing keeps the name that the program knows and the selection needs.
    const int count = ++seen[{parent, name}];
    if (count > 1)
      name += " (" + std::to_string(count) + ")";
    FIndex.emplace(&FRegistry.AddForeign(*parent, TTestNodeKind::Test, std::move(name)), i);
  }
}

// May be called when nothing is filed. The index and the listing are cleared together, since one
// holds positions in the other.
void TExternalSource::Unfile() {
  if (FRoot != nullptr)
    FRegistry.RemoveForeign(*FRoot);
  FRoot = nullptr;
  FIndex.clear();
  FListing.clear();
}

// Null for a node that this source did not file. The pointer leads into FListing, so it is good
// only until the next Adopt.
const fw::TListedTest* TExternalSource::Listed(const testing::TTestNode* ATest) const {
  const auto found = FIndex.find(ATest);
  return found != FIndex.end() ? &FListing[found->second] : nullptr;
}

bool TExternalSource::IsDisabled(const testing::TTestNode* ATest) const {
  const fw::TListedTest* listed = Listed(ATest);
  return listed != nullptr && listed->Disabled;
}

// Keeps the batch's order and leaves out nodes this source does not know. The reader names tests
// by their place in this result, so the places agree with ABatch only when every node in it is
// from this source.
std::vector<fw::TListedTest> TExternalSource::ListedOf(
    const std::vector<const testing::TTestNode*>& ABatch) const {
  std::vector<fw::TListedTest> listed;
  listed.reserve(ABatch.size());
  for (const testing::TTestNode* test : ABatch)
    if (const fw::TListedTest* found = Listed(test))
      listed.push_back(*found);
  return listed;
}

// A disabled test in the batch turns the option on for the whole command, because without it
// doctest, for one, would not run that test.
bool TExternalSource::AlsoRunDisabled(const std::vector<fw::TListedTest>& ABatch) const {
  return FAlsoRunDisabled ||
         std::any_of(ABatch.begin(), ABatch.end(),
                     [](const fw::TListedTest& ATest) { return ATest.Disabled; });
}

std::size_t TExternalSource::Fit(const std::vector<const testing::TTestNode*>& ABatch) const {
  // Halved until one command runs the front: a framework may need a run per group of tests.
  std::vector<fw::TListedTest> listed = ListedOf(ABatch);
  // Ten tests that need several runs are cut to 5, then to 2, until one run is enough, so the
  // answer need not be the largest possible front. The option for disabled tests is worked out
  // anew each time, as the shorter front may hold none.
  while (listed.size() > 1 &&
         FAdapter->RunArguments(listed, FListing, AlsoRunDisabled(listed)).size() > 1)
    listed.resize(listed.size() / 2);
  // At least 1 even for an empty batch, so a caller that advances by this count cannot stand
  // still.
  return std::max<std::size_t>(listed.size(), 1);
}

TChildCommand TExternalSource::BatchCommand(
    const std::vector<const testing::TTestNode*>& ABatch) const {
  // The same inputs as in Fit, so a batch cut to the size Fit gave yields a single run here.
  const std::vector<fw::TListedTest> listed = ListedOf(ABatch);
  // The batch fits one command (Fit); should it not, the tests its child never starts go to
  // the next child.
  const std::vector<QStringList> runs =
      FAdapter->RunArguments(listed, FListing, AlsoRunDisabled(listed));
  return {FProgram, runs.empty() ? QStringList() : runs.front(),
          fw::ChildEnvironment(QProcessEnvironment::systemEnvironment())};
}

// ABatch must be the batch given to BatchCommand, in the same order, because the events carry only
// places in it.
std::unique_ptr<TEventReader> TExternalSource::NewReader(
    const std::vector<const testing::TTestNode*>& ABatch, TEventSink ASink) const {
  return std::make_unique<TBatchReader>(*FAdapter, ListedOf(ABatch), std::move(ASink));
}

}  // namespace orvane::runner

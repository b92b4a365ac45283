// A test executable of another framework as a source of tests (runner.testsource.hpp).
//
// TFrameworkAdapter is what each framework unit (runner.googletest.hpp, runner.catch2.hpp,
// runner.doctest.hpp) offers the source: the listing of a program's tests, the arguments that
// run exactly a batch of them, and a reader of the run's output that emits the framework's
// events as they happen. MakeAdapter gives the adapter of a recognised framework.
//
// TExternalSource lists its program once (Load) and files its tests in the test tree as a node
// named after the program's file, with a node per suite (GoogleTest's test suite, doctest's
// test suite; Catch2 has none, so its tests sit right below the program) and a node per test,
// named as the tree shows it (with GoogleTest's TypeParam or GetParam() beside it). Two tests
// of one name stay two: the later ones are named "NAME (2)" and so on, and so are two programs
// of one file name. A program that cannot be
// read, started or listed keeps an Error and files no test.
//
// Its children run in the environment of the runner without the variables through which a
// framework would shard, filter or report by itself (frameworks::ChildEnvironment): the runner
// shards, filters and reports for them.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runner.framework.hpp"
#include "runner.testsource.hpp"
#include "testing.registry.hpp"

namespace orvane::runner {

class TFrameworkAdapter {
 public:
  virtual ~TFrameworkAdapter() = default;

  virtual frameworks::TFramework Framework() const noexcept = 0;
  // Runs the program's listing, to its end or to ASeconds, and reads it; a listing that cannot
  // be had or read is a TListing with an Error, never an empty list.
  virtual frameworks::TListing List(const QString& AProgram, double ASeconds) const = 0;
  // The argument lists that run exactly ABatch out of AListing (several when one would be too
  // long); AAlsoRunDisabled lets disabled tests of the batch run.
  virtual std::vector<QStringList> RunArguments(
      const std::vector<frameworks::TListedTest>& ABatch,
      const std::vector<frameworks::TListedTest>& AListing, bool AAlsoRunDisabled) const = 0;
  // A reader of one run's output.
  virtual std::unique_ptr<frameworks::TOutputParser> NewParser(
      frameworks::TEventSink ASink) const = 0;
};

std::unique_ptr<TFrameworkAdapter> MakeAdapter(frameworks::TFramework AFramework);

class TExternalSource : public TTestSource {
 public:
  // How many tests one child gets at most, when each test does not run alone.
  static constexpr std::size_t kMostPerBatch = 1024;

  // AProgram: the executable's path. AAdapter may be null: Load then recognises the framework.
  TExternalSource(QString AProgram, testing::TTestRegistry& ARegistry,
                  std::unique_ptr<TFrameworkAdapter> AAdapter = nullptr);
  ~TExternalSource() override;
  TExternalSource(const TExternalSource&) = delete;
  TExternalSource& operator=(const TExternalSource&) = delete;

  // One test per child (--isolate-each); used from the next batch.
  void SetIsolateEach(bool AIsolate) noexcept { FIsolateEach = AIsolate; }
  // Whether batches let their disabled tests run; a test named alone always runs.
  void SetAlsoRunDisabled(bool AAlso) noexcept { FAlsoRunDisabled = AAlso; }

  // What a load finds before it files anything: the adapter and the listing, or an Error.
  struct TPrepared {
    std::unique_ptr<TFrameworkAdapter> Adapter;
    frameworks::TListing Listing;
    std::string Error;
  };
  // Recognises AProgram's framework when AAdapter is null and lists its tests within ASeconds.
  // It runs processes and touches no tree, so a window calls it off its own thread.
  static TPrepared Prepare(const QString& AProgram, double ASeconds,
                           std::unique_ptr<TFrameworkAdapter> AAdapter = nullptr);
  // Files what Prepare found for this source's program, in place of what was filed before;
  // false, with Error, when Prepare failed.
  bool Adopt(TPrepared APrepared);
  // Prepare and Adopt in one: false, with Error, when either fails. Called again, it lists anew.
  bool Load(double ASeconds);
  const std::string& Error() const noexcept { return FError; }
  // Whether the framework is known: false when Load failed before the listing, because the
  // program cannot be read or is none of the three.
  bool Recognised() const noexcept { return FAdapter != nullptr; }
  const QString& Program() const noexcept { return FProgram; }
  const TFrameworkAdapter* Adapter() const noexcept { return FAdapter.get(); }
  // The listed test of a node of this source, or null.
  const frameworks::TListedTest* Listed(const testing::TTestNode* ATest) const;
  bool IsDisabled(const testing::TTestNode* ATest) const;

  QString Name() const override;
  testing::TTestNode* Root() const override { return FRoot; }
  std::size_t MaxBatch() const override { return FIsolateEach ? 1 : kMostPerBatch; }
  std::size_t Fit(const std::vector<const testing::TTestNode*>& ABatch) const override;
  TChildCommand BatchCommand(const std::vector<const testing::TTestNode*>& ABatch) const override;
  std::unique_ptr<TEventReader> NewReader(const std::vector<const testing::TTestNode*>& ABatch,
                                          TEventSink ASink) const override;

 private:
  void File(const frameworks::TListing& AListing);
  void Unfile();
  bool AlsoRunDisabled(const std::vector<frameworks::TListedTest>& ABatch) const;
  std::vector<frameworks::TListedTest> ListedOf(
      const std::vector<const testing::TTestNode*>& ABatch) const;

  QString FProgram;
  testing::TTestRegistry& FRegistry;
  std::unique_ptr<TFrameworkAdapter> FAdapter;
  bool FIsolateEach = false;
  bool FAlsoRunDisabled = false;
  std::string FError;
  testing::TTestNode* FRoot = nullptr;
  std::vector<frameworks::TListedTest> FListing;
  std::unordered_map<const testing::TTestNode*, std::size_t> FIndex;  // node to FListing
};

}  // namespace orvane::runner

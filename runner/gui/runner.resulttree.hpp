// The runner's view of the registry as plain C++: one node per registry node, which tests are
// ticked, which tests are running, the last outcome of each test, and under a failed or
// erroneous test the detail rows: its message, where the failed assertion is when that is known,
// and its exception class; for a test whose checks failed, one row per failure with its place
// instead of the first two; under a skipped test, its reason. Nothing here knows about Qt; the
// item model adapts it.
//
// Only tests hold a tick of their own; a suite or path is ticked when all tests below it are,
// unticked when none is, partly ticked otherwise. A suite's outcome is the worst outcome of the
// tests below it that ran.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing.registry.hpp"
#include "testing.run.hpp"

namespace orvane::runner {

enum class TTickState { Unticked, PartlyTicked, Ticked };
enum class TDetailKind {
  None,
  Message,
  Location,
  ExceptionClass,
  Failure,  // one of TTestResult::Failures: "file:line: message", or the message alone
};

class TResultNode {
 public:
  TResultNode(testing::TTestNode* ATest, TResultNode* AParent);
  TResultNode(TDetailKind ADetail, std::string AText, TResultNode* AParent);
  TResultNode(const TResultNode&) = delete;
  TResultNode& operator=(const TResultNode&) = delete;

  // The registry node; null for a detail row.
  testing::TTestNode* Test() const noexcept { return FTest; }
  bool IsTest() const noexcept;
  bool IsDetail() const noexcept { return FDetail != TDetailKind::None; }
  TDetailKind Detail() const noexcept { return FDetail; }
  // The registry node's name, or the detail row's text.
  const std::string& Text() const noexcept;
  // The registry path ("TActionManager/TActionManagerTestCase/RunX"); empty for the root and
  // for detail rows. Used as the node's key in the settings file.
  const std::string& Key() const noexcept { return FKey; }

  TResultNode* Parent() const noexcept { return FParent; }
  const std::vector<std::unique_ptr<TResultNode>>& Children() const noexcept { return FChildren; }
  int Row() const noexcept;

  // A test's last result; Outcome is NotRun before it ran.
  const testing::TTestResult& Result() const noexcept { return FResult; }
  // Whether a run has started the test and not yet ended it; its result is then the one of
  // before (NotRun after a reset).
  bool IsRunning() const noexcept { return FRunning; }

 private:
  friend class TResultTree;
  testing::TTestNode* FTest = nullptr;
  TDetailKind FDetail = TDetailKind::None;
  std::string FText;
  std::string FKey;
  TResultNode* FParent;
  std::vector<std::unique_ptr<TResultNode>> FChildren;
  bool FTicked = true;    // tests only
  bool FRunning = false;  // tests only
  testing::TTestResult FResult;
};

class TResultTree {
 public:
  // Mirrors ARoot and everything below it; every test starts ticked and not run.
  explicit TResultTree(testing::TTestNode& ARoot);

  TResultNode& Root() noexcept { return *FRoot; }
  const TResultNode& Root() const noexcept { return *FRoot; }

  TTickState Tick(const TResultNode& ANode) const;
  // Ticks or unticks every test at or below ANode. Detail rows have no tick.
  void SetTicked(TResultNode& ANode, bool ATicked);
  // The ticked tests at or below ANode, in tree order.
  std::vector<TResultNode*> TickedTests(TResultNode& ANode);
  // The tests at or below ANode, in tree order.
  std::vector<TResultNode*> Tests(TResultNode& ANode);
  std::vector<const TResultNode*> Tests(const TResultNode& ANode) const;

  // The node mirroring a registry node, or null.
  TResultNode* Find(const testing::TTestNode* ATest);
  TResultNode* FindByKey(const std::string& AKey);

  // A test's outcome, or for another node the worst outcome of the tests below it that ran
  // (error, then failed, then passed); NotRun when none ran.
  testing::TTestOutcome Outcome(const TResultNode& ANode) const;

  // The adapter removes and adds detail rows between its begin/end calls, so the steps apart:
  // Forgets the detail rows under ATest.
  void RemoveDetails(TResultNode& ATest);
  // Stores AResult as ATest's result (without touching its detail rows); the test no longer
  // runs.
  void SetResult(TResultNode& ATest, const testing::TTestResult& AResult);
  // Marks a test as running or not.
  void SetRunning(TResultNode& ATest, bool ARunning);
  // The running tests at or below ANode, in tree order.
  std::vector<TResultNode*> RunningTests(TResultNode& ANode);
  // How many detail rows ATest's stored result calls for, and adding them.
  int DetailCount(const TResultNode& ATest) const;
  void AddDetails(TResultNode& ATest);

 private:
  void Mirror(TResultNode& ANode);
  // One walk for both constnesses: TNode is TResultNode or const TResultNode.
  template <typename TNode>
  static void CollectTests(TNode& ANode, bool AOnlyTicked, std::vector<TNode*>& AOut);
  // The first node at or below ANode, in tree order, that AMatches; null when none does.
  template <typename TPredicate>
  static TResultNode* FindIf(TResultNode& ANode, const TPredicate& AMatches);

  std::unique_ptr<TResultNode> FRoot;
  // Find's index: a run looks up every test it starts and ends.
  std::unordered_map<const testing::TTestNode*, TResultNode*> FByTest;
};

}  // namespace orvane::runner

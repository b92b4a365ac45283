/*
 * Mirrors a tree of test nodes and gives each test in it a tick, a result and, after a failure or
 * error, detail children. Ticks and results are stored at tests alone; those of a group are worked
 * out from its descendants at each call, so there is no group state to keep in step. Details share
 * the child lists with mirrored nodes, which is why the walks check for them. For a rerun the
 * order is RemoveDetails, SetResult, AddDetails, because AddDetails leaves a test that already has
 * children as it is.
 */
#include "runner.resulttree.hpp"

#include <functional>

namespace orvane::runner {

using testing::TTestNodeKind;
using testing::TTestOutcome;

// ATest must not be null, and must outlive the node, which keeps the pointer but computes the path
// once.
TResultNode::TResultNode(testing::TTestNode* ATest, TResultNode* AParent)
    : FTest(ATest), FKey(ATest->Path("/")), FParent(AParent) {}

TResultNode::TResultNode(TDetailKind ADetail, std::string AText, TResultNode* AParent)
    : FDetail(ADetail), FText(std::move(AText)), FParent(AParent) {}

bool TResultNode::IsTest() const noexcept {
  return FTest != nullptr && FTest->Kind() == TTestNodeKind::Test;
}

const std::string& TResultNode::Text() const noexcept {
  return FTest != nullptr ? FTest->Name() : FText;
}

int TResultNode::Row() const noexcept {
  return FParent != nullptr ? testing::detail::IndexAmong(FParent->FChildren, this) : 0;
}

TResultTree::TResultTree(testing::TTestNode& ARoot)
    : FRoot(std::make_unique<TResultNode>(&ARoot, nullptr)) {
  Mirror(*FRoot);
}

// Children are held by unique_ptr, so a node keeps its address, and its children's parent pointers
// stay valid, while the lists grow.
void TResultTree::Mirror(TResultNode& ANode) {
  for (const auto& child : ANode.FTest->Children()) {
    ANode.FChildren.push_back(std::make_unique<TResultNode>(child.get(), &ANode));
    Mirror(*ANode.FChildren.back());
  }
}

TTickState TResultTree::Tick(const TResultNode& ANode) const {
  if (ANode.IsTest())
    return ANode.FTicked ? TTickState::Ticked : TTickState::Unticked;
  // With one of two tests ticked, any is true and all is false, which gives PartlyTicked; a group
  // without tests is Unticked.
  bool any = false, all = true, seen = false;
  std::function<void(const TResultNode&)> visit = [&](const TResultNode& ANext) {
    for (const auto& child : ANext.FChildren) {
      if (child->IsTest()) {
        seen = true;
        any = any || child->FTicked;
        all = all && child->FTicked;
      } else if (!child->IsDetail()) {
        visit(*child);
      }
    }
  };
  visit(ANode);
  if (!seen || !any)
    return TTickState::Unticked;
  return all ? TTickState::Ticked : TTickState::PartlyTicked;
}

void TResultTree::SetTicked(TResultNode& ANode, bool ATicked) {
  for (TResultNode* test : Tests(ANode))
    test->FTicked = ATicked;
}

// Appends in tree order without clearing AOut, and stops at a test, so its details are never
// visited.
void TResultTree::CollectTests(TResultNode& ANode, bool AOnlyTicked,
                               std::vector<TResultNode*>& AOut) {
  if (ANode.IsTest()) {
    if (!AOnlyTicked || ANode.FTicked)
      AOut.push_back(&ANode);
    return;
  }
  for (const auto& child : ANode.FChildren)
    if (!child->IsDetail())
      CollectTests(*child, AOnlyTicked, AOut);
}

std::vector<TResultNode*> TResultTree::TickedTests(TResultNode& ANode) {
  std::vector<TResultNode*> tests;
  CollectTests(ANode, true, tests);
  return tests;
}

std::vector<TResultNode*> TResultTree::Tests(TResultNode& ANode) {
  std::vector<TResultNode*> tests;
  CollectTests(ANode, false, tests);
  return tests;
}

std::vector<const TResultNode*> TResultTree::Tests(const TResultNode& ANode) const {
  // Collecting changes nothing; the one walk serves both forms.
  std::vector<TResultNode*> found;
  const_cast<TResultTree*>(this)->CollectTests(const_cast<TResultNode&>(ANode), false, found);
  // The range constructor adds const to each pointer; the vector types do not convert directly.
  return {found.begin(), found.end()};
}

TResultNode* TResultTree::Find(const testing::TTestNode* ATest) {
  std::function<TResultNode*(TResultNode&)> visit = [&](TResultNode& ANode) -> TResultNode* {
    if (ANode.FTest == ATest)
      return &ANode;
    for (const auto& child : ANode.FChildren)
      if (TResultNode* found = visit(*child))
        return found;
    return nullptr;
  };
  // Detail nodes have a null FTest, so a null ATest would match the first of them.
  return ATest != nullptr ? visit(*FRoot) : nullptr;
}

TResultNode* TResultTree::FindByKey(const std::string& AKey) {
  std::function<TResultNode*(TResultNode&)> visit = [&](TResultNode& ANode) -> TResultNode* {
    if (!ANode.IsDetail() && ANode.FKey == AKey)
      return &ANode;
    for (const auto& child : ANode.FChildren)
      if (TResultNode* found = visit(*child))
        return found;
    return nullptr;
  };
  return visit(*FRoot);
}

// The worst outcome below a group wins: passed, error and not run rank 1, 3 and 0 and give Error.
// Passed outranks NotRun, so a group with one passed test and the rest not run is Passed.
TTestOutcome TResultTree::Outcome(const TResultNode& ANode) const {
  if (ANode.IsTest())
    return ANode.FResult.Outcome;
  TTestOutcome worst = TTestOutcome::NotRun;
  auto rank = [](TTestOutcome AOutcome) {
    switch (AOutcome) {
      case TTestOutcome::NotRun:
        return 0;
      case TTestOutcome::Passed:
        return 1;
      case TTestOutcome::Failed:
        return 2;
      case TTestOutcome::Error:
        return 3;
    }
    return 0;
  };
  for (const auto& child : ANode.FChildren) {
    if (child->IsDetail())
      continue;
    TTestOutcome outcome = Outcome(*child);
    if (rank(outcome) > rank(worst))
      worst = outcome;
  }
  return worst;
}

// Destroys the detail nodes, so pointers to them end here. A group is left alone, as its children
// are the mirrored tree.
void TResultTree::RemoveDetails(TResultNode& ATest) {
  if (ATest.IsTest())
    ATest.FChildren.clear();
}

void TResultTree::SetResult(TResultNode& ATest, const testing::TTestResult& AResult) {
  if (ATest.IsTest())
    ATest.FResult = AResult;
}

// Depends on the result, not on the children present, and must equal the number of nodes
// AddDetails appends.
int TResultTree::DetailCount(const TResultNode& ATest) const {
  const auto outcome = ATest.FResult.Outcome;
  if (!ATest.IsTest() || (outcome != TTestOutcome::Failed && outcome != TTestOutcome::Error))
    return 0;
  return 2;
}

void TResultTree::AddDetails(TResultNode& ATest) {
  if (DetailCount(ATest) == 0 || !ATest.FChildren.empty())
    return;
  ATest.FChildren.push_back(
      std::make_unique<TResultNode>(TDetailKind::Message, ATest.FResult.Message, &ATest));
  ATest.FChildren.push_back(std::make_unique<TResultNode>(TDetailKind::ExceptionClass,
                                                          ATest.FResult.ExceptionClass, &ATest));
}

}  // namespace orvane::runner

/*
 * Mirrors the registry once into nodes owned from the root down, then keeps ticks, results and
 * running flags on the tests alone. What a suite shows is computed on demand by walking down to
 * its tests, so nothing has to be passed upwards when a test changes. A new result takes steps in
 * a fixed order: RemoveDetails, SetResult, DetailCount, then AddDetails, because the last two read
 * the stored result and AddDetails does nothing while old rows remain.
 */
#include "runner.resulttree.hpp"

namespace orvane::runner {

using testing::TTestNodeKind;
using testing::TTestOutcome;

// ATest must not be null. The path is taken once, here, while Text asks the registry node for its
// name on each call.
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

// Looked up instead of stored, so it stays right as siblings come and go; the root is row 0.
int TResultNode::Row() const noexcept {
  return FParent != nullptr ? testing::detail::IndexAmong(FParent->FChildren, this) : 0;
}

TResultTree::TResultTree(testing::TTestNode& ARoot)
    : FRoot(std::make_unique<TResultNode>(&ARoot, nullptr)) {
  Mirror(*FRoot);
}

// The children are held by unique_ptr, so a growing vector moves the pointers but not the nodes,
// and the addresses in FByTest and FParent stay valid. Detail rows never enter the index, so
// clearing them leaves no stale entry.
void TResultTree::Mirror(TResultNode& ANode) {
  FByTest.emplace(ANode.FTest, &ANode);
  for (const auto& child : ANode.FTest->Children()) {
    ANode.FChildren.push_back(std::make_unique<TResultNode>(child.get(), &ANode));
    Mirror(*ANode.FChildren.back());
  }
}

// With two of three tests ticked, any is true and all is false, giving PartlyTicked. Without tests
// all stays true, so any is checked first and the node counts as unticked.
TTickState TResultTree::Tick(const TResultNode& ANode) const {
  if (ANode.IsTest())
    return ANode.FTicked ? TTickState::Ticked : TTickState::Unticked;
  bool any = false, all = true;
  for (const TResultNode* test : Tests(ANode)) {
    any = any || test->FTicked;
    all = all && test->FTicked;
  }
  if (!any)
    return TTickState::Unticked;
  return all ? TTickState::Ticked : TTickState::PartlyTicked;
}

void TResultTree::SetTicked(TResultNode& ANode, bool ATicked) {
  for (TResultNode* test : Tests(ANode))
    test->FTicked = ATicked;
}

template <typename TNode>
void TResultTree::CollectTests(TNode& ANode, bool AOnlyTicked, std::vector<TNode*>& AOut) {
  if (ANode.IsTest()) {
    if (!AOnlyTicked || ANode.FTicked)
      AOut.push_back(&ANode);
    return;
  }
  // The template argument is spelled out because a unique_ptr yields a non-const node even under a
  // const parent; deduction would then clash with a vector of const pointers.
  for (const auto& child : ANode.FChildren)
    if (!child->IsDetail())
      CollectTests<TNode>(*child, AOnlyTicked, AOut);
}

template <typename TPredicate>
TResultNode* TResultTree::FindIf(TResultNode& ANode, const TPredicate& AMatches) {
  if (AMatches(ANode))
    return &ANode;
  for (const auto& child : ANode.FChildren)
    if (TResultNode* found = FindIf(*child, AMatches))
      return found;
  return nullptr;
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
  std::vector<const TResultNode*> tests;
  CollectTests(ANode, false, tests);
  return tests;
}

TResultNode* TResultTree::Find(const testing::TTestNode* ATest) {
  if (ATest == nullptr)
    return nullptr;
  const auto found = FByTest.find(ATest);
  return found != FByTest.end() ? found->second : nullptr;
}

// Walks the tree, unlike Find, and returns the first match in tree order. Detail rows are left out
// because their keys are empty.
TResultNode* TResultTree::FindByKey(const std::string& AKey) {
  return FindIf(*FRoot, [&AKey](const TResultNode& ANode) {
    return !ANode.IsDetail() && ANode.FKey == AKey;
  });
}

TTestOutcome TResultTree::Outcome(const TResultNode& ANode) const {
  if (ANode.IsTest())
    return ANode.FResult.Outcome;
  TTestOutcome worst = TTestOutcome::NotRun;
  // Ranks make the order independent of the enum's values. Skipped is below Passed, so a suite
  // with passed, skipped and failed tests compares 2, 1 and 3 and shows Failed, while one with
  // only skipped tests shows Skipped.
  auto rank = [](TTestOutcome AOutcome) {
    switch (AOutcome) {
      case TTestOutcome::NotRun:
        return 0;
      case TTestOutcome::Skipped:
        return 1;
      case TTestOutcome::Passed:
        return 2;
      case TTestOutcome::Failed:
        return 3;
      case TTestOutcome::Error:
        return 4;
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

// Destroys the detail nodes, so pointers to them must not be used afterwards.
void TResultTree::RemoveDetails(TResultNode& ATest) {
  if (ATest.IsTest())
    ATest.FChildren.clear();
}

void TResultTree::SetResult(TResultNode& ATest, const testing::TTestResult& AResult) {
  if (!ATest.IsTest())
    return;
  ATest.FResult = AResult;
  ATest.FRunning = false;
}

void TResultTree::SetRunning(TResultNode& ATest, bool ARunning) {
  if (ATest.IsTest())
    ATest.FRunning = ARunning;
}

std::vector<TResultNode*> TResultTree::RunningTests(TResultNode& ANode) {
  std::vector<TResultNode*> running;
  for (TResultNode* test : Tests(ANode))
    if (test->FRunning)
      running.push_back(test);
  return running;
}

// Must equal the number of rows AddDetails appends, since the model announces rows before they are
// inserted. Two recorded failures give 3 rows, the last being the exception class; without such
// records there are 2, or 3 with a location.
int TResultTree::DetailCount(const TResultNode& ATest) const {
  if (!ATest.IsTest())
    return 0;
  const testing::TTestResult& result = ATest.FResult;
  if (result.Outcome == TTestOutcome::Skipped)
    return result.Message.empty() ? 0 : 1;
  if (result.Outcome != TTestOutcome::Failed && result.Outcome != TTestOutcome::Error)
    return 0;
  if (!result.Failures.empty())
    return static_cast<int>(result.Failures.size()) + 1;
  return result.Location().empty() ? 2 : 3;
}

void TResultTree::AddDetails(TResultNode& ATest) {
  // Rows already present stop a second call from adding them twice.
  if (DetailCount(ATest) == 0 || !ATest.FChildren.empty())
    return;
  const testing::TTestResult& result = ATest.FResult;
  auto add = [&ATest](TDetailKind AKind, std::string AText) {
    ATest.FChildren.push_back(std::make_unique<TResultNode>(AKind, std::move(AText), &ATest));
  };
  if (result.Outcome == TTestOutcome::Skipped) {
    add(TDetailKind::Message, result.Message);
    return;
  }
  if (!result.Failures.empty()) {
    for (const testing::TFailureRecord& failure : result.Failures) {
      const std::string location = failure.Location();
      add(TDetailKind::Failure,
          location.empty() ? failure.Message : location + ": " + failure.Message);
    }
  } else {
    add(TDetailKind::Message, result.Message);
    if (std::string location = result.Location(); !location.empty())
      add(TDetailKind::Location, std::move(location));
  }
  // Added even when the class name is empty, because DetailCount has counted this row.
  add(TDetailKind::ExceptionClass, result.ExceptionClass);
}

}  // namespace orvane::runner

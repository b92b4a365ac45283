/*
 * Builds and searches a tree of nodes in which test case classes are filed. Registration uses a
 * class's factory to make a complete detached suite with one instance per test, then walks the
 * path from the root, adds missing nodes and hangs the suite below the last one. Parents own their
 * children and children point back with a raw pointer, so names and paths are worked out by
 * walking up, while collecting, counting and finding walk down.
 */
#include "testing.registry.hpp"

#include <stdexcept>

namespace orvane::testing {

TTestNode::TTestNode(TTestNodeKind AKind, std::string AName, TTestNode* AParent)
    : FKind(AKind), FName(std::move(AName)), FParent(AParent) {}

TTestNode::~TTestNode() = default;

int TTestNode::IndexInParent() const noexcept {
  return FParent != nullptr ? detail::IndexAmong(FParent->FChildren, this) : 0;
}

std::string TTestNode::Path(std::string_view ASeparator) const {
  if (FParent == nullptr)
    return {};
  // The root answers an empty string, so a node directly below it gets its bare name without a
  // leading separator. With "A" below the root and "B" below "A", the calls yield "", "A" and then
  // "A/B".
  std::string above = FParent->Path(ASeparator);
  return above.empty() ? FName : above + std::string(ASeparator) + FName;
}

std::string TTestNode::SuitePath() const {
  const TTestNode* node = this;
  // A test and its suite stop at the same suite node and so answer the same path. From a path node
  // the walk runs off the root and ends with null.
  while (node != nullptr && node->FKind != TTestNodeKind::Suite)
    node = node->FParent;
  if (node == nullptr || node->FParent == nullptr)
    return {};
  return node->FParent->Path(".");
}

std::string TTestNode::ClassName() const {
  if (FKind == TTestNodeKind::Suite)
    return FName;
  if (FKind == TTestNodeKind::Test && FParent != nullptr)
    return FParent->FName;
  return {};
}

std::vector<TTestNode*> TTestNode::Tests() {
  std::vector<TTestNode*> tests;
  if (FKind == TTestNodeKind::Test)
    tests.push_back(this);
  for (const auto& child : FChildren) {
    std::vector<TTestNode*> below = child->Tests();
    tests.insert(tests.end(), below.begin(), below.end());
  }
  return tests;
}

std::size_t TTestNode::CountTests() const {
  std::size_t count = FKind == TTestNodeKind::Test ? 1 : 0;
  for (const auto& child : FChildren)
    count += child->CountTests();
  return count;
}

TTestNode* TTestNode::AddChild(TTestNodeKind AKind, std::string AName) {
  // Growing the vector moves the unique_ptrs but not the nodes, so the returned pointer outlasts
  // later additions.
  FChildren.push_back(std::make_unique<TTestNode>(AKind, std::move(AName), this));
  return FChildren.back().get();
}

TTestRegistry::TTestRegistry() : FRoot(TTestNodeKind::Root, "All tests", nullptr) {}

TTestNode& TTestRegistry::Register(std::string_view ASuitePath, const TTestCaseClass& AClass) {
  if (!AClass.Create)
    throw std::invalid_argument("The test case class \"" + AClass.Name + "\" cannot be created.");

  // Build the suite fully before filing it, so a class that fails leaves the tree unchanged.
  std::unique_ptr<TTestCase> probe = AClass.Create();
  std::vector<std::string> names = probe->TestMethodNames();
  if (names.empty())
    throw std::invalid_argument("The test case class \"" + AClass.Name + "\" declares no tests.");
  auto suite = std::make_unique<TTestNode>(TTestNodeKind::Suite, AClass.Name, nullptr);
  suite->FHooks = AClass.Hooks;
  for (std::size_t i = 0; i < names.size(); ++i) {
    TTestNode* test = suite->AddChild(TTestNodeKind::Test, names[i]);
    // The probe that listed the names becomes the first test's instance. A class with three tests
    // is thus created three times, not four.
    test->FTestCase = i == 0 ? std::move(probe) : AClass.Create();
    test->FTestCase->SelectTest(names[i]);
  }

  std::vector<std::string> parts;
  if (!ASuitePath.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t dot = ASuitePath.find('.', start);
      // For the last name dot is npos, and substr cuts the oversized count at the end. "A.B" gives
      // "A" with dot 1, then "B" from position 2.
      std::string_view part = ASuitePath.substr(start, dot - start);
      // "A..B", ".A" and "A." all end here, before any path node is made.
      if (part.empty())
        throw std::invalid_argument("The suite path \"" + std::string(ASuitePath) +
                                    "\" has an empty name in it.");
      parts.emplace_back(part);
      if (dot == std::string_view::npos)
        break;
      start = dot + 1;
    }
  }

  TTestNode* node = &FRoot;
  for (const std::string& part : parts) {
    TTestNode* next = nullptr;
    // The kind is compared too, so a suite whose name equals a part of the path is not used as a
    // container.
    for (const auto& child : node->FChildren)
      if (child->FKind == TTestNodeKind::Path && child->FName == part) {
        next = child.get();
        break;
      }
    node = next != nullptr ? next : node->AddChild(TTestNodeKind::Path, part);
  }
  suite->FParent = node;
  for (const auto& test : suite->FChildren)
    test->FParent = suite.get();
  node->FChildren.push_back(std::move(suite));
  return *node->FChildren.back();
}

TTestNode& TTestRegistry::AddForeign(TTestNode& AParent, TTestNodeKind AKind, std::string AName) {
  if (AKind == TTestNodeKind::Root)
    throw std::invalid_argument("A registry has one root.");
  return *AParent.AddChild(AKind, std::move(AName));
}

void TTestRegistry::RemoveForeign(TTestNode& ANode) {
  TTestNode* parent = ANode.FParent;
  if (parent == nullptr)
    return;
  auto& siblings = parent->FChildren;
  for (auto it = siblings.begin(); it != siblings.end(); ++it)
    if (it->get() == &ANode) {
      // Erasing destroys ANode and its subtree and invalidates the iterator, so the loop has to
      // end here. Later siblings move down one position.
      siblings.erase(it);
      return;
    }
}

namespace {

// The node below ANode whose path from there is APath: a child's whole name, then '/' and the
// rest below that child. Names may hold '/', so every child whose name fits is tried.
TTestNode* FindBelow(TTestNode& ANode, std::string_view APath) {
  // With children "a" and "a/b", the path "a/b" first tries "b" below "a"; if that finds nothing,
  // the loop goes on to the child "a/b". Among equal full paths the first in child order wins.
  for (const auto& child : ANode.Children()) {
    const std::string& name = child->Name();
    if (APath.substr(0, name.size()) != name)
      continue;
    if (APath.size() == name.size())
      return child.get();
    if (APath[name.size()] == '/')
      if (TTestNode* found = FindBelow(*child, APath.substr(name.size() + 1)))
        return found;
  }
  return nullptr;
}

}  // namespace

TTestNode* TTestRegistry::Find(std::string_view APath) {
  return APath.empty() ? &FRoot : FindBelow(FRoot, APath);
}

TTestRegistry& GetTestRegistry() {
  static TTestRegistry registry;
  return registry;
}

TTestNode& RegisterTest(std::string_view ASuitePath, const TTestCaseClass& AClass) {
  return GetTestRegistry().Register(ASuitePath, AClass);
}

TTestNode& RegisterTest(TTestRegistry& ARegistry, std::string_view ASuitePath,
                        const TTestCaseClass& AClass) {
  return ARegistry.Register(ASuitePath, AClass);
}

}  // namespace orvane::testing

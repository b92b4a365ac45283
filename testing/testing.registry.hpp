// The registry of tests: a tree under one root.
//
// RegisterTest(path, class) files the suite of a class under the node the path names. A path is
// a list of names separated by '.'; each name is a node, created on first use and reused by a
// later registration that names it again. The suite node is named after the class and holds one
// test node per test method (one per value of a data-driven test), in declaration order; each test
// node owns the instance that runs it, so running a test twice runs it twice on the same instance.
//
// Nodes never move once made and live as long as their registry; pointers to them stay valid.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing.testcase.hpp"

namespace orvane::testing {

namespace detail {

// The position of AChild among ASiblings, or -1 when it is not one of them; shared by every
// tree of owned nodes (the registry's and the runner's).
template <typename TNode>
int IndexAmong(const std::vector<std::unique_ptr<TNode>>& ASiblings, const TNode* AChild) noexcept {
  for (std::size_t i = 0; i < ASiblings.size(); ++i)
    if (ASiblings[i].get() == AChild)
      return static_cast<int>(i);
  return -1;
}

}  // namespace detail

enum class TTestNodeKind { Root, Path, Suite, Test };

class TTestNode {
 public:
  TTestNode(TTestNodeKind AKind, std::string AName, TTestNode* AParent);
  ~TTestNode();
  TTestNode(const TTestNode&) = delete;
  TTestNode& operator=(const TTestNode&) = delete;

  TTestNodeKind Kind() const noexcept { return FKind; }
  const std::string& Name() const noexcept { return FName; }
  TTestNode* Parent() const noexcept { return FParent; }
  const std::vector<std::unique_ptr<TTestNode>>& Children() const noexcept { return FChildren; }
  // The position among the parent's children; 0 for the root.
  int IndexInParent() const noexcept;

  // Names from below the root down to this node, joined with ASeparator.
  std::string Path(std::string_view ASeparator = "/") const;
  // The registration path above a suite or test ("TActionManager"); empty for the root.
  std::string SuitePath() const;
  // The class name of a suite, or of the suite a test belongs to; empty above suites.
  std::string ClassName() const;

  // The suite fixture of a suite node's class; empty for the other kinds.
  const TSuiteHooks& SuiteHooks() const noexcept { return FHooks; }

  // The instance of a test node; null for the other kinds.
  TTestCase* TestCase() const noexcept { return FTestCase.get(); }

  // Tests at or below this node, in tree order.
  std::vector<TTestNode*> Tests();
  std::size_t CountTests() const;

 private:
  friend class TTestRegistry;
  TTestNode* AddChild(TTestNodeKind AKind, std::string AName);

  TTestNodeKind FKind;
  std::string FName;
  TTestNode* FParent;
  std::vector<std::unique_ptr<TTestNode>> FChildren;
  std::unique_ptr<TTestCase> FTestCase;
  TSuiteHooks FHooks;
};

class TTestRegistry {
 public:
  TTestRegistry();
  TTestRegistry(const TTestRegistry&) = delete;
  TTestRegistry& operator=(const TTestRegistry&) = delete;

  TTestNode& Root() noexcept { return FRoot; }
  const TTestNode& Root() const noexcept { return FRoot; }

  // Files the suite of AClass under ASuitePath and answers the suite node. Throws
  // std::invalid_argument for an empty name in the path or a class without tests.
  TTestNode& Register(std::string_view ASuitePath, const TTestCaseClass& AClass);

  // Files a node of tests that another program runs (a test executable, its suites and tests)
  // as the last child of AParent, a node of this registry, and answers it. It holds no test
  // case: running it here is an error, and only the runner's source of that program runs it.
  // A name already among AParent's children is added again: two tests of one name are two.
  TTestNode& AddForeign(TTestNode& AParent, TTestNodeKind AKind, std::string AName);
  // Takes a node filed with AddForeign out of the tree, with everything below it.
  void RemoveForeign(TTestNode& ANode);

  // The node with this Path("/"), or null. A name may hold a '/' itself (a data-driven test's
  // does), so the path is matched against whole names, not split at every '/'.
  TTestNode* Find(std::string_view APath);

 private:
  TTestNode FRoot;
};

// The program's registry, made on first use, so registering from static initialisation is safe.
TTestRegistry& GetTestRegistry();

// Registers into the program's registry.
TTestNode& RegisterTest(std::string_view ASuitePath, const TTestCaseClass& AClass);
// Registers into another registry (the project's own tests keep theirs apart).
TTestNode& RegisterTest(TTestRegistry& ARegistry, std::string_view ASuitePath,
                        const TTestCaseClass& AClass);

}  // namespace orvane::testing

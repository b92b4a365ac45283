// Which tests a --filter pattern or an --exact path selects.
#include "runner.filter.hpp"

#include <string>

namespace orvane::runner {

namespace {

// '*' is any run of characters, everything else itself; the whole of APath must match.
bool Glob(std::string_view APath, std::string_view APattern) {
  // star is the last '*' met and resume the text position up to which it has matched so far; going
  // back to that one star is enough, since an earlier one need never take more.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < APath.size()) {
    if (p < APattern.size() && APattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < APattern.size() && APattern[p] == APath[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and the rest is tried again: *ab on aab fails at
      // the second a, then matches from there.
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

}  // namespace

// An empty pattern is found in every path, so it selects all tests.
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
    // Starts true only without patterns and paths; after that one match of either kind is enough,
    // and a test is added once.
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

}  // namespace orvane::runner

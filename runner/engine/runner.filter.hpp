// Which tests the command line's --filter and --exact select: a pattern selects the tests whose
// path (Suite/Class/Test) contains it, or, when it holds a '*', matches it as a whole ('*' is any
// text); an exact path selects the one test of that path. A test is selected when it passes any.
#pragma once

#include <QString>
#include <QStringList>

#include <string_view>
#include <vector>

#include "testing.registry.hpp"

namespace orvane::runner {

// Whether a test path passes one --filter pattern.
bool MatchesFilter(std::string_view APath, const QString& APattern);
// The tests of the registry, in registry order, that pass any of the patterns (all without one).
std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters);
// The same, where a test is also selected when its path equals one of AExactPaths; with neither
// patterns nor paths, every test.
std::vector<testing::TTestNode*> SelectTests(testing::TTestRegistry& ARegistry,
                                             const QStringList& AFilters,
                                             const QStringList& AExactPaths);

}  // namespace orvane::runner

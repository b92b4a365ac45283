// What the window tests ask of a TGUITestRunner: a node of its tree by key, the names of the
// tests its last run ran, and its counts line as plain text.
#pragma once

#include <QChar>
#include <QString>
#include <QTextDocumentFragment>

#include <stdexcept>
#include <string>
#include <vector>

#include "runner.guitestrunner.hpp"
#include "runner.resultmodel.hpp"

namespace orvane::runner::testsupport {

// The node of the tree with this key ("Suite/Class/Test"); throws when there is none.
inline TResultNode& Node(TGUITestRunner& AWindow, const std::string& AKey) {
  TResultNode* node = AWindow.Model().Tree().FindByKey(AKey);
  if (node == nullptr)
    throw std::invalid_argument("no node " + AKey);
  return *node;
}

inline std::vector<std::string> RanNames(const TGUITestRunner& AWindow) {
  std::vector<std::string> names;
  for (const auto& result : AWindow.LastResults().Results)
    names.push_back(result.TestName);
  return names;
}

inline QString PlainCounts(const TGUITestRunner& AWindow) {
  return QTextDocumentFragment::fromHtml(AWindow.CountsText())
      .toPlainText()
      .simplified()
      .replace(QChar::Nbsp, ' ');
}

}  // namespace orvane::runner::testsupport

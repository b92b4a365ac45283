// The examples of the README's section "Assertions and checks", as printed there: the package
// consumer test builds them against the installed layer, and runs them over consumer_headless.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing.registry.hpp"

// The code under test: splits a line at its commas.
std::vector<std::string> SplitCommas(const std::string& ALine) {
  if (ALine.size() > 1000)
    throw std::length_error("longer than 1000 characters");
  std::vector<std::string> parts(1);
  for (const char c : ALine)
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  return parts;
}

class TSplitTestCase : public orvane::testing::TTestCase {
 public:
  // Once per process that runs the class's tests: before the first, after the last.
  static void SetUpSuite() { FLongLine.assign(2000, 'x'); }
  static void TearDownSuite() { FLongLine.clear(); }

  ORVANE_TEST(CountsParts);
  ORVANE_TEST(RejectsALongLine);
  ORVANE_TEST(ReadsTheHomeFolder);
  ORVANE_TEST_P(JoinsBackToTheLine, std::string, "a", "a,b", "a,,b", "");

 private:
  inline static std::string FLongLine;
};

void TSplitTestCase::CountsParts() {
  const std::vector<std::string> parts = SplitCommas("a,b,c");
  AssertEquals("parts of \"a,b,c\"", 3, parts.size());  // an int against a std::size_t
  CheckEquals("a", parts[0]);  // a check records its failure, and the test goes on
  CheckEquals("c", parts[2]);
  AssertEquals(0.3, 0.1 + 0.2, 1e-12);
}

void TSplitTestCase::RejectsALongLine() {
  const auto e = AssertThrows<std::length_error>([] { SplitCommas(FLongLine); });
  AssertEquals("longer than 1000 characters", e->what());
}

void TSplitTestCase::ReadsTheHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr)
    Skip("no HOME on this machine");
  AssertGreater(std::string(home).size(), 0);
}

// One test per value: "JoinsBackToTheLine/2 ("a,b")" and so on, each receiving its value.
void TSplitTestCase::JoinsBackToTheLine(const std::string& ALine) {
  const std::vector<std::string> parts = SplitCommas(ALine);
  std::string joined = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i)
    joined += "," + parts[i];
  AssertEquals(ALine, joined);
}

[[maybe_unused]] static const bool GRegistered = [] {
  orvane::testing::RegisterTest("Split", orvane::testing::TestCaseClass<TSplitTestCase>());
  return true;
}();

// historytestcase: a test that fails on its first two runs and passes on the third, one that
// always fails, and one that always passes, over the runner's main routine. The flaky test
// counts its runs in the file that ORVANE_FLAKY_COUNTER names (every worker sees the same).
#include <QFile>

#include <cstdlib>
#include <string>

#include "testing.registry.hpp"

namespace {

class THistoryCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(PassesThirdTime);
  ORVANE_TEST(AlwaysFails);
  ORVANE_TEST(AlwaysPasses);
};

void THistoryCase::PassesThirdTime() {
  const char* counter = std::getenv("ORVANE_FLAKY_COUNTER");
  AssertNotNull(counter);
  QFile file(QString::fromLocal8Bit(counter));
  AssertTrue(file.open(QIODevice::ReadWrite));
  const int runs = file.readAll().toInt() + 1;
  file.resize(0);
  file.write(QByteArray::number(runs));
  file.close();
  AssertGreater(runs, 2);
}

void THistoryCase::AlwaysFails() {
  AssertEquals(1, 2);
}

void THistoryCase::AlwaysPasses() {
  AssertTrue(true);
}

[[maybe_unused]] const bool GRegistered = [] {
  orvane::testing::RegisterTest("History", orvane::testing::TestCaseClass<THistoryCase>());
  return true;
}();

}  // namespace

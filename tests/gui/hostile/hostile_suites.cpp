#include "hostile_suites.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace hostile {

namespace {

// A real invalid access, which the sanitizers must not turn into a report of their own.
__attribute__((no_sanitize("address", "undefined"))) void Crash() {
  volatile int* volatile nothing = nullptr;
  *nothing = 1;
}

}  // namespace

class THostileCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Passes);
  ORVANE_TEST(Fails);
  ORVANE_TEST(DereferencesNull);
  ORVANE_TEST(PassesAfterTheCrash);
  ORVANE_TEST(Aborts);
  ORVANE_TEST(ExitsWithStatus3);
  ORVANE_TEST(WritesALot);
  ORVANE_TEST(SleepsPastTheLimit);
  ORVANE_TEST(FailsWithAwkwardText);
  ORVANE_TEST(PassesLast);
};

void THostileCase::Passes() {
  AssertTrue(true);
}

void THostileCase::Fails() {
  AssertEquals(orvane::LongInt{1}, orvane::LongInt{2});
}

void THostileCase::DereferencesNull() {
  std::fprintf(stderr, "%s\n", kLastWords);
  std::fflush(stderr);
  Crash();
}

void THostileCase::PassesAfterTheCrash() {
  AssertEquals(orvane::LongInt{4}, orvane::LongInt{2 + 2});
}

void THostileCase::Aborts() {
  std::abort();
}

void THostileCase::ExitsWithStatus3() {
  std::exit(3);
}

void THostileCase::WritesALot() {
  const std::string line(1023, 'x');
  for (std::size_t written = 0; written < kFloodBytes; written += line.size() + 1) {
    std::cout << line << '\n';
    std::cerr << line << '\n';
  }
  std::cout.flush();
}

void THostileCase::SleepsPastTheLimit() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

void THostileCase::FailsWithAwkwardText() {
  throw orvane::testing::EAssertionFailed(AwkwardMessage());
}

void THostileCase::PassesLast() {
  AssertFalse(false);
}

class TSlowCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(Sleeps);
  ORVANE_TEST(Passes);
};

void TSlowCase::Sleeps() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

void TSlowCase::Passes() {}

// A test that fails on its third run, counted in a file, so that the count survives the worker
// processes of one run and the runs of one --until-fail.
class TFlakyCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(FailsOnItsThirdRun);
};

void TFlakyCase::FailsOnItsThirdRun() {
  const char* path = std::getenv(kCounterVariable);
  if (path == nullptr || *path == '\0')
    return;
  long runs = 0;
  if (std::FILE* file = std::fopen(path, "r")) {
    if (std::fscanf(file, "%ld", &runs) != 1)
      runs = 0;
    std::fclose(file);
  }
  ++runs;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%ld\n", runs);
    std::fclose(file);
  }
  AssertTrue(runs != 3);
}

// Tests that say which worker runs them, on both streams, and take long enough that several
// workers are busy at once.
class TWorkersCase : public orvane::testing::TTestCase {
 public:
  ORVANE_TEST(NamesItsWorker);
  ORVANE_TEST(NamesItsWorkerToo);
  ORVANE_TEST(WritesToBothStreams);
};

namespace {

void NameTheWorker() {
  const char* index = std::getenv("ORVANE_WORKER_INDEX");
  std::printf("worker %s pid %ld\n", index != nullptr ? index : "none",
              static_cast<long>(::getpid()));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

}  // namespace

void TWorkersCase::NamesItsWorker() {
  NameTheWorker();
}

void TWorkersCase::NamesItsWorkerToo() {
  NameTheWorker();
}

void TWorkersCase::WritesToBothStreams() {
  std::cout << kToStdout << std::flush;
  std::cerr << kToStderr;
  std::printf("%s", kToStdoutByPrintf);
}

std::string AwkwardMessage() {
  // Line ends, the protocol's own delimiters and escapes, something that reads like a frame, a
  // NUL, and bytes that are not UTF-8.
  static const char kText[] =
      "first line\nsecond line\r\nthird\r% %25 %zz = a=b\tended index=0 outcome=passed\n"
      "\x01\x1b[31m \0 NUL \xff\xfe not UTF-8 \xc3";
  return std::string(kText, sizeof kText - 1);
}

void RegisterHostileSuites(orvane::testing::TTestRegistry& ARegistry) {
  orvane::testing::RegisterTest(ARegistry, "Hostile",
                                orvane::testing::TestCaseClass<THostileCase>());
  orvane::testing::RegisterTest(ARegistry, "Slow", orvane::testing::TestCaseClass<TSlowCase>());
  orvane::testing::RegisterTest(ARegistry, "Flaky", orvane::testing::TestCaseClass<TFlakyCase>());
  orvane::testing::RegisterTest(ARegistry, "Workers",
                                orvane::testing::TestCaseClass<TWorkersCase>());
}

}  // namespace hostile

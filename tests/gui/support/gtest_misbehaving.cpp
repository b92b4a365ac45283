// A GoogleTest program that misbehaves as ORVANE_FIXTURE_MODE says, for the runner's handling of
// bad executables: "run-none" lists its tests and then runs none of them, printing help and
// exiting 0 as GoogleTest does for a flag it does not know; "crash-listing" and "hang-listing"
// crash or hang while listing; "garbage-listing" lists what cannot be read; "hang-at-exit" runs
// its tests and then never ends. Without a mode it is
// an ordinary program of two passing tests.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(Misbehaving, First) {
  SUCCEED();
}
TEST(Misbehaving, Second) {
  SUCCEED();
}

bool Is(const char* AMode) {
  const char* mode = std::getenv("ORVANE_FIXTURE_MODE");
  return mode != nullptr && std::strcmp(mode, AMode) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  std::string json;
  for (int i = 1; i < argc; ++i) {
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (std::strncmp(argv[i], "--gtest_output=json:", 20) == 0)
      json = argv[i] + 20;
  }
  if (listing && Is("crash-listing"))
    std::abort();  // a signal the sanitizers leave to the program
  if (listing && Is("hang-listing"))
    std::this_thread::sleep_for(std::chrono::hours(1));
  if (listing && Is("garbage-listing") && !json.empty()) {
    if (std::FILE* file = std::fopen(json.c_str(), "w")) {
      std::fputs("{\"testsuites\": [ {\"name\": ", file);
      std::fclose(file);
    }
    return 0;
  }
  if (!listing && Is("run-none")) {
    std::puts("This program contains tests written using Google Test. You can use the");
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!listing && Is("hang-at-exit")) {
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return status;
}

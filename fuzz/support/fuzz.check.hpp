// What every fuzz target shares: reading operations from the input bytes, and failing loudly
// when the library and the model disagree.
//
// A target defines LLVMFuzzerTestOneInput. Built with libFuzzer (clang, ORVANE_FUZZ_ENGINE) it
// is a fuzzer; otherwise it links replay.main.cpp and runs the files and folders it is given,
// so that the committed corpus is a regression test in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::fuzz {

// Prints where the library and the model parted and stops the run; libFuzzer then saves the
// input as a crash artifact.
[[noreturn]] inline void Fail(const char* ACondition, const char* AFile, int ALine) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", AFile, ALine, ACondition);
  std::fflush(stderr);
  std::abort();
}

// Consumes the input from the front; past its end every read answers 0, so that every input,
// however short, is a valid program.
class TBytes {
 public:
  TBytes(const std::uint8_t* AData, std::size_t ASize) noexcept : FData(AData), FLeft(ASize) {}

  bool Empty() const noexcept { return FLeft == 0; }

  std::uint8_t Byte() noexcept {
    if (FLeft == 0)
      return 0;
    --FLeft;
    return *FData++;
  }
  // A number in [0, ABound), ABound > 0.
  std::uint32_t Below(std::uint32_t ABound) noexcept { return Byte() % ABound; }
  std::uint32_t U32() noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = value << 8 | Byte();
    return value;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FLeft;
};

}  // namespace orvane::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::orvane::fuzz::Fail(#condition, __FILE__, __LINE__))

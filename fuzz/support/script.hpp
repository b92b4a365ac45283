// The small programs that the managers' fuzz targets give their callbacks: a few steps each,
// decoded from the input once, run both by the callbacks of the real manager and by the model,
// which must then agree on everything that happened.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/fuzz.check.hpp"

namespace orvane::fuzz {

// What a script raises; distinct from every exception of the library.
struct TScriptRaise {
  std::uint32_t Serial;
};

struct TStep {
  std::uint8_t Kind;
  std::uint8_t A;
  std::uint8_t B;
};

constexpr std::size_t ScriptCount = 8;
using TScript = std::vector<TStep>;
using TScripts = std::array<TScript, ScriptCount>;

// ScriptCount scripts of up to four steps of AKinds kinds each.
inline TScripts DecodeScripts(TBytes& AIn, std::uint8_t AKinds) {
  TScripts scripts;
  for (TScript& script : scripts) {
    const std::uint32_t steps = AIn.Below(5);
    for (std::uint32_t i = 0; i < steps; ++i) {
      const auto kind = static_cast<std::uint8_t>(AIn.Below(AKinds));
      const std::uint8_t a = AIn.Byte();
      const std::uint8_t b = AIn.Byte();
      script.push_back(TStep{kind, a, b});
    }
  }
  return scripts;
}

// What happened during one operation, in order, as the real side and the model each saw it.
using TLog = std::vector<std::int64_t>;

inline void CheckSameLog(const TLog& AReal, const TLog& AModel) {
  if (AReal == AModel)
    return;
  std::fprintf(stderr, "real :");
  for (auto v : AReal)
    std::fprintf(stderr, " %lld", static_cast<long long>(v));
  std::fprintf(stderr, "\nmodel:");
  for (auto v : AModel)
    std::fprintf(stderr, " %lld", static_cast<long long>(v));
  std::fprintf(stderr, "\n");
  Fail("the manager and its model disagree", __FILE__, __LINE__);
}

}  // namespace orvane::fuzz
